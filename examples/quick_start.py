"""The README's quick start: fit the airline model to the log airline passengers, forecast
two years ahead and plot the forecast (needs matplotlib). Run from the repository root."""

import matplotlib.pyplot as plt  # type: ignore[import-not-found, unused-ignore]
import numpy as np

import velkora

passengers = np.loadtxt("examples/airline_passengers.csv", delimiter=",", skiprows=1, usecols=1)
y = np.log(passengers)                      # 144 months, 1949-1960
order, seasonal = (0, 1, 1), (0, 1, 1, 12)  # the airline model

fit = velkora.sarimax_fit(y, order, seasonal)
print(fit["params"], fit["loglike"], fit["converged"])  # ma.L1, ma.S.L12, sigma2

fc = velkora.sarimax_forecast(y, order, seasonal, np.array(fit["params"]), steps=24, alpha=0.05)
past, ahead = np.arange(y.size), np.arange(y.size, y.size + 24)
plt.plot(past, passengers, color="black", label="passengers (thousands)")
plt.plot(ahead, np.exp(fc["mean"]), label="forecast")
plt.fill_between(ahead, np.exp(fc["ci_lower"]), np.exp(fc["ci_upper"]), alpha=0.3, label="95% interval")
plt.legend(loc="upper left")
plt.savefig("examples/airline_forecast.png")
