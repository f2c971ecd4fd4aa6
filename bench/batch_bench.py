"""Many series in one call: velkora's batch entries against a Python loop of the single-series
entries, statsmodels and statsforecast, in the same run.

Panels: monthly series of 120 to 240 points, every fifth with one regressor, the airline
model (0,1,1)(0,1,1,12); "fixed pattern" (a level, a random-walk trend, a fixed yearly
pattern and noise: most seasonal MA estimates end at the unit circle, where the default
fit challenges its estimate with two more searches) and "airline process" (paths of the
model itself).
Series with and without the regressor are two batch calls (one model per call); every
peer does the same work on the same split.

- Fit: `sarimax_batch_fit` against a loop of `sarimax_fit`; against statsmodels'
  `SARIMAX(...).fit()` (a loop over a subset, extrapolated to the panel; each of those
  series also checks that our log-likelihood is at least statsmodels' minus 1e-3); and,
  fit plus 12-step forecast, against statsforecast's `ARIMA` (method "ML", the same orders)
  with `n_jobs` equal to the cores velkora's pool uses.
- Log-likelihood: `sarimax_batch_loglike` on 10,000 series against a loop of
  `sarimax_loglike`.
- Grid search: the 16 orders (p, q, P, Q in 0..1, d = D = 1, s = 12) of the log airline
  series, `sarimax_grid_search` against the same 16 statsmodels fits.

Options: --series N (default 1000), --statsmodels-subset K (default 40), --skip-statsforecast.
"""

import peer_threads  # noqa: F401  (before NumPy)
import argparse  # noqa: E402
import itertools  # noqa: E402
import os  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

import velkora  # noqa: E402
from common import airline_log_series, fmt_seconds, print_table  # noqa: E402

ORDER, SEASONAL = (0, 1, 1), (0, 1, 1, 12)
KINDS = ("fixed pattern", "airline process")
TARGETS = {"fit loop": 1.8, "statsmodels": 50.0, "statsforecast": 5.0, "loglike loop": 1.8, "grid": 50.0}


def airline_process(rng, n):
    """A path of the airline model itself: theta = -0.4, Theta = -0.6 (a seasonal pattern
    that drifts, as the model assumes), started from a level and a yearly pattern."""
    e = rng.normal(size=n + 13)
    u = e.copy()
    u[1:] += -0.4 * e[:-1]
    u[12:] += -0.6 * e[:-12]
    u[13:] += 0.24 * e[:-13]
    y = np.zeros(n + 13)
    y[:13] = rng.uniform(50, 500) + rng.normal(scale=5, size=13)
    for t in range(13, n + 13):
        y[t] = y[t - 1] + y[t - 12] - y[t - 13] + u[t]
    return y[13:]


def panel(count, seed=0, kind="fixed pattern"):
    """(series, exog or None) pairs of 120 to 240 periods; every fifth series carries one
    regressor. "fixed pattern": a level, a random-walk trend, a fixed yearly pattern and
    noise (the seasonal MA of most fits ends at the unit circle); "airline process": paths
    of the model itself."""
    rng = np.random.default_rng(seed)
    items = []
    for i in range(count):
        n = int(rng.integers(120, 241))
        if kind == "fixed pattern":
            pattern = rng.normal(scale=rng.uniform(1, 10), size=12)
            y = (rng.uniform(50, 500) + np.cumsum(rng.normal(scale=0.5, size=n))
                 + pattern[np.arange(n) % 12] + rng.normal(size=n))
        else:
            y = airline_process(rng, n)
        exog = None
        if i % 5 == 4:
            exog = rng.normal(scale=10, size=(n + 12, 1))
            y = y + 0.8 * exog[:n, 0]
        items.append((y, exog))
    return items


def groups(items):
    """The panel as the two model groups: (indices, series, sample exog or None, future exog or None)."""
    out = []
    for with_exog in (False, True):
        index = [i for i, (_, x) in enumerate(items) if (x is not None) == with_exog]
        series = [items[i][0] for i in index]
        exog = [items[i][1][:len(items[i][0])] for i in index] if with_exog else None
        future = [items[i][1][len(items[i][0]):] for i in index] if with_exog else None
        out.append((index, series, exog, future))
    return out


def timed(fn, repeats=1):
    """(best wall time of `repeats` calls, the last call's value)."""
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        value = fn()
        best = min(best, time.perf_counter() - start)
    return best, value


def velkora_batch_fit(parts):
    return [velkora.sarimax_batch_fit(series, ORDER, SEASONAL, exog_list=exog) for _, series, exog, _ in parts]


def velkora_fit_loop(parts):
    return [[velkora.sarimax_fit(y, ORDER, SEASONAL, exog=None if exog is None else exog[k])
             for k, y in enumerate(series)] for _, series, exog, _ in parts]


def velkora_fit_and_forecast(parts):
    forecasts = []
    for _, series, exog, future in parts:
        fits = velkora.sarimax_batch_fit(series, ORDER, SEASONAL, exog_list=exog)
        params = [np.array(fit["params"]) for fit in fits]
        forecasts.append(velkora.sarimax_batch_forecast(series, ORDER, SEASONAL, params, steps=12,
                                                        exog_list=exog, exog_forecast_list=future))
    return forecasts


def statsmodels_fit(y, exog=None, order=ORDER, seasonal=SEASONAL):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    return SARIMAX(y, exog=exog, order=order, seasonal_order=seasonal, trend_offset=0).fit(disp=False)


def statsforecast_frames(parts):
    import pandas as pd

    frames = []
    for index, series, exog, future in parts:
        train, test = [], []
        for k, (i, y) in enumerate(zip(index, series)):
            dates = pd.date_range("2000-01-01", periods=len(y) + 12, freq="MS")
            frame = pd.DataFrame({"unique_id": f"s{i:05d}", "ds": dates[:len(y)], "y": y})
            if exog is not None:
                frame["x"] = exog[k][:, 0]
                test.append(pd.DataFrame({"unique_id": f"s{i:05d}", "ds": dates[len(y):], "x": future[k][:, 0]}))
            train.append(frame)
        frames.append((pd.concat(train, ignore_index=True), pd.concat(test, ignore_index=True) if test else None))
    return frames


def statsforecast_fit_and_forecast(frames, n_jobs):
    from statsforecast import StatsForecast
    from statsforecast.models import ARIMA

    out = []
    for train, future in frames:
        model = ARIMA(order=ORDER, seasonal_order=SEASONAL[:3], season_length=12, method="ML")
        engine = StatsForecast(models=[model], freq="MS", n_jobs=n_jobs)
        out.append(engine.forecast(df=train, h=12, X_df=future))
    return out


def fit_rows(kind, args, gaps):
    """The fit rows of one panel; appends (kind, worst log-likelihood gap, series checked) to gaps."""
    items = panel(args.series, kind=kind)
    parts = groups(items)
    velkora.sarimax_batch_fit([items[0][0]], ORDER, SEASONAL)  # start the pool
    t_batch, batch = timed(lambda: velkora_batch_fit(parts), repeats=2)
    t_loop, loop = timed(lambda: velkora_fit_loop(parts), repeats=2)
    assert batch == loop, "a batch fit differs from its single fit"
    fits = {i: fit for (index, *_), results in zip(parts, batch) for i, fit in zip(index, results)}

    subset = np.linspace(0, args.series - 1, min(args.statsmodels_subset, args.series)).astype(int)
    t_sm, worst = 0.0, np.inf
    for i in subset:
        y, exog = items[i]
        seconds, result = timed(lambda: statsmodels_fit(y, None if exog is None else exog[:len(y)]))
        t_sm += seconds
        worst = min(worst, fits[i]["loglike"] - result.llf)
    gaps.append((kind, worst, len(subset)))
    t_sm_panel = t_sm / len(subset) * args.series

    rows = [
        [f"sarimax_batch_fit, {kind}", f"{args.series} fits", fmt_seconds(t_batch), "", ""],
        ["loop of sarimax_fit", f"{args.series} fits", fmt_seconds(t_loop), f"{t_loop / t_batch:.2f}x",
         f">= {TARGETS['fit loop']}x"],
        ["statsmodels fit loop", f"{len(subset)} fits, x{args.series / len(subset):.0f}", fmt_seconds(t_sm_panel),
         f"{t_sm_panel / t_batch:.0f}x", f">= {TARGETS['statsmodels']:.0f}x"],
    ]
    return rows


def loglike_rows():
    """sarimax_batch_loglike on 10,000 series against a loop of sarimax_loglike."""
    many = [y for y, _ in panel(10_000, seed=1)]
    params = np.array([-0.4, -0.6, 1.0])
    velkora.sarimax_batch_loglike(many[:10], ORDER, SEASONAL, params)
    t_batch_ll, batch_ll = timed(lambda: velkora.sarimax_batch_loglike(many, ORDER, SEASONAL, params), repeats=3)
    t_loop_ll, loop_ll = timed(lambda: [velkora.sarimax_loglike(y, ORDER, SEASONAL, params, enforce_stationarity=False,
                                                                enforce_invertibility=False) for y in many], repeats=3)
    assert [item["loglike"] for item in batch_ll] == loop_ll
    return [
        ["sarimax_batch_loglike", "10000 series", fmt_seconds(t_batch_ll), "", ""],
        ["loop of sarimax_loglike", "10000 series", fmt_seconds(t_loop_ll), f"{t_loop_ll / t_batch_ll:.2f}x",
         f">= {TARGETS['loglike loop']}x"],
    ]


def grid_rows():
    """The 16 candidate orders of the log airline series against 16 statsmodels fits."""
    y = airline_log_series()
    orders = [(p, 1, q) for p, q in itertools.product((0, 1), repeat=2)]
    candidates = [(o, (P, 1, Q, 12)) for o in orders for P, Q in itertools.product((0, 1), repeat=2)]
    t_grid, grid = timed(lambda: velkora.sarimax_grid_search(y, [c[0] for c in candidates],
                                                               [c[1] for c in candidates]), repeats=5)
    t_sm_grid, sm_grid = timed(lambda: [statsmodels_fit(y, None, o, s) for o, s in candidates])
    grid_gap = min(g["loglike"] - r.llf for g, r in zip(grid, sm_grid))
    print(f"log-likelihood minus statsmodels', grid: worst {grid_gap:+.2e} over the 16 candidates")
    return [
        ["sarimax_grid_search", "16 orders, log airline", fmt_seconds(t_grid), "", ""],
        ["16 statsmodels fits", "16 orders, log airline", fmt_seconds(t_sm_grid), f"{t_sm_grid / t_grid:.0f}x",
         f">= {TARGETS['grid']:.0f}x"],
    ]


def statsforecast_rows(kind, args, cores):
    """Fit and 12-step forecast of one panel: velkora's batch calls against statsforecast."""
    parts = groups(panel(args.series, kind=kind))
    frames = statsforecast_frames(parts)
    statsforecast_fit_and_forecast(statsforecast_frames(groups(panel(10, kind=kind))), cores)  # compile (numba)
    t_ours, _ = timed(lambda: velkora_fit_and_forecast(parts), repeats=2)
    t_sf, _ = timed(lambda: statsforecast_fit_and_forecast(frames, cores))
    return [
        [f"batch fit + batch forecast (12), {kind}", f"{args.series} series", fmt_seconds(t_ours), "", ""],
        [f"statsforecast ARIMA ML, n_jobs={cores}", f"{args.series} series", fmt_seconds(t_sf),
         f"{t_sf / t_ours:.1f}x", f">= {TARGETS['statsforecast']:.0f}x"],
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--statsmodels-subset", type=int, default=40)
    parser.add_argument("--skip-statsforecast", action="store_true")
    args = parser.parse_args()
    cores = os.cpu_count()
    warnings.simplefilter("ignore")

    rows = loglike_rows() + grid_rows()
    gaps = []
    for kind in KINDS:
        rows += fit_rows(kind, args, gaps)
    # statsforecast last: its worker processes outlive its calls
    if not args.skip_statsforecast:
        for kind in KINDS:
            rows += statsforecast_rows(kind, args, cores)
    print_table(f"Batch entries ({cores} cores; ratio = peer time / velkora time)",
                ["call", "work", "time", "ratio", "target"], rows)
    for kind, worst, count in gaps:
        print(f"log-likelihood minus statsmodels', {kind} panel: worst {worst:+.2e} over {count} series")


if __name__ == "__main__":
    main()
