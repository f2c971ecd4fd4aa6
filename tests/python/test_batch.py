"""The batch entries: many series (or many candidate orders) in one call. Every item equals
the single-series call on the same inputs, bit for bit; whole-call problems raise before
any work, in a fixed order; an item's own problem stays in its own dict."""

import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import velkora
from series_kinds import hard_series

NONE = (0, 0, 0, 0)
AR1 = (1, 0, 0)
P = np.array([0.5, 1.0])  # AR(1) coefficient and variance


def noise_series(n, seed, level=0.0):
    return level + np.cumsum(np.random.default_rng(seed).standard_normal(n)) * 0.3


@pytest.fixture(scope="module")
def drift_panel():
    """Random walks with drift under ARMA(2,1) with a constant: some default fits search
    their other starts side by side inside the pool, the others do not."""
    return [hard_series("drift", seed)[0] for seed in range(16, 26)]


def strip_candidate(result):
    return {key: value for key, value in result.items() if key not in ("order", "seasonal_order")}


def test_batch_fit_equals_single_fits_whatever_the_scheduling(drift_panel):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        batch = velkora.sarimax_batch_fit(drift_panel, (2, 0, 1), NONE, trend="c")
        single = [velkora.sarimax_fit(y, (2, 0, 1), NONE, trend="c") for y in drift_panel]
        again = velkora.sarimax_batch_fit(drift_panel[::-1], (2, 0, 1), NONE, trend="c")
    assert batch == single == again[::-1]
    methods = {result["method"] for result in batch}
    assert "lbfgsb" in methods and any("global search" in method for method in methods)
    # The runner's defaults are the fit driver's: method "lbfgsb", 500 evaluations.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        named = velkora.sarimax_batch_fit(drift_panel[:3], (2, 0, 1), NONE, method="lbfgsb", maxiter=500,
                                          trend="c")
    assert named == batch[:3]


def test_grid_search_equals_single_fits_and_names_its_candidates():
    y = hard_series("seasonal", 7)[0]
    orders = [(2, 0, 1), (1, 0, 1), (0, 1, 2), (1, 1, 1)]
    seasonals = [(1, 1, 1, 12), (1, 0, 1, 12), (1, 1, 1, 12), (0, 1, 1, 12)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        grid = velkora.sarimax_grid_search(y, orders, seasonals, trend="c")
        single = [velkora.sarimax_fit(y, o, s, trend="c") for o, s in zip(orders, seasonals)]
    assert [strip_candidate(result) for result in grid] == single
    assert [(r["order"], r["seasonal_order"]) for r in grid] == list(zip(orders, seasonals))
    assert list(grid[0])[-2:] == ["order", "seasonal_order"]
    assert any("global search" in result["method"] for result in grid)


def test_batch_loglike_and_forecast_equal_single_calls():
    rng = np.random.default_rng(3)
    series = [noise_series(40 + 7 * i, i, level=10.0) for i in range(12)]
    exog = [rng.standard_normal((len(y), 1)) for y in series]
    future = [rng.standard_normal((6, 1)) for _ in series]
    params = np.array([0.1, 0.4, 0.3, 0.8])
    model = dict(order=(1, 1, 1), seasonal=NONE, trend=None)

    batch = velkora.sarimax_batch_loglike(series, params=params, exog_list=exog, **model)
    single = [velkora.sarimax_loglike(y, params=params, exog=x, enforce_stationarity=False,
                                      enforce_invertibility=False, **model)
              for y, x in zip(series, exog)]
    assert batch == [{"loglike": value} for value in single]

    params_list = [params * (1 + 0.1 * i) for i in range(len(series))]
    forecasts = velkora.sarimax_batch_forecast(series, params_list=params_list, steps=6, alpha=0.1,
                                               exog_list=exog, exog_forecast_list=future, **model)
    assert forecasts == [velkora.sarimax_forecast(y, params=p, steps=6, alpha=0.1, exog=x, future_exog=f, **model)
                         for y, p, x, f in zip(series, params_list, exog, future)]


def test_only_the_forecast_rows_of_the_future_regressors_are_read():
    y = noise_series(40, 8, level=5.0)
    x = np.random.default_rng(8).standard_normal((40, 1))
    model = dict(order=(1, 1, 1), seasonal=NONE, params=np.array([0.4, 0.3, 0.2, 0.9]), steps=6, exog=x)
    expected = velkora.sarimax_forecast(y, future_exog=np.full((6, 1), 0.7), **model)
    longer = [np.broadcast_to(np.full((1, 1), 0.7), (2 ** 40, 1)),  # a zero-copy view of 8 TB
              np.vstack([np.full((6, 1), 0.7), np.full((3, 1), np.nan)])]  # unread rows are not checked
    for future in longer:
        assert velkora.sarimax_forecast(y, future_exog=future, **model) == expected
        assert velkora.sarimax_batch_forecast([y], model["order"], NONE, [model["params"]], steps=6, exog_list=[x],
                                              exog_forecast_list=[future], enforce_stationarity=True) == [expected]


def test_batch_loglike_defaults_to_unenforced_parameters():
    # The enforcement flags change the likelihood (the start of the filter among others).
    y = noise_series(50, 1)
    [result] = velkora.sarimax_batch_loglike([y], AR1, NONE, P)
    unenforced = velkora.sarimax_loglike(y, AR1, NONE, P, enforce_stationarity=False, enforce_invertibility=False)
    assert result == {"loglike": unenforced}
    assert unenforced != velkora.sarimax_loglike(y, AR1, NONE, P)


def test_empty_lists_and_no_steps():
    y = noise_series(30, 2)
    assert velkora.sarimax_batch_loglike([], AR1, NONE, np.array([0.5, 1.0])) == []
    assert velkora.sarimax_batch_fit([], AR1, NONE) == []
    assert velkora.sarimax_batch_forecast([], AR1, NONE, []) == []
    assert velkora.sarimax_grid_search(y, [], []) == []
    no_steps = velkora.sarimax_batch_forecast([y, y], AR1, NONE, [np.array([0.5, 1.0])] * 2, steps=0)
    assert no_steps == [{"mean": [], "variance": [], "ci_lower": [], "ci_upper": []}] * 2


def test_item_errors_stay_in_their_items():
    y = noise_series(40, 4)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fits = velkora.sarimax_batch_fit([y, np.array([1.0, 2.0]), y], AR1, NONE)
    assert fits[1] == {"error": "data error: Not enough observations: n=2 <= minimum required 2 for model order",
                       "converged": False}
    assert list(fits[1]) == ["error", "converged"]
    assert fits[0] == fits[2] == velkora.sarimax_fit(y, AR1, NONE)

    grid = velkora.sarimax_grid_search(y, [AR1, (0, 1, 1)], [NONE, (0, 2, 1, 12)])
    assert "loglike" in grid[0]
    assert list(grid[1]) == ["order", "seasonal_order", "error", "converged"]
    assert grid[1] == {"order": (0, 1, 1), "seasonal_order": (0, 2, 1, 12), "converged": False,
                       "error": "data error: Not enough observations: n=40 <= minimum required 40 for model order"}

    good = np.array([0.5, 1.0])
    forecasts = velkora.sarimax_batch_forecast([y, y, y, y], AR1, NONE,
                                               [good, np.array([0.5]), np.array([0.5, -1.0]),
                                                np.array([np.nan, 1.0])], steps=2)
    assert forecasts[0] == velkora.sarimax_forecast(y, AR1, NONE, good, steps=2)
    assert forecasts[1] == {"error": "parameter length mismatch: expected 2, got 1"}
    assert forecasts[2] == {"error": "invalid input: variance sigma2 must be positive, got -1"}
    assert forecasts[3] == {"error": "invalid input: params contains NaN or Inf at index 0"}

    exog = [np.ones((len(y), 1))]
    needs_future = velkora.sarimax_batch_forecast([y], AR1, NONE, [np.array([0.2, 0.5, 1.0])], exog_list=exog)
    assert needs_future == [
        {"error": "invalid input: model has exogenous variables: future_exog is required for forecasting"}]


def test_fit_warnings_are_raised_while_the_dicts_are_built():
    series = [noise_series(60, seed) for seed in range(3)]
    with pytest.warns(UserWarning, match="did not converge"):
        velkora.sarimax_batch_fit(series, (2, 0, 1), NONE, maxiter=2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="did not converge"):
            velkora.sarimax_batch_fit(series, (2, 0, 1), NONE, maxiter=2)


Y = noise_series(20, 5)
NAN_AT_2 = np.array([1.0, 2.0, np.nan] + [1.0] * 17)


def forecast_call(**overrides):
    arguments = dict(series_list=[Y, Y], order=AR1, seasonal=NONE, params_list=[P, P])
    arguments.update(overrides)
    return lambda: velkora.sarimax_batch_forecast(**arguments)


def loglike_call(**overrides):
    arguments = dict(series_list=[Y, Y, Y, Y], order=AR1, seasonal=NONE, params=P)
    arguments.update(overrides)
    return lambda: velkora.sarimax_batch_loglike(**arguments)


def grid_call(**overrides):
    arguments = dict(y=Y, order_list=[AR1, AR1], seasonal_list=[NONE, NONE])
    arguments.update(overrides)
    return lambda: velkora.sarimax_grid_search(**arguments)


def exog_of(rows, cols=1, value=1.0):
    return np.full((rows, cols), value)


WHOLE_CALL_ERRORS = [
    (loglike_call(series_list=[Y, Y, Y, NAN_AT_2]), ValueError,
     "input time series at index 3 contains NaN or Inf values"),
    (loglike_call(exog_list=[exog_of(20)] * 3), ValueError,
     r"exog_list length \(3\) must match series_list length \(4\)"),
    (loglike_call(exog_list=[np.vstack([exog_of(2), [[np.inf]], exog_of(17)])] + [exog_of(20)] * 3), ValueError,
     r"exog_list\[0\] contains NaN or Inf at column 0, row 2"),
    (loglike_call(exog_list=[exog_of(20), exog_of(20, 2), exog_of(20), exog_of(20)]), ValueError,
     r"exog at index 1 has 2 columns but expected 1 \(from first series\)"),
    (loglike_call(exog_list=[exog_of(20), exog_of(19), exog_of(20), exog_of(20)]), ValueError,
     r"exog_list\[1\] has 19 rows but series\[1\] has 20 observations; they must match"),
    # Zero-copy views of more values than memory holds: refused from their shapes.
    (loglike_call(exog_list=[exog_of(20)] * 3 + [np.broadcast_to(np.ones((1, 1)), (2 ** 40, 1))]), ValueError,
     rf"exog_list\[3\] has {2 ** 40} rows but series\[3\] has 20 observations; they must match"),
    (loglike_call(exog_list=[np.broadcast_to(np.ones((1, 1)), (20, 2 ** 30))] * 4), ValueError,
     f"n_exog={2 ** 30} exceeds maximum 100"),
    (forecast_call(exog_list=[exog_of(20)] * 2,
                   exog_forecast_list=[exog_of(10), np.broadcast_to(np.ones((1, 1)), (10, 2 ** 30))]),
     ValueError, f"exog_forecast at index 1 has {2 ** 30} columns but expected 1"),
    (loglike_call(order=(21, 0, 0)), ValueError, "AR order p=21 exceeds maximum 20"),
    (loglike_call(trend="x"), ValueError, "unknown trend 'x'"),
    (loglike_call(params=np.array([0.5])), ValueError, "parameter length mismatch: expected 2, got 1"),
    (loglike_call(params=np.array([0.5, 0.0])), ValueError, "variance sigma2 must be positive, got 0"),
    (loglike_call(series_list="abc"), TypeError, "argument 'series_list' must be a sequence"),
    (loglike_call(series_list=[Y, np.arange(10.0)[::2]]), TypeError, r"series_list\[1\].*not contiguous"),
    (loglike_call(series_list=[Y, [1.0, 2.0]]), TypeError, r"argument 'series_list\[1\]' must be a 1-dimensional"),
    # The list lengths come before steps and alpha, which come before the series.
    (forecast_call(params_list=[P], steps=20000), ValueError,
     r"series_list and params_list must have same length: 2 vs 1"),
    (forecast_call(steps=20000, series_list=[Y, NAN_AT_2]), ValueError, "steps must be <= 10000, got 20000"),
    (forecast_call(alpha=1.0, series_list=[Y, NAN_AT_2]), ValueError, r"alpha must be in \(0, 1\), got 1"),
    (forecast_call(series_list=[Y, NAN_AT_2]), ValueError, "input time series at index 1 contains NaN"),
    (forecast_call(exog_list=[exog_of(20)] * 2, exog_forecast_list=[exog_of(10)]), ValueError,
     r"exog_forecast_list length \(1\) must match series_list length \(2\)"),
    (forecast_call(exog_list=[exog_of(20)] * 2, exog_forecast_list=[exog_of(10), exog_of(10, 1, np.nan)]),
     ValueError, r"exog_forecast_list\[1\] contains NaN or Inf at column 0, row 0"),
    (forecast_call(exog_list=[exog_of(20)] * 2, exog_forecast_list=[exog_of(10, 2)] * 2), ValueError,
     "exog_forecast at index 0 has 2 columns but expected 1"),
    (forecast_call(exog_forecast_list=[exog_of(10)] * 2), ValueError,
     "exog_forecast at index 0 has 1 columns but expected 0"),
    (forecast_call(exog_list=[exog_of(20)] * 2, exog_forecast_list=[exog_of(10), exog_of(4)], steps=5), ValueError,
     r"exog_forecast_list\[1\] column 0 has 4 rows but 5 forecast steps requested"),
    (grid_call(seasonal_list=[NONE]), ValueError, r"order_list length \(2\) must match seasonal_list length \(1\)"),
    (grid_call(y=NAN_AT_2), ValueError, "input time series contains NaN or Inf values"),
    (grid_call(exog=exog_of(19)), ValueError, "exog has 19 rows but endog has 20 observations"),
    (grid_call(order_list=[AR1, (0, 0, 21)]), ValueError, "MA order q=21 exceeds maximum 20"),
    (grid_call(seasonal_list=[NONE, (1, 0, 0, 1)]), ValueError, "seasonal order .* requires seasonal period s >= 2"),
    (grid_call(order_list=[AR1, [1, 0, 0]]), TypeError, r"argument 'order_list\[1\]' must be a tuple"),
]


@pytest.mark.parametrize("call, error, message", WHOLE_CALL_ERRORS)
def test_whole_call_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


FORK_SCRIPT = textwrap.dedent("""
    import os, sys
    import numpy as np
    import velkora

    y = np.cumsum(np.random.default_rng(0).standard_normal(40))
    params = np.array([0.5, 1.0])

    def in_child(check):
        pid = os.fork()
        if pid == 0:
            os._exit(check())
        return os.waitpid(pid, 0)[1] >> 8

    def runs_normally():
        result = velkora.sarimax_batch_loglike([y, y], (1, 0, 0), (0, 0, 0, 0), params)
        return 0 if all("loglike" in item for item in result) else 1

    # Forked before any parallel call: the child owns its own pool.
    assert in_child(runs_normally) == 0
    assert runs_normally() == 0
    parent = os.getpid()

    def refused():
        expected = (f"invalid input: parallel API called in fork()ed child (pid {os.getpid()}) but the oneTBB "
                    f"thread pool belongs to parent pid {parent}; running would deadlock. Use the 'spawn' "
                    "multiprocessing context, or fork before the first parallel call.")
        loglikes = velkora.sarimax_batch_loglike([y, y], (1, 0, 0), (0, 0, 0, 0), params)
        fits = velkora.sarimax_batch_fit([y], (1, 0, 0), (0, 0, 0, 0))
        ok = loglikes == [{"error": expected}] * 2 and fits == [{"error": expected, "converged": False}]
        return 0 if ok else 1

    assert in_child(refused) == 0
    print("ok")
""")


def test_fork_after_a_batch_call_is_refused_and_before_it_runs():
    run = subprocess.run([sys.executable, "-c", FORK_SCRIPT], capture_output=True, text=True, timeout=120,
                         env={**os.environ, "PYTHONWARNINGS": "ignore"})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "ok"
