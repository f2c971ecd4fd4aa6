"""The model object: a SARIMAX model said once, fitted once, and asked everything else
through its results, with pandas in and out."""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Literal

import numpy as np
import pandas as pd

from . import _convert
# The engine's functions that read NaN in a series as a missing observation.
from ._velkora import missing as engine
from ._convert import Array

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from ._velkora import DiagnosticsResult, FitResult, InferenceResult

TrendName = Literal["n", "c", "t", "ct", "tc"]
_TREND_NAMES: dict[str | None, list[str]] = {
    None: [], "n": [], "c": ["intercept"], "t": ["drift"], "ct": ["intercept", "drift"],
    "tc": ["intercept", "drift"],
}
_NO_INTERVAL_ALPHA = 0.05  # the alpha of the call that gives the mean alone


def _int_tuple(value: object, size: int, name: str) -> tuple[int, ...]:
    if (not isinstance(value, (tuple, list)) or len(value) != size
            or not all(isinstance(v, (int, np.integer)) and not isinstance(v, bool) and v >= 0 for v in value)):
        raise TypeError(f"{name} must be a tuple of {size} non-negative integers, got {value!r}")
    return tuple(int(v) for v in value)


def _model_name(order: tuple[int, ...], seasonal: tuple[int, ...]) -> str:
    text = f"SARIMAX{order}"
    if any(seasonal[:3]):
        text += f"x{seasonal}"
    return text


class SARIMAX:
    """A seasonal ARIMA model with regressors and a deterministic trend, said once.

    `order` is (p, d, q), `seasonal_order` (P, D, Q, s), `trend` one of None, "n", "c",
    "t", "ct" (time counts from 0 at the first observation). The flags are those of the
    engine's functions. `method` and `maxiter` are the fit's search (see sarimax_fit).
    Regressors come with the data: `fit(y, exog)`; the fitted results then require their
    future values, by name when they were a DataFrame.

        model = velkora.SARIMAX((0, 1, 1), (0, 1, 1, 12))
        res = model.fit(y)              # a Series with a DatetimeIndex, a list, an array
        res.forecast(24, level=[80, 95])
    """

    def __init__(self, order: tuple[int, int, int] = (1, 0, 0),
                 seasonal_order: tuple[int, int, int, int] = (0, 0, 0, 0),
                 trend: TrendName | None = None, *, concentrate_scale: bool = False,
                 enforce_stationarity: bool = True, enforce_invertibility: bool = True,
                 simple_differencing: bool = False, method: str | None = None,
                 maxiter: int | None = None) -> None:
        self.order: tuple[int, int, int] = _int_tuple(order, 3, "order")  # type: ignore[assignment]
        self.seasonal_order: tuple[int, int, int, int] = _int_tuple(  # type: ignore[assignment]
            seasonal_order, 4, "seasonal_order")
        if trend not in _TREND_NAMES:
            raise ValueError(f"trend must be one of None, 'n', 'c', 't', 'ct', got {trend!r}")
        self.trend = trend
        self.concentrate_scale = bool(concentrate_scale)
        self.enforce_stationarity = bool(enforce_stationarity)
        self.enforce_invertibility = bool(enforce_invertibility)
        self.simple_differencing = bool(simple_differencing)
        self.method = method
        self.maxiter = maxiter

    def __repr__(self) -> str:
        trend = "" if self.trend is None else f", trend={self.trend!r}"
        return f"SARIMAX({self.order}, {self.seasonal_order}{trend})"

    @property
    def flags(self) -> dict[str, Any]:
        """The keyword arguments every engine call of this model takes."""
        return dict(concentrate_scale=self.concentrate_scale, enforce_stationarity=self.enforce_stationarity,
                    enforce_invertibility=self.enforce_invertibility, trend=self.trend,
                    simple_differencing=self.simple_differencing)

    def param_names(self, exog_names: Sequence[str] | int = 0) -> list[str]:
        """Parameter names in the engine's order, in statsmodels' style: trend ("intercept",
        "drift"), regressors (their column names, else x1, x2, ...), "ar.L1", "ma.L1",
        "ar.S.L12", "ma.S.L12", then "sigma2" unless the scale is concentrated."""
        p, _, q = self.order
        sp, _, sq, s = self.seasonal_order
        regressors = ([f"x{i + 1}" for i in range(exog_names)] if isinstance(exog_names, int)
                      else list(exog_names))
        return (_TREND_NAMES[self.trend] + regressors
                + [f"ar.L{i}" for i in range(1, p + 1)] + [f"ma.L{i}" for i in range(1, q + 1)]
                + [f"ar.S.L{s * i}" for i in range(1, sp + 1)] + [f"ma.S.L{s * i}" for i in range(1, sq + 1)]
                + ([] if self.concentrate_scale else ["sigma2"]))

    def _data(self, y: object, exog: object) -> _Data:
        values, index, name = _convert.as_series(y)
        if exog is None:
            return _Data(values, index, name, None, None)
        matrix, names = _convert.as_exog(exog, values.size, index)
        return _Data(values, index, name, matrix, names)

    def loglike(self, y: object, params: object, exog: object = None) -> float:
        """The exact log-likelihood of y at params (a Series by name, a list or an array)."""
        data = self._data(y, exog)
        vector = _convert.as_params(params, len(data.param_names(self)), data.param_names(self))
        return engine.sarimax_loglike(data.y, self.order, self.seasonal_order, vector, exog=data.exog,
                                      **self.flags)

    def fit(self, y: object, exog: object = None, start_params: object = None) -> SARIMAXResults:
        """Fits the model to y (with regressors exog) by exact maximum likelihood."""
        data = self._data(y, exog)
        names = data.param_names(self)
        start = None if start_params is None else _convert.as_params(start_params, len(names), names)
        fit = engine.sarimax_fit(data.y, self.order, self.seasonal_order, start_params=start, exog=data.exog,
                                 method=self.method, maxiter=self.maxiter, **self.flags)
        return SARIMAXResults(self, data, fit)

    def filter(self, y: object, params: object, exog: object = None) -> SARIMAXResults:
        """Results at given parameters, without a search: the estimates of one sample
        applied to another, say. The criteria are the engine's at those parameters."""
        data = self._data(y, exog)
        names = data.param_names(self)
        vector = _convert.as_params(params, len(names), names)
        # No iteration: the engine reports the likelihood and criteria at the start.
        fit = engine.sarimax_fit(data.y, self.order, self.seasonal_order, start_params=vector, exog=data.exog,
                                 method="lbfgsb-strict", maxiter=0, **self.flags)
        fit["params"], fit["method"], fit["n_iter"], fit["warnings"] = vector.tolist(), "given", 0, []
        return SARIMAXResults(self, data, fit)


class _Data:
    """One sample as the engine takes it, with what dates and names it."""

    def __init__(self, y: Array, index: pd.Index | None, name: str | None, exog: Array | None,
                 exog_names: list[str] | None) -> None:
        self.y, self.index, self.name, self.exog, self.exog_names = y, index, name, exog, exog_names

    @property
    def k_exog(self) -> int:
        return 0 if self.exog is None else self.exog.shape[1]

    def param_names(self, model: SARIMAX) -> list[str]:
        return model.param_names(self.exog_names if self.exog_names is not None else self.k_exog)

    @property
    def labels(self) -> pd.Index:
        return self.index if self.index is not None else pd.RangeIndex(self.y.size)


class SARIMAXResults:
    """A fitted model: its estimates with names, criteria, and everything asked of a fit.
    Every method uses the model, the sample and the regressors of the fit."""

    def __init__(self, model: SARIMAX, data: _Data, fit: FitResult) -> None:
        self.model = model
        self._data = data
        self.fit_result = fit
        names = data.param_names(model)
        self.param_names = names
        self.params = pd.Series(fit["params"], index=names, name="params", dtype=np.float64)
        self._vector = np.array(fit["params"], dtype=np.float64)
        self.loglike: float = fit["loglike"]
        self.aic: float = fit["aic"]
        self.bic: float = fit["bic"]
        self.nobs: int = fit["n_obs"]
        self.n_params: int = fit["n_params"]
        k, n = self.n_params, self.nobs
        self.aicc: float = self.aic + 2 * k * (k + 1) / (n - k - 1) if n - k - 1 > 0 else math.inf
        self.hqic: float = -2 * self.loglike + 2 * k * math.log(math.log(n)) if n > 1 else math.nan
        self.converged: bool = fit["converged"]
        self.warnings: list[str] = fit["warnings"]
        self._inference: dict[tuple[str, float], InferenceResult] = {}
        self._diagnostics: DiagnosticsResult | None = None

    def __repr__(self) -> str:
        return f"<SARIMAXResults of {self.model!r}: loglike {self.loglike:.6g}, aic {self.aic:.6g}>"

    @property
    def endog(self) -> pd.Series:
        """The fitted series, with its index (0, 1, ... for arrays and lists)."""
        return pd.Series(self._data.y, index=self._data.labels, name=self._data.name)

    @property
    def exog_names(self) -> list[str]:
        return self._data.exog_names or [f"x{i + 1}" for i in range(self._data.k_exog)]

    def _call(self) -> tuple[Array, tuple[int, int, int], tuple[int, int, int, int], Array]:
        return self._data.y, self.model.order, self.model.seasonal_order, self._vector

    def _future_exog(self, exog: object, steps: int, future: pd.Index) -> Array | None:
        k = self._data.k_exog
        if k == 0:
            if exog is not None:
                raise ValueError("exog was given, but the model was fitted without regressors: "
                                 "fit it with exog to use regressors")
            return None
        if exog is None:
            raise ValueError(f"the model was fitted with {k} regressor(s) ({', '.join(self.exog_names)}): "
                             f"pass their future values as exog, {steps} row(s)")
        if isinstance(exog, pd.DataFrame) and self._data.exog_names is not None:
            given = [str(c) for c in exog.columns]
            missing = [n for n in self._data.exog_names if n not in given]
            extra = [n for n in given if n not in self._data.exog_names]
            if missing or extra:
                raise ValueError(f"exog's columns {given} are not the fitted regressors {self._data.exog_names}"
                                 + (f": missing {missing}" if missing else "")
                                 + (f", unexpected {extra}" if extra else ""))
            exog = exog.loc[:, [exog.columns[given.index(n)] for n in self._data.exog_names]]
        if isinstance(exog, (pd.DataFrame, pd.Series)) and isinstance(exog.index, (pd.DatetimeIndex, pd.PeriodIndex)) \
                and isinstance(future, type(exog.index)) and len(exog) >= steps \
                and not exog.index[:steps].equals(future):
            raise ValueError(f"exog's index starts at {exog.index[0]}, the forecast at {future[0]}: "
                             "pass the regressors' values for the periods after the sample")
        rows = len(exog) if hasattr(exog, "__len__") else 0
        if rows < steps:
            raise ValueError(f"exog must have at least {steps} rows (one per step), got {_convert.describe(exog)}")
        matrix, _ = _convert.as_exog(exog, rows, None)
        if matrix.shape[1] != k:
            raise ValueError(f"exog must have {k} column(s) ({', '.join(self.exog_names)}), "
                             f"got {_convert.describe(exog)}")
        return matrix

    def forecast(self, steps: int = 1, exog: object = None, level: float | Sequence[float] | None = (80, 95)
                 ) -> pd.DataFrame:
        """Forecasts `steps` periods ahead: a DataFrame with "mean" and, for each level,
        "lo-<level>" and "hi-<level>", indexed by the future dates (or periods, or
        positions). With regressors, exog holds their future values."""
        if isinstance(steps, bool) or not isinstance(steps, (int, np.integer)) or steps < 1:
            raise ValueError(f"steps must be a positive integer, got {steps!r}")
        levels = _convert.level_columns(level)
        future = _convert.future_index(self._data.index, self._data.y.size, int(steps))
        future_exog = self._future_exog(exog, int(steps), future)
        columns: dict[str, Any] = {}
        calls: list[float | None] = [*levels] or [None]
        for i, value in enumerate(calls):
            alpha = _NO_INTERVAL_ALPHA if value is None else 1 - value / 100
            result = engine.sarimax_forecast(*self._call(), steps=int(steps), alpha=alpha, exog=self._data.exog,
                                             future_exog=future_exog, **self.model.flags)
            if i == 0:
                columns["mean"] = result["mean"]
            if value is not None:
                columns[f"lo-{_convert.level_name(value)}"] = result["ci_lower"]
                columns[f"hi-{_convert.level_name(value)}"] = result["ci_upper"]
        return pd.DataFrame(columns, index=future, dtype=np.float64)

    def residuals(self) -> pd.DataFrame:
        """The one-step prediction errors of the sample ("residual"), standardized
        ("standardized") and their variances ("variance"), indexed as the sample."""
        result = engine.sarimax_residuals(*self._call(), exog=self._data.exog, **self.model.flags)
        return pd.DataFrame({"residual": result["residuals"], "standardized": result["standardized_residuals"],
                             "variance": result["prediction_variances"]}, index=self._data.labels)

    @property
    def resid(self) -> pd.Series:
        """The one-step prediction errors, indexed as the sample."""
        return self.residuals()["residual"].rename("resid")

    def rolling_forecast(self, start: int, step: int = 1, horizon: int = 1,
                         level: float | Sequence[float] | None = 95) -> pd.DataFrame:
        """Forecasts from the origins start, start + step, ... (each from the first `origin`
        observations, at this fit's parameters), `horizon` steps each: one row per origin
        and step with the last period used ("cutoff"), the forecast period ("ds"), the step
        ("h"), the observed value ("y", NaN past the sample), "mean" and the intervals."""
        levels = _convert.level_columns(level)
        results = []
        calls: list[float | None] = [*levels] or [None]
        for value in calls:
            alpha = _NO_INTERVAL_ALPHA if value is None else 1 - value / 100
            results.append((value, engine.sarimax_rolling_forecast(
                *self._call(), start=start, step=step, horizon=horizon, alpha=alpha, exog=self._data.exog,
                **self.model.flags)))
        origins = np.array(results[0][1]["origins"], dtype=np.int64)
        labels = self._data.labels.append(_convert.future_index(self._data.index, self._data.y.size, horizon))
        targets = (origins[:, None] + np.arange(horizon)[None, :]).reshape(-1)
        observed = np.full(targets.size, np.nan)
        inside = targets < self._data.y.size
        observed[inside] = self._data.y[targets[inside]]
        frame: dict[str, Any] = {
            "cutoff": labels[np.repeat(origins - 1, horizon)], "ds": labels[targets],
            "h": np.tile(np.arange(1, horizon + 1), origins.size), "y": observed,
            "mean": np.array(results[0][1]["mean"], dtype=np.float64).reshape(-1),
        }
        for value, result in results:
            if value is not None:
                name = _convert.level_name(value)
                frame[f"lo-{name}"] = np.array(result["ci_lower"], dtype=np.float64).reshape(-1)
                frame[f"hi-{name}"] = np.array(result["ci_upper"], dtype=np.float64).reshape(-1)
        return pd.DataFrame(frame)

    def inference(self, method: str = "hessian", alpha: float = 0.05) -> InferenceResult:
        """The engine's inference at the estimate (cached per method and alpha)."""
        key = (method, alpha)
        if key not in self._inference:
            self._inference[key] = engine.sarimax_inference(*self._call(), method=method, alpha=alpha,
                                                            exog=self._data.exog, **self.model.flags)
        return self._inference[key]

    def param_table(self, method: str = "hessian", alpha: float = 0.05) -> pd.DataFrame:
        """The estimates with standard errors, z statistics, two-sided p-values and the
        1 - alpha intervals, one row per named parameter, in statsmodels' columns."""
        result = self.inference(method, alpha)
        lower, upper = f"[{alpha / 2:g}", f"{1 - alpha / 2:g}]"
        return pd.DataFrame({"coef": self._vector, "std err": result["std_err"], "z": result["z_stat"],
                             "P>|z|": result["p_value"], lower: result["ci_lower"], upper: result["ci_upper"]},
                            index=pd.Index(self.param_names, name="param"))

    def cov_params(self, method: str = "hessian") -> pd.DataFrame:
        """The covariance of the estimates, with the parameters' names."""
        result = self.inference(method)
        k = result["n_params"]
        matrix = np.array(result["cov_params"], dtype=np.float64).reshape(k, k)
        return pd.DataFrame(matrix, index=self.param_names, columns=self.param_names)

    def diagnostics(self) -> DiagnosticsResult:
        """The residual tests of the engine (Ljung-Box, Jarque-Bera, heteroskedasticity)."""
        if self._diagnostics is None:
            self._diagnostics = engine.sarimax_diagnostics(*self._call(), exog=self._data.exog, **self.model.flags)
        return self._diagnostics

    def summary(self, method: str = "hessian", alpha: float = 0.05) -> str:
        """The fit as statsmodels' summary lays it out: the model and sample, the criteria,
        the parameter table with the covariance it used, and the residual tests."""
        from ._summary import summary_text
        return summary_text(self, method, alpha)

    def plot(self, forecast: pd.DataFrame | None = None, ax: Axes | None = None) -> Axes:
        """The history and, when given, a forecast of this fit with its intervals, on dates
        when the sample has them (needs matplotlib: the `plot` extra)."""
        from .plotting import plot_forecast
        return plot_forecast(self.endog, forecast, ax=ax, title=_model_name(self.model.order,
                                                                              self.model.seasonal_order))

    def plot_diagnostics(self, figure: Figure | None = None) -> Figure:
        """Standardized residuals, their histogram against the normal density, a normal
        Q-Q plot and their correlogram (needs matplotlib: the `plot` extra)."""
        from .plotting import plot_diagnostics
        return plot_diagnostics(self, figure=figure)

    def model_name(self) -> str:
        """The model as the summary names it, as "SARIMAX(0, 1, 1)x(0, 1, 1, 12)"."""
        return _model_name(self.model.order, self.model.seasonal_order)
