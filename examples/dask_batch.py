"""Fit and forecast many series on a Dask cluster: forecast_frame given a Dask DataFrame.

The input is a long table with one row per series and month (columns unique_id, ds, y).
forecast_frame shuffles it into partitions of whole series, fits and forecasts each
partition with the batch functions on a worker (every core of the worker's machine), and
returns a Dask DataFrame of forecasts (unique_id, ds, mean, lo-95, hi-95, model, error).

    python examples/dask_batch.py                          # a LocalCluster on this machine
    python examples/dask_batch.py tcp://scheduler:8786     # an existing cluster
    python examples/dask_batch.py --series 5000 --partitions 16
"""

import argparse
import time

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.distributed import Client, LocalCluster

import velkora


def demo_table(n_series: int, seed: int = 0) -> pd.DataFrame:
    """Seeded monthly series of 120 to 240 months, a level, a random-walk trend, a yearly
    pattern and noise, as a long table; every hundredth is too short for the model."""
    rng = np.random.default_rng(seed)
    frames = []
    for i in range(n_series):
        n = 12 if i % 100 == 99 else int(rng.integers(120, 241))
        pattern = rng.normal(scale=rng.uniform(1, 10), size=12)
        values = (rng.uniform(50, 500) + np.cumsum(rng.normal(scale=0.5, size=n))
                  + pattern[np.arange(n) % 12] + rng.normal(size=n))
        ds = pd.date_range(end="2024-12-01", periods=n, freq="MS")
        frames.append(pd.DataFrame({"unique_id": f"s{i:05d}", "ds": ds, "y": values}))
    return pd.concat(frames, ignore_index=True)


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
    cluster = None if arguments.scheduler else LocalCluster(  # type: ignore[no-untyped-call]
        n_workers=arguments.workers, threads_per_worker=1, processes=True)
    client = Client(arguments.scheduler or cluster)  # type: ignore[no-untyped-call]
    table = dd.from_pandas(  # type: ignore[no-untyped-call, unused-ignore]
        demo_table(arguments.series), npartitions=arguments.partitions)

    started = time.perf_counter()
    forecasts = velkora.forecast_frame(table, arguments.steps, (0, 1, 1), (0, 1, 1, 12), level=95,
                                       npartitions=arguments.partitions).compute()
    elapsed = time.perf_counter() - started
    failed = forecasts.groupby("unique_id")["error"].first().notna().sum()
    print(f"{arguments.series} series fitted and forecast in {elapsed:.1f} s ({failed} failed)")
    print(forecasts.head(arguments.steps).to_string(index=False))
    client.close()  # type: ignore[no-untyped-call]


if __name__ == "__main__":
    main()
