"""Real series for the robustness benchmark, under the models users fit to them.

Two sources: a fixed, seeded sample of the forecasting competitions' training series (M1
and tourism, monthly and quarterly; ../shared/data/competitions/, or VELKORA_COMPETITIONS)
and R's `datasets` package read through Rscript (skipped, with a note, without R). Each
case is (label, group, y, order, seasonal, trend); a series that is positive and whose
seasonal swing grows with its level is fitted on the log, as a user would."""

import os
import pathlib
import shutil
import subprocess

import numpy as np

from common import ROOT

COMPETITIONS = pathlib.Path(os.environ.get("VELKORA_COMPETITIONS", ROOT.parent / "shared" / "data" / "competitions"))
COMPETITION_SETS = {"m1_monthly": 12, "m1_quarterly": 4, "tourism_monthly": 12, "tourism_quarterly": 4}
SAMPLE_SEED = 20261214

# (name, order, seasonal order without the period, trend)
SEASONAL_SHAPES = [
    ("airline", (0, 1, 1), (0, 1, 1), "n"),
    ("(1,1,1)(1,1,1)", (1, 1, 1), (1, 1, 1), "n"),
    ("(2,1,1)(0,1,1)", (2, 1, 1), (0, 1, 1), "n"),
    ("(1,0,1)(1,0,1)+c", (1, 0, 1), (1, 0, 1), "c"),
    ("(1,0,0)(0,1,1)+c", (1, 0, 0), (0, 1, 1), "c"),
]
PLAIN_SHAPES = [
    ("ARMA(2,1)+c", (2, 0, 1), (0, 0, 0), "c"),
    ("AR(3)+c", (3, 0, 0), (0, 0, 0), "c"),
    ("(2,1,2)", (2, 1, 2), (0, 0, 0), "n"),
    ("(1,1,1)+c", (1, 1, 1), (0, 0, 0), "c"),
]

# R's datasets: (name, log?). The logs are the usual ones: multiplicative seasons, lynx.
R_DATASETS = [
    ("UKgas", True), ("AirPassengers", True), ("JohnsonJohnson", True), ("UKDriverDeaths", True),
    ("ldeaths", False), ("USAccDeaths", False), ("nottem", False), ("co2", False), ("austres", False),
    ("WWWusage", False), ("lynx", True), ("LakeHuron", False), ("sunspot.year", False), ("Nile", False),
    ("BJsales", False), ("lh", False), ("discoveries", False), ("nhtemp", False),
]
# Cases users reported, fitted as they were: on the series itself.
R_EXTRA = [("UKgas", (1, 1, 1), (1, 1, 1), "n"), ("WWWusage", (2, 0, 1), (0, 0, 0), "c")]

R_DUMP = r"""
for (name in commandArgs(TRUE)) {
  x <- get(name, envir = asNamespace("datasets"))
  cat(name, frequency(x), format(as.numeric(x), digits = 17), "\n")
}
"""


def seasonal_order(shape, s):
    return shape[2] + (s,) if s > 1 and any(shape[2]) else (0, 0, 0, 0)


def swing_grows_with_level(y, s):
    """Positive, and the mean within-cycle range of the last third over the first third
    moves with the level by more than a third (both up or both down)."""
    if s < 2 or np.min(y) <= 0 or len(y) < 6 * s:
        return False
    third = (len(y) // 3) // s * s
    first, last = y[:third].reshape(-1, s), y[-third:].reshape(-1, s)
    level = last.mean() / first.mean()
    swing = np.ptp(last, axis=1).mean() / max(np.ptp(first, axis=1).mean(), 1e-12)
    return (level > 4 / 3 and swing > 4 / 3) or (level < 3 / 4 and swing < 3 / 4)


def read_competition(name):
    """[(id, training values)] of one set."""
    series = []
    with open(COMPETITIONS / f"{name}.txt") as fh:
        for line in fh:
            fields = line.split("|")[0].split()
            series.append((fields[0], np.array(fields[2:], dtype=float)))
    return series


def competition_cases(per_set=15):
    """per_set series drawn (seeded) from each set among those at least six cycles long, each
    under two seasonal shapes and one plain one, taken in turn so every shape gets its share."""
    if not COMPETITIONS.is_dir():
        print(f"no competition data in {COMPETITIONS}: that group is skipped")
        return []
    rng = np.random.default_rng(SAMPLE_SEED)
    cases, turn = [], 0
    for name, s in COMPETITION_SETS.items():
        pool = [(sid, y) for sid, y in read_competition(name) if len(y) >= max(6 * s, 40)]
        for index in sorted(rng.choice(len(pool), size=min(per_set, len(pool)), replace=False)):
            sid, y = pool[index]
            logged = swing_grows_with_level(y, s)
            values = np.log(y) if logged else y
            shapes = [SEASONAL_SHAPES[turn % 5], SEASONAL_SHAPES[(turn + 2) % 5], PLAIN_SHAPES[turn % 4]]
            turn += 1
            for shape in shapes:
                label = f"{sid}{' log' if logged else ''} {shape[0]}"
                cases.append((label, "competitions", values, shape[1], seasonal_order(shape, s), shape[3]))
    return cases


def r_datasets():
    """{name: (frequency, values)} from R's datasets, or {} without Rscript."""
    if shutil.which("Rscript") is None:
        print("no Rscript: the R datasets group is skipped")
        return {}
    names = sorted({name for name, _ in R_DATASETS})
    out = subprocess.run(["Rscript", "-e", R_DUMP, *names], capture_output=True, text=True)
    if out.returncode != 0:
        print(f"Rscript failed ({out.stderr.strip()[-200:]}): the R datasets group is skipped")
        return {}
    series = {}
    for line in out.stdout.splitlines():
        name, frequency, *values = line.split()
        series[name] = (int(round(float(frequency))), np.array(values, dtype=float))
    return series


def r_dataset_cases():
    series = r_datasets()
    if not series:
        return []
    cases = []
    for name, logged in R_DATASETS:
        s, y = series[name]
        values = np.log(y) if logged else y
        shapes = SEASONAL_SHAPES + PLAIN_SHAPES[:1] if s > 1 else PLAIN_SHAPES
        for shape in shapes:
            label = f"{name}{' log' if logged else ''} {shape[0]}"
            cases.append((label, "R datasets", values, shape[1], seasonal_order(shape, s), shape[3]))
    for name, order, seasonal, trend in R_EXTRA:
        s, y = series[name]
        cases.append((f"{name} as reported", "R datasets", y, order, seasonal_order((None, order, seasonal), s),
                      trend))
    return cases
