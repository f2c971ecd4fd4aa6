"""Parameter inference and residual diagnostics at fitted parameters: velkora against
statsmodels in the same run.

The peer's time includes building its results object at the same parameters as its
`fit()` returns it (`SARIMAX(...).smooth(params)`, here without a default covariance),
then `cov_params_approx` (its numerical Hessian), `cov_params_opg` (its outer product of
scores), or its three residual tests (`test_serial_correlation`, `test_normality`,
`test_heteroskedasticity`). velkora's time is one call of `sarimax_inference` or
`sarimax_diagnostics`. The seasonal case is simulated from its own model, so that its
estimate lies inside the parameter space (on `seasonal_series` the moving averages end
on the unit circle, where no covariance means much); the airline model on the log male
lung deaths ends there, and shows what the Hessian gives at such an estimate.

The Hessian is also timed against statsmodels' observed information
(`smooth(params, cov_type="oim")`; its default, "opg", is the outer product timed in the
opg rows), and, where the C++ benchmarks are built (`build/release/velkora_hessian_bench`),
against the computation it replaced: second differences of the log-likelihood in the
unconstrained space mapped back by the transform's Jacobian, both timed in C++ as thread
CPU time.
"""

import peer_threads  # noqa: F401  (before NumPy)
import warnings  # noqa: E402

import subprocess  # noqa: E402

import numpy as np  # noqa: E402

import velkora  # noqa: E402
from common import (ROOT, airline_log_series, arma_series, best_time, fmt_seconds, male_lung_deaths_log,  # noqa: E402
                    print_table)

HESSIAN_BENCH = ROOT / "build" / "release" / "velkora_hessian_bench"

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
        ("airline, log lung deaths (boundary)", male_lung_deaths_log(), (0, 1, 1), (0, 1, 1, 12)),
    ]


def statsmodels_results(y, order, seasonal, params, cov_type="none"):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = SARIMAX(y, order=order, seasonal_order=seasonal, trend_offset=0)
        return model.smooth(params, cov_type=cov_type)


def statsmodels_oim(y, order, seasonal, params):
    results = statsmodels_results(y, order, seasonal, params, cov_type="oim")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return results.cov_params()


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


def max_relative_difference(se, reference):
    return np.max(np.abs(np.asarray(se) / reference - 1))


def old_and_new_hessians(fitted_cases):
    """Per case, from the C++ benchmark: (old seconds, new seconds, old SE, new SE)."""
    lines = []
    for _, y, order, seasonal, params in fitted_cases:
        lines.append(" ".join(str(v) for v in (*order, *seasonal, len(params), len(y))))
        lines.append(" ".join(repr(float(v)) for v in params))
        lines.append(" ".join(repr(float(v)) for v in y))
    out = subprocess.run([str(HESSIAN_BENCH)], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout
    results = []
    for line, (_, _, _, _, params) in zip(out.splitlines(), fitted_cases):
        values = [float(v) for v in line.split()]
        m = len(params)
        results.append((values[0], values[1], np.array(values[2:2 + m]), np.array(values[2 + m:2 + 2 * m])))
    return results


def hessian_rows(fitted_cases):
    """The new Hessian against statsmodels' observed information and against the old one."""
    peer_rows = []
    for label, y, order, seasonal, params in fitted_cases:
        def ours_call():
            return velkora.sarimax_inference(y, order, seasonal, params, "hessian")

        def peer_call():
            return statsmodels_oim(y, order, seasonal, params)

        ours = ours_call()
        agreement = f"SE rel. diff {max_relative_difference(ours['std_err'], np.sqrt(np.diag(peer_call()))):.1e}"
        row, _ = timed_row(f"{label}: hessian vs oim", ours_call, peer_call, agreement)
        peer_rows.append(row + (ours["status"],))
    print_table("sarimax_inference hessian vs statsmodels' observed information (cov_type=\"oim\")",
                ("case", "velkora", "statsmodels", "speed-up", "agreement", "status"), peer_rows)
    if not HESSIAN_BENCH.exists():
        print(f"\n{HESSIAN_BENCH} is not built (make cpp-test): the old Hessian is not timed")
        return
    old_rows = []
    for (label, y, order, seasonal, params), (old, new, old_se, new_se) in zip(fitted_cases,
                                                                             old_and_new_hessians(fitted_cases)):
        reference = np.sqrt(np.diag(statsmodels_cov(y, order, seasonal, params, "hessian")))
        old_rows.append((label, fmt_seconds(old), fmt_seconds(new), f"{old / new:.1f}x",
                         f"{max_relative_difference(old_se, reference):.1e}",
                         f"{max_relative_difference(new_se, reference):.1e}"))
    print_table("Hessian from score differences (new) vs log-likelihood differences in the unconstrained space "
                "(old), C++ thread CPU time; SE against statsmodels' cov_params_approx",
                ("case", "old", "new", "old / new", "old SE rel. diff", "new SE rel. diff"), old_rows)


def main():
    rows = []
    verdicts = []
    fitted_cases = []
    for label, y, order, seasonal in cases():
        params = np.array(velkora.sarimax_fit(y, order, seasonal)["params"])
        fitted_cases.append((label, y, order, seasonal, params))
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
    hessian_rows(fitted_cases)


if __name__ == "__main__":
    main()
