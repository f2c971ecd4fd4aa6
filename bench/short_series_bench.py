"""Fits of short stationary series: velkora's default sarimax_fit against statsmodels'
SARIMAX(...).fit() and R's arima(..., method = "ML"), ARMA(1,0), AR(3) and ARMA(2,1) with a
constant on simulated series of 50 to 400 points, and the cost of one log-likelihood call on
a tiny series.

Each time is the best of repeated calls: velkora and statsmodels timed here, R timed inside
one R process over batches of fits (its start-up not counted). The series are stationary
and the models have a mean, so R's log-likelihood (mean form) is the same function as the
others' (constant form) at their optima and all three are compared.

The goal: R's time at least 10 times velkora's on every case. Nothing is asserted.
Run from bench/: ../.venv/bin/python short_series_bench.py [--skip-r] [--quick]"""

import peer_threads  # noqa: F401  (before NumPy)

import argparse  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

import velkora  # noqa: E402
from common import arma_series, best_time, fmt_seconds, print_table  # noqa: E402

R_TARGET = 10.0
TOL = 1e-3
LEVEL = 20.0
# label, order, AR and MA coefficients the series are simulated from
SHAPES = [("ARMA(1,0)+c", (1, 0, 0), [0.6], []),
          ("AR(3)+c", (3, 0, 0), [0.5, -0.3, 0.2], []),
          ("ARMA(2,1)+c", (2, 0, 1), [0.6, -0.3], [0.4])]
LENGTHS = [50, 100, 200, 400]
SEEDS = [1, 2, 3]

R_SCRIPT = r"""
lines <- readLines(commandArgs(TRUE)[1])
for (line in lines) {
  f <- as.numeric(strsplit(trimws(line), " +")[[1]])
  order <- f[1:3]; y <- f[-(1:3)]
  fit_once <- function() arima(y, order = order, include.mean = TRUE, method = "ML")
  fit <- tryCatch(fit_once(), error = function(e) NULL)
  if (is.null(fit)) { cat("NA NA\n"); next }
  # Batches long enough for the clock, the best batch's time a fit.
  reps <- 1
  repeat {
    t <- system.time(for (i in seq_len(reps)) fit_once())[["elapsed"]]
    if (t >= 0.05 || reps >= 4096) break
    reps <- reps * 2
  }
  best <- t / reps
  for (b in 1:4) best <- min(best, system.time(for (i in seq_len(reps)) fit_once())[["elapsed"]] / reps)
  cat(sprintf("%.9g %.12g\n", best, fit$loglik))
}
"""


def cases(quick):
    seeds = SEEDS[:1] if quick else SEEDS
    for label, order, ar, ma in SHAPES:
        for n in LENGTHS:
            for seed in seeds:
                yield label, order, n, seed, LEVEL + arma_series(n, ar, ma, seed=1000 * n + seed)


def velkora_fit(y, order):
    return velkora.sarimax_fit(y, order, (0, 0, 0, 0), trend="c")


def statsmodels_fit(y, order):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return SARIMAX(y, order=order, trend="c", trend_offset=0).fit(disp=False)


def r_fits(items):
    """[(seconds a fit, loglik) or None] from one R process, or None without Rscript."""
    if shutil.which("Rscript") is None:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        data, script = os.path.join(tmp, "series.txt"), os.path.join(tmp, "fit.R")
        with open(data, "w") as fh:
            for order, y in items:
                fh.write(" ".join(map(str, order)) + " " + " ".join(repr(float(v)) for v in y) + "\n")
        with open(script, "w") as fh:
            fh.write(R_SCRIPT)
        env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
        out = subprocess.run(["Rscript", script, data], capture_output=True, text=True, env=env)
        if out.returncode != 0:
            print(f"R failed: {out.stderr.strip()[-300:]}")
            return [None] * len(items)
        results = []
        for line in out.stdout.splitlines():
            seconds, loglik = line.split()
            results.append(None if seconds == "NA" else (float(seconds), float(loglik)))
        return results


def fit_table(quick, skip_r):
    items = list(cases(quick))
    r = None if skip_r else r_fits([(order, y) for _, order, _, _, y in items])
    rows, r_ratios, sm_ratios, below = [], {}, [], []
    for index, (label, order, n, seed, y) in enumerate(items):
        ours = velkora_fit(y, order)
        t_ours = best_time(lambda: velkora_fit(y, order), min_total=0.1, max_repeats=200)
        peer = statsmodels_fit(y, order)
        t_peer = best_time(lambda: statsmodels_fit(y, order), min_total=0.3, max_repeats=5)
        sm_ratios.append(t_peer / t_ours)
        r_time = r_ll = None
        if r is not None and r[index] is not None:
            r_time, r_ll = r[index]
            r_ratios.setdefault(label, []).append(r_time / t_ours)
        best_peer = max(v for v in (peer.llf, r_ll) if v is not None)
        if ours["loglike"] < best_peer - TOL:
            below.append(f"{label} n={n} seed {seed}: {ours['loglike'] - best_peer:+.4g}")
        rows.append((label, n, seed, fmt_seconds(t_ours), fmt_seconds(t_peer), fmt_seconds(r_time),
                     "-" if r_time is None else f"{r_time / t_ours:.1f}x", f"{t_peer / t_ours:.0f}x",
                     f"{ours['loglike']:.4f}", f"{peer.llf:.4f}", "-" if r_ll is None else f"{r_ll:.4f}"))
    print_table("Short stationary series: sarimax_fit vs statsmodels SARIMAX.fit() and R arima(method='ML')",
                ("model", "n", "seed", "velkora", "statsmodels", "R", "R / velkora", "statsmodels / velkora",
                 "loglike velkora", "loglike statsmodels", "loglike R"), rows)
    print(f"\nstatsmodels / velkora: median {np.median(sm_ratios):.0f}x, lowest {min(sm_ratios):.0f}x")
    for label, ratios in r_ratios.items():
        print(f"R / velkora, {label}: median {np.median(ratios):.1f}x, lowest {min(ratios):.1f}x")
    print(f"velkora below the better of statsmodels and R by more than {TOL:g} ({len(below)}): "
          + ("; ".join(below) or "none"))
    if not r_ratios:
        print("no R times: the goal against R is not judged")
    elif sum(map(len, r_ratios.values())) < len(items):
        print("R failed on some cases: the goal against R is not judged")
    else:
        lowest = min(min(v) for v in r_ratios.values())
        print(f"goal {'met' if lowest >= R_TARGET else 'MISSED'}: R / velkora at least {R_TARGET:.0f}x on every "
              f"case (lowest {lowest:.1f}x)")


def loglike_overhead():
    """One log-likelihood of an AR(1) on 50 and on 5,000 points: velkora's call against
    statsmodels' loglike of a model built once; the 50-point call split into the per-point
    cost of the 5,000-point one and what is left (argument handling, set-up)."""
    params = np.array([0.5, 1.0])
    rows, times = [], {}
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    for n in (50, 5000):
        y = arma_series(n, [0.5], [], seed=n)
        model = SARIMAX(y, order=(1, 0, 0))
        ours = best_time(lambda: velkora.sarimax_loglike(y, (1, 0, 0), (0, 0, 0, 0), params), min_total=0.2,
                         max_repeats=20000)
        peer = best_time(lambda: model.loglike(params), min_total=0.3, max_repeats=2000)
        times[n] = ours
        gap = velkora.sarimax_loglike(y, (1, 0, 0), (0, 0, 0, 0), params) - model.loglike(params)
        rows.append((f"AR(1) n={n}", fmt_seconds(ours), fmt_seconds(peer), f"{peer / ours:.0f}x", f"{gap:+.2g}"))
    print_table("One log-likelihood call: sarimax_loglike vs statsmodels SARIMAX(...).loglike (model built once)",
                ("case", "velkora", "statsmodels", "speed-up", "loglike difference"), rows)
    per_point = (times[5000] - times[50]) / (5000 - 50)
    filter_50 = 50 * per_point
    print(f"\nper point {per_point * 1e9:.1f} ns (from 50 vs 5,000 points): at n=50 the filter is about "
          f"{fmt_seconds(filter_50)} of the {fmt_seconds(times[50])} call, the rest "
          f"({fmt_seconds(times[50] - filter_50)}) is fixed cost per call")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--skip-r", action="store_true", help="do not run R's arima")
    parser.add_argument("--quick", action="store_true", help="one seed per model and length")
    args = parser.parse_args()
    fit_table(args.quick, args.skip_r)
    loglike_overhead()


if __name__ == "__main__":
    main()
