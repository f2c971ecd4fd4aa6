"""No stray output: 10,000 fits from random starts in a child process whose stdout and stderr
are captured at the file-descriptor level (so output of compiled code, and output a runtime
buffers until exit, is counted). Reports the bytes the fits wrote, which must be 0, and the
time they took.

The fits cycle through awkward models (MA roots near the unit circle, ARMA(2,2) near
cancellation, a seasonal ARMA, ARMA(1,1) with a constant), every L-BFGS-B method, and the
default budget and budgets of 3 and 10 evaluations."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

from common import arma_series, print_table

NONE = (0, 0, 0, 0)
MODELS = [
    ("MA(1) near the unit circle", lambda: arma_series(120, [], [-0.98], 1), (0, 0, 1), NONE, None),
    ("MA(2) near the boundary", lambda: arma_series(150, [], [-1.2, 0.25], 2), (0, 0, 2), NONE, None),
    ("ARMA(2,2) near cancellation", lambda: arma_series(200, [0.5, -0.1], [-0.45, 0.05], 3), (2, 0, 2), NONE, None),
    ("ARIMA(1,1,1), MA near -1", lambda: np.cumsum(arma_series(150, [0.3], [-0.95], 4)), (1, 1, 1), NONE, None),
    ("seasonal ARMA", lambda: arma_series(200, [0.6], [0.3], 5), (1, 0, 1), (1, 0, 1, 4), None),
    ("ARMA(1,1) with a constant", lambda: 5 + arma_series(100, [0.9], [-0.9], 6), (1, 0, 1), NONE, "c"),
]
METHODS = ("lbfgsb", "lbfgsb-strict", "lbfgsb-multi")
BUDGETS = (None, 3, 10)


def random_start(rng, y, order, seasonal, trend):
    k = order[0] + order[2] + seasonal[0] + seasonal[2]
    start = [float(rng.normal(np.mean(y), 1.0))] if trend else []
    start += list(rng.uniform(-0.95, 0.95, size=k))
    return np.array(start + [float(rng.uniform(0.2, 3.0) * np.var(np.diff(y) if order[1] else y))])


def run_fits(count, seed, result_path):
    """The child's work: the fits, then their count, failures and time into result_path."""
    import warnings

    import velkora

    warnings.simplefilter("ignore")
    rng = np.random.default_rng(seed)
    models = [(y(), order, seasonal, trend) for _, y, order, seasonal, trend in MODELS]
    failed = 0
    begin = time.perf_counter()
    for i in range(count):
        y, order, seasonal, trend = models[i % len(models)]
        method = METHODS[(i // len(models)) % len(METHODS)]
        budget = BUDGETS[(i // (len(models) * len(METHODS))) % len(BUDGETS)]
        start = random_start(rng, y, order, seasonal, trend)
        try:
            velkora.sarimax_fit(y, order, seasonal, start_params=start, trend=trend, maxiter=budget, method=method)
        except (ValueError, RuntimeError):
            failed += 1
    seconds = time.perf_counter() - begin
    with open(result_path, "w") as fh:
        json.dump({"fits": count, "failed": failed, "seconds": seconds}, fh)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fits", type=int, default=10_000)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--child", metavar="RESULT.json", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_fits(args.fits, args.seed, args.child)
        return

    with tempfile.TemporaryDirectory() as tmp:
        result_path = os.path.join(tmp, "result.json")
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--fits", str(args.fits), "--seed",
                                str(args.seed), "--child", result_path], capture_output=True)
        if child.returncode != 0 or not os.path.exists(result_path):
            sys.exit(f"the child failed ({child.returncode}): {child.stderr.decode(errors='replace')[-2000:]}")
        with open(result_path) as fh:
            result = json.load(fh)
    written = len(child.stdout) + len(child.stderr)
    print_table(f"Output of {result['fits']:,} fits from random starts (bytes on stdout and stderr, must be 0)",
                ("fits", "failed", "bytes on stdout", "bytes on stderr", "time", "per fit"),
                [(result["fits"], result["failed"], len(child.stdout), len(child.stderr),
                  f"{result['seconds']:.1f} s", f"{result['seconds'] / result['fits'] * 1e3:.2f} ms")])
    if written:
        print("\nfirst bytes written:", (child.stdout or child.stderr)[:200])
    print(f"\n{'meets' if written == 0 else 'MISSES'} the target: no output from any fit")


if __name__ == "__main__":
    main()
