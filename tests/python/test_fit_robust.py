"""The default fit reaches the maximum on hard likelihood surfaces: a constant with AR terms
on a series far from zero, a unit root with drift, seasonal roots at the unit circle, a
model that misfits its series.
Each case compares the default fit with the best that our other methods and statsmodels
reach on the same data; and a fit that ends without convergence says so."""

import warnings

import numpy as np
import pytest

import velkora

pytest.importorskip("statsmodels")
from statsmodels.tsa.statespace.sarimax import SARIMAX  # noqa: E402

from series_kinds import hard_series  # noqa: E402

OTHER_METHODS = ["bfgs", "lbfgsb-multi", "nelder-mead", "trust-region"]


NONE = (0, 0, 0, 0)
# kind, seed, order, seasonal, trend; the comment gives how far below the best the default
# fit ended before its search was made robust.
CASES = [
    ("level", 0, (1, 0, 0), NONE, "c"),          # 22.6
    ("level", 0, (1, 0, 0), NONE, "ct"),         # 21.0
    ("level", 0, (1, 0, 1), NONE, "c"),          # 1.35
    ("level", 0, (3, 0, 0), NONE, "c"),          # 1.16
    ("level", 5, (2, 0, 0), NONE, "c"),          # 102
    ("level", 6, (2, 0, 0), NONE, "c"),          # 44.5
    ("level", 8, (2, 0, 1), NONE, "c"),          # 6.57
    ("level", 11, (2, 0, 1), NONE, "c"),         # 0.53
    ("level", 1, (1, 0, 0), NONE, "c"),          # right before
    ("level-exog", 6, (1, 0, 0), NONE, "c"),     # 48.1
    ("level-exog", 10, (1, 0, 0), NONE, "c"),    # 21.7
    ("level-exog", 8, (2, 0, 1), NONE, "c"),     # 2.54
    ("level-exog", 4, (2, 0, 1), NONE, "c"),     # 0.76
    ("drift", 3, (1, 0, 1), NONE, "c"),          # 132
    ("drift", 9, (1, 0, 1), NONE, "c"),          # 39.4
    ("drift", 3, (2, 0, 0), NONE, "c"),          # right before
    ("seasonal", 8, (2, 0, 1), (1, 1, 1, 12), "c"),  # 0.43
    ("seasonal", 0, (1, 0, 1), (1, 0, 1, 12), "c"),  # 0.098
    ("seasonal", 6, (1, 0, 1), (1, 0, 1, 12), "c"),  # 0.038
    ("seasonal", 0, (0, 1, 2), (1, 1, 1, 12), "n"),  # right before
    # The airline model's seasonal MA creeping to the unit circle: 2.4e-3 when the first
    # search stands unchallenged.
    ("pattern", 7549, (0, 1, 1), (0, 1, 1, 12), "n"),
    # A quarterly model of a monthly seasonal series: its innovations stay autocorrelated,
    # and the first search ends on a lower one of the likelihood's maxima.
    ("misfit", 78, (1, 0, 2), (0, 1, 1, 4), "n"),   # 3.92
]


def best_other(y, exog, order, seasonal, trend):
    """The best log-likelihood of our other methods and of statsmodels' default fit (where
    statsmodels' reported value is the likelihood at its own estimate)."""
    values = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for method in OTHER_METHODS:
            try:
                values.append(velkora.sarimax_fit(y, order, seasonal, exog=exog, trend=trend,
                                                  method=method)["loglike"])
            except RuntimeError:
                pass
        reference = SARIMAX(y, exog=exog, order=order, seasonal_order=seasonal, trend=trend,
                            trend_offset=0).fit(disp=False)
    at_estimate = velkora.sarimax_loglike(y, order, seasonal, np.asarray(reference.params), exog=exog, trend=trend)
    if abs(at_estimate - reference.llf) < 1e-6 * max(1.0, abs(reference.llf)):
        values.append(reference.llf)
    return max(values)


@pytest.mark.release_only
@pytest.mark.parametrize("kind, seed, order, seasonal, trend", CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}{c[3]}-{c[4]}" for c in CASES])
def test_default_fit_reaches_the_best_optimum(kind, seed, order, seasonal, trend):
    y, exog = hard_series(kind, seed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = velkora.sarimax_fit(y, order, seasonal, exog=exog, trend=trend)
    assert fit["loglike"] >= best_other(y, exog, order, seasonal, trend) - 1e-3


def test_a_fit_that_does_not_converge_warns():
    y, _ = hard_series("level", 0)
    with pytest.warns(UserWarning) as caught:
        fit = velkora.sarimax_fit(y, (2, 0, 1), NONE, trend="c", maxiter=3)
    assert fit["converged"] is False
    expected = [text for text in fit["warnings"] if text.startswith("the fit did not converge (method ")]
    assert len(expected) == 1 and expected[0].endswith(
        f"n_iter {fit['n_iter']}): the estimate may not be the maximum of the likelihood")
    assert expected[0] in [str(w.message) for w in caught]


def test_the_start_likelihood_alone_does_not_warn():
    y, _ = hard_series("level", 0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fit = velkora.sarimax_fit(y, (2, 0, 1), NONE, trend="c", maxiter=0)
    assert fit["converged"] is False and fit["warnings"] == []
