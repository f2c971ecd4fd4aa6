#pragma once
// How a run of L-BFGS-B ends.

namespace velkora::lbfgsb::task {

inline constexpr int kAbnormal = 3;          // the line search failed with a fresh memory
inline constexpr int kConvergedPgtol = 21;   // projected-gradient norm <= pgtol
inline constexpr int kConvergedFactr = 22;   // relative reduction of f <= factr * machine epsilon
inline constexpr int kErrorN = 201;          // no coordinates
inline constexpr int kErrorM = 202;          // history size below 1
inline constexpr int kErrorFactr = 203;      // factr negative (or not a number)
inline constexpr int kErrorNbd = 204;        // a bound kind outside 0..3
inline constexpr int kErrorInfeasible = 205; // a lower bound above its upper bound
inline constexpr int kErrorPgtol = 206;      // pgtol negative (or not a number)

[[nodiscard]] constexpr bool is_convergence(int code) { return code >= 20 && code <= 25; }
[[nodiscard]] constexpr bool is_error(int code) { return code == kAbnormal || (code >= 200 && code <= 240); }

}  // namespace velkora::lbfgsb::task
