"""Fit and forecast many series on a Dask cluster with velkora's batch functions.

The input is a long table with one row per series and period (columns series_id, period,
value). It is split into partitions of whole series; on a worker, every partition is
fitted with one sarimax_batch_fit call and forecast with one sarimax_batch_forecast call,
which use every core of the worker's machine. The forecasts come back as one long table
(series_id, step, mean, ci_lower, ci_upper, error) in the input's series order.

    python examples/dask_batch.py                          # a LocalCluster on this machine
    python examples/dask_batch.py tcp://scheduler:8786     # an existing cluster
    python examples/dask_batch.py --series 5000 --partitions 16

Copy `forecast_table` (and `fit_and_forecast_partition`, which runs on the workers) into
your own code; `demo_table` only makes seeded monthly series to show it working.
"""

import argparse
import time
from typing import TypedDict

import dask
import numpy as np
import numpy.typing as npt
import pandas as pd
from dask.distributed import Client, LocalCluster, progress, wait

import velkora


class Model(TypedDict):
    """The model fitted to every series: its order and seasonal order."""

    order: tuple[int, int, int]
    seasonal: tuple[int, int, int, int]


AIRLINE = Model(order=(0, 1, 1), seasonal=(0, 1, 1, 12))


def demo_table(n_series: int, seed: int = 0) -> pd.DataFrame:
    """Seeded monthly series of 120 to 240 periods: a level, a random-walk trend, a yearly
    pattern and noise, as a long table."""
    rng = np.random.default_rng(seed)
    frames = []
    for i in range(n_series):
        n = int(rng.integers(120, 241))
        pattern = rng.normal(scale=rng.uniform(1, 10), size=12)
        values = (rng.uniform(50, 500) + np.cumsum(rng.normal(scale=0.5, size=n))
                  + pattern[np.arange(n) % 12] + rng.normal(size=n))
        frames.append(pd.DataFrame({"series_id": f"s{i:05d}", "period": np.arange(n), "value": values}))
    return pd.concat(frames, ignore_index=True)


def series_in_order(table: pd.DataFrame) -> tuple[list[str], list[npt.NDArray[np.float64]]]:
    """The ids of the table's series in the order they first appear, and their values."""
    ids = list(dict.fromkeys(table["series_id"]))
    groups = table.sort_values("period", kind="stable").groupby("series_id", sort=False)["value"]
    values = {key: group.to_numpy(dtype=np.float64) for key, group in groups}
    return ids, [values[key] for key in ids]


def fit_and_forecast_partition(table: pd.DataFrame, steps: int = 12, alpha: float = 0.05,
                               model: Model = AIRLINE) -> pd.DataFrame:
    """Fits every series of a partition and forecasts it `steps` periods ahead; runs on a
    worker. A series whose fit or forecast failed gets rows of NaN with the error text."""
    ids, series = series_in_order(table)
    fits = velkora.sarimax_batch_fit(series, model["order"], model["seasonal"])
    # A failed fit has no parameters: its forecast is refused on its own with a wrong-length
    # vector, and its fit's error is reported instead.
    params = [np.asarray(fit.get("params", []), dtype=np.float64) for fit in fits]
    forecasts = velkora.sarimax_batch_forecast(series, model["order"], model["seasonal"], params,
                                               steps=steps, alpha=alpha)
    rows = []
    for series_id, fit, forecast in zip(ids, fits, forecasts):
        if "error" in fit:
            error = fit["error"]
        elif "error" in forecast:
            error = forecast["error"]
        else:
            rows.append(pd.DataFrame({"series_id": series_id, "step": np.arange(1, steps + 1),
                                      "mean": forecast["mean"], "ci_lower": forecast["ci_lower"],
                                      "ci_upper": forecast["ci_upper"], "error": None}))
            continue
        rows.append(pd.DataFrame({"series_id": series_id, "step": np.arange(1, steps + 1),
                                  "mean": np.nan, "ci_lower": np.nan, "ci_upper": np.nan, "error": error}))
    return pd.concat(rows, ignore_index=True) if rows else pd.DataFrame(
        columns=["series_id", "step", "mean", "ci_lower", "ci_upper", "error"])


def forecast_table(client: Client, table: pd.DataFrame, partitions: int, steps: int = 12, alpha: float = 0.05,
                   model: Model = AIRLINE, show_progress: bool = True, timeout: float | None = None) -> pd.DataFrame:
    """Splits the table into `partitions` groups of whole series, fits and forecasts each on
    the cluster, and returns the forecasts in the input's series order (waiting at most
    `timeout` seconds when given)."""
    ids = list(dict.fromkeys(table["series_id"]))
    chunks = [chunk for chunk in np.array_split(np.array(ids, dtype=object), partitions) if len(chunk)]
    parts = [table[table["series_id"].isin(set(chunk))] for chunk in chunks]
    futures = client.map(fit_and_forecast_partition, parts, steps=steps, alpha=alpha, model=model, pure=False)
    if show_progress:
        progress(futures)  # type: ignore[no-untyped-call]
    wait(futures, timeout=timeout)  # type: ignore[no-untyped-call]
    return pd.concat(client.gather(futures), ignore_index=True)  # type: ignore[no-untyped-call]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scheduler", nargs="?", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--series", type=int, default=1000, help="number of demo series (default 1000)")
    parser.add_argument("--partitions", type=int, default=8, help="partitions of whole series (default 8)")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    parser.add_argument("--steps", type=int, default=12, help="forecast horizon (default 12)")
    arguments = parser.parse_args()

    # Worker processes must not be forked from a process that has used velkora's thread
    # pool: a forked child refuses parallel work. "spawn" starts them afresh.
    dask.config.set({"distributed.worker.multiprocessing-method": "spawn"})
    table = demo_table(arguments.series)
    if arguments.scheduler:
        client = Client(arguments.scheduler)  # type: ignore[no-untyped-call]
    else:
        cluster = LocalCluster(  # type: ignore[no-untyped-call]
            n_workers=arguments.workers, threads_per_worker=1, processes=True)
        client = Client(cluster)  # type: ignore[no-untyped-call]
    print(f"dashboard: {client.dashboard_link}")
    started = time.perf_counter()
    forecasts = forecast_table(client, table, arguments.partitions, steps=arguments.steps)
    elapsed = time.perf_counter() - started
    failed = forecasts["error"].notna().groupby(forecasts["series_id"]).any().sum()
    print(f"\n{arguments.series} series fitted and forecast in {elapsed:.1f} s ({failed} failed)")
    print(forecasts.head(arguments.steps).to_string(index=False))
    client.close()  # type: ignore[no-untyped-call]


if __name__ == "__main__":
    main()
