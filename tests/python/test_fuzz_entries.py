"""Random arguments for every entry: whatever comes in, the answer is a documented exception
(TypeError, ValueError, RuntimeError, MemoryError) or a finite result."""

import math

import numpy as np
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import velkora

DOCUMENTED = (TypeError, ValueError, RuntimeError, MemoryError)
TREND_COUNT = {None: 0, "n": 0, "c": 1, "t": 1, "ct": 2, "x": 0}


@st.composite
def arrays(draw, shape, well_typed):
    """A float64 array of the given shape (mostly), in odd layouts and with odd values, or
    something else entirely; well typed: a contiguous float64 array of that shape."""
    odd_kinds = [] if well_typed else ["int", "view", "strided", "other"]
    kind = draw(st.sampled_from(["finite"] * 4 + ["odd values"] + odd_kinds))
    if kind == "other":
        return draw(st.sampled_from([None, [1.0, 2.0], 3.0, "y", np.ones(shape, dtype=np.float32)]))
    if kind == "view":  # zero-copy views standing for far more values than memory holds
        huge = (2 ** 40,) if len(shape) == 1 else draw(st.sampled_from([(2 ** 40, 1), (30, 2 ** 22), (30, 101)]))
        return np.broadcast_to(np.ones((1,) * len(shape)), huge)
    elements = st.floats(-1e3, 1e3) if kind != "odd values" else st.floats(allow_nan=True, allow_infinity=True)
    values = np.array(draw(st.lists(elements, min_size=int(np.prod(shape)), max_size=int(np.prod(shape)))),
                      dtype=np.float64).reshape(shape)
    if kind == "int":
        return np.nan_to_num(values).astype(np.int64)
    if kind == "strided" and values.size:
        return np.repeat(values, 2, axis=0)[::2]
    return values


def listed(arguments, count, pairs):
    """The arguments of a single-series call, each named one turned into a list of `count`
    copies under its batch name."""
    arguments = dict(arguments)
    for single, batch in pairs:
        if single in arguments:
            arguments[batch] = [arguments.pop(single)] * count
    return arguments


BATCH_OF = {
    "batch_loglike": lambda a, n: listed(a, n, [("y", "series_list"), ("exog", "exog_list")]),
    "batch_fit": lambda a, n: listed(a, n, [("y", "series_list"), ("exog", "exog_list")]),
    "batch_forecast": lambda a, n: listed(a, n, [("y", "series_list"), ("params", "params_list"),
                                                 ("exog", "exog_list"), ("future_exog", "exog_forecast_list")]),
    "grid_search": lambda a, n: listed(a, n, [("order", "order_list"), ("seasonal", "seasonal_list")]),
}


@st.composite
def calls(draw, well_typed):
    entry = draw(st.sampled_from(["loglike", "fit", "forecast", "residuals", "rolling", "inference", "diagnostics"]
                                 + list(BATCH_OF)))
    usual = st.tuples(st.integers(0, 2), st.integers(0, 1), st.integers(0, 2))
    order = draw(usual if well_typed else st.one_of(
        usual, st.tuples(st.integers(-1, 30), st.integers(-1, 4), st.integers(0, 30)), st.just([1, 0, 0])))
    seasonal = draw(st.just((0, 0, 0, 0)) | st.tuples(st.integers(0, 1), st.integers(0, 1), st.integers(0, 1),
                                                       st.sampled_from([0, 1, 4, 12, 400])))
    n = draw(st.integers(0, 60))
    n_exog = draw(st.integers(0, 2))
    trend = draw(st.sampled_from([t for t in TREND_COUNT if not well_typed or t != "x"]))
    concentrate = draw(st.booleans())
    width = TREND_COUNT[trend] + n_exog + max(order[0], 0) + max(order[2], 0) + seasonal[0] + seasonal[2] \
        + (0 if concentrate else 1)
    width = draw(st.sampled_from([width, width, width, max(width - 1, 0), width + 1]))
    arguments = dict(y=draw(arrays((n,), well_typed)), order=order, seasonal=seasonal, concentrate_scale=concentrate,
                     trend=trend, simple_differencing=draw(st.booleans()),
                     enforce_stationarity=draw(st.booleans()), enforce_invertibility=draw(st.booleans()))
    if n_exog:
        arguments["exog"] = draw(arrays((n + draw(st.sampled_from([0, 0, 0, 1])), n_exog), well_typed))
    params = draw(arrays((width,), well_typed))
    if entry in ("fit", "batch_fit", "grid_search"):
        if entry == "fit" and draw(st.booleans()):
            arguments["start_params"] = params
        arguments["method"] = draw(st.sampled_from([None, None, "lbfgsb", "nm", "bfgs", "NM"]))
        arguments["maxiter"] = draw(st.sampled_from([None, 0, 5, 30]))
    else:
        arguments["params"] = params
    if entry in ("forecast", "batch_forecast"):
        arguments["steps"] = draw(st.integers(0, 12))
        arguments["alpha"] = draw(st.floats(-1, 2) | st.floats(1e-300, 1e-10))
        if n_exog:
            arguments["future_exog"] = draw(arrays((max(arguments["steps"] + draw(st.integers(-1, 2)), 0), n_exog), well_typed))
    if entry == "inference":
        arguments["method"] = draw(st.sampled_from(["hessian", "opg", "OPG", "none"]))
        arguments["alpha"] = draw(st.floats(-1, 2))
    if entry == "rolling":
        arguments.update(start=draw(st.integers(0, 70)), step=draw(st.integers(0, 3)),
                         horizon=draw(st.integers(0, 5)), alpha=draw(st.floats(-1, 2)))
    if entry in BATCH_OF:
        arguments = BATCH_OF[entry](arguments, draw(st.integers(0, 3)))
    if not well_typed and draw(st.integers(0, 39)) == 17:
        arguments["no_such_argument"] = 1
    return entry, arguments


FUNCTIONS = {"loglike": velkora.sarimax_loglike, "fit": velkora.sarimax_fit, "forecast": velkora.sarimax_forecast,
             "residuals": velkora.sarimax_residuals, "rolling": velkora.sarimax_rolling_forecast,
             "inference": velkora.sarimax_inference, "diagnostics": velkora.sarimax_diagnostics,
             "batch_loglike": velkora.sarimax_batch_loglike, "batch_fit": velkora.sarimax_batch_fit,
             "batch_forecast": velkora.sarimax_batch_forecast, "grid_search": velkora.sarimax_grid_search}


def finite(value):
    if isinstance(value, float):
        return math.isfinite(value)
    if isinstance(value, dict):
        if value.get("status", "ok") != "ok":  # inference that says how far it failed
            return True
        # a variance ratio over a constant first third is documented as +inf
        return all(finite(v) for k, v in value.items() if k not in ("warnings", "method", "message")
                   and not (k == "het_stat" and v == math.inf))
    if isinstance(value, (list, tuple)):
        return all(finite(v) for v in value)
    return isinstance(value, (int, bool, str))


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(call=calls(well_typed=False) | calls(well_typed=True))
def test_every_entry_answers_with_a_documented_exception_or_a_finite_result(call):
    entry, arguments = call
    try:
        result = FUNCTIONS[entry](**arguments)
    except DOCUMENTED as error:
        event(f"{entry}: {type(error).__name__}")
        return
    event(f"{entry}: result")
    assert finite(result), (entry, result)
