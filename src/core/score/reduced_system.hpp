#pragma once
// The system after the conditioned start on the ARMA rows alone. The differencing states are
// known from then on, so the observation less their part is the differenced series
// w_t = e_t - sum_j pi_j e_(t-j) (e = y - d, statespace/increments/known_rows.hpp), observed through
// Z_x with no intercept; the parameters reach it through T_xx, the ARMA rows of the state
// intercepts and the differenced observation intercepts dd_t - sum_j pi_j dd_(t-j). The
// reverse pass on it costs what the ARMA rows cost, not what the whole state does.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "score/increment_tangents.hpp"
#include "score/system_derivatives.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

struct ReducedSystem {
    StateSpace ss;
    std::vector<double> w;             // n entries, w_t from t = C on
    SystemDerivatives derivatives;
};

// Nothing when a differencing row has an intercept or its derivative, or a parameter moves T
// outside the ARMA block.
std::optional<ReducedSystem> reduced_system(std::span<const double> y, const StateSpace& ss,
                                            const SystemDerivatives& derivatives,
                                            const std::vector<std::pair<std::size_t, double>>& lags);

// The entries of dT within the ARMA block (rows and columns from c on), in its own indices;
// nothing when one lies outside.
std::optional<std::vector<SparseEntry>> arma_block_entries(const std::vector<SparseEntry>& dT, std::size_t c);

// The ARMA rows (from row c on) of a filter and its tangents.
TangentState<double> arma_rows(const TangentState<double>& s, Eigen::Index c);

}  // namespace velkora::score
