"""Parameter inference and residual diagnostics at fitted parameters: velkora against
statsmodels in the same run.

The peer's time includes building its results object at the same parameters as its
`fit()` returns it (`SARIMAX(...).smooth(params)`, here without a default covariance),
then `cov_params_approx` (its numerical Hessian), `cov_params_opg` (its outer product of
scores), or its three residual tests (`test_serial_correlation`, `test_normality`,
`test_heteroskedasticity`). velkora's time is one call of `sarimax_inference` or
`sarimax_diagnostics`. The seasonal case is simulated from its own model, so that its
estimate lies inside the parameter space (on `seasonal_series` the moving averages end
on the unit circle, where no covariance means much).
"""

import peer_threads  # noqa: F401  (before NumPy)
import warnings  # noqa: E402

import numpy as np  # noqa: E402

import velkora  # noqa: E402
from common import airline_log_series, arma_series, best_time, fmt_seconds, print_table  # noqa: E402

TARGET = 30.0


def simulated_seasonal(n, seed):
    """(2,1,1)(1,1,1,12) with phi = (0.5, -0.2), theta = -0.4, Phi = 0.3, Theta = -0.6."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    model = SARIMAX(np.zeros(n), order=(2, 1, 1), seasonal_order=(1, 1, 1, 12))
    return model.simulate(np.array([0.5, -0.2, -0.4, 0.3, -0.6, 1.0]), n, random_state=np.random.default_rng(seed))


def cases():
    # label, y, order, seasonal
    return [
        ("airline (0,1,1)(0,1,1,12)", airline_log_series(), (0, 1, 1), (0, 1, 1, 12)),
        ("(2,1,1)(1,1,1,12) n=432", simulated_seasonal(432, 3), (2, 1, 1), (1, 1, 1, 12)),
        ("ARMA(2,1) n=1000", arma_series(1000, [0.5, -0.2], [0.3], 1), (2, 0, 1), (0, 0, 0, 0)),
    ]


def statsmodels_results(y, order, seasonal, params):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = SARIMAX(y, order=order, seasonal_order=seasonal, trend_offset=0)
        return model.smooth(params, cov_type="none")


def statsmodels_cov(y, order, seasonal, params, kind):
    results = statsmodels_results(y, order, seasonal, params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return results.cov_params_approx if kind == "hessian" else results.cov_params_opg


def statsmodels_diagnostics(y, order, seasonal, params, lags):
    results = statsmodels_results(y, order, seasonal, params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return (results.test_serial_correlation("ljungbox", lags=lags),
                results.test_normality("jarquebera"),
                results.test_heteroskedasticity("breakvar"))


def timed_row(label, ours_call, peer_call, agreement):
    ours = best_time(ours_call)
    peer = best_time(peer_call, min_total=1.0, max_repeats=10)
    speedup = peer / ours
    return (label, fmt_seconds(ours), fmt_seconds(peer), f"{speedup:.0f}x", agreement), speedup


def main():
    rows = []
    verdicts = []
    for label, y, order, seasonal in cases():
        params = np.array(velkora.sarimax_fit(y, order, seasonal)["params"])
        for method in ("hessian", "opg"):
            def ours_call(method=method):
                return velkora.sarimax_inference(y, order, seasonal, params, method)

            def peer_call(method=method):
                return statsmodels_cov(y, order, seasonal, params, method)

            ours_se = np.array(ours_call()["std_err"])
            peer_se = np.sqrt(np.diag(peer_call()))
            agreement = f"SE rel. diff {np.max(np.abs(ours_se / peer_se - 1)):.1e}"
            peer_name = "cov_params_approx" if method == "hessian" else "cov_params_opg"
            row, speedup = timed_row(f"{label}: {method} vs {peer_name}", ours_call, peer_call, agreement)
            rows.append(row)
            verdicts.append((row[0], speedup))

        diagnostics = velkora.sarimax_diagnostics(y, order, seasonal, params)
        lags = diagnostics["ljung_box_df"] + len(params)

        def ours_diagnostics():
            return velkora.sarimax_diagnostics(y, order, seasonal, params)

        def peer_diagnostics():
            return statsmodels_diagnostics(y, order, seasonal, params, lags)

        _, (normality,), _ = peer_diagnostics()
        agreement = f"JB abs. diff {abs(diagnostics['jarque_bera_stat'] - normality[0]):.1e}"
        row, speedup = timed_row(f"{label}: diagnostics vs three tests", ours_diagnostics, peer_diagnostics,
                                 agreement)
        rows.append(row)
        verdicts.append((row[0], speedup))

    print_table("sarimax_inference and sarimax_diagnostics vs statsmodels (results built at the same parameters)",
                ("case", "velkora", "statsmodels", "speed-up", "agreement"), rows)
    print()
    for label, speedup in verdicts:
        print(f"{label}: {'meets' if speedup >= TARGET else 'MISSES'} the target (>= {TARGET:.0f}x statsmodels)")


if __name__ == "__main__":
    main()
