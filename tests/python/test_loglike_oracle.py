"""sarimax_loglike against statsmodels' SARIMAX log-likelihood at the same parameters."""

import pathlib
import warnings

import numpy as np
import pytest

import velkora

sm = pytest.importorskip("statsmodels.tsa.statespace.sarimax")

# order, seasonal, trend, n_exog, n, flags
PANEL = [
    # ARMA
    ((1, 0, 0), (0, 0, 0, 0), "n", 0, 60, {}),
    ((2, 0, 0), (0, 0, 0, 0), "n", 0, 60, {}),
    ((3, 0, 0), (0, 0, 0, 0), "c", 0, 80, {}),
    ((0, 0, 1), (0, 0, 0, 0), "n", 0, 60, {}),
    ((0, 0, 3), (0, 0, 0, 0), "n", 0, 60, {"concentrate_scale": True}),
    ((2, 0, 1), (0, 0, 0, 0), "n", 0, 80, {}),
    ((1, 0, 2), (0, 0, 0, 0), "ct", 0, 80, {}),
    ((0, 0, 0), (0, 0, 0, 0), "c", 0, 30, {}),
    ((0, 0, 0), (0, 0, 0, 0), "n", 2, 30, {}),
    ((3, 0, 2), (0, 0, 0, 0), "n", 0, 100, {"enforce_stationarity": False}),
    ((1, 0, 0), (0, 0, 0, 0), "c", 0, 60, {"enforce_stationarity": False}),
    ((1, 0, 1), (0, 0, 0, 0), "n", 3, 80, {"concentrate_scale": True}),
    # differencing
    ((1, 1, 0), (0, 0, 0, 0), "n", 0, 60, {}),
    ((0, 1, 1), (0, 0, 0, 0), "c", 0, 60, {}),
    ((1, 2, 1), (0, 0, 0, 0), "n", 0, 80, {}),
    ((2, 3, 0), (0, 0, 0, 0), "n", 0, 80, {}),
    ((0, 3, 1), (0, 0, 0, 0), "t", 0, 80, {"concentrate_scale": True}),
    ((1, 1, 1), (0, 0, 0, 0), "ct", 1, 80, {}),
    ((1, 1, 1), (0, 0, 0, 0), "n", 0, 80, {"simple_differencing": True}),
    ((2, 2, 0), (0, 0, 0, 0), "c", 2, 80, {"simple_differencing": True}),
    ((1, 1, 0), (0, 0, 0, 0), "n", 0, 60, {"enforce_stationarity": False}),
    ((1, 1, 1), (0, 0, 0, 0), "c", 0, 80, {"enforce_stationarity": False}),
    ((0, 1, 2), (0, 0, 0, 0), "t", 2, 80, {}),
    # seasonal
    ((1, 0, 0), (1, 0, 0, 4), "n", 0, 80, {}),
    ((0, 0, 1), (0, 0, 1, 4), "n", 0, 80, {}),
    ((1, 0, 1), (1, 0, 1, 12), "c", 0, 120, {}),
    ((0, 1, 1), (0, 1, 1, 12), "n", 0, 120, {}),
    ((0, 1, 1), (0, 1, 1, 12), "n", 0, 120, {"concentrate_scale": True}),
    ((2, 1, 0), (1, 1, 0, 7), "t", 0, 100, {}),
    ((1, 0, 0), (2, 0, 1, 4), "n", 1, 100, {}),
    ((0, 0, 0), (0, 1, 0, 6), "n", 0, 60, {}),
    ((1, 0, 1), (0, 1, 1, 4), "ct", 0, 80, {}),
    ((0, 2, 1), (1, 1, 0, 3), "n", 0, 80, {}),
    ((1, 1, 1), (1, 1, 1, 4), "c", 2, 100, {}),
    ((0, 3, 0), (0, 1, 1, 5), "n", 0, 90, {"concentrate_scale": True}),
    ((2, 0, 0), (0, 0, 2, 4), "n", 0, 100, {"enforce_stationarity": False}),
    ((1, 0, 0), (0, 0, 1, 4), "n", 0, 100, {"enforce_stationarity": False}),
    ((0, 0, 2), (0, 0, 2, 4), "n", 0, 100, {"enforce_stationarity": False}),
    ((1, 0, 1), (1, 1, 1, 4), "c", 1, 100, {"enforce_stationarity": False}),
    ((1, 0, 1), (1, 0, 1, 12), "ct", 1, 120, {"enforce_stationarity": False}),
    ((0, 1, 1), (0, 1, 1, 12), "n", 0, 120, {"simple_differencing": True}),
    ((1, 1, 0), (1, 1, 0, 4), "c", 1, 100, {"simple_differencing": True}),
    ((2, 1, 1), (1, 1, 1, 6), "ct", 0, 120,
     {"simple_differencing": True, "concentrate_scale": True}),
    ((1, 0, 0), (1, 0, 0, 4), "n", 0, 80,
     {"enforce_stationarity": False, "enforce_invertibility": False}),
    ((2, 0, 2), (1, 0, 0, 12), "n", 0, 120, {}),
    # large state vectors on short series
    ((1, 0, 0), (1, 0, 0, 120), "n", 0, 60, {}),
    ((0, 1, 1), (0, 1, 1, 52), "n", 0, 70, {}),
    ((1, 1, 1), (1, 1, 1, 60), "c", 1, 90, {}),
    ((2, 0, 0), (1, 0, 1, 100), "n", 0, 140, {"enforce_stationarity": False}),
    ((1, 0, 1), (1, 1, 0, 110), "n", 0, 140, {"simple_differencing": True}),
]


def _stationary_coefficients(rng, count):
    """Coefficients a of 1 - a_1 L - ... - a_k L^k with all roots outside the unit
    circle, from partial autocorrelations through the Durbin-Levinson recursion."""
    a = np.empty(0)
    for r in rng.uniform(-0.8, 0.8, size=count):
        a = np.append(a - r * a[::-1], r)
    return a


def _case(index, order, seasonal, trend, n_exog, n, flags):
    rng = np.random.default_rng(1000 + index)
    t = np.arange(n)
    period = max(seasonal[3], 2)
    y = np.cumsum(rng.standard_normal(n)) * 0.3 + np.sin(2 * np.pi * t / period) \
        + rng.standard_normal(n)
    exog = rng.standard_normal((n, n_exog)) if n_exog else None

    p, _, q = order
    P, _, Q, _ = seasonal
    trend_count = {"n": 0, "c": 1, "t": 1, "ct": 2}[trend]
    blocks = [
        rng.uniform(-0.5, 0.5, size=trend_count) * np.array([1.0, 0.05])[:trend_count],
        rng.uniform(-1.0, 1.0, size=n_exog),
        _stationary_coefficients(rng, p),
        -_stationary_coefficients(rng, q),  # 1 + theta L ... invertible
        _stationary_coefficients(rng, P),
        -_stationary_coefficients(rng, Q),
    ]
    if not flags.get("concentrate_scale", False):
        blocks.append([rng.uniform(0.5, 2.0)])
    return y, exog, np.concatenate(blocks)


def _expected_param_names(order, seasonal, trend, n_exog, flags):
    p, _, q = order
    P, _, Q, s = seasonal
    names = {"n": [], "c": ["intercept"], "t": ["drift"], "ct": ["intercept", "drift"]}[trend]
    names += [f"x{i + 1}" for i in range(n_exog)]
    names += [f"ar.L{i + 1}" for i in range(p)] + [f"ma.L{i + 1}" for i in range(q)]
    names += [f"ar.S.L{s * (i + 1)}" for i in range(P)]
    names += [f"ma.S.L{s * (i + 1)}" for i in range(Q)]
    if not flags.get("concentrate_scale", False):
        names.append("sigma2")
    return names


def _case_id(case):
    order, seasonal, trend, n_exog, n, flags = case
    parts = [f"{order}{seasonal}".replace(" ", ""), trend, f"x{n_exog}", f"n{n}"]
    parts += sorted(flags)
    return "-".join(parts)


def _indexed(panel):
    for index, case in enumerate(panel):
        yield pytest.param(index, *case, id=_case_id(case))


@pytest.mark.parametrize("index, order, seasonal, trend, n_exog, n, flags", list(_indexed(PANEL)))
def test_loglike_matches_statsmodels(index, order, seasonal, trend, n_exog, n, flags):
    y, exog, params = _case(index, order, seasonal, trend, n_exog, n, flags)
    options = dict(concentrate_scale=False, enforce_stationarity=True,
                   enforce_invertibility=True, simple_differencing=False)
    options.update(flags)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = sm.SARIMAX(y, exog=exog, order=order, seasonal_order=seasonal, trend=trend,
                           trend_offset=0, **options)
        assert model.param_names == _expected_param_names(order, seasonal, trend, n_exog, flags)
        expected = model.loglike(params)

    actual = velkora.sarimax_loglike(y, order, seasonal, params, exog=exog, trend=trend, **options)
    assert actual == pytest.approx(expected, rel=1e-8, abs=0)


def _extended_precision_loglike(model, params, y):
    """The same filter in numpy's extended precision on statsmodels' system matrices (models
    without trend or regressors: no intercepts): a reference for the rounding of the double
    precision filters."""
    model.update(params)
    ssm = model.ssm
    ld = np.longdouble

    def matrix(name):
        x = np.asarray(ssm[name])
        return (x[..., 0] if x.ndim == 3 else x).astype(ld)

    T, R, Q = matrix("transition"), matrix("selection"), matrix("state_cov")
    Z = matrix("design").reshape(-1)
    a0, _, P0 = ssm.initialization(model=ssm)
    a, P = np.asarray(a0, dtype=ld), np.asarray(P0, dtype=ld)
    rqr = R @ Q @ R.T
    total = ld(0)
    for t, value in enumerate(y):
        v = ld(value) - Z @ a
        pz = P @ Z
        f = Z @ pz
        if t >= model.loglikelihood_burn:
            total -= (np.log(2 * np.pi, dtype=ld) + np.log(f) + v * v / f) / 2
        gain = pz / f
        a = T @ (a + gain * v)
        P = T @ (P - np.outer(gain, pz)) @ T.T + rqr
    return float(total)


# Moving averages near the unit circle: the covariance settles over hundreds of steps.
@pytest.mark.parametrize("order, params", [
    ((1, 0, 1), [0.3, -0.9, 1.0]),
    ((1, 0, 1), [0.3, -0.98, 1.0]),
    ((0, 1, 1), [-0.95, 1.0]),
])
def test_slowly_settling_covariance_matches_extended_precision(order, params):
    rng = np.random.default_rng(5)
    y = np.cumsum(rng.standard_normal(1000)) * 0.3 + rng.standard_normal(1000)
    params = np.asarray(params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = sm.SARIMAX(y, order=order, trend_offset=0)
        expected = _extended_precision_loglike(model, params, y)
    actual = velkora.sarimax_loglike(y, order, (0, 0, 0, 0), params)
    assert actual == pytest.approx(expected, rel=2e-9, abs=0)


def test_small_scale_series_with_every_state_diffuse():
    # Variances of 1e-8 against the 1e6 of the diffuse start: the start's large terms must
    # cancel exactly, as they do in statsmodels' filter.
    rng = np.random.default_rng(5)
    y = (np.cumsum(rng.standard_normal(120)) * 0.3 + rng.standard_normal(120)) * 3e-4
    params = np.array([3e-7, -0.99, 9e-8])
    options = dict(order=(0, 1, 1), trend="c", enforce_stationarity=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = sm.SARIMAX(y, trend_offset=0, **options).loglike(params)
    actual = velkora.sarimax_loglike(y, options["order"], (0, 0, 0, 0), params, trend="c",
                                     enforce_stationarity=False)
    assert actual == pytest.approx(expected, rel=1e-10, abs=0)


def _airline_passengers():
    path = pathlib.Path(__file__).resolve().parents[2] / "examples" / "airline_passengers.csv"
    return np.loadtxt(path, delimiter=",", skiprows=1, usecols=-1)


# The first d + sD observations condition the seasonal models' start: a moving average near
# the unit circle (the filter through the start was 1.2e-8 off here), the raw series (its
# level against the diffuse variance weighs on the likelihood), and an autoregression.
@pytest.mark.parametrize("log_scale, order, seasonal, params", [
    (True, (0, 1, 1), (0, 1, 1, 12), [-0.9, -0.95, 0.0015]),
    (False, (0, 1, 1), (0, 1, 1, 12), [-0.3, -0.1, 150.0]),
    (True, (2, 1, 1), (1, 1, 0, 12), [0.5, -0.3, -0.4, -0.5, 0.002]),
])
def test_seasonal_start_matches_extended_precision(log_scale, order, seasonal, params):
    y = _airline_passengers()
    if log_scale:
        y = np.log(y)
    params = np.asarray(params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = sm.SARIMAX(y, order=order, seasonal_order=seasonal, trend_offset=0)
        expected = _extended_precision_loglike(model, params, y)
    actual = velkora.sarimax_loglike(y, order, seasonal, params)
    assert actual == pytest.approx(expected, rel=1e-11, abs=0)


# Scaling a series by c and its variance by c^2 moves each counted term by -log c; the
# diffuse variance 1e6 does not scale, but its effect stays below 3e-9 here. Far below unit
# scale the innovation variances fall under any floor tied to that 1e6, and the stationary
# covariance of (1,1,1)(1,1,0,12) is singular, so a jitter of fixed size would move it.
@pytest.mark.parametrize("order, seasonal, params", [
    ((0, 1, 1), (0, 1, 1, 12), [-0.4, -0.6, 0.0015]),
    ((1, 1, 1), (1, 1, 0, 12), [0.054, 0.343, -0.231, 0.0015]),
    ((1, 2, 1), (0, 1, 1, 12), [0.3, -0.5, -0.6, 0.0015]),
])
@pytest.mark.parametrize("c", [1e-2, 1e-4, 1e-6])
def test_seasonal_likelihood_scales_with_the_series(order, seasonal, params, c):
    y = np.log(_airline_passengers())
    params = np.asarray(params)
    scaled = params.copy()
    scaled[-1] *= c * c
    nobs = len(y) - order[1] - seasonal[1] * seasonal[3]
    unit = velkora.sarimax_loglike(y, order, seasonal, params)
    small = velkora.sarimax_loglike(y * c, order, seasonal, scaled)
    assert small + nobs * np.log(c) == pytest.approx(unit, rel=1e-8, abs=0)
