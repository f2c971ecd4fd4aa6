"""Draws the speed-up chart from the tables a run of run.py recorded.

One horizontal bar per headline case: the time statsmodels takes over velkora's in the same
run, read from the "speed-up" columns of the tables (the median of the robustness summary,
and the statsmodels rows of the batch table). Cases missing from the run (skipped peers)
are left out, and so are times the benchmarks extrapolate rather than measure.

    python speedup_chart.py [results.jsonl] [-o docs/speedup.png]
"""

import argparse
import datetime
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

# (group, script, key of the row, label of the bar). A row's key is its first cell, with the
# call for the long-season table and, in the batch table, the velkora row it is compared with.
HEADLINES = [
    ("log-likelihood", "loglike_bench.py", ("airline (0,1,1)(0,1,1,12)",), "airline (0,1,1)(0,1,1,12), n=144"),
    ("log-likelihood", "loglike_bench.py", ("ARMA(2,1) n=10000",), "ARMA(2,1), n=10000"),
    ("log-likelihood", "loglike_bench.py", ("(2,0,1)(1,1,1,24) n=800",), "(2,0,1)(1,1,1,24), n=800"),
    ("log-likelihood", "loglike_bench.py", ("(1,0,1)(0,1,1,168) n=2000",), "(1,0,1)(0,1,1,168), n=2000"),
    ("fit", "fit_bench.py", ("airline (0,1,1)(0,1,1,12)",), "airline (0,1,1)(0,1,1,12)"),
    ("fit", "fit_bench.py", ("(1,1,1) + 2 regressors, trend c",), "(1,1,1), 2 regressors, constant"),
    ("fit", "robust_bench.py", ("all",), "median of {compared} random, dataset and real-series models"),
    ("forecasts, residuals", "forecast_bench.py", ("forecast h=24",), "forecast: airline, 24 steps"),
    ("forecasts, residuals", "forecast_bench.py", ("rolling, 100 origins x horizon 12",),
     "rolling: airline, 100 origins x 12 steps"),
    ("forecasts, residuals", "long_season_bench.py", ("(2,0,1)(1,1,1,24) n=2000", "residuals"),
     "residuals: (2,0,1)(1,1,1,24), n=2000"),
    ("forecasts, residuals", "long_season_bench.py", ("(2,0,1)(1,1,1,24) n=2000", "rolling"),
     "rolling: (2,0,1)(1,1,1,24), 200 origins x 24"),
    ("inference", "inference_bench.py", ("airline (0,1,1)(0,1,1,12): hessian vs cov_params_approx",),
     "standard errors (Hessian), airline"),
    ("inference", "inference_bench.py", ("airline (0,1,1)(0,1,1,12): diagnostics vs three tests",),
     "residual diagnostics, airline"),
    ("batch", "batch_bench.py", ("sarimax_batch_fit, airline process", "statsmodels fit loop"),
     "batch fit, 1000 airline-model series"),
    ("batch", "batch_bench.py", ("sarimax_batch_fit, fixed pattern", "statsmodels fit loop"),
     "batch fit, 1000 fixed-pattern series"),
    ("batch", "batch_bench.py", ("sarimax_grid_search", "16 statsmodels fits"), "grid search, 16 orders, airline"),
]

COLOURS = {"log-likelihood": "#1f77b4", "fit": "#d62728", "forecasts, residuals": "#2ca02c",
           "inference": "#9467bd", "batch": "#ff7f0e"}


def ratio(cell):
    """A speed-up cell ("141x", "4.2x", "66") as a number, None when it holds none."""
    try:
        value = float(cell.strip().rstrip("x"))
    except ValueError:
        return None
    return value if value > 0 else None


def speedups(table):
    """The rows that carry a measured speed-up against statsmodels: {key: (speed-up, {column: cell})}."""
    header, script = table["header"], table["script"]
    found = {}
    if script == "batch_bench.py":
        # velkora's row first, each peer's row after it with the ratio of the two times
        column, ours = header.index("ratio"), None
        for row in table["rows"]:
            if not row[column]:
                ours = row[0]
            elif "statsmodels" in row[0] and ratio(row[column]):
                found[(ours, row[0])] = (ratio(row[column]), dict(zip(header, row)))
        return found
    column = next((i for i, h in enumerate(header) if h in ("speed-up", "median speed-up")), None)
    if column is None:
        return found
    for row in table["rows"]:
        cells = dict(zip(header, row))
        if cells.get("statsmodels time") == "extrapolated":
            continue
        key = (row[0], row[1].split(" ")[0]) if script == "long_season_bench.py" else (row[0],)
        if ratio(row[column]):
            found[key] = (ratio(row[column]), cells)
    return found


def read_results(path):
    run, tables = {}, []
    with open(path) as fh:
        for line in fh:
            record = json.loads(line)
            if record["kind"] == "run":
                run = record
            elif record["kind"] == "table":
                tables.append(record)
    return run, tables


def bars(tables):
    """(group, label, speed-up) of every headline case the run measured."""
    by_script = {}
    for table in tables:
        by_script.setdefault(table["script"], {}).update(speedups(table))
    chosen = []
    for group, script, key, label in HEADLINES:
        hit = by_script.get(script, {}).get(key)
        if hit is None:
            print(f"not in this run: {script} {' / '.join(key)}")
            continue
        value, cells = hit
        chosen.append((group, label.format_map(cells), value))
    return chosen


def draw(run, chosen, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, LogLocator

    # One heading per group above its bars, top to bottom in the order of HEADLINES.
    ticks, labels, headings, bars_at = [], [], set(), []
    slot, previous = 0, None
    for group, label, value in chosen:
        if group != previous:
            slot += 0.5 if previous is not None else 0
            headings.add(len(ticks))
            ticks.append(slot)
            labels.append(group)
            slot, previous = slot + 1, group
        ticks.append(slot)
        labels.append(label)
        bars_at.append(slot)
        slot += 1
    values = [value for _, _, value in chosen]

    height = 0.3 * slot + 1.6
    fig, ax = plt.subplots(figsize=(9.0, height))
    ax.barh(bars_at, values, height=0.72, color=[COLOURS[g] for g, _, _ in chosen])
    ax.set_ylim(slot - 0.4, -0.6)
    ax.set_xscale("log")
    ax.set_xlim(1, 10 ** (len(f"{int(max(values))}") + 0.15))
    ax.xaxis.set_major_locator(LogLocator(base=10))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:g}x"))
    ax.set_yticks(ticks, labels, fontsize=9)
    for index, text in enumerate(ax.get_yticklabels()):
        if index in headings:
            text.set_fontweight("bold")
            text.set_color(COLOURS[labels[index]])
    ax.tick_params(axis="y", length=0)
    for y, value in zip(bars_at, values):
        ax.text(value * 1.08, y, f"{value:.0f}x", va="center", fontsize=8.5)
    ax.set_xlabel("times faster than statsmodels (same machine, same run)", fontsize=9.5)
    ax.grid(axis="x", which="major", color="0.85", linewidth=0.8)
    ax.set_axisbelow(True)
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)

    date = run.get("date", "")[:10] or datetime.date.today().isoformat()
    details = ", ".join(part for part in (
        f"{run['cores']} cores" if run.get("cores") else None, date,
        f"statsmodels {run['statsmodels']}" if run.get("statsmodels") else None) if part)
    options = " ".join(run.get("options", []))
    subtitle = (f"{details}; one run of bench/run.py{' ' + options if options else ''} on a shared machine:\n"
                "the ratios move by tens of percent from run to run")
    top = 1 - 0.78 / height
    fig.tight_layout(rect=(0, 0, 1, top))
    fig.text(0.012, 1 - 0.12 / height, "velkora against statsmodels", ha="left", va="top", fontsize=12,
             fontweight="bold")
    fig.text(0.012, 1 - 0.38 / height, subtitle, ha="left", va="top", fontsize=8.5, color="0.35",
             linespacing=1.4)
    fig.savefig(path, dpi=130)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("results", nargs="?", type=pathlib.Path, default=HERE / "results.jsonl")
    parser.add_argument("-o", "--output", type=pathlib.Path, default=ROOT / "docs" / "speedup.png")
    args = parser.parse_args()
    run, tables = read_results(args.results)
    chosen = bars(tables)
    if not chosen:
        sys.exit(f"{args.results} holds no speed-up against statsmodels")
    try:
        draw(run, chosen, args.output)
    except ImportError:
        sys.exit("matplotlib is not installed (pip install matplotlib): no chart drawn")
    print(f"chart of {len(chosen)} speed-ups written to {args.output}")


if __name__ == "__main__":
    main()
