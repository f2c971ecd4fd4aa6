"""What the forecasting layer adds to the engine's time.

- 500 monthly series in a long (unique_id, ds, y) table, 60 to 240 periods, one in twenty
  shorter than two seasons (its fit fails and it gets error rows): `forecast_frame` with
  the airline model, 24 steps, levels 80 and 95, against the engine's calls that give the
  same numbers on the same series, already split into arrays: one `sarimax_batch_fit` and
  one `sarimax_batch_forecast` per level.
- One series, the log airline passengers with dates: `SARIMAX(...).fit(y)` and
  `.forecast(24, level=[80, 95])` against `sarimax_fit` and a `sarimax_forecast` per level.

Each time is the best of --repeats runs, the layer's and the engine's alternating.
Overhead = layer time / engine time - 1: on a shared machine the two times move by more
than the layer's own work, so the layer's own time is also measured directly, as the
layer call's time minus the time spent inside the engine's functions during that call
(each engine function wrapped in a timer), and given as a share of the engine's time.

Options: --series N (default 500), --repeats K (default 3).
"""

import peer_threads  # noqa: F401  (before NumPy)
import argparse  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import velkora  # noqa: E402
from common import fmt_seconds, print_table  # noqa: E402

ORDER, SEASONAL = (0, 1, 1), (0, 1, 1, 12)
H, LEVELS = 24, (80, 95)


def long_table(count, seed=0):
    rng = np.random.default_rng(seed)
    frames = []
    for i in range(count):
        n = 20 if i % 20 == 7 else int(rng.integers(60, 241))
        pattern = rng.normal(scale=rng.uniform(1, 10), size=12)
        values = (rng.uniform(50, 500) + np.cumsum(rng.normal(scale=0.5, size=n))
                  + pattern[np.arange(n) % 12] + rng.normal(size=n))
        frames.append(pd.DataFrame({"unique_id": f"s{i:04d}",
                                    "ds": pd.date_range(end="2024-12-01", periods=n, freq="MS"), "y": values}))
    return pd.concat(frames, ignore_index=True)


def engine_calls(series):
    fits = velkora.sarimax_batch_fit(series, ORDER, SEASONAL)
    params = [np.array(fit.get("params", [])) for fit in fits]
    return [velkora.sarimax_batch_forecast(series, ORDER, SEASONAL, params, steps=H, alpha=1 - level / 100)
            for level in LEVELS]


def layer_call(table):
    return velkora.forecast_frame(table, H, ORDER, SEASONAL, level=LEVELS)


def single_engine(y):
    fit = velkora.sarimax_fit(y, ORDER, SEASONAL)
    params = np.array(fit["params"])
    return [velkora.sarimax_forecast(y, ORDER, SEASONAL, params, steps=H, alpha=1 - level / 100)
            for level in LEVELS]


def single_layer(y):
    return velkora.SARIMAX(ORDER, SEASONAL).fit(y).forecast(H, level=LEVELS)


class EngineTimer:
    """Wraps every function of the extension in a timer while active; `inside` is the
    time spent in them."""

    def __init__(self):
        self.inside = 0.0
        self.saved = {}

    def __enter__(self):
        module = velkora._velkora
        for name in dir(module):
            function = getattr(module, name)
            if name.startswith("sarimax_") and callable(function):
                self.saved[name] = function
                setattr(module, name, self.timed(function))
        return self

    def timed(self, function):
        def call(*args, **kwargs):
            start = time.perf_counter()
            try:
                return function(*args, **kwargs)
            finally:
                self.inside += time.perf_counter() - start
        return call

    def __exit__(self, *exc):
        for name, function in self.saved.items():
            setattr(velkora._velkora, name, function)


def own_time(call, repeats):
    """The smallest time of `call` outside the engine's functions, over `repeats` runs."""
    best = float("inf")
    for _ in range(repeats):
        with EngineTimer() as timer:
            start = time.perf_counter()
            call()
            total = time.perf_counter() - start
        best = min(best, total - timer.inside)
    return best


def best_of(pairs, repeats):
    """Best times of each callable, run in turn `repeats` times."""
    best = [float("inf")] * len(pairs)
    for _ in range(repeats):
        for i, call in enumerate(pairs):
            start = time.perf_counter()
            call()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--series", type=int, default=500)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    table = long_table(args.series)
    ordered = table.sort_values(["unique_id", "ds"])
    series = [group.to_numpy() for _, group in ordered.groupby("unique_id", sort=False)["y"]]
    out = layer_call(table)
    expected = engine_calls(series)
    ok = [i for i, f in enumerate(expected[0]) if "error" not in f]
    assert out["mean"].to_numpy().reshape(-1, H)[ok].tolist() == [expected[0][i]["mean"] for i in ok]
    failed = out.groupby("unique_id", sort=False)["error"].first().notna().sum()

    layer, engine = best_of([lambda: layer_call(table), lambda: engine_calls(series)], args.repeats)
    y = np.log(velkora.load_airline())
    values = y.to_numpy()
    single_layer_time, single_engine_time = best_of([lambda: single_layer(y), lambda: single_engine(values)],
                                                    max(args.repeats, 20))
    own = own_time(lambda: layer_call(table), args.repeats)
    single_own = own_time(lambda: single_layer(y), max(args.repeats, 20))
    rows = [
        ["forecast_frame, long table", f"{args.series} series ({failed} too short), h={H}, levels 80 and 95",
         fmt_seconds(layer), fmt_seconds(engine), f"{100 * (layer / engine - 1):+.1f}%", fmt_seconds(own),
         f"{100 * own / engine:.1f}%"],
        ["SARIMAX fit + forecast", f"airline, dated Series, h={H}, levels 80 and 95",
         fmt_seconds(single_layer_time), fmt_seconds(single_engine_time),
         f"{100 * (single_layer_time / single_engine_time - 1):+.1f}%", fmt_seconds(single_own),
         f"{100 * single_own / single_engine_time:.1f}%"],
    ]
    print_table("The forecasting layer over the engine (overhead = layer time / engine time - 1; own time = "
                "the layer call outside the engine's functions)",
                ["layer call", "work", "layer", "engine calls", "overhead", "own time", "own / engine"], rows)


if __name__ == "__main__":
    main()
