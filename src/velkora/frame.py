"""Many series in one long table: forecast_frame fits and forecasts every series of a
(unique_id, ds, y) table with the batch functions, and returns one tidy table of
forecasts. Given a Dask DataFrame, it does the same on the cluster, one task per
partition of whole series."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np
import pandas as pd

from . import _convert
# The engine's functions that read NaN in a series as a missing observation.
from ._velkora import missing as engine
from ._convert import Array
from .model import SARIMAX, TrendName, _model_name

_Key = tuple[tuple[int, int, int], tuple[int, int, int, int], "str | None"]


def _is_dask(frame: object) -> bool:
    return type(frame).__module__.split(".")[0] in ("dask", "dask_expr")


def forecast_frame(df: Any, h: int, order: tuple[int, int, int] | None = None,
                   seasonal_order: tuple[int, ...] | None = None, season_length: int = 1,
                   level: float | Sequence[float] | None = (80, 95), *, trend: TrendName | None = None,
                   X_df: pd.DataFrame | None = None, fallback: SARIMAX | None = None,
                   id_col: str = "unique_id", time_col: str = "ds", target_col: str = "y",
                   freq: Any = None, method: str | None = None, maxiter: int | None = None,
                   enforce_stationarity: bool = True, enforce_invertibility: bool = True,
                   concentrate_scale: bool = False, simple_differencing: bool = False,
                   npartitions: int | None = None) -> Any:
    """Fits and forecasts every series of a long table, `h` periods ahead.

    `df` has one row per series and period: an id column (`id_col`, "unique_id"), a time
    column (`time_col`, "ds": dates, periods or integers) and the values (`target_col`,
    "y"); any further column is a regressor, whose future values come in `X_df` (the id,
    the time and the regressor columns, h rows per series). Each series is sorted by time.

    The model is `order` (p, d, q) with `seasonal_order` (P, D, Q, s), or (P, D, Q) with
    s = `season_length`, and `trend`. Without `order`, each series gets its own model by
    the engine's automatic selection (sarimax_batch_select) over seasons of
    `season_length`.

    Returns a DataFrame with the id and time columns (the h periods after each series'
    last one, at `freq`, inferred from the data when not given), "mean", "lo-<level>" and
    "hi-<level>" for each level, "model" (the model whose forecast it is) and "error".
    Every series gets h rows, in the order the series first appear. A series that cannot
    be fitted or forecast (too short, missing values, no future regressors) gets the
    forecast of `fallback`, a SARIMAX fitted to it without regressors (the random walk
    `velkora.SARIMAX((0, 1, 0))`, say), when one is given and fits; else NaN with the
    reason in "error". The fits and forecasts run in batch calls on every core.

    A Dask DataFrame gives a Dask DataFrame: the table is shuffled so that each series
    lies in one partition (`npartitions` of them), and each partition is one call of this
    function on a worker (needs the `dask` extra).
    """
    options = dict(order=order, seasonal_order=seasonal_order, season_length=season_length, level=level,
                   trend=trend, X_df=X_df, fallback=fallback, id_col=id_col, time_col=time_col,
                   target_col=target_col, freq=freq, method=method, maxiter=maxiter,
                   enforce_stationarity=enforce_stationarity, enforce_invertibility=enforce_invertibility,
                   concentrate_scale=concentrate_scale, simple_differencing=simple_differencing)
    if _is_dask(df):
        return _dask_forecast_frame(df, h, options, npartitions)
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df must be a pandas or Dask DataFrame with columns {id_col!r}, {time_col!r} and "
                        f"{target_col!r}, got {_convert.describe(df)}")
    return _LongTable(df, h, **options).run()


def _dask_forecast_frame(ddf: Any, h: int, options: dict[str, Any], npartitions: int | None) -> Any:
    try:
        import dask.dataframe  # noqa: F401
    except ImportError as error:
        raise ImportError("forecast_frame on a Dask DataFrame needs dask: pip install 'velkora[dask]'") from error
    X_df = options["X_df"]
    if _is_dask(X_df):
        options = dict(options, X_df=X_df.compute())
    meta = _LongTable(ddf._meta, h, **options).empty()
    shuffled = ddf.shuffle(on=options["id_col"], npartitions=npartitions)
    return shuffled.map_partitions(_forecast_partition, h, options, meta=meta)


def _forecast_partition(part: pd.DataFrame, h: int, options: dict[str, Any]) -> pd.DataFrame:
    return _LongTable(part, h, **options).run()


class _LongTable:
    """One call of forecast_frame on a pandas table."""

    def __init__(self, df: pd.DataFrame, h: int, order: tuple[int, int, int] | None,
                 seasonal_order: tuple[int, ...] | None, season_length: int, level: Any, trend: TrendName | None,
                 X_df: pd.DataFrame | None, fallback: SARIMAX | None, id_col: str, time_col: str,
                 target_col: str, freq: Any, method: str | None, maxiter: int | None,
                 enforce_stationarity: bool, enforce_invertibility: bool, concentrate_scale: bool,
                 simple_differencing: bool) -> None:
        missing = [c for c in (id_col, time_col, target_col) if c not in df.columns]
        if missing:
            raise ValueError(f"df has no column {missing[0]!r} (its columns: {list(df.columns)}): name the "
                             "id, time and value columns with id_col, time_col and target_col")
        if isinstance(h, bool) or not isinstance(h, (int, np.integer)) or h < 1:
            raise ValueError(f"h must be a positive integer, got {h!r}")
        self.df, self.h = df, int(h)
        self.id_col, self.time_col, self.target_col = id_col, time_col, target_col
        self.regressors = [c for c in df.columns if c not in (id_col, time_col, target_col)]
        self.levels = _convert.level_columns(level)
        self.X_df, self.fallback, self.freq = X_df, fallback, freq
        if self.regressors and X_df is None:
            raise ValueError(f"df has regressor columns {self.regressors}: pass their future values as X_df "
                             f"(columns {id_col!r}, {time_col!r} and the regressors, h rows per series), or "
                             "drop the columns")
        if fallback is not None and not isinstance(fallback, SARIMAX):
            raise TypeError(f"fallback must be a velkora.SARIMAX or None, got {_convert.describe(fallback)}")
        self.fit_options: dict[str, Any] = dict(
            method=method, maxiter=maxiter, enforce_stationarity=enforce_stationarity,
            enforce_invertibility=enforce_invertibility, concentrate_scale=concentrate_scale,
            simple_differencing=simple_differencing)
        self.order = None if order is None else SARIMAX(order, self._seasonal(seasonal_order, season_length),
                                                        trend, **self.fit_options)
        self.season_length = season_length
        if order is None and seasonal_order is not None:
            raise ValueError("seasonal_order without order: give order too, or neither for automatic selection")

    @staticmethod
    def _seasonal(seasonal_order: tuple[int, ...] | None, season_length: int) -> tuple[int, int, int, int]:
        if seasonal_order is None:
            return (0, 0, 0, 0)
        if len(seasonal_order) == 3:
            return (*seasonal_order, season_length)
        if len(seasonal_order) == 4:
            return tuple(seasonal_order)  # type: ignore[return-value]
        raise TypeError(f"seasonal_order must be (P, D, Q) or (P, D, Q, s), got {seasonal_order!r}")

    def _columns(self) -> list[str]:
        names = [self.id_col, self.time_col, "mean"]
        for value in self.levels:
            names += [f"lo-{_convert.level_name(value)}", f"hi-{_convert.level_name(value)}"]
        return names + ["model", "error"]

    def empty(self) -> pd.DataFrame:
        """The result's columns and types, without rows."""
        frame = {self.id_col: self.df[self.id_col].iloc[:0], self.time_col: self.df[self.time_col].iloc[:0]}
        out = pd.DataFrame({k: v.to_numpy() for k, v in frame.items()})
        out = out.astype({self.id_col: self.df[self.id_col].dtype, self.time_col: self.df[self.time_col].dtype})
        for name in self._columns()[2:]:
            out[name] = pd.Series(dtype=object if name in ("model", "error") else np.float64)
        return out

    # The table's series: sorted rows, split points, and the future periods.

    def _split(self) -> None:
        df = self.df
        codes, uniques = pd.factorize(df[self.id_col], sort=False)
        if (codes < 0).any():
            raise ValueError(f"the id column {self.id_col!r} has missing values: every row needs its series' id")
        self.ids = uniques
        times = df[self.time_col]
        time_codes, _ = pd.factorize(times, sort=True)
        if (time_codes < 0).any():
            raise ValueError(f"the time column {self.time_col!r} has missing values")
        order = np.lexsort((time_codes, codes))
        sorted_codes, sorted_times = codes[order], time_codes[order]
        repeated = (sorted_codes[1:] == sorted_codes[:-1]) & (sorted_times[1:] == sorted_times[:-1])
        if repeated.any():
            where = int(np.argmax(repeated))
            raise ValueError(f"series {uniques[sorted_codes[where]]!r} has two rows at {self.time_col} "
                             f"{times.iloc[order[where]]}: each series needs one row per period")
        counts = np.bincount(codes, minlength=len(uniques))
        self.ends = np.cumsum(counts)
        self.starts = self.ends - counts
        target = df[self.target_col]
        if not pd.api.types.is_numeric_dtype(target.dtype) or pd.api.types.is_complex_dtype(target.dtype):
            raise TypeError(f"the value column {self.target_col!r} must be numbers, got dtype {target.dtype}: "
                            "convert it first (pd.to_numeric)")
        self.values = target.to_numpy(dtype=np.float64, na_value=np.nan)[order]
        self.sorted_times = times.to_numpy()[order] if len(order) else times.to_numpy()
        if self.regressors:
            for column in self.regressors:
                if not pd.api.types.is_numeric_dtype(df[column].dtype):
                    raise TypeError(f"regressor column {column!r} must be numbers, got dtype {df[column].dtype}: "
                                    "convert it, or drop the column if it is not a regressor")
            self.exog = df[self.regressors].to_numpy(dtype=np.float64, na_value=np.nan)[order]

    def _future_times(self) -> pd.Series:
        """The h periods after each series' last one, series after series."""
        times = self.df[self.time_col]
        h = self.h
        lasts = pd.Series(self.sorted_times[self.ends - 1], dtype=times.dtype)
        if isinstance(times.dtype, pd.PeriodDtype):
            ordinals = lasts.array.asi8[:, None] + np.arange(1, h + 1)[None, :]
            return pd.Series(pd.PeriodIndex.from_ordinals(ordinals.reshape(-1), freq=times.dtype.freq))
        if pd.api.types.is_datetime64_any_dtype(times.dtype):
            offset = self._date_offset()
            cache: dict[Any, pd.DatetimeIndex] = {}
            pieces = []
            for last in lasts:
                if last not in cache:
                    cache[last] = pd.date_range(last + offset, periods=h, freq=offset)
                pieces.append(cache[last])
            joined = pieces[0].append(pieces[1:]) if pieces else pd.DatetimeIndex(times.iloc[:0])
            return pd.Series(joined.as_unit(times.dt.unit) if hasattr(joined, "as_unit") else joined,
                             dtype=times.dtype)
        if pd.api.types.is_integer_dtype(times.dtype):
            step = 1 if self.freq is None else int(self.freq)
            future = lasts.to_numpy()[:, None] + step * np.arange(1, h + 1)[None, :]
            return pd.Series(future.reshape(-1), dtype=times.dtype)
        raise TypeError(f"the time column {self.time_col!r} must hold dates, periods or integers, got dtype "
                        f"{times.dtype}: convert it (pd.to_datetime) first")

    def _date_offset(self) -> Any:
        if self.freq is not None:
            return pd.tseries.frequencies.to_offset(self.freq)
        lengths = self.ends - self.starts
        longest = int(np.argmax(lengths)) if len(lengths) else 0
        if len(lengths):
            offset = _convert.infer_offset(pd.DatetimeIndex(self.sorted_times[self.starts[longest]:self.ends[longest]]))
            if offset is not None:
                return offset
        raise ValueError(f"the frequency of {self.time_col!r} could not be inferred from the data: pass freq "
                         "(as freq='MS' for month starts, 'D' for days)")

    def _future_exog(self, valid: np.ndarray) -> tuple[list[Array | None], list[str | None]]:
        """Per series, its h rows of future regressors, or the reason there are none."""
        n = len(self.ids)
        rows: list[Array | None] = [None] * n
        errors: list[str | None] = [None] * n
        X = self.X_df
        assert X is not None
        missing = [c for c in [self.id_col, self.time_col, *self.regressors] if c not in X.columns]
        if missing:
            raise ValueError(f"X_df has no column {missing[0]!r}: it needs {self.id_col!r}, {self.time_col!r} and "
                             f"the regressors {self.regressors}")
        codes = pd.Index(self.ids).get_indexer(X[self.id_col])
        keep = codes >= 0
        X = X[keep]
        codes = codes[keep]
        time_codes, _ = pd.factorize(X[self.time_col], sort=True)
        order = np.lexsort((time_codes, codes))
        values = X[self.regressors].to_numpy(dtype=np.float64, na_value=np.nan)[order]
        counts = np.bincount(codes, minlength=n)
        ends = np.cumsum(counts)
        for i in np.flatnonzero(valid):
            if counts[i] < self.h:
                errors[i] = f"X_df has {counts[i]} row(s) of future regressors for this series, {self.h} needed"
                continue
            block = values[ends[i] - counts[i]:ends[i] - counts[i] + self.h]
            if not np.isfinite(block).all():
                errors[i] = "X_df has missing values for this series"
                continue
            rows[i] = block
        return rows, errors

    # Fits and forecasts.

    def run(self) -> pd.DataFrame:
        if len(self.df) == 0:
            return self.empty()
        self._split()
        n, h = len(self.ids), self.h
        errors: list[str | None] = [None] * n
        series = [self.values[s:e] for s, e in zip(self.starts, self.ends)]
        exog = [self.exog[s:e] for s, e in zip(self.starts, self.ends)] if self.regressors else None
        for i, values in enumerate(series):
            # Missing values of y are gaps the engine handles; infinity, and gaps in the
            # regressors, are not.
            if np.isinf(values).any():
                errors[i] = "y has infinite values: a missing value is NaN"
            elif exog is not None and not np.isfinite(exog[i]).all():
                errors[i] = "the regressors have missing values"
        valid = np.array([e is None for e in errors])
        future: list[Array | None] = [None] * n
        if self.regressors:
            future, future_errors = self._future_exog(valid)
            errors = [a or b for a, b in zip(errors, future_errors)]
        models: list[_Key | None] = [None] * n
        params: list[Array | None] = [None] * n
        self._fit([i for i in range(n) if errors[i] is None], series, exog, models, params, errors)
        mean = np.full((n, h), np.nan)
        bounds = {value: (np.full((n, h), np.nan), np.full((n, h), np.nan)) for value in self.levels}
        self._forecast(series, exog, future, models, params, errors, mean, bounds, with_exog=True,
                       flags=_engine_flags(self.fit_options))
        if self.fallback is not None:
            self._apply_fallback(series, models, params, errors, mean, bounds)
        out: dict[str, Any] = {
            self.id_col: np.repeat(np.asarray(self.ids, dtype=object), h),
            self.time_col: self._future_times().to_numpy(),
            "mean": mean.reshape(-1),
        }
        for value, (lower, upper) in bounds.items():
            out[f"lo-{_convert.level_name(value)}"] = lower.reshape(-1)
            out[f"hi-{_convert.level_name(value)}"] = upper.reshape(-1)
        names = np.array([None if key is None else _model_name(key[0], key[1]) + _trend_text(key[2])
                          for key in models], dtype=object)
        out["model"] = pd.Series(np.repeat(names, h), dtype=object)
        out["error"] = pd.Series(np.repeat(np.array(errors, dtype=object), h), dtype=object)
        frame = pd.DataFrame(out)
        return frame.astype({self.id_col: self.df[self.id_col].dtype, self.time_col: self.df[self.time_col].dtype})

    def _fit(self, todo: list[int], series: list[Array], exog: list[Array] | None, models: list[_Key | None],
             params: list[Array | None], errors: list[str | None]) -> None:
        if not todo:
            return
        exog_list = None if exog is None else [exog[i] for i in todo]
        if self.order is not None:
            model = self.order
            fits = engine.sarimax_batch_fit([series[i] for i in todo], model.order, model.seasonal_order,
                                            exog_list=exog_list, trend=model.trend, **self.fit_options)
            key: _Key = (model.order, model.seasonal_order, model.trend)
            for i, fit in zip(todo, fits):
                if "error" in fit:
                    errors[i] = fit["error"]
                else:
                    models[i], params[i] = key, np.array(fit["params"], dtype=np.float64)
            return
        chosen = engine.sarimax_batch_select([series[i] for i in todo], season_length=self.season_length,
                                             exog_list=exog_list)
        for i, item in zip(todo, chosen):
            if "error" in item:
                errors[i] = item["error"]
            else:
                models[i] = (item["order"], item["seasonal_order"], item["trend"])
                params[i] = np.array(item["params"], dtype=np.float64)

    def _forecast(self, series: list[Array], exog: list[Array] | None, future: list[Array | None],
                  models: list[_Key | None], params: list[Array | None], errors: list[str | None],
                  mean: Array, bounds: dict[float, tuple[Array, Array]], with_exog: bool,
                  flags: dict[str, Any]) -> None:
        """Forecasts every series that has a model, one batch call per model and level."""
        groups: dict[_Key, list[int]] = {}
        for i, key in enumerate(models):
            if key is not None and errors[i] is None:
                groups.setdefault(key, []).append(i)
        for (order, seasonal, trend), members in groups.items():
            use_exog = with_exog and exog is not None
            arguments = dict(
                exog_list=[exog[i] for i in members] if use_exog and exog is not None else None,
                exog_forecast_list=[future[i] for i in members] if use_exog else None,
                trend=trend, **flags)
            for j, value in enumerate(self.levels or [None]):
                alpha = 0.05 if value is None else 1 - value / 100
                results = engine.sarimax_batch_forecast([series[i] for i in members], order, seasonal,
                                                        [_given(params[i]) for i in members], steps=self.h,
                                                        alpha=alpha, **arguments)
                for i, result in zip(members, results):
                    if "error" in result:
                        errors[i] = result["error"]
                        mean[i] = np.nan
                        continue
                    if errors[i] is not None:
                        continue
                    if j == 0:
                        mean[i] = result["mean"]
                    if value is not None:
                        bounds[value][0][i] = result["ci_lower"]
                        bounds[value][1][i] = result["ci_upper"]
        for i, error in enumerate(errors):
            if error is not None:
                mean[i] = np.nan
                for lower, upper in bounds.values():
                    lower[i] = upper[i] = np.nan

    def _apply_fallback(self, series: list[Array], models: list[_Key | None], params: list[Array | None],
                        errors: list[str | None], mean: Array, bounds: dict[float, tuple[Array, Array]]) -> None:
        model = self.fallback
        assert model is not None
        failed = [i for i, e in enumerate(errors) if e is not None and not np.isinf(series[i]).any()]
        if not failed:
            return
        fits = engine.sarimax_batch_fit([series[i] for i in failed], model.order, model.seasonal_order,
                                        method=model.method, maxiter=model.maxiter, **model.flags)
        key: _Key = (model.order, model.seasonal_order, model.trend)
        retry_errors: list[str | None] = list(errors)
        retry_models: list[_Key | None] = [None] * len(models)
        for i, fit in zip(failed, fits):
            if "error" not in fit:
                retry_models[i], params[i], retry_errors[i] = key, np.array(fit["params"], dtype=np.float64), None
        saved = {k: (lo.copy(), hi.copy()) for k, (lo, hi) in bounds.items()}
        retry_mean = mean.copy()
        self._forecast(series, None, [None] * len(series), retry_models, params, retry_errors, retry_mean,
                       saved, with_exog=False, flags=_engine_flags(model.flags))
        for i in failed:
            if retry_models[i] is not None and retry_errors[i] is None:
                models[i], errors[i] = retry_models[i], None
                mean[i] = retry_mean[i]
                for value in bounds:
                    bounds[value][0][i], bounds[value][1][i] = saved[value][0][i], saved[value][1][i]


def _given(value: Array | None) -> Array:
    assert value is not None
    return value


def _engine_flags(options: dict[str, Any]) -> dict[str, Any]:
    """The flags a forecast takes of a fit's options (the trend goes with each model)."""
    return {k: v for k, v in options.items() if k not in ("method", "maxiter", "trend")}


def _trend_text(trend: str | None) -> str:
    return "" if trend in (None, "n") else f" trend {trend!r}"
