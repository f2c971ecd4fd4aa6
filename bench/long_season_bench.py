"""Long seasons: residuals, forecasts and rolling forecasts against the log-likelihood of
the same model, and against statsmodels doing the same work, in the same run.

velkora: each call as a user makes it (best of repeated calls); the peak extra memory of a
call is the growth of the peak resident size of a fresh process that makes it once.

statsmodels: residuals and a forecast come from one `filter` of the series (without
parameter covariance, keeping only what they need; the forecast adds `get_forecast`);
rolling forecasts filter up to the first origin, then at each origin forecast the horizon
and `extend` the results by one observation. Its filter step costs O(k^3) on these k = 50
to 732 states (40 ms a step at s = 365), so for s = 168 and 365 the filters' times are
extrapolated: a fixed cost and a cost per observation from two short filters (the filter
up to the first origin at that cost too, as if it kept no more than the residuals need;
with the predicted covariances that `extend` reads it would not fit in memory), and the
origins' forecasts and extensions from a few of them; the forecasts from the end run in
full. The last column compares velkora's residuals and forecast variances with
statsmodels' where the work ran in full.
"""

import peer_threads  # noqa: F401  (before NumPy)
import argparse
import subprocess
import sys
import time
import warnings
from dataclasses import dataclass

import numpy as np

import velkora
from common import best_time, fmt_seconds, print_table, seasonal_series

ORIGINS, HORIZON = 200, 24


@dataclass
class Case:
    label: str
    order: tuple
    seasonal: tuple
    params: list
    n: int
    seed: int
    # statsmodels, where a full run takes too long: the lengths of two filters and the number
    # of origins that are run (None: all of the work is run)
    peer_lengths: tuple = None
    peer_origins: int = None

    @property
    def y(self):
        return seasonal_series(self.n, self.seasonal[3], self.seed)

    @property
    def steps(self):
        return 2 * self.seasonal[3]


CASES = [
    Case("(1,0,1)(0,1,1,365) n=5000", (1, 0, 1), (0, 1, 1, 365), [0.5, 0.2, -0.5, 1.0], 5000, 6,
         peer_lengths=(100, 200), peer_origins=2),
    Case("(1,0,1)(0,1,1,168) n=20000", (1, 0, 1), (0, 1, 1, 168), [0.5, 0.3, -0.4, 1.0], 20000, 5,
         peer_lengths=(200, 400), peer_origins=3),
    Case("(2,0,1)(1,1,1,24) n=2000", (2, 0, 1), (1, 1, 1, 24), [0.5, -0.2, 0.3, 0.2, -0.4, 1.0], 2000, 4),
]

# One call in a fresh process: how far it raises the peak resident size above the
# resident size before it, in MB (the peak is reset first, so that of the imports is gone).
MEMORY_PROBE = """
import sys, numpy as np, velkora
sys.path.insert(0, {bench!r})
from common import seasonal_series
y = seasonal_series({n}, {s}, {seed})
params = np.array({params!r})
def status(field):
    with open("/proc/self/status") as fh:
        return next(int(line.split()[1]) for line in fh if line.startswith(field))
with open("/proc/self/clear_refs", "w") as fh:
    fh.write("5")
before = status("VmRSS:")
{call}
print((status("VmHWM:") - before) / 1024.0)
"""


def velkora_calls(case):
    y, p = case.y, np.array(case.params)
    args = (case.order, case.seasonal)
    return {
        "loglike": (lambda: velkora.sarimax_loglike(y, *args, p), "velkora.sarimax_loglike(y, {o}, {s}, params)"),
        "residuals": (lambda: velkora.sarimax_residuals(y, *args, p),
                      "velkora.sarimax_residuals(y, {o}, {s}, params)"),
        "forecast": (lambda: velkora.sarimax_forecast(y, *args, p, steps=case.steps),
                     "velkora.sarimax_forecast(y, {o}, {s}, params, steps={h})"),
        "rolling": (lambda: velkora.sarimax_rolling_forecast(y, *args, p, case.n - ORIGINS, horizon=HORIZON),
                    "velkora.sarimax_rolling_forecast(y, {o}, {s}, params, {start}, horizon={horizon})"),
    }


def peak_extra_mb(case, template):
    call = template.format(o=case.order, s=case.seasonal, h=case.steps, start=case.n - ORIGINS, horizon=HORIZON)
    code = MEMORY_PROBE.format(bench=str(sys.path[0]), n=case.n, s=case.seasonal[3], seed=case.seed,
                               params=case.params, call=call)
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return float(out.stdout.split()[-1])


def statsmodels_model(case, y):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    return SARIMAX(y, order=case.order, seasonal_order=case.seasonal, trend_offset=0)


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def statsmodels_times(case):
    """Seconds statsmodels takes for the residuals, the forecast and the rolling forecasts,
    and its largest difference from velkora (residuals, relative forecast variances) where
    it ran in full."""
    from statsmodels.tsa.statespace.kalman_filter import MEMORY_NO_FILTERED, MEMORY_NO_PREDICTED, MEMORY_NO_SMOOTHING

    # Residuals and forecasts need the innovations, their variances and the last prediction;
    # `extend` needs the predicted states as well.
    innovations_only = MEMORY_NO_FILTERED | MEMORY_NO_PREDICTED | MEMORY_NO_SMOOTHING
    extendable = MEMORY_NO_FILTERED | MEMORY_NO_SMOOTHING
    y, p = case.y, np.array(case.params)

    def filtered(length, memory):
        return statsmodels_model(case, y[:length]).filter(p, cov_type="none", conserve_memory=memory)

    diff = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if case.peer_lengths is None:
            filter_n, results = timed(lambda: filtered(case.n, innovations_only))
            start, origins = case.n - ORIGINS, ORIGINS
            rolling_time, rolling = timed(lambda: filtered(start, extendable))
        else:
            # A fixed cost and a cost per observation from two short filters.
            short, longer = case.peer_lengths
            time_short, _ = timed(lambda: filtered(short, innovations_only))
            time_longer, results = timed(lambda: filtered(longer, innovations_only))
            per_step = (time_longer - time_short) / (longer - short)
            fixed = time_short - per_step * short
            filter_n = fixed + per_step * case.n
            start, origins, rolling = short, case.peer_origins, filtered(short, extendable)
            rolling_time = fixed + per_step * (case.n - ORIGINS)
        forecast_time, forecast = timed(lambda: results.get_forecast(case.steps))
        per_origin = 0.0
        for t in range(start, start + origins):
            forecast_elapsed, _ = timed(lambda: rolling.get_forecast(HORIZON))
            extend_elapsed, rolling = timed(lambda: rolling.extend(y[t:t + 1]))
            per_origin += forecast_elapsed + extend_elapsed
    rolling_time += per_origin * ORIGINS / origins
    if case.peer_lengths is None:
        ours = velkora.sarimax_residuals(y, case.order, case.seasonal, p)
        ours_forecast = velkora.sarimax_forecast(y, case.order, case.seasonal, p, steps=case.steps)
        diff = max(np.max(np.abs(np.array(ours["residuals"]) - results.filter_results.forecasts_error[0])),
                   np.max(np.abs(np.array(ours_forecast["variance"]) - forecast.var_pred_mean)
                          / forecast.var_pred_mean))
    return filter_n, filter_n + forecast_time, rolling_time, diff


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--skip-peer", action="store_true", help="velkora only")
    parser.add_argument("--skip-slow-peer", action="store_true",
                        help="statsmodels only where it runs in full (its extrapolated cases take minutes)")
    args = parser.parse_args()

    rows, peer_rows = [], []
    for case in CASES:
        calls = velkora_calls(case)
        times = {name: best_time(fn, min_total=0.5, max_repeats=1000) for name, (fn, _) in calls.items()}
        memory = {name: peak_extra_mb(case, template) for name, (_, template) in calls.items()}
        base = times["loglike"]
        for name in ("loglike", "residuals", "forecast", "rolling"):
            what = {"loglike": "log-likelihood", "residuals": "residuals",
                    "forecast": f"forecast h={case.steps}", "rolling": f"rolling {ORIGINS} x {HORIZON}"}[name]
            rows.append((case.label, what, fmt_seconds(times[name]), f"{times[name] / base:.2f}",
                         f"+{memory[name]:.0f} MB"))
        if not args.skip_peer and not (args.skip_slow_peer and case.peer_lengths):
            residuals, forecast, rolling, diff = statsmodels_times(case)
            how = "extrapolated" if case.peer_lengths else "full run"
            for name, peer in (("residuals", residuals), ("forecast", forecast), ("rolling", rolling)):
                peer_rows.append((case.label, name, fmt_seconds(times[name]), fmt_seconds(peer),
                                  f"{peer / times[name]:.0f}x", how, "-" if diff is None else f"{diff:.1e}"))

    print_table("long seasons: residuals, forecasts and rolling forecasts against the log-likelihood",
                ("case", "call", "velkora", "/ log-likelihood", "peak extra memory"), rows)
    if peer_rows:
        print_table("the same work in statsmodels",
                    ("case", "call", "velkora", "statsmodels", "speed-up", "statsmodels time", "max diff"),
                    peer_rows)


if __name__ == "__main__":
    main()
