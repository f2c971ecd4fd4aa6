"""Bad input never crashes the interpreter and never passes silently: each entry that takes
an argument answers the same fault with the same exception and message."""

import ast
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
from scipy.special import ndtri_exp

import velkora
from sanitizer_state import sanitizer_loaded

NONE = (0, 0, 0, 0)
RNG = np.random.default_rng(3)
Y = np.cumsum(RNG.standard_normal(40)) * 0.3 + RNG.standard_normal(40)
X = RNG.standard_normal((40, 1))
AR1_X = np.array([0.5, 0.2, 1.0])  # regression coefficient, AR, variance


def call(entry, y=Y, params=AR1_X, exog=X, **options):
    """The entry on an AR(1) with one regressor; `options` override or extend the arguments."""
    if entry == "fit":
        return velkora.sarimax_fit(y, (1, 0, 0), NONE, exog=exog, **options)
    arguments = dict(y=y, order=(1, 0, 0), seasonal=NONE, params=params, exog=exog)
    if entry == "forecast":
        arguments.update(steps=2, future_exog=np.ones((2, 1)))
    if entry == "rolling":
        arguments.update(start=30, horizon=2)
    arguments.update(options)
    function = {"loglike": velkora.sarimax_loglike, "forecast": velkora.sarimax_forecast,
                "residuals": velkora.sarimax_residuals, "rolling": velkora.sarimax_rolling_forecast}[entry]
    return function(**arguments)


MODEL_ENTRIES = ["loglike", "fit", "forecast", "residuals", "rolling"]
PARAMETER_ENTRIES = ["loglike", "forecast", "residuals", "rolling"]
HUGE_ROWS = np.broadcast_to(np.ones((1, 1)), (2 ** 40, 1))
HUGE_COLUMNS = np.broadcast_to(np.ones((1, 1)), (40, 2_000_000))


@pytest.mark.parametrize("entry", MODEL_ENTRIES)
@pytest.mark.parametrize("exog, message", [
    (HUGE_ROWS, f"exog has {2 ** 40} rows but endog has 40 observations; they must match"),
    (HUGE_COLUMNS, "n_exog=2000000 exceeds maximum 100"),
])
def test_regressor_shapes_are_refused_before_any_copy(entry, exog, message):
    with pytest.raises(ValueError, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
        call(entry, exog=exog)


# (entries, arguments, exception, message)
FAULTS = [
    (PARAMETER_ENTRIES, dict(params=np.array([0.5, 0.2, 0.0])), ValueError, "variance sigma2 must be positive, got 0"),
    (PARAMETER_ENTRIES, dict(params=np.array([0.5, 0.2, -1.0])), ValueError,
     "variance sigma2 must be positive, got -1"),
    # the log-likelihood leaves non-finite parameters to its filter
    (["forecast", "residuals", "rolling"], dict(params=np.array([0.5, np.inf, 1.0])), ValueError,
     "params contains NaN or Inf at index 1"),
    (["loglike"], dict(params=np.array([0.5, np.inf, 1.0])), ValueError,
     "data error: non-finite Kalman statistics encountered (possible NaN/Inf in inputs)"),
    (["fit"], dict(start_params=np.array([0.5, -np.inf, 1.0])), ValueError,
     "start_params contains NaN or Inf at index 1"),
    (["fit"], dict(start_params=np.array([0.5, 1e300, 1.0])), ValueError,
     "invalid input: start_params give a log-likelihood that is not finite: start from values the model can "
     "evaluate"),
    (MODEL_ENTRIES, dict(y=np.ma.masked_array(Y, mask=np.arange(40) == 3)), TypeError,
     "argument 'y' must not be a masked array: fill or drop the masked values first (for example with "
     ".filled() or .compressed())"),
    (MODEL_ENTRIES, dict(exog=np.ma.masked_array(X)), TypeError,
     "argument 'exog' must not be a masked array: fill or drop the masked values first (for example with "
     ".filled() or .compressed())"),
    # a seasonal difference longer than the series: refused as without simple differencing
    # (rolling forecasts do not take simple differencing)
    (["loglike", "forecast", "residuals"], dict(y=np.array([1.0, 2.0, 4.0]), exog=None, params=np.array([0.2, 1.0]),
                             seasonal=(0, 1, 0, 7), simple_differencing=True),
     ValueError, "data error: Not enough observations: n=3 <= burn=7"),
]


def test_residuals_of_a_filter_run_away_to_infinity_are_refused():
    # An explosive seasonal AR left unenforced: the predicted variances overflow, which the
    # likelihood takes as degenerate steps; there are no residuals to report.
    y = np.zeros(52)
    y[11] = 1.0
    with pytest.raises(ValueError, match=r"^data error: non-finite Kalman statistics encountered \(possible NaN/Inf in inputs\)$"):
        velkora.sarimax_residuals(y, (1, 0, 0), (1, 1, 0, 4), np.array([0.0, 999.0, 1.0]), exog=np.zeros((52, 1)),
                                  concentrate_scale=True, enforce_stationarity=False, enforce_invertibility=False)


@pytest.mark.parametrize("entries, arguments, exception, message", FAULTS,
                         ids=[f"{row[2].__name__}-{row[3][:40]}" for row in FAULTS])
def test_faulty_arguments_are_refused_by_every_entry(entries, arguments, exception, message):
    for entry in entries:
        options = dict(arguments)
        if entry == "forecast" and options.get("exog", X) is None:
            options["future_exog"] = None
        with pytest.raises(exception) as raised:
            call(entry, **options)
        assert str(raised.value) == message, entry


@pytest.mark.parametrize("y", [np.zeros(50), np.full(50, 3.5), np.arange(50.0)])
def test_a_series_constant_after_differencing_has_no_maximum_to_fit(y):
    order = (1, 1, 0) if y[1] != y[0] else (1, 0, 0)
    with pytest.raises(ValueError, match="^data error: the series is constant after differencing"):
        velkora.sarimax_fit(y, order, NONE)
    # The likelihood itself is still defined.
    assert np.isfinite(velkora.sarimax_loglike(y, order, NONE, np.array([0.3, 1.0])))


@pytest.mark.parametrize("alpha", [1e-10, 1e-15, 1e-16, 1e-100, 1e-300, 5e-324])
def test_tiny_alpha_gives_the_normal_quantile(alpha):
    forecast = call("forecast", alpha=alpha)
    rolling = call("rolling", alpha=alpha)
    inference = velkora.sarimax_inference(Y, (1, 0, 0), NONE, AR1_X, exog=X, alpha=alpha)
    expected = -ndtri_exp(np.log(alpha) - np.log(2.0))  # alpha / 2 itself underflows at the smallest alpha
    assert inference["status"] == "ok"
    for row in (forecast, {key: rolling[key][0] for key in ("mean", "variance", "ci_upper")},
                dict(mean=AR1_X, variance=np.square(inference["std_err"]), ci_upper=inference["ci_upper"])):
        z = (np.array(row["ci_upper"]) - np.array(row["mean"])) / np.sqrt(row["variance"])
        np.testing.assert_allclose(z, expected, rtol=2e-9)


def run_child(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120)


@pytest.mark.skipif(sanitizer_loaded(), reason="AddressSanitizer reserves more address space than the limit allows")
def test_a_series_that_cannot_be_copied_raises_memory_error_and_the_interpreter_lives():
    child = run_child("""
        import resource, numpy as np, velkora
        y = np.random.default_rng(0).standard_normal(40_000_000)   # 320 MB
        limit = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 + 200_000_000
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        for _ in range(2):
            try:
                velkora.sarimax_loglike(y, (1, 0, 0), (0, 0, 0, 0), np.array([0.5, 1.0]))
            except MemoryError as error:
                print(error)
        print(velkora.sarimax_loglike(y[:100].copy(), (1, 0, 0), (0, 0, 0, 0), np.array([0.5, 1.0])))
    """)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[:2] == ["not enough memory to copy argument 'y': 320000000 bytes asked for (40000000 values)"] * 2
    assert np.isfinite(float(lines[2]))


@pytest.mark.skipif(sanitizer_loaded(), reason="AddressSanitizer reserves more address space than the limit allows")
def test_every_memory_error_says_what_ran_out():
    # Under tighter and looser limits the residuals of ten million values run out of memory in
    # the copy, the computation or the result's lists; each MemoryError says which.
    child = run_child("""
        import resource, numpy as np, velkora
        y = np.random.default_rng(0).standard_normal(10_000_000)
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        for extra in (40, 150, 300, 450, 600, 800, 1000):
            resource.setrlimit(resource.RLIMIT_AS, (base + extra * 1_000_000, hard))
            try:
                velkora.sarimax_residuals(y, (1, 0, 0), (0, 0, 0, 0), np.array([0.5, 1.0]))
                print("done")
            except MemoryError as error:
                print(repr(str(error)))
            resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    """)
    assert child.returncode == 0, child.stderr
    answers = child.stdout.splitlines()
    errors = [ast.literal_eval(answer) for answer in answers if answer != "done"]
    assert len(answers) == 7 and errors, answers
    assert all(error.startswith("not enough memory ") for error in errors), errors
    assert any("argument 'y'" in error for error in errors), errors


LONG_CALLS = {
    # a multi-start fit of a weekly season on hourly data: several seconds
    "fit": 'velkora.sarimax_fit(y, (1, 0, 1), (0, 1, 1, 168), method="lbfgsb-multi")',
    # four such fits in one batch call, on the pool's threads
    "batch fit": "velkora.sarimax_batch_fit([y, y[::-1].copy(), y + 1.0, 2.0 * y], (1, 0, 1), (0, 1, 1, 168))",
    # rolling forecasts of a yearly season from an origin inside the diffuse start, which
    # only the full recursion keeps: seconds of filter steps
    "rolling": "velkora.sarimax_rolling_forecast(np.tile(y, 3), (1, 0, 1), (0, 1, 1, 365), "
               "np.array([0.5, 0.2, -0.5, 1.0]), 1, step=1000)",
    # Hessians of a model with six parameters on a million points: the filter reaches its
    # steady state early and runs frozen steps from there
    "inference": "velkora.sarimax_inference(np.tile(y, 500), (2, 0, 2), (0, 0, 0, 0), "
                 "np.array([0.1, 0.5, 0.1, 0.3, 0.1, 1.0]), trend='c')",
}


@pytest.mark.parametrize("call", list(LONG_CALLS))
def test_ctrl_c_stops_a_long_call_and_later_calls_are_unchanged(call):
    # The child takes Ctrl-C as an interactive interpreter does, whatever the process that
    # started the suite left ignored (a shell's background job ignores SIGINT, and so would
    # the child, which would then run the whole call).
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import signal
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import numpy as np, velkora
        rng = np.random.default_rng(5)
        y = np.tile(rng.standard_normal(168) * 2, 12) + rng.standard_normal(2016)
        small = np.cumsum(rng.standard_normal(150))
        before = velkora.sarimax_fit(small, (2, 1, 1), (0, 0, 0, 0), method="lbfgsb-multi")
        print("started", flush=True)
        try:
            %s
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        after = velkora.sarimax_fit(small, (2, 1, 1), (0, 0, 0, 0), method="lbfgsb-multi")
        print("same" if after == before else "different", flush=True)
    """) % LONG_CALLS[call]], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    if out.split()[0] == "finished":
        pytest.skip("the call ended before the signal came")
    # How soon the interruption comes is measured by bench/interrupt_bench.py.
    assert out.split() == ["interrupted", "same"], (out, err)
