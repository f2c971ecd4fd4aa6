"""Types of the extension module velkora._velkora (the package re-exports it): every function's arguments and defaults, and
the keys of the dicts it returns."""

from collections.abc import Sequence
from typing import Literal, NotRequired, TypedDict, final

import numpy as np
import numpy.typing as npt

Array1D = npt.NDArray[np.float64]
Array2D = npt.NDArray[np.float64]
Order = tuple[int, int, int]
SeasonalOrder = tuple[int, int, int, int]
Trend = Literal["n", "c", "t", "ct", "tc"]

class InternalFailure(BaseException): ...

class _FitFields(TypedDict):
    params: list[float]
    loglike: float
    scale: float
    aic: float
    bic: float
    n_obs: int
    n_params: int
    n_iter: int
    converged: bool
    method: str
    warnings: list[str]

# Final: a check such as `"error" in item` tells the items of a batch apart.
@final
class FitResult(_FitFields): ...

@final
class ForecastResult(TypedDict):
    mean: list[float]
    variance: list[float]
    ci_lower: list[float]
    ci_upper: list[float]

@final
class ResidualsResult(TypedDict):
    residuals: list[float]
    standardized_residuals: list[float]
    prediction_variances: list[float]

@final
class RollingForecastResult(TypedDict):
    origins: list[int]
    mean: list[list[float]]
    variance: list[list[float]]
    ci_lower: list[list[float]]
    ci_upper: list[list[float]]

@final
class InferenceResult(TypedDict):
    method: str
    std_err: list[float]
    z_stat: list[float]
    p_value: list[float]
    ci_lower: list[float]
    ci_upper: list[float]
    cov_params: list[float]  # n_params x n_params, row by row: (i, j) at i * n_params + j
    n_params: int
    status: Literal["ok", "partial", "failed"]
    message: str | None

@final
class DiagnosticsResult(TypedDict):
    ljung_box_stat: float
    ljung_box_pvalue: float
    ljung_box_df: int
    jarque_bera_stat: float
    jarque_bera_pvalue: float
    het_stat: float
    het_pvalue: float

@final
class LoglikeItem(TypedDict):
    loglike: float

@final
class ItemError(TypedDict):
    error: str

@final
class FitItemError(TypedDict):
    error: str
    converged: Literal[False]

@final
class GridCandidate(_FitFields):
    order: Order
    seasonal_order: SeasonalOrder

@final
class GridCandidateError(TypedDict):
    order: Order
    seasonal_order: SeasonalOrder
    error: str
    converged: Literal[False]

@final
class KpssStep(TypedDict):
    d: int
    statistic: float | None
    lags: int
    stationary: bool

@final
class SelectionTests(TypedDict):
    kpss: list[KpssStep]
    d: int
    d_reason: Literal["kpss", "fixed", "constant"]
    seasonal_strength: float | None
    D: int
    D_reason: Literal["seasonal strength", "fixed", "non-seasonal", "too short"]

@final
class SelectCandidate(TypedDict):
    order: Order
    seasonal_order: SeasonalOrder
    trend: Literal["n", "c"]
    ic: float
    params: Array1D

@final
class SelectCandidateError(TypedDict):
    order: Order
    seasonal_order: SeasonalOrder
    trend: Literal["n", "c"]
    error: str

class _SelectFields(TypedDict):
    params: Array1D
    loglike: float
    scale: float
    aic: float
    bic: float
    n_obs: int
    n_params: int
    n_iter: int
    converged: bool
    method: str
    warnings: list[str]
    order: Order
    seasonal_order: SeasonalOrder
    trend: Literal["n", "c"]
    criterion: Literal["aicc", "aic", "bic"]
    ic: float | None
    tests: SelectionTests
    candidates: list[SelectCandidate | SelectCandidateError]
    reason: str | None

@final
class SelectResult(_SelectFields): ...

@final
class FixedModel(TypedDict):
    order: Order
    seasonal_order: SeasonalOrder
    params: Array1D
    weight: float  # its share of the forecast: 0.5, or 0.0 / 1.0 as the note says
    note: NotRequired[str]  # why the weight is not 0.5

@final
class FixedModelError(TypedDict):
    error: str

@final
class BatchSelectItem(_SelectFields):
    forecast: NotRequired[ForecastResult]  # when steps is given
    combined_with: NotRequired[FixedModel | FixedModelError]  # when steps is given and combine=True

def version() -> str: ...
def sarimax_loglike(
    y: Array1D,
    order: Order,
    seasonal: SeasonalOrder,
    params: Array1D,
    exog: Array2D | None = None,
    concentrate_scale: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
    trend: Trend | None = None,
    simple_differencing: bool = False,
) -> float: ...
def sarimax_fit(
    y: Array1D,
    order: Order,
    seasonal: SeasonalOrder,
    start_params: Array1D | None = None,
    exog: Array2D | None = None,
    concentrate_scale: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
    method: str | None = None,
    maxiter: int | None = None,
    trend: Trend | None = None,
    simple_differencing: bool = False,
) -> FitResult: ...
def sarimax_forecast(
    y: Array1D,
    order: Order,
    seasonal: SeasonalOrder,
    params: Array1D,
    steps: int = 10,
    alpha: float = 0.05,
    exog: Array2D | None = None,
    future_exog: Array2D | None = None,
    concentrate_scale: bool = False,
    trend: Trend | None = None,
    simple_differencing: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
) -> ForecastResult: ...
def sarimax_rolling_forecast(
    y: Array1D,
    order: Order,
    seasonal: SeasonalOrder,
    params: Array1D,
    start: int,
    step: int = 1,
    horizon: int = 1,
    alpha: float = 0.05,
    exog: Array2D | None = None,
    concentrate_scale: bool = False,
    trend: Trend | None = None,
    simple_differencing: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
) -> RollingForecastResult: ...
def sarimax_residuals(
    y: Array1D,
    order: Order,
    seasonal: SeasonalOrder,
    params: Array1D,
    exog: Array2D | None = None,
    concentrate_scale: bool = False,
    trend: Trend | None = None,
    simple_differencing: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
) -> ResidualsResult: ...
def sarimax_batch_loglike(
    series_list: Sequence[Array1D],
    order: Order,
    seasonal: SeasonalOrder,
    params: Array1D,
    exog_list: Sequence[Array2D] | None = None,
    concentrate_scale: bool = False,
    enforce_stationarity: bool = False,
    enforce_invertibility: bool = False,
    trend: Trend | None = None,
    simple_differencing: bool = False,
) -> list[LoglikeItem | ItemError]: ...
def sarimax_batch_fit(
    series_list: Sequence[Array1D],
    order: Order,
    seasonal: SeasonalOrder,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
    concentrate_scale: bool = False,
    method: str | None = None,
    maxiter: int | None = None,
    exog_list: Sequence[Array2D] | None = None,
    trend: Trend | None = None,
    simple_differencing: bool = False,
) -> list[FitResult | FitItemError]: ...
def sarimax_grid_search(
    y: Array1D,
    order_list: Sequence[Order],
    seasonal_list: Sequence[SeasonalOrder],
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
    concentrate_scale: bool = False,
    method: str | None = None,
    maxiter: int | None = None,
    exog: Array2D | None = None,
    trend: Trend | None = None,
    simple_differencing: bool = False,
) -> list[GridCandidate | GridCandidateError]: ...
def sarimax_batch_forecast(
    series_list: Sequence[Array1D],
    order: Order,
    seasonal: SeasonalOrder,
    params_list: Sequence[Array1D],
    steps: int = 10,
    alpha: float = 0.05,
    concentrate_scale: bool = False,
    exog_list: Sequence[Array2D] | None = None,
    exog_forecast_list: Sequence[Array2D] | None = None,
    trend: Trend | None = None,
    simple_differencing: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
) -> list[ForecastResult | ItemError]: ...
def sarimax_inference(
    y: Array1D,
    order: Order,
    seasonal: SeasonalOrder,
    params: Array1D,
    method: Literal["hessian", "opg"] | str = "hessian",
    alpha: float = 0.05,
    exog: Array2D | None = None,
    concentrate_scale: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
    trend: Trend | None = None,
    simple_differencing: bool = False,
) -> InferenceResult: ...
def sarimax_diagnostics(
    y: Array1D,
    order: Order,
    seasonal: SeasonalOrder,
    params: Array1D,
    exog: Array2D | None = None,
    concentrate_scale: bool = False,
    trend: Trend | None = None,
    simple_differencing: bool = False,
    enforce_stationarity: bool = True,
    enforce_invertibility: bool = True,
) -> DiagnosticsResult: ...
def sarimax_select(
    y: Array1D,
    season_length: int = 1,
    exog: Array2D | None = None,
    d: int | None = None,
    D: int | None = None,
    max_d: int = 2,
    max_D: int = 1,
    max_p: int = 5,
    max_q: int = 5,
    max_P: int = 2,
    max_Q: int = 2,
    max_order: int = 5,
    criterion: Literal["aicc", "aic", "bic"] = "aicc",
    stepwise: bool = True,
    allow_constant: bool = True,
    seasonal_threshold: float = 0.64,
    max_models: int = 100,
) -> SelectResult: ...
def sarimax_batch_select(
    series_list: Sequence[Array1D],
    season_length: int = 1,
    steps: int | None = None,
    alpha: float = 0.05,
    exog_list: Sequence[Array2D] | None = None,
    exog_forecast_list: Sequence[Array2D] | None = None,
    d: int | None = None,
    D: int | None = None,
    max_d: int = 2,
    max_D: int = 1,
    max_p: int = 5,
    max_q: int = 5,
    max_P: int = 2,
    max_Q: int = 2,
    max_order: int = 5,
    criterion: Literal["aicc", "aic", "bic"] = "aicc",
    stepwise: bool = True,
    allow_constant: bool = True,
    seasonal_threshold: float = 0.64,
    max_models: int = 100,
    combine: bool = False,
) -> list[BatchSelectItem | ItemError]: ...

class _MissingValues:
    """The namespace `missing`: the functions above that read series, with NaN in a series
    read as a missing observation (same arguments, same results)."""

    sarimax_loglike = staticmethod(sarimax_loglike)
    sarimax_fit = staticmethod(sarimax_fit)
    sarimax_forecast = staticmethod(sarimax_forecast)
    sarimax_rolling_forecast = staticmethod(sarimax_rolling_forecast)
    sarimax_residuals = staticmethod(sarimax_residuals)
    sarimax_batch_loglike = staticmethod(sarimax_batch_loglike)
    sarimax_batch_fit = staticmethod(sarimax_batch_fit)
    sarimax_grid_search = staticmethod(sarimax_grid_search)
    sarimax_batch_forecast = staticmethod(sarimax_batch_forecast)
    sarimax_inference = staticmethod(sarimax_inference)
    sarimax_diagnostics = staticmethod(sarimax_diagnostics)
    sarimax_select = staticmethod(sarimax_select)
    sarimax_batch_select = staticmethod(sarimax_batch_select)

missing: _MissingValues
