"""The bundled monthly airline passengers series, 1949-1960."""

import csv
import pathlib

import numpy as np
import numpy.typing as npt

CSV = pathlib.Path(__file__).resolve().parent / "airline_passengers.csv"


def read_passengers() -> tuple[list[str], npt.NDArray[np.float64]]:
    """Months ("YYYY-MM") and passenger counts."""
    with open(CSV, newline="") as fh:
        rows = list(csv.DictReader(fh))
    return [r["month"] for r in rows], np.array([float(r["passengers"]) for r in rows])
