"""Automatic model selection: choose and fit a model for the log airline passengers, look at
the tests and the candidates, forecast with the chosen model, then select and forecast many
series in one call, alone and combined with the fixed airline model. Run from the
repository root."""

import warnings

import numpy as np

import velkora

warnings.simplefilter("ignore")  # the candidates' fits may warn; the choice does not depend on it

y = np.log(np.loadtxt("examples/airline_passengers.csv", delimiter=",", skiprows=1, usecols=1))

chosen = velkora.sarimax_select(y, season_length=12)
tests = chosen["tests"]
print(f"seasonal strength {tests['seasonal_strength']:.3f} -> D = {tests['D']}")
for step in tests["kpss"]:
    print(f"KPSS at d = {step['d']}: {step['statistic']:.3f} ({'stationary' if step['stationary'] else 'difference'})")
print(f"chosen {chosen['order']}{chosen['seasonal_order']} trend {chosen['trend']!r}, "
      f"{chosen['criterion']} {chosen['ic']:.2f}, {len(chosen['candidates'])} candidates")

# The chosen model's fields feed the other functions as they are.
forecast = velkora.sarimax_forecast(y, chosen["order"], chosen["seasonal_order"], chosen["params"], steps=12,
                                    trend=chosen["trend"])
print("next 12 months:", np.round(np.exp(forecast["mean"]), 0))

# Many series: one call, on all cores; a series that cannot be served reports its error.
rng = np.random.default_rng(1)
panel = [y[: 60 + 12 * k] for k in range(5)] + [np.cumsum(rng.normal(size=80))] + [np.array([1.0, 2.0])]
for item in velkora.sarimax_batch_select(panel, season_length=12, steps=6):
    if "error" in item:
        print("error:", item["error"])
    else:
        print(item["order"], item["seasonal_order"], item["trend"], np.round(item["forecast"]["mean"][:3], 3))

# The chosen model's forecasts averaged with the fixed airline model's: usually more accurate
# than either alone; "combined_with" names the second model and its weight (0.5, unless a
# forecast of a series never below zero goes below it).
for item in velkora.sarimax_batch_select(panel[:2], season_length=12, steps=6, combine=True):
    if "error" in item:
        continue
    fixed = item["combined_with"]
    if "error" in fixed:
        print("combination skipped:", fixed["error"])
    else:
        print("combined with", fixed["order"], fixed["seasonal_order"], "weight", fixed["weight"],
              fixed.get("note", ""), np.round(item["forecast"]["mean"][:3], 3))
