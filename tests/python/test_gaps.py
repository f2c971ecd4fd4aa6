"""Series with missing observations (NaN in y): velkora._velkora.missing against statsmodels'
SARIMAX on the same data with NaN, which predicts through a gap and skips its update."""

import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import stats

import velkora
from conftest import ENTRY_ORDER

sm = pytest.importorskip("statsmodels.tsa.statespace.sarimax")
from statsmodels.stats.diagnostic import acorr_ljungbox  # noqa: E402

missing = velkora._velkora.missing
AIRLINE_LOG = np.log(velkora.load_airline()).to_numpy()
AIRLINE = ((0, 1, 1), (0, 1, 1, 12))


def statsmodels_model(y, order, seasonal, trend="n", exog=None, **flags):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return sm.SARIMAX(y, exog=exog, order=order, seasonal_order=seasonal, trend=trend, trend_offset=0, **flags)


def with_gaps(y, pattern, s):
    """y with the periods of a named pattern set to NaN."""
    n = y.size
    rng = np.random.default_rng(n + s)
    at = {
        "single": [7, n // 3, n // 2 + 1, n - 5],
        "run longer than s": list(range(n // 3, n // 3 + max(s, 1) + 3)),
        "in the first d + sD": [0, 1, max(s, 2) - 1, max(s, 2) + 2],
        "five percent": rng.choice(n, max(n // 20, 1), replace=False).tolist(),
        "last value": [n - 1],
        "all but a few": [t for t in range(n) if t % 9 != 4 and t < n - 2],
    }[pattern]
    gapped = y.copy()
    gapped[at] = np.nan
    return gapped


def simulated(n, seed, season=0, exog_columns=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = np.cumsum(rng.standard_normal(n)) * 0.3 + rng.standard_normal(n)
    if season:
        y += np.sin(2 * np.pi * t / season)
    exog = rng.standard_normal((n, exog_columns)) if exog_columns else None
    return y, exog


# name, series (y, exog), order, seasonal, trend, params, flags
MODELS = [
    ("arma", simulated(200, 1), (2, 0, 1), (0, 0, 0, 0), "n", [0.5, -0.2, 0.3, 1.1], {}),
    ("arma trend regressors", simulated(200, 2, exog_columns=2), (1, 0, 1), (0, 0, 0, 0), "ct",
     [0.3, 0.01, 1.5, -0.7, 0.6, 0.2, 0.9], {}),
    ("arima concentrated", simulated(150, 3), (1, 1, 1), (0, 0, 0, 0), "n", [0.4, -0.3],
     {"concentrate_scale": True}),
    ("airline", (AIRLINE_LOG, None), *AIRLINE, "n", [-0.4, -0.55, 0.0013], {}),
    ("airline simple differencing", (AIRLINE_LOG, None), *AIRLINE, "n", [-0.4, -0.55, 0.0013],
     {"simple_differencing": True}),
    ("s=24", simulated(300, 4, season=24), (2, 0, 1), (1, 1, 1, 24), "n", [0.5, 0.1, 0.2, 0.3, -0.4, 1.0], {}),
    ("s=24 not enforced", simulated(300, 5, season=24), (1, 0, 0), (1, 1, 0, 24), "c", [0.1, 0.5, -0.3, 1.0],
     {"enforce_stationarity": False}),
]
PATTERNS = ["single", "run longer than s", "in the first d + sD", "five percent", "all but a few"]


def model_case(name):
    return next(case for case in MODELS if case[0] == name)


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("case", MODELS, ids=[case[0] for case in MODELS])
def test_loglike_matches_statsmodels(case, pattern):
    _, (y, exog), order, seasonal, trend, params, flags = case
    gapped = with_gaps(y, pattern, seasonal[3])
    expected = statsmodels_model(gapped, order, seasonal, trend, exog, **flags).loglike(np.array(params))
    ours = missing.sarimax_loglike(gapped, order, seasonal, np.array(params), exog=exog, trend=trend, **flags)
    assert ours == pytest.approx(expected, rel=1e-8)


def test_a_long_season_matches_statsmodels():
    y, _ = simulated(400, 6, season=168)
    gapped = with_gaps(y, "five percent", 168)
    gapped[200:380] = np.nan
    params = np.array([0.5, 0.2, -0.4, 1.0])
    model = ((1, 0, 1), (0, 1, 1, 168))
    expected = statsmodels_model(gapped, *model).loglike(params)
    assert missing.sarimax_loglike(gapped, *model, params) == pytest.approx(expected, rel=1e-8)


@pytest.mark.parametrize("name", ["arma trend regressors", "airline", "s=24"])
@pytest.mark.parametrize("pattern", ["single", "five percent", "last value"])
def test_residuals_and_forecasts_match_statsmodels(name, pattern):
    _, (y, exog), order, seasonal, trend, params, flags = model_case(name)
    gapped = with_gaps(y, pattern, seasonal[3])
    params = np.array(params)
    filtered = statsmodels_model(gapped, order, seasonal, trend, exog, **flags).filter(params)
    residuals = missing.sarimax_residuals(gapped, order, seasonal, params, exog=exog, trend=trend, **flags)
    ours = np.array(residuals["residuals"])
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(gapped))
    # The first d + sD periods carry statsmodels' approximate diffuse variance (1e6): their
    # innovations agree to its rounding, about 1e-8 absolute.
    np.testing.assert_allclose(ours, filtered.forecasts_error[0], rtol=1e-8, atol=5e-8)
    np.testing.assert_allclose(residuals["prediction_variances"], filtered.forecasts_error_cov[0, 0], rtol=5e-7)

    future = np.random.default_rng(9).standard_normal((6, exog.shape[1])) if exog is not None else None
    forecast = missing.sarimax_forecast(gapped, order, seasonal, params, steps=6, exog=exog, future_exog=future,
                                        trend=trend, **flags)
    expected = filtered.get_forecast(6, exog=future)
    np.testing.assert_allclose(forecast["mean"], expected.predicted_mean, rtol=1e-8)
    np.testing.assert_allclose(forecast["variance"], expected.var_pred_mean, rtol=1e-8)


def test_rolling_forecasts_are_the_forecasts_of_each_origins_sample():
    _, (y, _), order, seasonal, _, params, _ = model_case("airline")
    gapped = with_gaps(y, "five percent", 12)
    gapped[[100, 101, 117]] = np.nan
    params = np.array(params)
    rolling = missing.sarimax_rolling_forecast(gapped, order, seasonal, params, start=98, step=3, horizon=4)
    for origin, mean, variance in zip(rolling["origins"], rolling["mean"], rolling["variance"]):
        expected = statsmodels_model(gapped[:origin], order, seasonal).filter(params).get_forecast(4)
        np.testing.assert_allclose(mean, expected.predicted_mean, rtol=1e-8)
        np.testing.assert_allclose(variance, expected.var_pred_mean, rtol=1e-8)


@pytest.mark.parametrize("name", ["arma trend regressors", "airline",
                                  pytest.param("s=24", marks=pytest.mark.release_only)])
def test_fits_reach_the_statsmodels_optimum(name):
    _, (y, exog), order, seasonal, trend, _, flags = model_case(name)
    gapped = with_gaps(y, "five percent", seasonal[3])
    fit = missing.sarimax_fit(gapped, order, seasonal, exog=exog, trend=trend, **flags)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = statsmodels_model(gapped, order, seasonal, trend, exog, **flags).fit(disp=False)
    assert fit["loglike"] >= theirs.llf - 1e-6 * abs(theirs.llf)
    observed = int(np.count_nonzero(~np.isnan(gapped)))
    assert fit["n_obs"] == observed
    assert fit["bic"] == pytest.approx(-2 * fit["loglike"] + np.log(observed) * fit["n_params"], rel=1e-12)


def test_an_exact_fit_differs_from_one_on_the_interpolated_series():
    # Four values of the airline series removed: the exact fit uses what was observed and
    # reaches statsmodels' optimum; interpolation invents values and moves the estimates to
    # a point that fits the observed values measurably worse.
    gapped = AIRLINE_LOG.copy()
    gapped[[30, 61, 62, 100]] = np.nan
    exact = missing.sarimax_fit(gapped, *AIRLINE)
    filled = pd.Series(gapped).interpolate().to_numpy()
    interpolated = velkora.sarimax_fit(filled, *AIRLINE)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = statsmodels_model(gapped, *AIRLINE).fit(disp=False)
    np.testing.assert_allclose(exact["params"][:2], theirs.params[:2], atol=2e-3)
    assert exact["loglike"] >= theirs.llf - 1e-6 * abs(theirs.llf)
    assert missing.sarimax_loglike(gapped, *AIRLINE, np.asarray(interpolated["params"])) < exact["loglike"] - 0.1


def test_inference_matches_statsmodels():
    _, (y, exog), order, seasonal, trend, _, flags = model_case("arma trend regressors")
    gapped = with_gaps(y, "five percent", 0)
    params = np.array(missing.sarimax_fit(gapped, order, seasonal, exog=exog, trend=trend)["params"])
    hessian, opg = (missing.sarimax_inference(gapped, order, seasonal, params, method, exog=exog, trend=trend)
                    for method in ("hessian", "opg"))
    assert hessian["status"] == opg["status"] == "ok"
    model = statsmodels_model(gapped, order, seasonal, trend, exog)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        approx = model.smooth(params).cov_params_approx
        scores = model.score_obs(params)
    np.testing.assert_allclose(hessian["std_err"], np.sqrt(np.diag(approx)), rtol=1e-3)
    # The outer products of the observed periods' scores (statsmodels' rows are zero at the
    # gaps). statsmodels' cov_params_opg averages them over every period and scales the mean
    # by the observed count, which shrinks the information by the observed share.
    np.testing.assert_allclose(opg["std_err"], np.sqrt(np.diag(np.linalg.inv(scores.T @ scores))), rtol=1e-3)


def test_diagnostics_use_the_observed_residuals():
    _, (y, _), order, seasonal, _, params, _ = model_case("airline")
    gapped = with_gaps(y, "five percent", 12)
    params = np.array(params)
    result = missing.sarimax_diagnostics(gapped, order, seasonal, params)
    standardized = np.array(missing.sarimax_residuals(gapped, order, seasonal, params)["standardized_residuals"])
    observed = standardized[13:][~np.isnan(standardized[13:])]
    lags = result["ljung_box_df"] + len(params)
    expected = acorr_ljungbox(observed, lags=[lags], model_df=len(params))
    assert result["ljung_box_stat"] == pytest.approx(expected["lb_stat"].iloc[0], rel=1e-10)
    assert result["jarque_bera_stat"] == pytest.approx(stats.jarque_bera(observed).statistic, rel=1e-8)


def test_batches_give_each_series_its_single_result():
    _, (y, _), order, seasonal, _, params, _ = model_case("airline")
    series = [with_gaps(y, pattern, 12) for pattern in ("single", "five percent")] + [y]
    params = np.array(params)
    loglikes = missing.sarimax_batch_loglike(series, order, seasonal, params, enforce_stationarity=True,
                                             enforce_invertibility=True)
    assert [item["loglike"] for item in loglikes] == [missing.sarimax_loglike(one, order, seasonal, params)
                                                      for one in series]
    fits = missing.sarimax_batch_fit(series, order, seasonal)
    assert [fit["loglike"] for fit in fits] == pytest.approx(
        [missing.sarimax_fit(one, order, seasonal)["loglike"] for one in series], rel=1e-9)
    forecasts = missing.sarimax_batch_forecast(series, order, seasonal, [params] * 3, steps=3)
    assert [item["mean"] for item in forecasts] == [missing.sarimax_forecast(one, order, seasonal, params,
                                                                             steps=3)["mean"] for one in series]


def test_selection_tests_a_filled_series_and_fits_the_one_with_gaps():
    gapped = with_gaps(AIRLINE_LOG, "five percent", 12)
    chosen = missing.sarimax_select(gapped, season_length=12)
    exact = missing.sarimax_fit(gapped, chosen["order"], chosen["seasonal_order"], trend=chosen["trend"],
                                start_params=np.array(chosen["params"]))
    assert chosen["loglike"] == pytest.approx(exact["loglike"], abs=1e-6)
    assert chosen["n_obs"] == int(np.count_nonzero(~np.isnan(gapped)))
    [item] = missing.sarimax_batch_select([gapped], season_length=12, steps=4)
    assert item["order"] == chosen["order"] and item["loglike"] == pytest.approx(chosen["loglike"], rel=1e-9)
    assert np.isfinite(item["forecast"]["mean"]).all()


def test_series_without_gaps_give_the_module_results():
    y, exog = simulated(120, 8, exog_columns=1)
    params = np.array([0.7, 0.5, 0.3, 1.0])
    model = ((1, 0, 1), (0, 0, 0, 0))
    assert missing.sarimax_loglike(y, *model, params, exog=exog) == velkora.sarimax_loglike(y, *model, params,
                                                                                             exog=exog)
    assert missing.sarimax_fit(y, *model, exog=exog) == velkora.sarimax_fit(y, *model, exog=exog)


@pytest.mark.parametrize("name", [name for name in ENTRY_ORDER if name != "version"])
def test_the_namespace_holds_every_series_function_with_its_signature(name):
    assert inspect.signature(getattr(missing, name)) == inspect.signature(getattr(velkora, name))
    assert "missing observation" in getattr(missing, name).__doc__


def test_the_module_functions_keep_refusing_nan():
    gapped = with_gaps(AIRLINE_LOG, "single", 12)
    params = np.array([-0.4, -0.55, 0.0013])
    with pytest.raises(ValueError, match="^input time series contains NaN or Inf values$"):
        velkora.sarimax_loglike(gapped, *AIRLINE, params)
    with pytest.raises(ValueError, match="^input time series at index 1 contains NaN or Inf values$"):
        velkora.sarimax_batch_loglike([AIRLINE_LOG, gapped], *AIRLINE, params)
    with pytest.raises(ValueError, match=r"^series_list\[0\] contains NaN or Inf at index 7$"):
        velkora.sarimax_batch_select([gapped])


@pytest.mark.parametrize("call, message", [
    (lambda y, x, p: missing.sarimax_loglike(y, *AIRLINE, p[1:], exog=None), "input time series contains Inf at "
     r"position 20 \(NaN marks a missing value; Inf is refused\)"),
    (lambda y, x, p: missing.sarimax_batch_fit([AIRLINE_LOG, y], *AIRLINE), "input time series at index 1 "
     "contains Inf at position 20"),
    (lambda y, x, p: missing.sarimax_loglike(np.where(np.isinf(y), np.nan, y), *AIRLINE, p, exog=x),
     r"exog contains NaN or Inf at column 0, row 3"),
])
def test_infinity_and_missing_regressors_are_refused_with_their_position(call, message):
    y = AIRLINE_LOG.copy()
    y[20] = np.inf
    exog = np.ones((y.size, 1))
    exog[3, 0] = np.nan
    with pytest.raises(ValueError, match=message):
        call(y, exog, np.array([0.1, -0.4, -0.55, 0.0013]))


def test_the_layer_fits_forecasts_and_summarises_a_series_with_gaps():
    y = np.log(velkora.load_airline())
    y.iloc[[20, 50, 51, 140]] = np.nan
    model = velkora.SARIMAX(*AIRLINE)
    params = [-0.4, -0.55, 0.0013]
    assert model.loglike(y, params) == missing.sarimax_loglike(y.to_numpy(), *AIRLINE, np.array(params))
    result = model.fit(y)
    engine = missing.sarimax_fit(y.to_numpy(), *AIRLINE)
    assert result.params.tolist() == engine["params"] and result.nobs == 140
    forecast = result.forecast(6, level=95)
    assert forecast["mean"].tolist() == missing.sarimax_forecast(y.to_numpy(), *AIRLINE, np.array(engine["params"]),
                                                                 steps=6)["mean"]
    assert forecast.index[0] == pd.Timestamp("1961-01-01")
    assert result.resid.isna().to_numpy().nonzero()[0].tolist() == [20, 50, 51, 140]
    assert "Log Likelihood" in result.summary()


def test_forecast_frame_forecasts_series_with_gaps():
    y = np.log(velkora.load_airline())
    table = pd.DataFrame({"unique_id": "a", "ds": y.index, "y": y.to_numpy()})
    table = pd.concat([table, table.assign(unique_id="b")], ignore_index=True)
    table.loc[[10, 70, 200, 280], "y"] = np.nan
    table["y"] = table["y"].astype("Float64")
    table.loc[71, "y"] = pd.NA
    out = velkora.forecast_frame(table, 3, *AIRLINE, level=None)
    for series_id, rows in out.groupby("unique_id"):
        values = table.loc[table["unique_id"] == series_id, "y"].to_numpy(dtype=float, na_value=np.nan)
        params = np.array(missing.sarimax_fit(values, *AIRLINE)["params"])
        assert rows["mean"].tolist() == missing.sarimax_forecast(values, *AIRLINE, params, steps=3)["mean"]
        assert rows["error"].isna().all()


@pytest.mark.parametrize("call, message", [
    (lambda: missing.sarimax_fit(np.full(50, np.nan), (1, 0, 0), (0, 0, 0, 0)),
     "Not enough observations: every value of y is missing"),
    (lambda: missing.sarimax_select(np.full(50, np.nan)), "Not enough observations: every value of y is missing"),
    (lambda: missing.sarimax_forecast(np.append(AIRLINE_LOG[:-1], np.nan), *AIRLINE, np.array([-0.4, -0.55, 0.0013]),
                                      simple_differencing=True),
     "under simple_differencing the forecasts continue the last 13 values of y, and one of them is missing"),
])
def test_what_cannot_be_done_with_gaps_is_an_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_batch_item_without_observations_fails_alone():
    first, second = missing.sarimax_batch_fit([np.full(50, np.nan), AIRLINE_LOG], *AIRLINE)
    assert first == {"error": "data error: Not enough observations: every value of y is missing", "converged": False}
    assert second["loglike"] == velkora.sarimax_fit(AIRLINE_LOG, *AIRLINE)["loglike"]


def test_the_profiled_search_filters_the_regressors_with_the_gaps_of_y():
    # The regressors' responses share the covariance of y, so they skip y's gaps too.
    _, (y, exog), order, seasonal, trend, _, _ = model_case("arma trend regressors")
    gapped = with_gaps(y, "five percent", 0)
    default = missing.sarimax_fit(gapped, order, seasonal, exog=exog, trend=trend)
    profiled = missing.sarimax_fit(gapped, order, seasonal, exog=exog, trend=trend, method="profile-trust-region")
    assert profiled["loglike"] == pytest.approx(default["loglike"], abs=1e-6)
    np.testing.assert_allclose(profiled["params"], default["params"], atol=1e-3)
