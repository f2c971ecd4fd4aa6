"""The forecasting layer on the airline passengers: the model said once, its summary, a
dated forecast with two interval levels, and a long table of many series in one call.
With matplotlib installed, the forecast and the residual diagnostics are drawn to
examples/layer_forecast.png and examples/layer_diagnostics.png."""

import pathlib

import numpy as np
import pandas as pd

import velkora

HERE = pathlib.Path(__file__).resolve().parent

y = np.log(velkora.load_airline())
res = velkora.SARIMAX((0, 1, 1), (0, 1, 1, 12)).fit(y)
print(res.summary())
fc = res.forecast(24, level=[80, 95])
print("\nForecast of passengers (thousands), first six months:")
print(fc.head(6).apply(np.exp).round(1).to_string())

# Many series in one long table: the log passengers and two noisy copies, one too short.
rng = np.random.default_rng(0)
table = pd.concat([pd.DataFrame({"unique_id": name, "ds": y.index[-length:],
                                 "y": y.to_numpy()[-length:] + rng.normal(scale=scale, size=length)})
                   for name, length, scale in (("airline", 144, 0.0), ("noisy", 120, 0.02), ("short", 18, 0.02))])
out = velkora.forecast_frame(table, h=3, order=(0, 1, 1), seasonal_order=(0, 1, 1, 12), level=95)
print("\nforecast_frame, three series (one too short for the model):")
print(out.to_string(index=False, max_colwidth=50))

try:
    import matplotlib  # type: ignore[import-not-found, unused-ignore]

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # type: ignore[import-not-found, unused-ignore]

    res.plot(fc)
    plt.savefig(HERE / "layer_forecast.png")
    res.plot_diagnostics().savefig(HERE / "layer_diagnostics.png")
    print(f"\nplots drawn to {HERE / 'layer_forecast.png'} and {HERE / 'layer_diagnostics.png'}")
except ImportError:
    print("\nmatplotlib is not installed: no plots")
