"""The reference a default fit is judged against: the best log-likelihood of velkora's own
searches on the same model and data, over

  - sarimax_fit with every method of the method list (aliases once), and
  - a 64-start search: seeded random starts spread over the stationary and invertible
    region, each run by "lbfgsb-strict" (the plain local solver).

A candidate is the reference only when sarimax_loglike and statsmodels' loglike at its
parameters both give its log-likelihood; higher candidates that statsmodels does not
reproduce are kept as disputed, for a look at the filters rather than at the search.

The result is cached per case in bench/.robust_cache/, keyed by the data, the model and the
search's settings (not by velkora's version), so that a change to the default fit is
measured against a fixed reference."""

import hashlib
import json
import pathlib
import re
import time

import numpy as np

import velkora

CACHE = pathlib.Path(__file__).resolve().parent / ".robust_cache"
STARTS = 64
START_SEED = 64
PACF_BOUND = 0.98
LOCAL_METHOD = "lbfgsb-strict"
STARTS_SOURCE = f"{STARTS}-start"
ALIASES = {"lbfgsb_single": "lbfgsb-strict", "nm": "nelder-mead"}
CHECK_TOL = 1e-6
# statsmodels must give a candidate's log-likelihood to this much for it to be the reference.
AGREE_TOL = 1e-3
# Bumped when what the reference means changes, so that old cache entries are not read.
SCHEMA = 2


def method_names():
    """The method list as the error of an unknown method gives it, each method once."""
    try:
        velkora.sarimax_fit(np.arange(20.0), (0, 0, 0), (0, 0, 0, 0), method="?")
    except RuntimeError as exc:
        listed = re.search(r"Valid methods: (.*)$", str(exc))
        if listed:
            return [m.strip() for m in listed.group(1).split(",") if m.strip() not in ALIASES]
    raise RuntimeError("sarimax_fit no longer names its methods in the error of an unknown one")


def pacf_to_coefficients(partials):
    """phi of 1 - phi_1 L - ... - phi_p L^p from partial autocorrelations in (-1, 1) by the
    Durbin-Levinson recursion: every such phi is stationary, and every stationary one is reached."""
    phi = np.zeros(0)
    for r in partials:
        phi = np.append(phi - r * phi[::-1], r)
    return phi


def arma_blocks(order, seasonal):
    """Lengths and signs of the AR, MA, seasonal AR and seasonal MA blocks, in parameter order.
    A moving average 1 + theta_1 L + ... is invertible exactly when -theta is a stationary phi."""
    (p, _, q), (P, _, Q, _) = order, seasonal
    return [(p, 1.0), (q, -1.0), (P, 1.0), (Q, -1.0)]


def ar_gain(values, blocks, head):
    """phi(1) Phi(1): the factor between the constant of the model's equation and its mean."""
    length_ar, length_sar = blocks[0][0], blocks[2][0]
    at_sar = head + length_ar + blocks[1][0]
    return (1.0 - np.sum(values[head:head + length_ar])) * (1.0 - np.sum(values[at_sar:at_sar + length_sar]))


def random_starts(base, order, seasonal, k_trend, rng, count=STARTS):
    """count copies of base with the ARMA blocks redrawn. The regression coefficients and the
    variance stay at the default start; the trend coefficients keep the mean (or drift) the
    default start implies, so that an AR redrawn near 1 does not carry a constant far from it."""
    blocks = arma_blocks(order, seasonal)
    k_arma = sum(length for length, _ in blocks)
    head = len(base) - 1 - k_arma  # trend and regression coefficients
    base = np.asarray(base, dtype=np.float64)
    base_gain = ar_gain(base, blocks, head)
    starts = []
    for _ in range(count):
        start = base.copy()
        at = head
        for length, sign in blocks:
            start[at:at + length] = sign * pacf_to_coefficients(rng.uniform(-PACF_BOUND, PACF_BOUND, size=length))
            at += length
        if abs(base_gain) > 1e-8:
            start[:k_trend] *= ar_gain(start, blocks, head) / base_gain
        starts.append(start)
    return starts


def array_digest(values):
    if values is None:
        return None
    values = np.ascontiguousarray(values, dtype=np.float64)
    return hashlib.sha256(repr(values.shape).encode() + values.tobytes()).hexdigest()


def cache_key(case, methods):
    inputs = {"schema": SCHEMA, "y": array_digest(case.y), "exog": array_digest(case.exog), "order": case.order,
              "seasonal": case.seasonal, "trend": case.trend, "starts": STARTS, "start_seed": START_SEED,
              "pacf_bound": PACF_BOUND, "local": LOCAL_METHOD, "methods": methods, "agree": AGREE_TOL}
    return hashlib.sha256(json.dumps(inputs, sort_keys=True).encode()).hexdigest()[:32]


def checked(case, fit):
    """The fit's log-likelihood if sarimax_loglike at its parameters agrees, else None."""
    value = fit["loglike"]
    if not np.isfinite(value):
        return None
    again = velkora.sarimax_loglike(case.y, case.order, case.seasonal, np.asarray(fit["params"]), exog=case.exog,
                                    trend=case.trend)
    return value if abs(again - value) <= CHECK_TOL * max(1.0, abs(value)) else None


def fit(case, **options):
    return velkora.sarimax_fit(case.y, case.order, case.seasonal, exog=case.exog, trend=case.trend, **options)


def statsmodels_loglike(case, params):
    """statsmodels' log-likelihood of the case's model at params (our trend time counts from 0)."""
    import warnings

    from statsmodels.tsa.statespace.sarimax import SARIMAX

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = SARIMAX(case.y, exog=case.exog, order=case.order, seasonal_order=case.seasonal, trend=case.trend,
                        trend_offset=0)
        return float(model.loglike(np.asarray(params)))


def closest_root(params, order, seasonal):
    """(block, modulus) of the lag polynomial root nearest the unit circle, the seasonal ones
    as polynomials in L^s; None without ARMA terms."""
    blocks = arma_blocks(order, seasonal)
    at = len(params) - 1 - sum(length for length, _ in blocks)
    nearest = None
    for name, (length, sign) in zip(("AR", "MA", "seasonal AR", "seasonal MA"), blocks):
        coefficients = np.asarray(params[at:at + length])
        at += length
        if length:
            roots = np.roots(np.r_[1.0, -sign * coefficients][::-1])
            modulus = float(np.min(np.abs(roots))) if len(roots) else np.inf
            if nearest is None or modulus < nearest[1]:
                nearest = (name, modulus)
    return nearest


def run_source(case, **options):
    """{"loglike": checked value, "params": ...} or {"error": text}."""
    try:
        result = fit(case, **options)
    except Exception as exc:  # a method that refuses the model is recorded, not fatal
        return {"error": f"{type(exc).__name__}: {exc}"}
    value = checked(case, result)
    if value is None:
        return {"error": f"log-likelihood {result['loglike']!r} not the one at its parameters"}
    return {"loglike": value, "params": list(result["params"])}


def trend_terms(trend):
    return {"n": 0, "c": 1, "t": 1, "ct": 2}[trend]


def start_seed(case):
    return [START_SEED, int(array_digest(case.y)[:15], 16)]


def multi_start_runs(case):
    """The local runs from STARTS random starts, each as run_source gives it."""
    base = fit(case, method=LOCAL_METHOD, maxiter=0)["params"]
    rng = np.random.default_rng(start_seed(case))
    return [run_source(case, method=LOCAL_METHOD, start_params=start)
            for start in random_starts(base, case.order, case.seasonal, trend_terms(case.trend), rng)]


def best_agreed(case, candidates):
    """The highest (source, run) whose log-likelihood statsmodels reproduces at its parameters
    within AGREE_TOL, and the higher ones it does not: a value only our filter gives (at a
    unit root, say) is no reference."""
    disputed = []
    for source, run in sorted(candidates, key=lambda item: -item[1]["loglike"]):
        theirs = statsmodels_loglike(case, run["params"])
        if abs(theirs - run["loglike"]) <= AGREE_TOL:
            return source, run, disputed
        disputed.append([source, run["loglike"], theirs])
    return None, None, disputed


def compute(case, methods):
    start = time.perf_counter()
    runs = {method: [run_source(case, method=method)] for method in methods}
    runs[STARTS_SOURCE] = multi_start_runs(case)
    candidates = [(source, run) for source, items in runs.items() for run in items if "loglike" in run]
    source, best, disputed = best_agreed(case, candidates)
    record = {"sources": {name: max((r["loglike"] for r in items if "loglike" in r), default=items[0].get("error"))
                          for name, items in runs.items()},
              "disputed": disputed, "seconds": None, "velkora": velkora.version(), "loglike": None, "source": None,
              "params": None, "also": [], "reached": None}
    if best is not None:
        top = best["loglike"]
        within = {name for name, run in candidates if name != source and top - 1e-3 <= run["loglike"] <= top + 1e-3}
        record.update(loglike=top, source=source, params=best["params"], also=sorted(within),
                      reached=sum(1 for r in runs[STARTS_SOURCE] if "loglike" in r and abs(r["loglike"] - top) <= 1e-3))
    record["seconds"] = time.perf_counter() - start
    return record


def reference(case, methods, reuse, cache=CACHE):
    """The case's reference record: from the cache with reuse (computed and stored when missing),
    else computed now and stored."""
    path = cache / f"{cache_key(case, methods)}.json"
    if reuse and path.exists():
        return dict(json.loads(path.read_text()), cached=True)
    record = compute(case, methods)
    cache.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(dict(record, label=case.label, model=case.model())))
    return dict(record, cached=False)
