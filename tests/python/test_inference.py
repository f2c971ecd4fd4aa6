"""sarimax_inference and sarimax_diagnostics: argument checks, the status of the result,
statsmodels as the oracle for the covariances and the residual tests, and the analytic
outer product of scores against one from finite differences."""

import math
import warnings
from dataclasses import dataclass

import numpy as np
import pytest
from scipy import signal, stats
from statsmodels.stats.diagnostic import acorr_ljungbox
from statsmodels.tsa.statespace.sarimax import SARIMAX

import velkora

NONE = (0, 0, 0, 0)

# --- sarimax_inference: arguments and status ------------------------------------------------

def ma1_series(n=80, seed=3):
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n + 1)
    return e[1:] + 0.5 * e[:-1]


@pytest.fixture
def ar1_exog():
    """sarimax_inference on an AR(1) with one regressor; keyword arguments override."""
    rng = np.random.default_rng(5)
    x = rng.standard_normal((60, 1))
    y = ma1_series(60) + 2.0 * x[:, 0]

    def call(**overrides):
        arguments = dict(y=y, order=(1, 0, 0), seasonal=NONE, params=np.array([2.0, 0.3, 1.1]), exog=x)
        arguments.update(overrides)
        return velkora.sarimax_inference(**arguments)

    return call


@pytest.mark.parametrize(
    "overrides, message",
    [
        (dict(alpha=0.0), "alpha must be in (0, 1), got 0"),
        (dict(alpha=math.nan), "alpha must be in (0, 1), got NaN"),
        # alpha comes before the series and the parameters
        (dict(alpha=1.0, y=np.full(60, np.nan)), "alpha must be in (0, 1), got 1"),
        (dict(y=np.full(60, np.inf), params=np.ones(2)), "input time series contains NaN or Inf values"),
        (dict(exog=np.ones((59, 1))), "exog has 59 rows but endog has 60 observations; they must match"),
        # the parameter length is checked before the computation, which would refuse the method
        (dict(params=np.ones(2), method="nonsense"), "parameter length mismatch: expected 3, got 2"),
        (dict(method="Hessian"), "invalid input: unknown inference method 'Hessian', expected 'hessian' or 'opg'"),
        (dict(method="OPG"), "invalid input: unknown inference method 'OPG', expected 'hessian' or 'opg'"),
        (dict(params=np.array([2.0, 0.3, 0.0])), "variance sigma2 must be positive, got 0"),
    ],
)
def test_inference_argument_errors(ar1_exog, overrides, message):
    with pytest.raises(ValueError) as raised:
        ar1_exog(**overrides)
    assert str(raised.value) == message


@pytest.mark.parametrize("overrides", [dict(method=None), dict(alpha="0.05"), dict(params=[2.0, 0.3, 1.1])])
def test_inference_argument_types(ar1_exog, overrides):
    with pytest.raises(TypeError):
        ar1_exog(**overrides)


@pytest.mark.parametrize("method", ["hessian", "opg", "Hessian", ""])
def test_no_parameters_gives_an_empty_ok_result_whatever_the_method(method):
    result = velkora.sarimax_inference(ma1_series(), (0, 0, 0), NONE, np.array([]), method,
                                       concentrate_scale=True)
    assert result == {"method": method, "std_err": [], "z_stat": [], "p_value": [], "ci_lower": [],
                      "ci_upper": [], "cov_params": [], "n_params": 0, "status": "ok", "message": None}


@pytest.mark.parametrize("method", ["hessian", "opg"])
def test_result_layout_and_statistics(ar1_exog, method):
    alpha = 0.1
    result = ar1_exog(method=method, alpha=alpha)
    assert list(result) == ["method", "std_err", "z_stat", "p_value", "ci_lower", "ci_upper", "cov_params",
                            "n_params", "status", "message"]
    assert result["method"] == method and result["n_params"] == 3
    assert result["status"] == "ok" and result["message"] is None
    params = np.array([2.0, 0.3, 1.1])
    se = np.array(result["std_err"])
    cov = np.array(result["cov_params"]).reshape(3, 3)
    np.testing.assert_allclose(np.sqrt(np.diag(cov)), se, rtol=1e-15)
    np.testing.assert_allclose(cov, cov.T, rtol=1e-12)
    np.testing.assert_allclose(result["z_stat"], params / se, rtol=1e-15)
    np.testing.assert_allclose(result["p_value"], 2 * stats.norm.sf(np.abs(params / se)), rtol=1e-12)
    half = stats.norm.ppf(1 - alpha / 2) * se
    np.testing.assert_allclose(result["ci_lower"], params - half, rtol=1e-14, atol=1e-15)
    np.testing.assert_allclose(result["ci_upper"], params + half, rtol=1e-14, atol=1e-15)


def test_far_tail_p_values_are_not_rounded_to_zero():
    # A strong AR(1) on a long series: z statistics of 10 to 30, whose p-values 1 - cdf
    # would round to zero.
    y = signal.lfilter([1.0], [1.0, -0.6], np.random.default_rng(9).standard_normal(400))
    result = velkora.sarimax_inference(y, (1, 0, 0), NONE, np.array([0.6, 1.0]), "opg")
    z = np.array(result["z_stat"])
    assert np.all(np.abs(z) > 9)
    p = np.array(result["p_value"])
    assert np.all((p > 0) & (p < 1e-18))
    np.testing.assert_allclose(p, 2 * stats.norm.sf(np.abs(z)), rtol=1e-10)


@pytest.mark.parametrize("method", ["hessian", "opg"])
def test_a_regressor_the_likelihood_ignores_gives_a_partial_result(ar1_exog, method):
    # An all-zero regressor: its coefficient has a zero row and column in the information.
    result = ar1_exog(method=method, exog=np.zeros((60, 1)))
    assert result["status"] == "partial"
    assert result["message"] == "1 of 3 parameters have non-finite SE (singular information matrix)"
    assert math.isnan(result["std_err"][0]) and math.isnan(result["z_stat"][0])
    assert math.isnan(result["p_value"][0]) and math.isnan(result["ci_lower"][0])
    assert np.all(np.isfinite(result["std_err"][1:]))


def test_a_likelihood_minimum_gives_a_failed_result():
    # Without the invertibility constraint the MA(1) likelihood has maxima at theta and
    # 1 / theta and a minimum between them, at theta = 1: no positive variance.
    result = velkora.sarimax_inference(ma1_series(), (0, 0, 1), NONE, np.array([1.0]), "hessian",
                                       concentrate_scale=True, enforce_invertibility=False)
    assert result["status"] == "failed"
    assert result["message"] == "all standard errors are non-finite; information matrix may be singular"
    assert math.isnan(result["std_err"][0])


# --- statsmodels as the oracle ----------------------------------------------------------------

N = 150


@dataclass
class Model:
    order: tuple
    seasonal: tuple
    trend: str
    n_exog: int
    truth: list
    concentrate_scale: bool = False
    enforce_stationarity: bool = True

    def options(self):
        return dict(trend=self.trend, concentrate_scale=self.concentrate_scale,
                    enforce_stationarity=self.enforce_stationarity)


PANEL = [
    Model((1, 0, 1), NONE, "c", 0, [0.5, 0.5, 0.3, 1.0]),
    Model((2, 1, 0), NONE, "t", 1, [0.01, 1.0, 0.4, -0.3, 1.0]),
    Model((0, 1, 1), (0, 1, 1, 4), "n", 0, [-0.4, -0.5, 1.0]),
    Model((1, 0, 0), (1, 1, 0, 4), "c", 2, [0.1, 1.0, -0.5, 0.5, -0.4, 1.0]),
    Model((1, 1, 0), (0, 0, 1, 4), "n", 1, [1.0, 0.5, 0.4], concentrate_scale=True),
    Model((1, 0, 1), NONE, "n", 0, [0.5, 0.3, 1.0], enforce_stationarity=False),
]
PANEL_IDS = [f"{m.order}{m.seasonal}-{m.trend}-x{m.n_exog}{'-conc' if m.concentrate_scale else ''}"
             f"{'-diffuse' if not m.enforce_stationarity else ''}" for m in PANEL]


def statsmodels_model(model, y, exog, concentrate_scale=None):
    concentrate = model.concentrate_scale if concentrate_scale is None else concentrate_scale
    return SARIMAX(y, exog=exog, order=model.order, seasonal_order=model.seasonal, trend=model.trend,
                   trend_offset=0, concentrate_scale=concentrate,
                   enforce_stationarity=model.enforce_stationarity)


@pytest.fixture(scope="module", params=range(len(PANEL)), ids=PANEL_IDS)
def fitted(request):
    """(model, y, exog, params): a series simulated from the model and velkora's fit to it."""
    model = PANEL[request.param]
    rng = np.random.default_rng(100 + request.param)
    exog = rng.standard_normal((N, model.n_exog)) if model.n_exog else None
    truth = model.truth + ([1.0] if model.concentrate_scale else [])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        simulator = statsmodels_model(model, np.zeros(N), exog, concentrate_scale=False)
        y = simulator.simulate(np.array(truth), N, exog=exog, random_state=rng) + 3.0
    fit = velkora.sarimax_fit(y, model.order, model.seasonal, exog=exog, **model.options())
    return model, y, exog, np.array(fit["params"])


def smoothed(model, y, exog, params, concentrate_scale=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return statsmodels_model(model, y, exog, concentrate_scale).smooth(params)


def inference(fitted, method):
    model, y, exog, params = fitted
    result = velkora.sarimax_inference(y, model.order, model.seasonal, params, method, exog=exog,
                                       **model.options())
    assert result["status"] == "ok", result["message"]
    return np.array(result["cov_params"]).reshape(len(params), len(params))


def test_hessian_matches_statsmodels_cov_params_approx(fitted):
    # Both are numerical second derivatives of the same likelihood at the fitted point in
    # the model's own parameters: ours by central differences of the analytic score,
    # theirs by complex steps. Their log-likelihood's rounding from its diffuse start keeps
    # the standard errors apart by up to about 5e-5.
    model, y, exog, params = fitted
    ours = inference(fitted, "hessian")
    theirs = smoothed(model, y, exog, params).cov_params_approx
    np.testing.assert_allclose(np.sqrt(np.diag(ours)), np.sqrt(np.diag(theirs)), rtol=1e-4)


def test_opg_matches_statsmodels_cov_params_opg(fitted):
    model, y, exog, params = fitted
    ours = inference(fitted, "opg")
    if model.concentrate_scale:
        # statsmodels differentiates each concentrated contribution, scale estimate
        # included; our rows are the partial derivatives at the estimated scale. Those are
        # the rows of the full model at sigma2 = the estimate: its information, without
        # the variance's row and column, is ours. (Its complex-step scores agree with
        # ours to about 2e-6 of the diagonal.)
        scale = smoothed(model, y, exog, params).scale
        full = smoothed(model, y, exog, np.r_[params, scale], concentrate_scale=False)
        theirs_information = np.linalg.inv(full.cov_params_opg)[:-1, :-1]
        ours_information = np.linalg.inv(ours)
        unit = np.sqrt(np.outer(np.diag(theirs_information), np.diag(theirs_information)))
        assert np.max(np.abs(ours_information - theirs_information) / unit) < 1e-5
        return
    theirs = smoothed(model, y, exog, params).cov_params_opg
    if not model.enforce_stationarity:
        # With the whole state diffuse the N = n - k_states counted scores are scaled to n
        # observations; statsmodels keeps their plain sum.
        k_states = 2
        ratio = (N - k_states) / N
        np.testing.assert_allclose(ours, theirs * ratio, rtol=1e-6)
        return
    np.testing.assert_allclose(ours, theirs, rtol=1e-6, atol=1e-12 * np.max(np.abs(theirs)))


def per_observation_loglike(model, y, exog, params, burn):
    """Each counted observation's log-likelihood contribution, from the residual entry."""
    out = velkora.sarimax_residuals(y, model.order, model.seasonal, params, exog=exog, **model.options())
    v = np.array(out["residuals"])[burn:]
    f = np.array(out["prediction_variances"])[burn:]
    return -0.5 * (np.log(2 * np.pi * f) + v * v / f)


@pytest.mark.parametrize("index", [1, 2, 3, 5], ids=[PANEL_IDS[i] for i in (1, 2, 3, 5)])
def test_opg_equals_outer_product_of_differenced_contributions(index):
    model = PANEL[index]
    rng = np.random.default_rng(200 + index)
    exog = rng.standard_normal((N, model.n_exog)) if model.n_exog else None
    y = np.cumsum(rng.standard_normal(N)) * 0.3 + rng.standard_normal(N) + 3.0
    params = np.array(model.truth)
    p, d, q = model.order
    P, D, Q, s = model.seasonal
    k_states = d + D * s + max(p + P * s, q + Q * s + 1)
    burn = d + D * s if model.enforce_stationarity else k_states
    # Steps of 1e-4: the differences are off by O(step^2) and by the filter's switch to its
    # steady state (at 1e-11 of the covariance), which moves with the parameters and adds
    # about 1e-11 / step; smaller steps make that the larger error.
    scores = []
    for j in range(len(params)):
        step = 1e-4 * max(abs(params[j]), 1.0)
        moved = [params.copy(), params.copy()]
        moved[0][j] += step
        moved[1][j] -= step
        plus, minus = (per_observation_loglike(model, y, exog, m, burn) for m in moved)
        scores.append((plus - minus) / (2 * step))
    scores = np.array(scores).T
    counted = N - burn
    expected = scores.T @ scores * (N - (d + D * s)) / counted
    result = velkora.sarimax_inference(y, model.order, model.seasonal, params, "opg", exog=exog,
                                       **model.options())
    information = np.linalg.inv(np.array(result["cov_params"]).reshape(len(params), -1))
    unit = np.sqrt(np.outer(np.diag(expected), np.diag(expected)))
    assert np.max(np.abs(information - expected) / unit) < 1e-6


# --- the Hessian against a finite-difference reference, and estimates on the boundary ----------

# Monthly deaths from lung diseases in the UK, males, 1974-1979 (Diggle, 1990): the airline
# model on their logarithm ends with both moving averages at the unit circle.
MALE_LUNG_DEATHS = [
    2134, 1863, 1877, 1877, 1492, 1249, 1280, 1131, 1209, 1492, 1621, 1846, 2103, 2137, 2153, 1833, 1403, 1288,
    1186, 1133, 1053, 1347, 1545, 2066, 2020, 2750, 2283, 1479, 1189, 1160, 1113, 970, 999, 1208, 1467, 2059,
    2240, 1634, 1722, 1801, 1246, 1162, 1087, 1013, 959, 1179, 1229, 1655, 2019, 2284, 1942, 1423, 1340, 1187,
    1098, 1004, 970, 1140, 1110, 1812, 2263, 1820, 1846, 1531, 1215, 1075, 1056, 975, 940, 1081, 1294, 1341]
# Monthly accidental deaths in the USA, 1973-1978 (Brockwell and Davis): the same model ends inside.
US_ACCIDENTAL_DEATHS = [
    9007, 8106, 8928, 9137, 10017, 10826, 11317, 10744, 9713, 9938, 9161, 8927, 7750, 6981, 8038, 8422, 8714,
    9512, 10120, 9823, 8743, 9129, 8710, 8680, 8162, 7306, 8124, 7870, 9387, 9556, 10093, 9620, 8285, 8466, 8160,
    8034, 7717, 7461, 7767, 7925, 8623, 8945, 10078, 9179, 8037, 8488, 7874, 8647, 7792, 6957, 7726, 8106, 8890,
    9299, 10625, 9302, 8314, 8850, 8265, 8796, 7836, 6892, 7791, 8192, 9115, 9434, 10484, 9827, 9110, 9070, 8633,
    9240]
AIRLINE = ((0, 1, 1), (0, 1, 1, 12))


def reference_hessian(y, order, seasonal, params, exog, options):
    """Richardson-extrapolated central differences of velkora's log-likelihood in the model's
    own parameters: the four-corner second differences at steps h and h / 2 combined to
    cancel the h^2 term. h is 1e-3 of a size: max(|x|, 1) for an AR or MA coefficient, the
    variance itself, and for a trend or regression coefficient 20 times the width
    1 / sqrt(curvature) that a first, rough second difference gives it."""
    def loglike(point):
        return velkora.sarimax_loglike(y, order, seasonal, point, exog=exog, **options)

    def rough_width(i):
        h = 1e-3 * max(abs(params[i]), 1.0)
        up, down = params.copy(), params.copy()
        up[i] += h
        down[i] -= h
        return 1 / math.sqrt(abs(loglike(up) - 2 * loglike(params) + loglike(down)) / h**2)

    sizes = np.maximum(np.abs(params), 1.0)
    regression = {"n": 0, "c": 1, "t": 1, "ct": 2}[options.get("trend") or "n"] + (
        0 if exog is None else exog.shape[1])
    sizes[:regression] = [20 * rough_width(i) for i in range(regression)]
    if not options.get("concentrate_scale"):
        sizes[-1] = params[-1]
    m = len(params)

    def differences(h):
        hessian = np.empty((m, m))
        for i in range(m):
            for j in range(i + 1):
                corners = []
                for a, b in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
                    point = params.copy()
                    point[i] += a * h[i]
                    point[j] += b * h[j]
                    corners.append(loglike(point))
                hessian[i, j] = hessian[j, i] = (corners[0] - corners[1] - corners[2] + corners[3]) / (
                    4 * h[i] * h[j])
        return hessian

    coarse = differences(1e-3 * sizes)
    fine = differences(0.5e-3 * sizes)
    return (4 * fine - coarse) / 3


def assert_hessian_matches_reference(y, order, seasonal, params, exog=None, **options):
    result = velkora.sarimax_inference(y, order, seasonal, params, "hessian", exog=exog, **options)
    m = len(params)
    ours = np.linalg.inv(np.array(result["cov_params"]).reshape(m, m))
    reference = -reference_hessian(y, order, seasonal, params, exog, options)
    unit = np.sqrt(np.outer(np.diag(reference), np.diag(reference)))
    assert np.max(np.abs(ours - reference) / unit) < 1e-3
    np.testing.assert_allclose(result["std_err"], np.sqrt(np.diag(np.linalg.inv(reference))), rtol=1e-3)
    return result


def test_hessian_matches_the_reference_at_interior_estimates(fitted):
    model, y, exog, params = fitted
    result = assert_hessian_matches_reference(y, model.order, model.seasonal, params, exog, **model.options())
    assert result["status"] == "ok" and result["message"] is None


@pytest.mark.parametrize("series", [US_ACCIDENTAL_DEATHS, velkora.datasets.load_airline().to_numpy()],
                         ids=["US accidental deaths", "airline passengers"])
def test_hessian_matches_the_reference_on_real_series(series):
    y = np.log(np.asarray(series, dtype=float))
    params = np.array(velkora.sarimax_fit(y, *AIRLINE)["params"])
    result = assert_hessian_matches_reference(y, *AIRLINE, params)
    assert result["status"] == "ok" and result["message"] is None


@pytest.mark.parametrize("concentrate_scale", [False, True])
def test_hessian_matches_the_reference_on_a_series_of_small_scale_with_regressors(concentrate_scale):
    # Regression coefficients of a few 1e-6 with standard errors of about 1e-7: steps sized
    # by 1 rather than by the data made the one-sided differences disagree.
    rng = np.random.default_rng(12)
    exog = 50 * rng.standard_normal((200, 2))
    y = 1e-3 * (signal.lfilter([1.0, 0.3], [1.0, -0.5], rng.standard_normal(200)) + 4.0) + exog @ [2e-6, -5e-6]
    order, options = (1, 0, 1), dict(trend="c", concentrate_scale=concentrate_scale)
    params = np.array(velkora.sarimax_fit(y, order, NONE, exog=exog, **options)["params"])
    result = assert_hessian_matches_reference(y, order, NONE, params, exog, **options)
    assert result["status"] == "ok" and result["message"] is None


def test_moving_averages_on_the_unit_circle_are_flagged_and_keep_their_curvature():
    # The fit ends at ma.L1 = -0.99998; a Hessian mapped from the unconstrained space, whose
    # transform is nearly singular there, gave 0.0104 for its standard error, the
    # likelihood's own curvature 0.126.
    y = np.log(np.array(MALE_LUNG_DEATHS, dtype=float))
    fitted_params = velkora.sarimax_fit(y, *AIRLINE)["params"]
    assert fitted_params[0] < -0.9999 and fitted_params[1] < -0.999
    params = np.array([-0.99998, -0.9997, 0.00862])
    result = assert_hessian_matches_reference(y, *AIRLINE, params)
    assert result["std_err"][0] == pytest.approx(0.126, rel=0.01)
    assert result["status"] == "partial"
    assert result["message"] == (
        "the estimate lies on the boundary of the parameter space (an MA root of modulus 1.00002, within 0.001 of "
        "the unit circle; a seasonal MA root of modulus 1.0003, within 0.001 of the unit circle): standard errors "
        "from the curvature there are not reliable")


RANDOM_WALK = np.cumsum(np.random.default_rng(1).standard_normal(200))
# MA(2) with complex roots of modulus 1.0005.
NEAR_UNIT_MA2 = signal.lfilter([1.0, -0.9995, 0.99900025], [1.0], np.random.default_rng(2).standard_normal(300))
BOUNDARY = "the estimate lies on the boundary of the parameter space ({}): standard errors from the curvature " \
           "there are not reliable"


@pytest.mark.parametrize(
    "y, order, seasonal, params, options, message",
    [
        (RANDOM_WALK, (1, 0, 0), NONE, [0.9995, 1.0], {},
         BOUNDARY.format("an AR root of modulus 1.0005, within 0.001 of the unit circle")),
        # Without enforced stationarity a root just outside the circle is as near to it.
        (RANDOM_WALK, (1, 0, 0), NONE, [1.0005], dict(enforce_stationarity=False, concentrate_scale=True),
         BOUNDARY.format("an AR root of modulus 0.9995, within 0.001 of the unit circle")),
        (RANDOM_WALK, (0, 0, 0), (1, 0, 0, 4), [-0.9996, 1.0], {},
         BOUNDARY.format("a seasonal AR root of modulus 1.0004, within 0.001 of the unit circle")),
        (NEAR_UNIT_MA2, (0, 0, 2), NONE, [-0.9995, 0.99900025, 1.0], {},
         BOUNDARY.format("an MA root of modulus 1.0005, within 0.001 of the unit circle")),
        # An existing caution comes after the reason.
        (RANDOM_WALK, (1, 0, 0), NONE, [0.5, math.exp(-50)], {},
         BOUNDARY.format("the variance 1.92875e-22 at its lower bound") + "; information matrix is near-singular; "
         "standard errors may be unreliable. Consider inference='opg'."),
    ],
    ids=["AR", "explosive AR", "seasonal AR", "MA(2) complex roots", "variance"],
)
def test_estimates_on_the_boundary_give_a_partial_result(y, order, seasonal, params, options, message):
    result = velkora.sarimax_inference(y, order, seasonal, np.array(params), "hessian", **options)
    assert result["status"] == "partial"
    assert result["message"] == message


def test_roots_just_beyond_the_margin_are_interior():
    result = velkora.sarimax_inference(RANDOM_WALK, (1, 0, 0), NONE, np.array([0.998, 1.0]), "hessian")
    assert result["status"] == "ok" and result["message"] is None


def test_the_outer_product_of_scores_is_not_flagged_on_the_boundary():
    result = velkora.sarimax_inference(RANDOM_WALK, (1, 0, 0), NONE, np.array([0.9995, 1.0]), "opg")
    assert result["status"] == "ok" and result["message"] is None


# --- sarimax_diagnostics ---------------------------------------------------------------------

def white_noise_diagnostics(e, n_params=1):
    """Diagnostics of a white-noise model with unit variance: the standardized residuals are e."""
    if n_params == 1:
        return velkora.sarimax_diagnostics(np.asarray(e, dtype=float), (0, 0, 0), NONE, np.array([1.0]))
    # ARMA(1,1) at phi = theta = 0: the same residuals with three parameters.
    return velkora.sarimax_diagnostics(np.asarray(e, dtype=float), (1, 0, 1), NONE, np.array([0.0, 0.0, 1.0]))


def direct_variance_ratio(e):
    h = int(math.floor(len(e) / 3 + 0.5))
    first, last = np.var(e[:h], ddof=1), np.var(e[-h:], ddof=1)
    ratio = last / first
    f = stats.f(h - 1, h - 1)
    return ratio, 2 * min(f.cdf(ratio), f.sf(ratio))


@pytest.mark.parametrize(
    "m, n_params, lags, df",
    [(4, 1, 1, 1), (5, 1, 1, 1), (49, 1, 9, 8), (50, 1, 10, 9), (200, 1, 10, 9), (15, 3, 3, 3), (50, 3, 10, 7)],
)
def test_ljung_box_lags_and_degrees_of_freedom(m, n_params, lags, df):
    e = np.random.default_rng(m).standard_normal(m)
    result = white_noise_diagnostics(e, n_params)
    assert type(result["ljung_box_df"]) is int
    assert result["ljung_box_df"] == df
    expected = acorr_ljungbox(e, lags=[lags])["lb_stat"].iloc[0]
    assert result["ljung_box_stat"] == pytest.approx(expected, rel=1e-10)
    assert result["ljung_box_pvalue"] == pytest.approx(stats.chi2.sf(expected, df), rel=1e-9)


@pytest.mark.parametrize("m", [4, 5, 6, 8, 50])
def test_variance_ratio_splits_into_rounded_thirds(m):
    e = np.random.default_rng(m + 1).standard_normal(m)
    result = white_noise_diagnostics(e)
    if m == 4:
        assert (result["het_stat"], result["het_pvalue"]) == (1.0, 1.0)
        return
    ratio, pvalue = direct_variance_ratio(e)
    assert result["het_stat"] == pytest.approx(ratio, rel=1e-12)
    assert result["het_pvalue"] == pytest.approx(pvalue, rel=1e-10)


@pytest.mark.parametrize(
    "e, expected",
    [
        ([0.7], dict(ljung_box_stat=0.0, ljung_box_pvalue=1.0, ljung_box_df=1, jarque_bera_stat=0.0,
                     jarque_bera_pvalue=1.0, het_stat=1.0, het_pvalue=1.0)),
        ([0.5] * 30, dict(ljung_box_stat=0.0, ljung_box_pvalue=1.0, ljung_box_df=6, jarque_bera_stat=0.0,
                          jarque_bera_pvalue=1.0, het_stat=math.inf, het_pvalue=0.0)),
        ([0.5] * 5, dict(ljung_box_stat=0.0, ljung_box_pvalue=1.0, ljung_box_df=1, jarque_bera_stat=0.0,
                         jarque_bera_pvalue=1.0, het_stat=math.inf, het_pvalue=0.0)),
    ],
    ids=["one residual", "constant", "constant, five"],
)
def test_degenerate_residuals_give_fixed_values(e, expected):
    result = white_noise_diagnostics(e)
    assert result == expected
    assert list(result) == list(expected)


def test_a_constant_first_third_gives_an_infinite_ratio():
    e = np.r_[np.full(10, 1.5), np.random.default_rng(4).standard_normal(20)]
    result = white_noise_diagnostics(e)
    assert (result["het_stat"], result["het_pvalue"]) == (math.inf, 0.0)
    assert result["ljung_box_stat"] > 0 and result["jarque_bera_stat"] > 0


def test_jarque_bera_far_tail():
    # A single outlier: the p-value is far below 1e-16 and still exact.
    e = np.random.default_rng(8).standard_normal(300)
    e[100] = 7.0
    result = white_noise_diagnostics(e)
    assert result["jarque_bera_stat"] == pytest.approx(stats.jarque_bera(e).statistic, rel=1e-10)
    assert 0 < result["jarque_bera_pvalue"] < 1e-30
    assert result["jarque_bera_pvalue"] == pytest.approx(stats.chi2.sf(result["jarque_bera_stat"], 2), rel=1e-10)


def test_residuals_too_large_for_their_fourth_power_give_the_same_statistics():
    # A variance of 2^-680 standardises the residuals to about 2^340 times their size; every
    # statistic is free of the residuals' scale, and an exact power of two keeps them equal.
    e = np.random.default_rng(9).standard_normal(60)
    unit = velkora.sarimax_diagnostics(e, (1, 0, 1), NONE, np.array([0.0, 0.0, 1.0]))
    tiny = velkora.sarimax_diagnostics(e, (1, 0, 1), NONE, np.array([0.0, 0.0, 2.0**-680]))
    assert tiny == unit and all(math.isfinite(v) for v in unit.values())


def test_diagnostics_parameter_length_is_reported_by_the_computation():
    with pytest.raises(ValueError) as raised:
        velkora.sarimax_diagnostics(ma1_series(), (1, 0, 0), NONE, np.array([0.5]))
    assert str(raised.value) == "parameter length mismatch: expected 2, got 1"


def test_diagnostics_match_statsmodels_without_the_burn_in(fitted):
    # The tests run on the periods that enter the likelihood, as statsmodels' do.
    model, y, exog, params = fitted
    result = velkora.sarimax_diagnostics(y, model.order, model.seasonal, params, exog=exog, **model.options())
    assert list(result) == ["ljung_box_stat", "ljung_box_pvalue", "ljung_box_df", "jarque_bera_stat",
                            "jarque_bera_pvalue", "het_stat", "het_pvalue"]
    theirs = smoothed(model, y, exog, params)
    burn = theirs.loglikelihood_burn
    residuals = velkora.sarimax_residuals(y, model.order, model.seasonal, params, exog=exog, **model.options())
    e = np.array(residuals["standardized_residuals"])[burn:]
    np.testing.assert_allclose(e, theirs.standardized_forecasts_error[0, burn:], rtol=1e-7, atol=1e-9)

    lags = min(max(len(e) // 5, 1), 10)
    n_params = len(params)
    box = acorr_ljungbox(e, lags=[lags], model_df=n_params)
    assert result["ljung_box_df"] == lags - n_params
    assert result["ljung_box_stat"] == pytest.approx(box["lb_stat"].iloc[0], rel=1e-12)
    assert result["ljung_box_pvalue"] == pytest.approx(box["lb_pvalue"].iloc[0], rel=1e-9)

    (jb, jb_pvalue, _, _), = theirs.test_normality("jarquebera")
    assert result["jarque_bera_stat"] == pytest.approx(jb, rel=1e-9)
    assert result["jarque_bera_pvalue"] == pytest.approx(jb_pvalue, rel=1e-9)

    ratio, pvalue = direct_variance_ratio(e)
    assert result["het_stat"] == pytest.approx(ratio, rel=1e-12)
    assert result["het_pvalue"] == pytest.approx(pvalue, rel=1e-10)
