"""Data sets that ship with the package."""

from __future__ import annotations

from importlib import resources

import pandas as pd


def load_airline() -> pd.Series:
    """The monthly totals of international airline passengers (thousands), January 1949
    to December 1960 (Box and Jenkins' series G): a Series of 144 values with a monthly
    DatetimeIndex (month starts) named "month"."""
    with resources.files("velkora").joinpath("data/airline_passengers.csv").open() as handle:
        table = pd.read_csv(handle)
    index = pd.DatetimeIndex(pd.to_datetime(table["month"], format="%Y-%m"), freq="MS", name="month")
    return pd.Series(table["passengers"].to_numpy(dtype="float64"), index=index, name="passengers")
