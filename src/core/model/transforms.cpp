/*
 * Moves parameters between the optimiser's space and the model's, block by block in the layout of
 * the flat vector. AR and MA blocks share one Durbin-Levinson core and differ only in sign, while
 * the variance goes through exp and log. The Jacobian product walks the same blocks and rebuilds
 * the same table, so a change to the forward map, the block order or the enforce flags must be
 * made in both places. Blocks whose constraint is not enforced pass through unchanged.
 */
#include "model/transforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "model/number_format.hpp"

namespace velkora {

namespace {
// Lower limit for 1 - r^2, which reaches zero at the stationarity boundary and goes negative
// beyond it.
constexpr double kBoundaryFloor = 1e-15;

using BlockMap = std::vector<double> (*)(std::span<const double>);

// map is called only when transformed is true, so a block that is just copied may pass nullptr.
void append_block(std::vector<double>& out, std::span<const double> block, bool transformed, BlockMap map) {
    if (!transformed) {
        out.insert(out.end(), block.begin(), block.end());
        return;
    }
    const std::vector<double> mapped = map(block);
    out.insert(out.end(), mapped.begin(), mapped.end());
}

std::vector<double> negated(std::span<const double> values) {
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = -values[i];
    return out;
}

// The Durbin-Levinson table of the partial autocorrelations x_k / sqrt(1 + x_k^2), row k
// (of k + 1 values, the last being the k-th partial autocorrelation) from k (k + 1) / 2.
class DurbinLevinsonTable {
public:
    // Each row extends the one before it. For x = (0.75, 0.75) both partials are 0.6, row 0 is
    // [0.6] and row 1 is [0.6 + 0.6 * 0.6, 0.6] = [0.96, 0.6].
    explicit DurbinLevinsonTable(std::span<const double> x) : values_(x.size() * (x.size() + 1) / 2) {
        for (std::size_t k = 0; k < x.size(); ++k) {
            const double r = x[k] / std::sqrt(x[k] * x[k] + 1.0);
            double* current = row(k);
            // Row k - 1 is read forwards and backwards at once, which is why rows are kept apart
            // rather than updated in place. At k = 0 the loop is empty and no earlier row is
            // touched.
            for (std::size_t i = 0; i < k; ++i) current[i] = row(k - 1)[i] + r * row(k - 1)[k - 1 - i];
            current[k] = r;
        }
    }
    [[nodiscard]] double* row(std::size_t k) { return values_.data() + k * (k + 1) / 2; }
    [[nodiscard]] const double* row(std::size_t k) const { return values_.data() + k * (k + 1) / 2; }

private:
    std::vector<double> values_;
};

// out = J' v for the map from x to `sign` times the last row of the table above
// (constrain_stationary is sign -1, constrain_invertible +1): the table run back.
void durbin_levinson_adjoint(std::span<const double> x, std::span<const double> v, double sign,
                             std::span<double> out) {
    const std::size_t n = x.size();
    const DurbinLevinsonTable table(x);
    std::vector<double> adjoint(n);
    std::vector<double> below(n);
    // The sign belongs to the last step of the forward map, so going backwards it is applied
    // first, to the seed.
    for (std::size_t i = 0; i < n; ++i) adjoint[i] = sign * v[i];
    // On entry adjoint[0..k] holds the derivatives with respect to row k. Each pass takes out the
    // share of that row's partial autocorrelation and passes the rest to row k - 1.
    for (std::size_t k = n; k-- > 0;) {
        // The last entry of row k is r itself, so its adjoint counts directly; the loop adds the
        // effect of r on the other entries.
        double r_adjoint = adjoint[k];
        if (k > 0) {
            const double* previous = table.row(k - 1);
            const double r = table.row(k)[k];
            // below accumulates with +=, so it must start at zero. It is a separate buffer because
            // adjoint is still being read.
            std::fill(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(k), 0.0);
            for (std::size_t i = 0; i < k; ++i) {
                r_adjoint += adjoint[i] * previous[k - 1 - i];
                // Entry i was previous[i] + r * previous[k - 1 - i], so its adjoint flows back to
                // those two places with weights 1 and r.
                below[i] += adjoint[i];
                below[k - 1 - i] += r * adjoint[i];
            }
            std::copy(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(k), adjoint.begin());
        }
        const double s = x[k] * x[k] + 1.0;
        // The derivative of x / sqrt(1 + x^2) is (1 + x^2)^(-3/2), for example 0.512 at x = 0.75.
        out[k] = r_adjoint / (s * std::sqrt(s));
    }
}
}  // namespace

std::vector<double> constrain_stationary(std::span<const double> x) {
    // Without this return, x.size() - 1 would wrap for an empty block.
    if (x.empty()) return {};
    const DurbinLevinsonTable table(x);
    return negated(std::span<const double>(table.row(x.size() - 1), x.size()));
}

// Runs the recursion downwards: the last entry of each row is a partial autocorrelation, and
// removing it gives the next shorter row. phi = (-0.96, -0.6) starts as [0.96, 0.6], steps down to
// [(0.96 - 0.6 * 0.96) / 0.64] = [0.6], and both partials map back to x = 0.75.
std::vector<double> unconstrain_stationary(std::span<const double> phi) {
    const std::size_t n = phi.size();
    std::vector<double> row = negated(phi);
    std::vector<double> next;
    next.reserve(n);
    std::vector<double> partial(n);
    if (n > 0) partial[n - 1] = row[n - 1];
    for (std::size_t k = n; k-- > 1;) {
        double denominator = 1.0 - row[k] * row[k];
        if (denominator <= kBoundaryFloor) denominator = kBoundaryFloor;
        next.resize(k);
        for (std::size_t i = 0; i < k; ++i) next[i] = (row[i] - row[k] * row[k - 1 - i]) / denominator;
        // next becomes the current row of k values, and the old buffer is reused in the following
        // pass.
        row.swap(next);
        partial[k - 1] = row[k - 1];
    }
    std::vector<double> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double r = partial[k];
        x[k] = r / std::sqrt(std::fmax(1.0 - r * r, kBoundaryFloor));
    }
    return x;
}

std::vector<double> constrain_invertible(std::span<const double> x) {
    // constrain_stationary already negates the last table row; negating again restores it, so x =
    // (0.75, 0.75) gives theta = (0.96, 0.6).
    return negated(constrain_stationary(x));
}

std::vector<double> unconstrain_invertible(std::span<const double> theta) {
    return unconstrain_stationary(negated(theta));
}

Result<std::vector<double>> transform_params_inner(std::span<const double> params,
                                                   const SarimaxConfig& config, bool forward) {
    const std::size_t expected = config.param_count();
    if (params.size() != expected) return fail(SarimaxError::param_length(expected, params.size()));

    const SarimaxOrder& o = config.order;
    const BlockMap stationary = forward ? &constrain_stationary : &unconstrain_stationary;
    const BlockMap invertible = forward ? &constrain_invertible : &unconstrain_invertible;
    std::vector<double> out;
    out.reserve(expected);
    std::size_t pos = 0;
    auto next_block = [&](std::size_t count) {
        // The length check above keeps these views in range. Calls must follow the order of the
        // flat vector, since pos only moves forward.
        const auto block = params.subspan(pos, count);
        pos += count;
        return block;
    };
    append_block(out, next_block(trend_param_count(config.trend) + config.n_exog), false, nullptr);
    append_block(out, next_block(o.p), o.p > 0 && config.enforce_stationarity, stationary);
    append_block(out, next_block(o.q), o.q > 0 && config.enforce_invertibility, invertible);
    append_block(out, next_block(o.P), o.P > 0 && config.enforce_stationarity, stationary);
    append_block(out, next_block(o.Q), o.Q > 0 && config.enforce_invertibility, invertible);
    if (!config.concentrate_scale) {
        const double variance = params[pos];
        if (forward) {
            out.push_back(std::exp(variance));
        } else {
            // Rejected here because log has no finite value at zero or below.
            if (variance <= 0.0)
                return fail(SarimaxError::data_error("variance sigma2 must be positive, got " +
                                                     plain_double(variance)));
            out.push_back(std::log(variance));
        }
    }
    return out;
}

Result<std::vector<double>> transform_jacobian_t_vec(std::span<const double> x,
                                                     const SarimaxConfig& config,
                                                     std::span<const double> v) {
    const std::size_t n = x.size();
    if (n != config.param_count()) return fail(SarimaxError::param_length(config.param_count(), n));
    if (v.size() != n) return fail(SarimaxError::param_length(n, v.size()));
    const SarimaxOrder& o = config.order;
    // Starting from v covers the parts whose Jacobian is the identity: trend, regression and
    // unenforced blocks.
    std::vector<double> g(v.begin(), v.end());
    std::size_t pos = trend_param_count(config.trend) + config.n_exog;
    auto block = [&](std::size_t count, bool transformed, double sign) {
        if (count > 0 && transformed)
            durbin_levinson_adjoint(x.subspan(pos, count), v.subspan(pos, count), sign,
                                    std::span<double>(g).subspan(pos, count));
        // Advances for skipped blocks too, so that pos ends on the variance entry.
        pos += count;
    };
    block(o.p, config.enforce_stationarity, -1.0);
    block(o.q, config.enforce_invertibility, 1.0);
    block(o.P, config.enforce_stationarity, -1.0);
    block(o.Q, config.enforce_invertibility, 1.0);
    // exp is its own derivative, so the variance entry is scaled by the variance itself.
    if (!config.concentrate_scale) g[pos] = v[pos] * std::exp(x[pos]);
    return g;
}

std::expected<std::vector<double>, std::string> apply_transform_jacobian(std::span<const double> v,
                                                                         std::span<const double> x,
                                                                         const SarimaxConfig& config) {
    // Note the argument order: v comes first in this function, but last in the call.
    auto g = transform_jacobian_t_vec(x, config, v);
    if (!g) return std::unexpected(g.error().display());
    return std::move(*g);
}

}  // namespace velkora
