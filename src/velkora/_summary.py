"""The text of SARIMAXResults.summary(), in the layout of statsmodels' summary."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

import pandas as pd

if TYPE_CHECKING:
    from .model import SARIMAXResults

WIDTH = 78
_COVARIANCE = {
    "hessian": "the observed information (numerical Hessian of the log-likelihood)",
    "opg": "the outer product of the per-observation scores",
}


def _pair(left: tuple[str, str], right: tuple[str, str]) -> str:
    """Two label-value columns, each value flush right in its half."""
    half = WIDTH // 2
    return (left[0] + left[1].rjust(half - 1 - len(left[0])) + " "
            + right[0] + right[1].rjust(WIDTH - half - len(right[0])))


def _number(value: float, digits: int = 3) -> str:
    if not math.isfinite(value):
        return str(value)
    return f"{value:.{digits}f}"


def _cell(value: float) -> str:
    if not math.isfinite(value):
        return "nan"
    if value != 0 and (abs(value) < 1e-3 or abs(value) >= 1e6):
        return f"{value:.3e}"
    return f"{value:.4f}"


def _sample(results: SARIMAXResults) -> tuple[str, str]:
    labels = results.endog.index
    if len(labels) == 0:
        return "", ""
    if isinstance(labels, pd.DatetimeIndex):
        return labels[0].strftime("%m-%d-%Y"), "- " + labels[-1].strftime("%m-%d-%Y")
    return str(labels[0]), f"- {labels[-1]}"


def summary_text(results: SARIMAXResults, method: str, alpha: float) -> str:
    model = results.model
    table = results.param_table(method, alpha)
    inference = results.inference(method, alpha)
    tests = results.diagnostics()
    first, last = _sample(results)
    trend = "none" if model.trend in (None, "n") else model.trend
    lines = [
        "SARIMAX Results".center(WIDTH),
        "=" * WIDTH,
        _pair(("Dep. Variable:", str(results.endog.name or "y")), ("No. Observations:", str(len(results.endog)))),
        _pair(("Model:", results.model_name()), ("Log Likelihood", _number(results.loglike))),
        _pair(("Trend:", trend), ("AIC", _number(results.aic))),
        _pair(("Sample:", first), ("BIC", _number(results.bic))),
        _pair(("", last), ("AICc", _number(results.aicc))),
        _pair(("Covariance Type:", str(inference["method"])), ("HQIC", _number(results.hqic))),
        _pair(("Fit method:", str(results.fit_result["method"])),
              ("Converged:", "yes" if results.converged else "no")),
        "=" * WIDTH,
    ]
    columns = list(table.columns)
    width = max([len(name) for name in table.index] + [10])
    lines.append(" " * width + "".join(f"{name:>11}" for name in columns))
    lines.append("-" * WIDTH)
    for name, row in table.iterrows():
        cells = [_cell(float(row[c])) if c != "P>|z|" else f"{float(row[c]):.3f}" for c in columns]
        lines.append(f"{str(name):<{width}}" + "".join(f"{cell:>11}" for cell in cells))
    lines.append("=" * WIDTH)
    lag = tests["ljung_box_df"]
    lines += [
        _pair((f"Ljung-Box (Q, {lag} df):", _number(tests["ljung_box_stat"], 2)),
              ("Jarque-Bera (JB):", _number(tests["jarque_bera_stat"], 2))),
        _pair(("Prob(Q):", _number(tests["ljung_box_pvalue"], 2)),
              ("Prob(JB):", _number(tests["jarque_bera_pvalue"], 2))),
        _pair(("Heteroskedasticity (H):", _number(tests["het_stat"], 2)),
              ("Prob(H) (two-sided):", _number(tests["het_pvalue"], 2))),
        "=" * WIDTH,
        "",
        "Warnings:",
        f"[1] Covariance matrix ({inference['method']}) from "
        f"{_COVARIANCE.get(str(inference['method']), str(inference['method']))}.",
    ]
    notes = ([inference["message"]] if inference["message"] else []) + list(results.warnings)
    lines += [f"[{i}] {note}" for i, note in enumerate(notes, start=2)]
    return "\n".join(lines)
