# The package velkora: the extension's functions unchanged, and the forecasting layer over
# them (SARIMAX, forecast_frame, load_airline, plots; the user guide is docs/guide.md).
from . import _velkora

# Every public name of the extension, in its registration order (functions it gains later
# included); the typed imports below bind the same objects for type checkers.
_ENGINE = [name for name in vars(_velkora) if not name.startswith("_")]
globals().update({name: getattr(_velkora, name) for name in _ENGINE})

from ._velkora import (  # noqa: E402
    version as version,
    sarimax_loglike as sarimax_loglike,
    sarimax_fit as sarimax_fit,
    sarimax_forecast as sarimax_forecast,
    sarimax_rolling_forecast as sarimax_rolling_forecast,
    sarimax_residuals as sarimax_residuals,
    sarimax_batch_loglike as sarimax_batch_loglike,
    sarimax_batch_fit as sarimax_batch_fit,
    sarimax_grid_search as sarimax_grid_search,
    sarimax_batch_forecast as sarimax_batch_forecast,
    sarimax_inference as sarimax_inference,
    sarimax_diagnostics as sarimax_diagnostics,
    sarimax_select as sarimax_select,
    sarimax_batch_select as sarimax_batch_select,
    InternalFailure as InternalFailure,
    missing as missing,
)

__doc__ = _velkora.__doc__

from .datasets import load_airline as load_airline  # noqa: E402
from .frame import forecast_frame as forecast_frame  # noqa: E402
from .model import SARIMAX as SARIMAX, SARIMAXResults as SARIMAXResults  # noqa: E402
from .plotting import plot_forecast as plot_forecast, plot_diagnostics as plot_diagnostics  # noqa: E402
from typing import TYPE_CHECKING  # noqa: E402

if TYPE_CHECKING:
    from ._velkora import (  # noqa: F401
        DiagnosticsResult as DiagnosticsResult, FitItemError as FitItemError, FitResult as FitResult,
        ForecastResult as ForecastResult, GridCandidate as GridCandidate,
        GridCandidateError as GridCandidateError, InferenceResult as InferenceResult,
        ItemError as ItemError, LoglikeItem as LoglikeItem, ResidualsResult as ResidualsResult,
        RollingForecastResult as RollingForecastResult, SelectResult as SelectResult,
        BatchSelectItem as BatchSelectItem, SelectCandidate as SelectCandidate,
        SelectCandidateError as SelectCandidateError, SelectionTests as SelectionTests,
    )

__all__ = ["SARIMAX", "SARIMAXResults", "forecast_frame", "load_airline", "plot_forecast",
           "plot_diagnostics"] + _ENGINE
