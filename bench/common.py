"""Shared pieces of the benchmarks: data, timing and table printing."""

import csv
import json
import os
import pathlib
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent

# run.py names a file here; every table printed is then also appended to it as one JSON line
# (a script run alone writes nothing).
RESULTS_VARIABLE = "VELKORA_BENCH_RESULTS"


def airline_log_series():
    with open(ROOT / "examples" / "airline_passengers.csv", newline="") as fh:
        return np.log(np.array([float(row["passengers"]) for row in csv.DictReader(fh)]))


def male_lung_deaths_log():
    """Log monthly deaths from lung diseases in the UK, males, 1974-1979 (Diggle, 1990): the
    airline model fitted to it ends with both moving averages at the unit circle."""
    deaths = [2134, 1863, 1877, 1877, 1492, 1249, 1280, 1131, 1209, 1492, 1621, 1846, 2103, 2137, 2153, 1833,
              1403, 1288, 1186, 1133, 1053, 1347, 1545, 2066, 2020, 2750, 2283, 1479, 1189, 1160, 1113, 970, 999,
              1208, 1467, 2059, 2240, 1634, 1722, 1801, 1246, 1162, 1087, 1013, 959, 1179, 1229, 1655, 2019, 2284,
              1942, 1423, 1340, 1187, 1098, 1004, 970, 1140, 1110, 1812, 2263, 1820, 1846, 1531, 1215, 1075, 1056,
              975, 940, 1081, 1294, 1341]
    return np.log(np.array(deaths, dtype=float))


def seasonal_series(n, s, seed, trend=0.01):
    """A noisy series with a random-walk level and a fixed seasonal pattern."""
    rng = np.random.default_rng(seed)
    pattern = rng.normal(size=max(s, 1)) * 2.0
    level = np.cumsum(rng.normal(scale=trend, size=n))
    season = pattern[np.arange(n) % max(s, 1)] if s > 1 else 0.0
    return level + season + rng.normal(size=n)


def arma_series(n, ar, ma, seed):
    rng = np.random.default_rng(seed)
    e = rng.normal(size=n + 100)
    y = np.zeros(n + 100)
    for t in range(n + 100):
        y[t] = e[t]
        for i, a in enumerate(ar, 1):
            if t >= i:
                y[t] += a * y[t - i]
        for j, b in enumerate(ma, 1):
            if t >= j:
                y[t] += b * e[t - j]
    return y[100:]


def best_time(fn, min_total=0.2, max_repeats=50):
    """Best wall time of repeated calls, repeating until min_total seconds have passed."""
    best = float("inf")
    spent = 0.0
    repeats = 0
    while repeats < max_repeats and (spent < min_total or repeats < 3):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        spent += elapsed
        repeats += 1
        if elapsed > 5.0:
            break
    return best


def fmt_seconds(seconds):
    if seconds is None:
        return "skipped"
    if seconds >= 1.0:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} us"


def print_table(title, header, rows):
    widths = [max([len(str(h))] + [len(str(r[i])) for r in rows]) for i, h in enumerate(header)]
    print(f"\n### {title}\n")
    print("| " + " | ".join(str(h).ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    record_table(title, header, rows)


def record_table(title, header, rows):
    """Append the table to the results file of the run, if run.py named one."""
    path = os.environ.get(RESULTS_VARIABLE)
    if not path:
        return
    record = {"kind": "table", "script": pathlib.Path(sys.argv[0]).name, "title": title,
              "header": [str(h) for h in header], "rows": [[str(c) for c in r] for r in rows]}
    with open(path, "a") as fh:
        fh.write(json.dumps(record) + "\n")
