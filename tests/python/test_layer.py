"""The model object over the engine: pandas and array-likes in, pandas out with dates and
names, the engine's numbers exactly, and errors that say what was passed."""

import pydoc
import sys

import numpy as np
import pandas as pd
import pytest

import velkora

AIRLINE = ((0, 1, 1), (0, 1, 1, 12))


@pytest.fixture(scope="module")
def passengers():
    return np.log(velkora.load_airline())


@pytest.fixture(scope="module")
def airline(passengers):
    return velkora.SARIMAX(*AIRLINE).fit(passengers)


@pytest.fixture
def ar_series():
    """A short AR(1) series of whole numbers: exact in float32 and in int64 alike."""
    rng = np.random.default_rng(3)
    y = np.zeros(80)
    for t in range(1, 80):
        y[t] = 0.6 * y[t - 1] + rng.normal(scale=10)
    return np.round(y)


def engine_forecast(y, order, seasonal, params, steps, level, **options):
    return velkora.sarimax_forecast(y, order, seasonal, np.asarray(params), steps=steps,
                                    alpha=1 - level / 100, **options)


def test_the_package_keeps_the_engine_and_leads_to_the_layer():
    assert velkora.sarimax_fit is velkora._velkora.sarimax_fit
    assert velkora.__doc__ == velkora._velkora.__doc__
    text = pydoc.render_doc(velkora, renderer=pydoc.plaintext)
    for name in ("SARIMAX", "forecast_frame", "load_airline", "plot_forecast", "sarimax_batch_fit"):
        assert name in text


def test_monthly_fit_and_forecast_are_the_engines_with_dates(passengers, airline):
    y = passengers.to_numpy()
    fit = velkora.sarimax_fit(y, *AIRLINE)
    assert airline.params.tolist() == fit["params"]
    assert list(airline.params.index) == ["ma.L1", "ma.S.L12", "sigma2"]
    assert (airline.loglike, airline.aic, airline.bic) == (fit["loglike"], fit["aic"], fit["bic"])

    forecast = airline.forecast(24, level=[80, 95])
    assert list(forecast.columns) == ["mean", "lo-80", "hi-80", "lo-95", "hi-95"]
    assert forecast.index.equals(pd.date_range("1961-01-01", periods=24, freq="MS", name="month"))
    for level in (80, 95):
        expected = engine_forecast(y, *AIRLINE, fit["params"], 24, level)
        assert forecast["mean"].tolist() == expected["mean"]
        assert forecast[f"lo-{level}"].tolist() == expected["ci_lower"]
        assert forecast[f"hi-{level}"].tolist() == expected["ci_upper"]


def test_information_criteria_are_statsmodels_on_a_stationary_model(ar_series):
    # Without differencing every observation enters the criteria, as in statsmodels (which
    # leaves the first d + sD out of BIC, AICc and HQIC; the engine's BIC counts them).
    sm = pytest.importorskip("statsmodels.tsa.statespace.sarimax")
    result = velkora.SARIMAX((1, 0, 1), trend="c").fit(ar_series)
    oracle = sm.SARIMAX(ar_series, order=(1, 0, 1), trend="c").smooth(result.params.to_numpy())
    assert result.loglike == pytest.approx(oracle.llf, abs=1e-8)
    for name in ("aic", "bic", "aicc", "hqic"):
        assert getattr(result, name) == pytest.approx(getattr(oracle, name), abs=1e-7), name


def test_results_at_given_parameters_are_the_fits(passengers, airline):
    given = velkora.SARIMAX(*AIRLINE).filter(passengers, airline.params)
    assert given.params.equals(airline.params)
    assert (given.loglike, given.aic, given.bic, given.aicc) == pytest.approx(
        (airline.loglike, airline.aic, airline.bic, airline.aicc), abs=1e-9)
    assert given.forecast(3).equals(airline.forecast(3))


@pytest.mark.parametrize("convert", [
    lambda y: pd.Series(y), lambda y: pd.DataFrame({"sales": y}), lambda y: y.tolist(),
    lambda y: y.astype(np.int64), lambda y: y.astype(np.float32), lambda y: y[::-1].copy()[::-1],
    lambda y: pd.Series(y, dtype="Int64"),
], ids=["Series", "DataFrame", "list", "int64", "float32", "strided", "nullable Int64"])
def test_array_likes_fit_as_the_float64_array(ar_series, convert):
    model = velkora.SARIMAX((1, 0, 0))
    expected = velkora.sarimax_fit(ar_series, (1, 0, 0), (0, 0, 0, 0))
    result = model.fit(convert(ar_series))
    assert result.params.tolist() == expected["params"]
    assert model.loglike(convert(ar_series), result.params) == velkora.sarimax_loglike(
        ar_series, (1, 0, 0), (0, 0, 0, 0), np.array(expected["params"]))


def test_float64_input_is_not_copied(ar_series):
    from velkora._convert import as_series
    series = pd.Series(ar_series)
    assert as_series(ar_series)[0] is ar_series
    assert np.shares_memory(as_series(series)[0], series.to_numpy())


@pytest.mark.parametrize("index, future", [
    (pd.date_range("2020-01-31", periods=80, freq="ME"), pd.date_range("2026-09-30", periods=3, freq="ME")),
    (pd.DatetimeIndex(pd.date_range("2020-01-01", periods=80, freq="D").tolist()),  # no freq set: inferred
     pd.date_range("2020-03-21", periods=3, freq="D")),
    (pd.period_range("2001Q1", periods=80, freq="Q"), pd.period_range("2021Q1", periods=3, freq="Q")),
    (pd.RangeIndex(10, 170, 2), pd.RangeIndex(170, 176, 2)),
    (None, pd.RangeIndex(80, 83)),
])
def test_forecasts_and_residuals_carry_the_series_dates(ar_series, index, future):
    y = ar_series if index is None else pd.Series(ar_series, index=index)
    result = velkora.SARIMAX((1, 0, 0)).fit(y)
    forecast = result.forecast(3)
    assert list(forecast.index) == list(future)
    assert type(forecast.index) is type(future)
    residuals = result.residuals()
    expected = velkora.sarimax_residuals(ar_series, (1, 0, 0), (0, 0, 0, 0), result.params.to_numpy())
    assert list(residuals.index) == list(pd.RangeIndex(80) if index is None else index)
    assert residuals["residual"].tolist() == expected["residuals"]
    assert residuals["standardized"].tolist() == expected["standardized_residuals"]


def test_levels(airline):
    assert list(airline.forecast(2, level=90).columns) == ["mean", "lo-90", "hi-90"]
    assert list(airline.forecast(2, level=None).columns) == ["mean"]
    assert list(airline.forecast(2, level=[99.5]).columns) == ["mean", "lo-99.5", "hi-99.5"]
    for bad in (0, 100, [80, 120], "95", True):
        with pytest.raises(ValueError, match="level must be percentages between 0 and 100"):
            airline.forecast(2, level=bad)


@pytest.fixture(scope="module")
def with_regressors():
    rng = np.random.default_rng(11)
    n = 120
    index = pd.period_range("2010-01", periods=n + 6, freq="M")
    x = pd.DataFrame({"price": rng.normal(size=n + 6), "promo": (rng.random(n + 6) < 0.2).astype(float)},
                     index=index)
    y = pd.Series(np.cumsum(rng.normal(size=n)) + 2 * x["price"].iloc[:n].to_numpy()
                  - 3 * x["promo"].iloc[:n].to_numpy(), index=index[:n], name="sales")
    return y, x.iloc[:n], x.iloc[n:]


def test_regressors_with_future_values_are_the_engines(with_regressors):
    y, x, future = with_regressors
    model = velkora.SARIMAX((1, 1, 0), trend="t")
    result = model.fit(y, exog=x)
    assert list(result.params.index) == ["drift", "price", "promo", "ar.L1", "sigma2"]
    fit = velkora.sarimax_fit(y.to_numpy(), (1, 1, 0), (0, 0, 0, 0), exog=x.to_numpy(), trend="t")
    assert result.params.tolist() == fit["params"]
    forecast = result.forecast(6, exog=future, level=95)
    expected = engine_forecast(y.to_numpy(), (1, 1, 0), (0, 0, 0, 0), fit["params"], 6, 95,
                               exog=x.to_numpy(), future_exog=future.to_numpy(), trend="t")
    assert forecast["mean"].tolist() == expected["mean"]
    assert forecast["hi-95"].tolist() == expected["ci_upper"]
    assert forecast.index.equals(future.index)
    # Columns are taken by name, whatever their order.
    assert result.forecast(6, exog=future[["promo", "price"]], level=95).equals(forecast)


@pytest.mark.parametrize("exog, message", [
    (None, r"fitted with 2 regressor\(s\) \(price, promo\): pass their future values as exog"),
    ("renamed", r"not the fitted regressors \['price', 'promo'\]: missing \['promo'\], unexpected \['discount'\]"),
    ("short", "exog must have at least 6 rows"),
    ("in-sample", "exog's index starts at 2010-01, the forecast at 2020-01"),
])
def test_mismatched_future_regressors_are_refused(with_regressors, exog, message):
    y, x, future = with_regressors
    result = velkora.SARIMAX((1, 1, 0)).fit(y, exog=x)
    given = {None: None, "renamed": future.rename(columns={"promo": "discount"}), "short": future.iloc[:3],
             "in-sample": x}[exog]
    with pytest.raises(ValueError, match=message):
        result.forecast(6, exog=given)


def test_a_model_without_regressors_refuses_them(airline, with_regressors):
    with pytest.raises(ValueError, match="fitted without regressors"):
        airline.forecast(6, exog=with_regressors[2])


@pytest.mark.parametrize("model, names", [
    (velkora.SARIMAX((2, 1, 1), (1, 0, 1, 4), trend="ct"),
     ["intercept", "drift", "x1", "ar.L1", "ar.L2", "ma.L1", "ar.S.L4", "ma.S.L4", "sigma2"]),
    (velkora.SARIMAX((0, 0, 2), trend="c", concentrate_scale=True), ["intercept", "x1", "ma.L1", "ma.L2"]),
])
def test_parameter_names(model, names):
    assert model.param_names(1) == names


@pytest.mark.parametrize("y, error, message", [
    (pd.Series([1.0, 2.0, np.inf, 4.0] * 10, index=pd.date_range("2000", periods=40, freq="D")), ValueError,
     r"y has an infinite value at 2000-01-03 00:00:00 \(row 2\): a missing value is NaN"),
    (pd.Series(["1", "2"] * 20), TypeError,
     "y must be numbers, got a Series of dtype (object|str) and length 40: convert it first"),
    (pd.DataFrame({"a": np.ones(40), "b": np.ones(40)}), ValueError, r"y must be one series, got a DataFrame of "
     r"shape \(40, 2\): pass one column, as df\['a'\]"),
    (np.ones((40, 2)), ValueError, r"y must be one series \(one dimension\), got an array of dtype float64"),
    (np.ma.masked_array(np.ones(40)), TypeError, "y must not be a masked array"),
    (np.ones(40, dtype=complex), TypeError, "y must be numbers, got an array of dtype complex128"),
])
def test_invalid_series_are_refused_with_what_was_passed(y, error, message):
    with pytest.raises(error, match=message):
        velkora.SARIMAX((1, 0, 0)).fit(y)


def test_invalid_models_and_parameters(ar_series):
    with pytest.raises(TypeError, match="order must be a tuple of 3 non-negative integers, got"):
        velkora.SARIMAX((1, 0))
    with pytest.raises(ValueError, match="trend must be one of"):
        velkora.SARIMAX((1, 0, 0), trend="x")
    with pytest.raises(ValueError, match=r"params must have 2 values \(ar.L1, sigma2\), got a list of length 3"):
        velkora.SARIMAX((1, 0, 0)).loglike(ar_series, [0.5, 1.0, 2.0])
    with pytest.raises(ValueError, match="exog must have 80 rows, one per period"):
        velkora.SARIMAX((1, 0, 0)).fit(ar_series, exog=np.ones((79, 1)))
    with pytest.raises(ValueError, match="exog's index does not match the series' index"):
        velkora.SARIMAX((1, 0, 0)).fit(pd.Series(ar_series, index=pd.RangeIndex(80) + 1000),
                                       exog=pd.Series(np.ones(80), index=pd.date_range("2000", periods=80)))
    # The engine's own errors pass through unchanged.
    with pytest.raises(ValueError, match="data error: Not enough observations"):
        velkora.SARIMAX(*AIRLINE).fit(ar_series[:10])


def test_params_by_name_and_from_the_fit(airline, passengers):
    shuffled = airline.params.iloc[::-1]
    model = velkora.SARIMAX(*AIRLINE)
    assert model.loglike(passengers, shuffled) == model.loglike(passengers, airline.params.tolist()) \
        == airline.loglike


def test_parameter_table_summary_and_diagnostics_are_the_engines(passengers, airline):
    y, params = passengers.to_numpy(), airline.params.to_numpy()
    inference = velkora.sarimax_inference(y, *AIRLINE, params)
    table = airline.param_table()
    assert list(table.columns) == ["coef", "std err", "z", "P>|z|", "[0.025", "0.975]"]
    assert list(table.index) == ["ma.L1", "ma.S.L12", "sigma2"]
    assert table["std err"].tolist() == inference["std_err"]
    assert table["P>|z|"].tolist() == inference["p_value"]
    assert table["0.975]"].tolist() == inference["ci_upper"]
    opg = velkora.sarimax_inference(y, *AIRLINE, params, method="opg", alpha=0.1)
    assert airline.param_table("opg", 0.1)["[0.05"].tolist() == opg["ci_lower"]
    assert airline.cov_params().loc["sigma2", "ma.L1"] == inference["cov_params"][2 * 3 + 0]
    assert airline.diagnostics() == velkora.sarimax_diagnostics(y, *AIRLINE, params)

    text = airline.summary()
    for expected in ["Dep. Variable:", "passengers", "SARIMAX(0, 1, 1)x(0, 1, 1, 12)", "01-01-1949", "12-01-1960",
                     f"{airline.loglike:.3f}", f"{airline.aic:.3f}", f"{airline.aicc:.3f}", "Covariance Type:",
                     "hessian", "observed information", "Ljung-Box", "Jarque-Bera (JB):", "Heteroskedasticity (H):"]:
        assert expected in text, expected
    row = next(line for line in text.splitlines() if line.startswith("ma.S.L12"))
    assert row.split()[1:3] == [f"{params[1]:.4f}", f"{inference['std_err'][1]:.4f}"]
    assert "opg" in airline.summary(method="opg")


def test_rolling_forecasts_are_the_engines(passengers, airline):
    frame = airline.rolling_forecast(start=130, step=2, horizon=3, level=[80, 95])
    expected = velkora.sarimax_rolling_forecast(passengers.to_numpy(), *AIRLINE, airline.params.to_numpy(),
                                                start=130, step=2, horizon=3, alpha=0.2)
    assert len(frame) == 3 * len(expected["origins"])
    assert frame["mean"].tolist() == [v for row in expected["mean"] for v in row]
    assert frame["lo-80"].tolist() == [v for row in expected["ci_lower"] for v in row]
    first = frame.iloc[0]
    assert first["cutoff"] == pd.Timestamp("1959-10-01") and first["ds"] == pd.Timestamp("1959-11-01")
    assert first["y"] == passengers.iloc[130]
    assert frame["y"].isna().sum() == (frame["ds"] > passengers.index[-1]).sum() > 0


def test_plots(airline):
    pytest.importorskip("matplotlib")
    import matplotlib
    matplotlib.use("Agg")
    forecast = airline.forecast(24)
    ax = airline.plot(forecast)
    history, mean = ax.get_lines()
    assert len(history.get_xdata()) == 144 and list(mean.get_ydata()) == forecast["mean"].tolist()
    assert len(ax.collections) == 2  # the 80% and 95% bands
    figure = airline.plot_diagnostics()
    assert len(figure.axes) == 4


def test_plots_without_matplotlib_name_the_extra(airline, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match=r"pip install 'velkora\[plot\]'"):
        airline.plot()


def test_the_airline_loader():
    y = velkora.load_airline()
    assert len(y) == 144 and y.index.freqstr == "MS" and y.iloc[0] == 112 and y.iloc[-1] == 432
