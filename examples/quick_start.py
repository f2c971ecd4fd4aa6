"""The README's quick start: fit the airline model to the log airline passengers, forecast
two years ahead with 80% and 95% intervals, and plot (needs matplotlib). It runs wherever
velkora is installed: the series ships with the package."""

import matplotlib.pyplot as plt  # type: ignore[import-not-found, unused-ignore]
import numpy as np

import velkora

y = np.log(velkora.load_airline())                      # 144 months, 1949-1960, with dates
res = velkora.SARIMAX((0, 1, 1), (0, 1, 1, 12)).fit(y)  # the airline model
print(res.summary())
fc = res.forecast(24, level=[80, 95])                   # mean, lo-80, hi-80, lo-95, hi-95
print(fc.head())
res.plot(fc)
plt.savefig("airline_forecast.png")
