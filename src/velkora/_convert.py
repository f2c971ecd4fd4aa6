"""What users pass, as the engine takes it: float64 arrays (copied only when the input is
not already one), the index that dates a series, and the index of the periods after it."""

from __future__ import annotations

import numbers
import warnings
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt
import pandas as pd

Array = npt.NDArray[np.float64]


def describe(value: object) -> str:
    """A short name of what was passed, for messages."""
    if isinstance(value, pd.DataFrame):
        return f"a DataFrame of shape {value.shape}"
    if isinstance(value, pd.Series):
        return f"a Series of dtype {value.dtype} and length {len(value)}"
    if isinstance(value, np.ndarray):
        return f"an array of dtype {value.dtype} and shape {value.shape}"
    if isinstance(value, (list, tuple)):
        return f"a {type(value).__name__} of length {len(value)}"
    return f"a {type(value).__name__}"


def _numeric(values: Any, name: str, passed: object) -> npt.NDArray[Any]:
    if isinstance(values, np.ma.MaskedArray):
        raise TypeError(f"{name} must not be a masked array: fill or drop the masked values first")
    try:
        array = np.asarray(values)
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} must be numbers, got {describe(passed)} ({error})") from None
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be numbers, got {describe(passed)}: convert it first "
                        "(pd.to_numeric, or astype(float))")
    return array


def _frame_values(frame: pd.DataFrame | pd.Series, name: str) -> npt.NDArray[Any]:
    """The float64 values of a pandas object; pandas' missing values become NaN."""
    dtypes = frame.dtypes if isinstance(frame, pd.DataFrame) else [frame.dtype]
    for dtype in dtypes:
        if not (pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype)):
            raise TypeError(f"{name} must be numbers, got {describe(frame)}"
                            + ("" if isinstance(frame, pd.Series) else f" with a column of dtype {dtype}")
                            + ": convert it first (pd.to_numeric, or astype(float))")
    if all(dtype == np.float64 for dtype in dtypes):
        return frame.to_numpy()  # a view where pandas holds one block of float64
    return frame.to_numpy(dtype=np.float64, na_value=np.nan)


def _check_finite(array: Array, name: str, index: pd.Index | None) -> None:
    if array.size and not np.isfinite(array).all():
        bad = np.argwhere(~np.isfinite(array))[0]
        row = int(bad[0])
        where = f"row {row}" if index is None else f"{index[row]} (row {row})"
        raise ValueError(f"{name} has a missing or infinite value at {where}: fill or drop "
                         "missing values before modelling")


def _check_no_infinity(array: Array, name: str, index: pd.Index | None) -> None:
    if array.size and np.isinf(array).any():
        row = int(np.argwhere(np.isinf(array))[0][0])
        where = f"row {row}" if index is None else f"{index[row]} (row {row})"
        raise ValueError(f"{name} has an infinite value at {where}: a missing value is NaN (or pandas' NA)")


def as_series(y: object, name: str = "y") -> tuple[Array, pd.Index | None, str | None]:
    """y as a contiguous float64 vector, its pandas index (None for arrays and lists) and
    its name. Missing values (NaN, pandas' NA) stay NaN: the engine reads
    them as missing observations."""
    index: pd.Index | None = None
    label: str | None = None
    if isinstance(y, pd.DataFrame):
        if y.shape[1] != 1:
            raise ValueError(f"{name} must be one series, got {describe(y)}: pass one column, "
                             f"as df[{str(y.columns[0])!r}]")
        y = y.iloc[:, 0]
    if isinstance(y, pd.Series):
        index, label = y.index, (None if y.name is None else str(y.name))
        values = _frame_values(y, name)
    else:
        values = _numeric(y, name, y)
        if values.ndim == 2 and 1 in values.shape:
            values = values.reshape(-1)
        if values.ndim != 1:
            raise ValueError(f"{name} must be one series (one dimension), got {describe(y)}")
    array = np.ascontiguousarray(values, dtype=np.float64)
    _check_no_infinity(array, name, index)
    return array, index, label


def as_exog(exog: object, n_rows: int, index: pd.Index | None,
            name: str = "exog") -> tuple[Array, list[str] | None]:
    """Regressors as a float64 matrix of n_rows rows, and their column names when the
    input has them (a DataFrame or a named Series)."""
    names: list[str] | None = None
    if isinstance(exog, (pd.DataFrame, pd.Series)):
        frame = exog.to_frame() if isinstance(exog, pd.Series) else exog
        names = [str(column) for column in frame.columns]
        if index is not None and len(frame) == len(index) and not frame.index.equals(index):
            if not isinstance(frame.index, pd.RangeIndex):
                raise ValueError(f"{name}'s index does not match the series' index: align them "
                                 f"(as {name}.reindex(y.index)) or pass {name}.to_numpy()")
        values = _frame_values(frame, name)
        if isinstance(exog, pd.Series) and exog.name is None:
            names = None
    else:
        values = _numeric(exog, name, exog)
        if values.ndim == 1:
            values = values.reshape(-1, 1)
        if values.ndim != 2:
            raise ValueError(f"{name} must be a table of regressors (rows x columns), got {describe(exog)}")
    if values.shape[0] != n_rows:
        raise ValueError(f"{name} must have {n_rows} rows, one per period, got {describe(exog)}")
    array = np.asarray(values, dtype=np.float64)
    _check_finite(array, name, index if index is not None and len(index) == n_rows else None)
    return array, names


def as_params(params: object, expected: int, names: Sequence[str]) -> Array:
    """A parameter vector from a Series (taken by name when its index has the model's
    names), a list or an array."""
    if isinstance(params, pd.Series):
        if set(params.index) == set(names) and len(params) == len(names):
            params = params.loc[list(names)]
        values = _frame_values(params, "params")
    else:
        values = _numeric(params, "params", params)
    array = np.ascontiguousarray(values, dtype=np.float64).reshape(-1)
    if array.size != expected:
        raise ValueError(f"params must have {expected} values ({', '.join(names)}), "
                         f"got {describe(params)}")
    return array


def frequency(index: pd.Index | None) -> Any:
    """The frequency of a date or period index (set on it or inferred), or None."""
    if isinstance(index, pd.PeriodIndex):
        return index.freq
    if isinstance(index, pd.DatetimeIndex):
        if index.freq is not None:
            return index.freq
        return infer_offset(index)
    return None


def infer_offset(dates: pd.DatetimeIndex) -> Any:
    """The frequency of three or more regular dates, as an offset, or None."""
    if len(dates) < 3:
        return None
    with warnings.catch_warnings():
        # pandas is changing what infer_freq returns (a string or an offset): both are taken.
        warnings.simplefilter("ignore")
        inferred = pd.infer_freq(dates)
    return None if inferred is None else pd.tseries.frequencies.to_offset(inferred)


def future_index(index: pd.Index | None, n_obs: int, steps: int) -> pd.Index:
    """The index of the `steps` periods after the sample: dates or periods after the last
    one when the sample's index has a frequency, else the positions n_obs, n_obs + 1, ..."""
    freq = frequency(index)
    if index is not None and freq is not None and len(index):
        if isinstance(index, pd.PeriodIndex):
            return pd.period_range(index[-1] + 1, periods=steps, freq=freq)
        return pd.date_range(index[-1] + freq, periods=steps, freq=freq, name=index.name)
    if isinstance(index, pd.RangeIndex) and len(index):
        last = index[-1]
        return pd.RangeIndex(last + index.step, last + index.step * (steps + 1), index.step)
    return pd.RangeIndex(n_obs, n_obs + steps)


def level_columns(level: object) -> list[float]:
    """Interval levels (percent) as a list: one number or a sequence of numbers in (0, 100)."""
    if level is None:
        return []
    try:
        levels = [level] if isinstance(level, numbers.Real) else list(level)  # type: ignore[call-overload]
    except TypeError:
        levels = [level]
    for value in levels:
        if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 < float(value) < 100:
            raise ValueError(f"level must be percentages between 0 and 100 (as level=[80, 95]), got {level!r}")
    return [float(value) for value in levels]


def level_name(level: float) -> str:
    return f"{level:g}"
