"""Nothing a fit does reaches stdout or stderr. The fits run in a child process that inherits
the test's file descriptors, which capfd captures: output of compiled code lands there, and
output a runtime buffers until exit is flushed there before the check. The table: fits from
random starts with every L-BFGS-B method, small and default budgets, and the starts known
to meet a non-descent direction."""

import json
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

import velkora
from series_kinds import arma

NONE = (0, 0, 0, 0)
METHODS = ("lbfgsb", "lbfgsb-strict", "lbfgsb-multi")


def model(kind):
    """(y, order, seasonal, trend) of a model whose likelihood surface is awkward."""
    rng = np.random.default_rng(30)
    if kind == "MA(1) near the unit circle":
        return arma(rng, 120, [], [-0.98], 1.0), (0, 0, 1), NONE, None
    if kind == "MA(2) near the boundary":
        return arma(rng, 150, [], [-1.2, 0.25], 1.0), (0, 0, 2), NONE, None
    if kind == "ARMA(2,2) near cancellation":
        return arma(rng, 200, [0.5, -0.1], [-0.45, 0.05], 1.0), (2, 0, 2), NONE, None
    if kind == "ARIMA(1,1,1), MA near -1":
        return np.cumsum(arma(rng, 150, [0.3], [-0.95], 1.0)), (1, 1, 1), NONE, None
    if kind == "seasonal ARMA":
        return arma(rng, 200, [0.6], [0.3], 1.0), (1, 0, 1), (1, 0, 1, 4), None
    if kind == "ARMA(1,1) with a constant, near cancellation":
        return 5 + arma(rng, 100, [0.9], [-0.9], 1.0), (1, 0, 1), NONE, "c"
    raise ValueError(kind)


KINDS = ["MA(1) near the unit circle", "MA(2) near the boundary", "ARMA(2,2) near cancellation",
         "ARIMA(1,1,1), MA near -1", "seasonal ARMA", "ARMA(1,1) with a constant, near cancellation"]

# From these starts a line search of the ARMA(2,2) fit began along a direction of zero slope.
NON_DESCENT_STARTS = [
    [-0.7737195796260979, 0.8272111560772204, -0.25624540362585413, -0.6159084210267045, 0.22287234882435952],
    [-0.5609758273625991, 0.9023650707204236, -0.2541107346101723, 0.13501379668597036, 2.0091421166341767],
]


def random_start(rng, y, order, seasonal, trend):
    """Constant near the mean, ARMA coefficients anywhere in (-0.95, 0.95), a variance up to
    three times the sample's."""
    k = order[0] + order[2] + seasonal[0] + seasonal[2]
    start = [float(rng.normal(np.mean(y), 1.0))] if trend else []
    start += list(rng.uniform(-0.95, 0.95, size=k))
    return np.array(start + [float(rng.uniform(0.2, 3.0) * np.var(np.diff(y) if order[1] else y))])


def fit_or_none(y, order, seasonal, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return velkora.sarimax_fit(y, order, seasonal, **options)
        except (ValueError, RuntimeError):
            return None


def fit_table(kind):
    """Log-likelihoods of the table's fits of one model (None where a fit fails)."""
    y, order, seasonal, trend = model(kind)
    starts = [np.array(start) for start in NON_DESCENT_STARTS] if kind == "ARMA(2,2) near cancellation" else []
    rng = np.random.default_rng(KINDS.index(kind))
    starts += [random_start(rng, y, order, seasonal, trend) for _ in range(8)]
    loglikes = []
    for start in starts:
        for maxiter in (None, 3, 10):
            for method in METHODS:
                fit = fit_or_none(y, order, seasonal, start_params=start, trend=trend, maxiter=maxiter, method=method)
                loglikes.append(None if fit is None else fit["loglike"])
    return loglikes


@pytest.mark.release_only
@pytest.mark.parametrize("kind", KINDS)
def test_fits_from_random_starts_write_nothing(capfd, tmp_path, kind):
    result = tmp_path / "loglikes.json"
    child = (f"import json, sys; sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r}); "
             f"import test_quiet_fits as t; "
             f"open({str(result)!r}, 'w').write(json.dumps(t.fit_table({kind!r})))")
    subprocess.run([sys.executable, "-c", child], check=True)
    assert capfd.readouterr() == ("", "")
    loglikes = json.loads(result.read_text())
    assert sum(ll is not None and np.isfinite(ll) for ll in loglikes) >= len(loglikes) // 2
