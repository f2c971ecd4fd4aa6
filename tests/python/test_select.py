"""Automatic selection: the differencing tests against statsmodels, the search's rules, the
fallbacks for awkward series, the errors, and the batch entry."""

import csv
import os
import pathlib
import pickle
import warnings

import numpy as np
import pytest

import velkora

AIRLINE = pathlib.Path(__file__).parents[2] / "examples" / "airline_passengers.csv"


@pytest.fixture(autouse=True)
def quiet():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def log_airline():
    with open(AIRLINE, newline="") as fh:
        return np.log(np.array([float(row["passengers"]) for row in csv.DictReader(fh)]))


def seasonal_walk(n, s, seed, pattern_scale=2.0):
    rng = np.random.default_rng(seed)
    return (np.cumsum(rng.normal(size=n)) + np.tile(rng.normal(size=s) * pattern_scale, n // s + 1)[:n]
            + rng.normal(size=n))


def ar1(n, phi, seed, mean=10.0):
    rng = np.random.default_rng(seed)
    y = np.empty(n)
    y[0] = rng.normal()
    for t in range(1, n):
        y[t] = phi * y[t - 1] + rng.normal()
    return y + mean


def walk_with_drift(n, seed, drift=0.5):
    return np.cumsum(drift + np.random.default_rng(seed).normal(size=n))


def kpss_lags(n):
    return int(np.floor(4 * (n / 100) ** 0.25))


# ----------------------------------------------------------------------------- the tests' statistics

@pytest.mark.parametrize("y, s", [(log_airline(), 12), (seasonal_walk(60, 4, 1), 4), (seasonal_walk(70, 7, 2), 7)],
                         ids=["airline", "quarterly", "weekly"])
def test_seasonal_strength_and_kpss_match_statsmodels(y, s):
    stattools = pytest.importorskip("statsmodels.tsa.stattools")
    seasonal = pytest.importorskip("statsmodels.tsa.seasonal")
    result = velkora.sarimax_select(y, season_length=s, max_p=0, max_q=0, max_P=0, max_Q=0)
    tests = result["tests"]
    # STL with the same windows (seasonal 11, the default trend and low-pass windows), a fit
    # at every point, two inner passes and no robustness weights.
    stl = seasonal.STL(y, period=s, seasonal=11, seasonal_jump=1, trend_jump=1, low_pass_jump=1,
                       robust=False).fit(inner_iter=2, outer_iter=0)
    strength = max(0.0, 1 - np.var(stl.resid) / np.var(stl.seasonal + stl.resid))
    assert tests["seasonal_strength"] == pytest.approx(strength, rel=1e-12, abs=1e-12)
    assert tests["D_reason"] == "seasonal strength" and tests["D"] == int(strength > 0.64)
    w = y[s:] - y[:-s] if tests["D"] else y
    for step in tests["kpss"]:
        v = np.diff(w, n=step["d"])
        assert step["lags"] == kpss_lags(len(v))
        expected = stattools.kpss(v, regression="c", nlags=step["lags"])[0]
        assert step["statistic"] == pytest.approx(expected, rel=1e-12)
        assert step["stationary"] == (expected <= 0.463)
    assert tests["d"] == tests["kpss"][-1]["d"]


@pytest.mark.parametrize("y, expected_d, expected_D", [
    (ar1(200, 0.5, 3), 0, 0),
    (walk_with_drift(200, 4), 1, 0),
    (np.cumsum(walk_with_drift(200, 5)), 2, 0),
], ids=["stationary", "walk", "integrated twice"])
def test_kpss_differences_until_stationary(y, expected_d, expected_D):
    tests = velkora.sarimax_select(y)["tests"]
    assert (tests["d"], tests["D"]) == (expected_d, expected_D)
    assert [step["stationary"] for step in tests["kpss"]][-1] or tests["d"] == 2
    assert all(not step["stationary"] for step in tests["kpss"][:-1])


# ----------------------------------------------------------------------------- the search

def test_seasonal_choice_feeds_the_other_entries_unchanged():
    y = log_airline()
    r = velkora.sarimax_select(y, season_length=12)
    assert r["seasonal_order"][3] == 12
    assert r["tests"]["D"] == 1 and r["seasonal_order"][1] == 1
    model = (r["order"], r["seasonal_order"], r["params"])
    forecast = velkora.sarimax_forecast(y, *model, steps=12, trend=r["trend"])
    assert len(forecast["mean"]) == 12 and np.all(np.isfinite(forecast["mean"]))
    loglike = velkora.sarimax_loglike(y, *model, trend=r["trend"])
    assert loglike == pytest.approx(r["loglike"], rel=1e-9)
    assert len(velkora.sarimax_residuals(y, *model, trend=r["trend"])["residuals"]) == len(y)
    assert velkora.sarimax_inference(y, *model, trend=r["trend"])["status"] in ("ok", "partial")
    assert np.isfinite(velkora.sarimax_diagnostics(y, *model, trend=r["trend"])["ljung_box_stat"])


def test_the_chosen_fit_is_a_maximum_of_the_default_flags_at_a_large_scale():
    # Values in the tens of thousands: there the approximately diffuse start of the
    # differencing states is far from diffuse, and the differenced series' likelihood, on
    # which the finalists are refitted, is another function with other maxima.
    y = np.exp(log_airline()) * 1000.0
    r = velkora.sarimax_select(y, season_length=12)
    model = (r["order"], r["seasonal_order"], np.array(r["params"]))
    differenced = velkora.sarimax_loglike(y, *model, trend=r["trend"], simple_differencing=True)
    assert abs(differenced - r["loglike"]) > 1.0
    polished = velkora.sarimax_fit(y, *model[:2], trend=r["trend"], start_params=model[2], method="lbfgsb-strict")
    assert polished["loglike"] <= r["loglike"] + 1e-6


def test_candidates_record_every_model_tried_and_the_choice_is_the_best_refitted():
    r = velkora.sarimax_select(seasonal_walk(96, 4, 6), season_length=4)
    candidates = r["candidates"]
    keys = [(c["order"], c["seasonal_order"], c["trend"]) for c in candidates]
    assert len(keys) == len(set(keys))
    d, D = r["order"][1], r["seasonal_order"][1]
    starts = [((2, d, 2), (1, D, 1, 4)), ((0, d, 0), (0, D, 0, 4)), ((1, d, 0), (1, D, 0, 4)), ((0, d, 1), (0, D, 1, 4))]
    assert [(c["order"], c["seasonal_order"]) for c in candidates[:4]] == starts
    for c in candidates:
        assert ("ic" in c) != ("error" in c)
        assert c["order"][1] == d and c["seasonal_order"][1] == D
    chosen = [c for c in candidates if (c["order"], c["seasonal_order"], c["trend"])
              == (r["order"], r["seasonal_order"], r["trend"])]
    assert len(chosen) == 1 and chosen[0]["ic"] == r["ic"]
    np.testing.assert_array_equal(chosen[0]["params"], r["params"])


@pytest.mark.parametrize("kwargs, constant_possible", [
    (dict(d=0), True), (dict(d=1), True), (dict(d=2), False), (dict(d=1, D=1, season_length=4), False),
])
def test_constant_only_where_d_plus_D_is_at_most_one(kwargs, constant_possible):
    r = velkora.sarimax_select(walk_with_drift(80, 7), **kwargs)
    trends = {c["trend"] for c in r["candidates"]}
    assert trends == ({"n", "c"} if constant_possible else {"n"})
    assert r["tests"]["d_reason"] == "fixed"
    assert r["order"][1] == kwargs["d"] and r["tests"]["kpss"] == []


def test_drift_is_found_for_a_walk_with_drift():
    y = walk_with_drift(150, 8, drift=1.0)
    r = velkora.sarimax_select(y)
    assert r["order"][1] == 1 and r["trend"] == "c"
    assert r["params"][0] == pytest.approx(np.mean(np.diff(y)), abs=0.3)


@pytest.mark.parametrize("criterion", ["aic", "bic", "aicc"])
def test_criterion_is_reported_and_aic_is_the_fits(criterion):
    r = velkora.sarimax_select(ar1(120, 0.7, 9), criterion=criterion)
    assert r["criterion"] == criterion
    if criterion == "aic":
        assert r["ic"] == pytest.approx(r["aic"], rel=1e-12)


def test_exhaustive_search_tries_every_model_within_max_order():
    r = velkora.sarimax_select(ar1(100, 0.6, 10), stepwise=False, max_order=2, d=0)
    tried = {(c["order"][0], c["order"][2], c["trend"]) for c in r["candidates"]}
    expected = {(p, q, t) for p in range(3) for q in range(3) if p + q <= 2 for t in "nc"}
    assert tried == expected and len(r["candidates"]) == len(expected)
    best = min(c["ic"] for c in r["candidates"] if "ic" in c)
    assert r["ic"] == best


def test_bounds_hold_in_every_candidate():
    r = velkora.sarimax_select(seasonal_walk(120, 12, 11), season_length=12, max_p=1, max_q=1, max_P=1, max_Q=0)
    for c in r["candidates"]:
        p, _, q = c["order"]
        P, _, Q, _ = c["seasonal_order"]
        assert p <= 1 and q <= 1 and P <= 1 and Q == 0


def test_regressors_enter_as_regression_with_arima_errors():
    rng = np.random.default_rng(12)
    x = rng.normal(size=(150, 1))
    y = 3.0 * x[:, 0] + ar1(150, 0.6, 13, mean=0.0)
    r = velkora.sarimax_select(y, exog=x)
    k = 1 if r["trend"] == "c" else 0
    assert r["params"][k] == pytest.approx(3.0, abs=0.2)
    forecast = velkora.sarimax_forecast(y, r["order"], r["seasonal_order"], r["params"], steps=3, exog=x,
                                        future_exog=np.zeros((3, 1)), trend=r["trend"])
    assert len(forecast["mean"]) == 3


# ----------------------------------------------------------------------------- awkward series

@pytest.mark.parametrize("y, s, reason, order", [
    (np.array([1.0, 2.0, 1.5]), 1, "too short for an ARIMA search (3 values)", None),
    (np.array([1.0, 3.0, 2.0, 5.0, 4.0]), 1, "too short for an ARIMA search (5 values)", None),
    (np.full(30, 4.2), 12, "constant series: the mean model", ((0, 0, 0), (0, 0, 0, 0))),
    (seasonal_walk(20, 12, 14), 12, "too short for a seasonal model (20 values, season length 12)", None),
])
def test_awkward_series_get_a_model_with_a_reason(y, s, reason, order):
    r = velkora.sarimax_select(y, season_length=s)
    assert r["reason"].startswith(reason)
    assert r["seasonal_order"] == (0, 0, 0, 0)
    if order:
        assert (r["order"], r["seasonal_order"]) == order
    if len(y) < 6:
        assert r["order"] in ((0, 0, 0), (0, 1, 0))
    forecast = velkora.sarimax_forecast(y, r["order"], r["seasonal_order"], r["params"], steps=4, trend=r["trend"])
    assert np.all(np.isfinite(forecast["mean"]))
    if order:
        np.testing.assert_allclose(forecast["mean"], y[0])


# ----------------------------------------------------------------------------- errors

@pytest.mark.parametrize("args, kwargs, error, message", [
    ((np.array([1.0, 2.0]),), {}, ValueError, "y needs at least 3 values, got 2"),
    ((np.array([1.0, np.nan, 2.0, 3.0]),), {}, ValueError, "input time series contains NaN or Inf values"),
    ((np.ones(30),), dict(criterion="hqic"), ValueError, "unknown criterion 'hqic', expected one of: 'aicc', 'aic', 'bic'"),
    ((np.ones(30),), dict(season_length=0), ValueError, "season_length must be at least 1"),
    ((np.ones(30),), dict(D=1), ValueError, "seasonal differencing D > 0 requires season_length >= 2"),
    ((np.ones(30),), dict(max_p=21), ValueError, "AR order p=21 exceeds maximum"),
    ((np.ones(30),), dict(seasonal_threshold=1.0), ValueError, "seasonal_threshold must lie in (0, 1), got 1"),
    ((np.ones(30),), dict(max_models=0), ValueError, "max_models must be at least 1"),
    (([1.0, 2.0, 3.0],), {}, TypeError, "argument 'y' must be"),
    ((np.ones(30),), dict(season_length=1.5), TypeError, "season_length"),
])
def test_bad_input_raises_with_its_message(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        velkora.sarimax_select(*args, **kwargs)
    assert message in str(raised.value)


# ----------------------------------------------------------------------------- many series

def test_batch_matches_single_calls_and_isolates_a_failing_series():
    series = [seasonal_walk(60, 4, 20), np.array([1.0, 2.0]), ar1(80, 0.5, 21), np.full(12, 3.0)]
    items = velkora.sarimax_batch_select(series, season_length=4, steps=6, alpha=0.2)
    assert items[1] == {"error": "invalid input: y needs at least 3 values, got 2"}
    for y, item in zip(series, items):
        if len(y) < 3:
            continue
        single = velkora.sarimax_select(y, season_length=4)
        assert (item["order"], item["seasonal_order"], item["trend"], item["ic"]) == \
            (single["order"], single["seasonal_order"], single["trend"], single["ic"])
        expected = velkora.sarimax_forecast(y, single["order"], single["seasonal_order"], single["params"], steps=6,
                                            alpha=0.2, trend=single["trend"])
        assert item["forecast"] == expected


def test_batch_without_steps_has_no_forecast_and_checks_its_lists():
    items = velkora.sarimax_batch_select([ar1(50, 0.3, 22)])
    assert "forecast" not in items[0] and "order" in items[0]
    with pytest.raises(ValueError, match="exog_forecast_list needs steps"):
        velkora.sarimax_batch_select([ar1(50, 0.3, 22)], exog_list=[np.ones((50, 1))],
                                     exog_forecast_list=[np.ones((3, 1))])


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_selects_serially_with_identical_results():
    y = seasonal_walk(72, 4, 23)
    parent = velkora.sarimax_select(y, season_length=4)
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            child = velkora.sarimax_select(y, season_length=4)
            os.write(write, pickle.dumps((child["order"], child["seasonal_order"], child["ic"],
                                          [c.get("ic") for c in child["candidates"]])))
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as fh:
        received = pickle.loads(fh.read())
    os.waitpid(pid, 0)
    assert received == (parent["order"], parent["seasonal_order"], parent["ic"],
                        [c.get("ic") for c in parent["candidates"]])


def test_batch_with_regressors_forecasts_with_their_future_values():
    rng = np.random.default_rng(24)
    xs = [rng.normal(size=(n, 1)) for n in (90, 110)]
    ys = [2.0 * x[:, 0] + ar1(len(x), 0.5, 25 + i, mean=0.0) for i, x in enumerate(xs)]
    future = [np.ones((4, 1)), np.zeros((4, 1))]
    items = velkora.sarimax_batch_select(ys, steps=4, exog_list=xs, exog_forecast_list=future)
    for y, x, f, item in zip(ys, xs, future, items):
        expected = velkora.sarimax_forecast(y, item["order"], item["seasonal_order"], item["params"], steps=4, exog=x,
                                            future_exog=f, trend=item["trend"])
        assert item["forecast"] == expected
    assert items[0]["forecast"]["mean"] != items[1]["forecast"]["mean"]
    with pytest.raises(ValueError):
        velkora.sarimax_batch_select(ys, steps=4, exog_list=xs, exog_forecast_list=[np.ones((2, 1))] * 2)


def test_combined_forecast_averages_the_chosen_and_the_fixed_model():
    rng = np.random.default_rng(26)
    xs = [rng.normal(size=(96, 1)), rng.normal(size=(10, 1))]
    ys = [seasonal_walk(96, 12, 27) + 2.0 * xs[0][:, 0], seasonal_walk(10, 12, 28) + 2.0 * xs[1][:, 0]]
    future = [np.ones((5, 1)), np.zeros((5, 1))]
    items = velkora.sarimax_batch_select(ys, season_length=12, steps=5, alpha=0.1, exog_list=xs,
                                         exog_forecast_list=future, combine=True)
    plain = velkora.sarimax_batch_select(ys, season_length=12, steps=5, alpha=0.1, exog_list=xs,
                                         exog_forecast_list=future)
    # Seasonal for the long series; the short one is too short for it and gets (0,1,1).
    assert [(i["combined_with"]["order"], i["combined_with"]["seasonal_order"]) for i in items] == \
        [((0, 1, 1), (0, 1, 1, 12)), ((0, 1, 1), (0, 0, 0, 0))]
    for y, x, f, item, alone in zip(ys, xs, future, items, plain):
        assert "combined_with" not in alone
        assert (item["order"], item["params"].tolist()) == (alone["order"], alone["params"].tolist())
        fixed = item["combined_with"]
        other = velkora.sarimax_forecast(y, fixed["order"], fixed["seasonal_order"], fixed["params"], steps=5,
                                         alpha=0.1, exog=x, future_exog=f)
        chosen = alone["forecast"]
        for key in ("mean", "ci_lower", "ci_upper"):
            np.testing.assert_allclose(item["forecast"][key], (np.array(chosen[key]) + np.array(other[key])) / 2,
                                       rtol=1e-12, atol=1e-12)
        sd = (np.sqrt(chosen["variance"]) + np.sqrt(other["variance"])) / 2
        np.testing.assert_allclose(item["forecast"]["variance"], sd ** 2, rtol=1e-12)
        assert fixed["weight"] == 0.5 and "note" not in fixed


# A monthly series of the M1 competition (MND22) whose level collapses from about 1,000 to
# about 100 in its fourth year: the airline model carries the old seasonal swings and
# slope on and forecasts far below zero.
COLLAPSED_LEVEL = np.array([
    1126, 1182, 1491, 1184, 1139, 1081, 851, 854, 996, 1135, 675, 536, 859, 789, 865, 998, 1046, 844, 1024, 1494,
    1507, 2493, 1793, 1502, 1018, 824, 1109, 886, 1233, 889, 791, 509, 357, 138, 43, 119, 87, 81, 82, 136, 95, 83,
    93, 89, 85, 94, 94, 124, 104, 104, 114, 85, 91], dtype=float)


def test_combination_leaves_out_a_forecast_below_zero_for_a_series_that_never_is():
    item, alone = (velkora.sarimax_batch_select([COLLAPSED_LEVEL], season_length=12, steps=18, combine=c)[0]
                   for c in (True, False))
    fixed = item["combined_with"]
    other = velkora.sarimax_forecast(COLLAPSED_LEVEL, fixed["order"], fixed["seasonal_order"], fixed["params"],
                                     steps=18)
    assert min(other["mean"]) < 0 <= min(alone["forecast"]["mean"])
    assert fixed["weight"] == 0.0 and "fixed model's forecast goes below zero" in fixed["note"]
    assert item["forecast"] == alone["forecast"]
    # The same values shifted below zero: the rule does not apply and the average stands.
    shifted = COLLAPSED_LEVEL - 200.0
    item = velkora.sarimax_batch_select([shifted], season_length=12, steps=18, combine=True)[0]
    assert item["combined_with"]["weight"] == 0.5 and "note" not in item["combined_with"]


def test_combination_that_cannot_fit_its_model_keeps_the_chosen_forecast():
    y = np.array([1.0, 2.0, 1.5])
    item, alone = (velkora.sarimax_batch_select([y], steps=2, combine=c)[0] for c in (True, False))
    assert set(item["combined_with"]) == {"error"}
    assert item["forecast"] == alone["forecast"]
