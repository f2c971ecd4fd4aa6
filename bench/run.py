"""Runs every benchmark of the project in one go, records their tables and draws the chart.

--skip-slow skips the statsmodels runs that take minutes (the log-likelihoods of s = 168 and
365, and the long-season residuals, forecasts and rolling forecasts of s = 168 and 365);
--skip-r skips R's arima in the fit and short-series benchmarks and R's auto.arima in the
selection benchmark (which runs on 100 evenly spaced series of each competition set). The
robustness benchmark reads the references it has cached in bench/.robust_cache/ and computes
the missing ones (the first run computes them all).

Every table the benchmarks print is also appended, as one JSON line, to the results file
(--results, bench/results.jsonl by default; its first line describes the run), and at the
end speedup_chart.py draws docs/speedup.png from it (with matplotlib installed).
"""

import argparse
import datetime
import json
import os
import pathlib
import platform
import subprocess
import sys

from common import RESULTS_VARIABLE, ROOT

HERE = pathlib.Path(__file__).resolve().parent

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("--skip-slow", action="store_true")
parser.add_argument("--skip-r", action="store_true")
parser.add_argument("--results", type=pathlib.Path, default=HERE / "results.jsonl",
                    help="file the tables are recorded in (rewritten)")
parser.add_argument("--chart", type=pathlib.Path, default=ROOT / "docs" / "speedup.png",
                    help="the speed-up chart drawn at the end")
args = parser.parse_args()


def version(module):
    try:
        return __import__(module).__version__
    except ImportError:
        return None


runs = [
    ["loglike_bench.py"] + (["--skip-slow"] if args.skip_slow else []),
    ["forecast_bench.py"],
    ["long_season_bench.py"] + (["--skip-slow-peer"] if args.skip_slow else []),
    ["fit_bench.py"] + (["--skip-r"] if args.skip_r else []),
    ["trust_region_bench.py"],
    ["inference_bench.py"],
    ["robust_bench.py", "--reuse-reference"],
    ["short_series_bench.py"] + (["--skip-r"] if args.skip_r else []),
    ["quiet_bench.py"],
    ["batch_bench.py"],
    ["interrupt_bench.py"],
    ["layer_bench.py"],
    ["gaps_bench.py"],
    ["select_bench.py", "--limit", "100"] + (["--skip-r"] if args.skip_r else []),
]

import velkora  # noqa: E402

run = {"kind": "run", "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
       "cores": os.cpu_count(), "machine": platform.machine(), "python": platform.python_version(),
       "velkora": velkora.version(), "statsmodels": version("statsmodels"),
       "options": [o for o, on in (("--skip-slow", args.skip_slow), ("--skip-r", args.skip_r)) if on]}
args.results.parent.mkdir(parents=True, exist_ok=True)
args.results.write_text(json.dumps(run) + "\n")
environment = dict(os.environ, **{RESULTS_VARIABLE: str(args.results.resolve())})

for script, *options in runs:
    if (HERE / script).exists():
        subprocess.run([sys.executable, str(HERE / script), *options], check=True, cwd=HERE, env=environment)

print(f"\ntables recorded in {args.results}")
chart = subprocess.run([sys.executable, str(HERE / "speedup_chart.py"), str(args.results), "-o", str(args.chart)],
                       cwd=HERE)
if chart.returncode != 0:
    print(f"no chart drawn; once the cause is fixed: python bench/speedup_chart.py {args.results}")
