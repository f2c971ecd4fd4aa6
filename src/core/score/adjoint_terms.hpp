#pragma once
// Where the parameters enter a filter step, for the reverse pass: the non-zeros of dT_i
// and the trend and regression intercepts. Each gathers a parameter's share of the
// gradient from the adjoints of a step.

#include <cstddef>
#include <utility>
#include <vector>

#include "score/system_derivatives.hpp"

namespace velkora::score {

// dc_i(t) . (adjoint of the next predicted state) and -dd_i(t) (adjoint of v), for the
// parameters that move an intercept.
class InterceptTerms {
public:
    explicit InterceptTerms(const SystemDerivatives& sd)
        : sd_(sd), observation_(SystemDerivatives::moving(sd.d_obs_intercept)),
          state_(SystemDerivatives::moving(sd.d_state_intercept)) {}

    // next_a_bar[j * a_stride] is the adjoint of entry j of the next predicted state.
    template <class Scalar>
    void add(std::size_t t, std::size_t k, const Scalar* next_a_bar, std::size_t a_stride, Scalar v_bar,
             std::vector<double>& gradient) const {
        for (const std::size_t i : observation_) {
            const std::vector<double>& dd = sd_.d_obs_intercept[i];
            if (t < dd.size()) gradient[i] -= static_cast<double>(dd[t] * v_bar);
        }
        for (const std::size_t i : state_) {
            const double* dct = sd_.d_state_intercept[i].data() + t * k;
            Scalar sum = 0.0;
            for (std::size_t j = 0; j < k; ++j) sum += dct[j] * next_a_bar[j * a_stride];
            gradient[i] += static_cast<double>(sum);
        }
    }

private:
    const SystemDerivatives& sd_;
    std::vector<std::size_t> observation_;
    std::vector<std::size_t> state_;
};

// The distinct positions of the non-zeros of every dT_i: the products of the adjoint of a
// row with the state in a column are summed over the steps once, and weighted per
// parameter at the end.
class TransitionTerms {
public:
    explicit TransitionTerms(const SystemDerivatives& sd);

    [[nodiscard]] std::size_t positions() const { return rows_.size(); }
    [[nodiscard]] std::size_t row(std::size_t p) const { return rows_[p]; }
    [[nodiscard]] std::size_t col(std::size_t p) const { return cols_[p]; }
    void add(std::size_t p, double product) { sums_[p] += product; }

    // Adds sum over the entries e of dT_i of value(e) * (summed product at e).
    void add_to(std::vector<double>& gradient) const;

private:
    std::vector<std::size_t> rows_, cols_;
    std::vector<double> sums_;
    std::vector<std::vector<std::pair<std::size_t, double>>> per_param_;
};

}  // namespace velkora::score
