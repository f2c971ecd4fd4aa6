"""Pictures of a fit: the history with a forecast and its intervals, and the residual
diagnostics. matplotlib is the `plot` extra, imported only here and only when drawing."""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from .model import SARIMAXResults

_LOWER = re.compile(r"^lo-(.+)$")


def _pyplot() -> Any:
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("velkora's plots need matplotlib: pip install 'velkora[plot]'") from error
    return plt


def _x(index: pd.Index) -> Any:
    """Plottable positions of an index: timestamps for dates and periods."""
    if isinstance(index, pd.PeriodIndex):
        return index.to_timestamp()
    return index


def plot_forecast(history: pd.Series, forecast: pd.DataFrame | None = None, ax: Axes | None = None,
                  title: str | None = None) -> Axes:
    """The history as a line and the forecast's mean with its intervals (the "lo-"/"hi-"
    columns, the widest palest) on the same axis of dates or positions."""
    plt = _pyplot()
    if ax is None:
        _, ax = plt.subplots(figsize=(10, 4))
    assert ax is not None
    ax.plot(_x(history.index), history.to_numpy(), color="black", linewidth=1,
            label=history.name or "history")
    if forecast is not None:
        x = _x(forecast.index)
        levels = sorted((m.group(1) for c in forecast.columns if (m := _LOWER.match(str(c)))),
                        key=float, reverse=True)
        for i, level in enumerate(levels):
            ax.fill_between(x, forecast[f"lo-{level}"].to_numpy(), forecast[f"hi-{level}"].to_numpy(),
                            color="tab:blue", alpha=0.15 + 0.15 * i, linewidth=0, label=f"{level}% interval")
        ax.plot(x, forecast["mean"].to_numpy(), color="tab:blue", linewidth=1.5, label="forecast")
    if title:
        ax.set_title(title)
    ax.legend(loc="upper left")
    return ax


def plot_diagnostics(results: SARIMAXResults, figure: Figure | None = None, lags: int = 10) -> Figure:
    """Four panels of the standardized residuals of the periods in the likelihood: the
    series, a histogram with the standard normal density, a normal Q-Q plot, and the
    correlogram with its 95% band."""
    plt = _pyplot()
    from statistics import NormalDist

    if figure is None:
        figure = plt.figure(figsize=(12, 7))
    assert figure is not None
    model = results.model
    burn = model.order[1] + model.seasonal_order[1] * model.seasonal_order[3]
    residuals = results.residuals()["standardized"].iloc[burn:]
    values = residuals.to_numpy()
    values = values[np.isfinite(values)]
    axes = figure.subplots(2, 2)
    axes[0, 0].plot(_x(residuals.index), residuals.to_numpy(), linewidth=1)
    axes[0, 0].axhline(0, color="grey", linewidth=0.8)
    axes[0, 0].set_title("Standardized residual")
    grid = np.linspace(-4, 4, 200)
    axes[0, 1].hist(values, bins="auto", density=True, alpha=0.5, label="Hist")
    axes[0, 1].plot(grid, np.exp(-grid ** 2 / 2) / np.sqrt(2 * np.pi), label="N(0,1)")
    axes[0, 1].set_title("Histogram plus estimated density")
    axes[0, 1].legend()
    normal = NormalDist()
    n = values.size
    theoretical = [normal.inv_cdf((i + 0.5) / n) for i in range(n)]
    axes[1, 0].scatter(theoretical, np.sort(values), s=8)
    axes[1, 0].plot([-3, 3], [-3, 3], color="red", linewidth=1)
    axes[1, 0].set_title("Normal Q-Q")
    centred = values - values.mean() if n else values
    denominator = float(centred @ centred) if n else 1.0
    lags = max(1, min(lags, n - 1)) if n > 1 else 1
    acf = [float(centred[k:] @ centred[:n - k]) / denominator if n > k else np.nan for k in range(1, lags + 1)]
    axes[1, 1].bar(range(1, lags + 1), acf, width=0.3)
    band = 1.96 / np.sqrt(max(n, 1))
    axes[1, 1].axhspan(-band, band, color="tab:blue", alpha=0.15)
    axes[1, 1].axhline(0, color="grey", linewidth=0.8)
    axes[1, 1].set_title("Correlogram")
    figure.tight_layout()
    return figure
