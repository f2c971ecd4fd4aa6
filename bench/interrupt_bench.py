"""Ctrl-C latency of every long call: the time from SIGINT to KeyboardInterrupt.

Each call runs in a child process on data that keeps it busy for seconds; the parent sends
SIGINT once the call has run for a while and the child reports when the exception reached
Python (both clocks are the system's monotonic clock). After the interruption the child
repeats a small fit and checks that it gives what it gave before. The target is 0.25 s.
"""

import argparse
import signal
import subprocess
import sys
import textwrap
import time

from common import print_table

TARGET = 0.25

SETUP = """
import time, numpy as np, velkora
rng = np.random.default_rng(5)
hourly = np.tile(rng.standard_normal(168) * 2, 12) + rng.standard_normal(2016)
long_ar = np.cumsum(rng.standard_normal(1_000_000)) * 0.01 + rng.standard_normal(1_000_000)
monthly = np.tile(rng.standard_normal(12), 40) + np.cumsum(rng.standard_normal(480)) * 0.3
many = [monthly + rng.standard_normal(480) for _ in range(400)]
daily = np.tile(rng.standard_normal(365) * 2, 8) + rng.standard_normal(2920)
small = np.cumsum(rng.standard_normal(150))
"""

# name: the call, at least a few seconds long on two cores.
LONG_CALLS = {
    "sarimax_fit, multi-start, s=168": 'velkora.sarimax_fit(hourly, (1, 0, 1), (0, 1, 1, 168), method="lbfgsb-multi")',
    "sarimax_batch_fit, 400 monthly series": "velkora.sarimax_batch_fit(many, (2, 1, 1), (1, 1, 1, 12))",
    "sarimax_grid_search, 36 orders": "velkora.sarimax_grid_search(daily[:1200], "
    "[(p, 1, q) for p in range(3) for q in range(3)] * 4, "
    "[(0, 1, 1, 7)] * 9 + [(1, 1, 1, 7)] * 9 + [(0, 1, 1, 14)] * 9 + [(1, 0, 1, 14)] * 9)",
    "sarimax_rolling_forecast, s=365": "velkora.sarimax_rolling_forecast(daily, (1, 0, 1), (0, 1, 1, 365), "
    "np.array([0.5, 0.2, -0.5, 1.0]), 1, step=1000)",
    "sarimax_inference hessian, ARMA(2,2)+c, n=1e6": "velkora.sarimax_inference(long_ar, (2, 0, 2), (0, 0, 0, 0), "
    "np.array([0.1, 0.5, 0.1, 0.3, 0.1, 1.0]), trend='c')",
    "sarimax_inference opg, (1,0,1)(1,0,1,12), n=8e6": "velkora.sarimax_inference(np.tile(long_ar, 8), (1, 0, 1), "
    "(1, 0, 1, 12), np.array([0.5, 0.3, 0.2, -0.3, 1.0]), method='opg')",
    "sarimax_loglike, s=365, 50 times": "[velkora.sarimax_loglike(daily, (1, 0, 1), (1, 1, 1, 365), "
    "np.array([0.5, 0.2, 0.3, -0.5, 1.0])) for _ in range(50)]",
    "sarimax_batch_loglike, 400 x 40 times": "[velkora.sarimax_batch_loglike(many, (2, 1, 1), (1, 1, 1, 12), "
    "np.array([0.3, 0.1, -0.4, 0.2, -0.5, 1.0])) for _ in range(40)]",
}

# The child takes Ctrl-C as an interactive interpreter does, even when started from a
# shell's background job, which ignores SIGINT.
CHILD = """
import signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
%s
before = velkora.sarimax_fit(small, (2, 1, 1), (0, 0, 0, 0))
print("started", flush=True)
started = time.monotonic()
try:
    %s
    print("finished", time.monotonic() - started, flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
after = velkora.sarimax_fit(small, (2, 1, 1), (0, 0, 0, 0))
print("same" if after == before else "different", flush=True)
"""


def latency(call, delay):
    """(seconds from SIGINT to KeyboardInterrupt or None when the call ended first, later calls unchanged)."""
    code = textwrap.dedent(CHILD) % (SETUP, call)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started", child.stderr.read()
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    words = out.split()
    if not words or words[0] not in ("interrupted", "finished"):
        raise RuntimeError(f"the child failed: {out} {err}")
    unchanged = words[-1] == "same"
    if words[0] == "finished":
        return None, unchanged
    return float(words[1]) - sent, unchanged


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeats", type=int, default=3, help="interruptions per call (the worst is reported)")
    parser.add_argument("--delay", type=float, default=1.0, help="seconds the call runs before SIGINT")
    args = parser.parse_args()
    rows, met = [], True
    for name, call in LONG_CALLS.items():
        worst, ended_first, unchanged = 0.0, 0, True
        for _ in range(args.repeats):
            seconds, same = latency(call, args.delay)
            unchanged &= same
            if seconds is None:
                ended_first += 1
            else:
                worst = max(worst, seconds)
        ok = ended_first < args.repeats and worst <= TARGET and unchanged
        met &= ok
        rows.append([name, f"{worst * 1e3:.0f} ms" if ended_first < args.repeats else "ended first",
                     f"{args.repeats - ended_first}/{args.repeats}", "yes" if unchanged else "NO",
                     "yes" if ok else "NO"])
    print_table(f"Ctrl-C latency (worst of {args.repeats}, SIGINT after {args.delay} s; target {TARGET * 1e3:.0f} ms)",
                ["call", "latency", "interrupted", "later calls unchanged", "met"], rows)
    print(f"\ngoal {'met' if met else 'NOT met'}: every long call stops within {TARGET} s of Ctrl-C")


if __name__ == "__main__":
    main()
