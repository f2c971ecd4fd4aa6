"""Standard errors and residual checks of the airline model on the airline passengers.

After a maximum-likelihood fit of (0,1,1)(0,1,1,12) to the log passenger counts, the
parameter table (estimate, standard error, z, p-value and 95% interval) comes from the
numerical Hessian of the log-likelihood ("hessian") and from the outer product of the
analytic per-observation scores ("opg"); the residual tests follow.
"""

# The result types (velkora.InferenceResult, ...) exist for type checkers only: annotations
# are not evaluated at run time.
from __future__ import annotations

import numpy as np
import numpy.typing as npt

import velkora
from airline import read_passengers

ORDER, SEASONAL = (0, 1, 1), (0, 1, 1, 12)
NAMES = ["ma.L1", "ma.S.L12", "sigma2"]


def print_parameter_table(params: npt.NDArray[np.float64], result: velkora.InferenceResult) -> None:
    print(f"\nmethod {result['method']!r}, status {result['status']!r}"
          + (f": {result['message']}" if result["message"] else ""))
    print(f"{'':>9} {'estimate':>10} {'std err':>10} {'z':>7} {'p':>9} {'[0.025':>10} {'0.975]':>10}")
    rows = zip(NAMES, params, result["std_err"], result["z_stat"], result["p_value"], result["ci_lower"],
               result["ci_upper"])
    for name, estimate, se, z, p, lower, upper in rows:
        print(f"{name:>9} {estimate:10.4g} {se:10.4g} {z:7.2f} {p:9.2e} {lower:10.4g} {upper:10.4g}")


def main() -> None:
    _, passengers = read_passengers()
    y = np.log(passengers)
    params = np.array(velkora.sarimax_fit(y, ORDER, SEASONAL)["params"])
    print(f"airline model {ORDER}{SEASONAL} on log passengers")
    for method in ("hessian", "opg"):
        print_parameter_table(params, velkora.sarimax_inference(y, ORDER, SEASONAL, params, method))

    tests = velkora.sarimax_diagnostics(y, ORDER, SEASONAL, params)
    print("\nresidual tests on the 131 periods that enter the likelihood")
    print(f"  Ljung-Box Q = {tests['ljung_box_stat']:.3f} on {tests['ljung_box_df']} df, "
          f"p = {tests['ljung_box_pvalue']:.3f}")
    print(f"  Jarque-Bera = {tests['jarque_bera_stat']:.3f}, p = {tests['jarque_bera_pvalue']:.3f}")
    print(f"  variance ratio, last third over first = {tests['het_stat']:.3f}, p = {tests['het_pvalue']:.3f}")


if __name__ == "__main__":
    main()
