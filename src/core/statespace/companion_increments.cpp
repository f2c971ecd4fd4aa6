#include "statespace/companion_increments.hpp"

#include <cmath>

#include "statespace/increment_algebra.hpp"
#include "statespace/increment_start.hpp"

namespace velkora {

namespace {

// phi from the ARMA rows of T, or nothing when a row has an entry off the first column and
// the unit above the diagonal.
std::optional<Eigen::VectorXd> companion_column(const CompressedRows& rows, std::size_t c, std::size_t k) {
    Eigen::VectorXd phi = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(k - c));
    for (std::size_t i = c; i < k; ++i) {
        bool shifted = i + 1 == k;
        for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e) {
            if (rows.cols[e] == c) phi(static_cast<Eigen::Index>(i - c)) = rows.values[e];
            else if (rows.cols[e] == i + 1 && rows.values[e] == 1.0) shifted = true;
            else return std::nullopt;
        }
        if (!shifted) return std::nullopt;
    }
    return phi;
}

// Z_x = e_0.
bool observes_first_state(const SparseZ& z, std::size_t c) {
    std::size_t seen = 0;
    for (const SparseZEntry& e : z.entries)
        if (e.index >= c) {
            if (e.index != c || e.value != 1.0) return false;
            ++seen;
        }
    return seen == 1;
}

bool differencing_rows_without_intercept(const StateSpace& ss) {
    const std::size_t k = ss.k_states;
    for (std::size_t t = 0; k > 0 && t < ss.state_intercept.size() / k; ++t)
        for (std::size_t i = 0; i < ss.k_diff; ++i)
            if (ss.state_intercept[t * k + i] != 0.0) return false;
    return true;
}

// w_t for t = C .. n-1.
std::vector<double> differenced_series(std::span<const double> y, const StateSpace& ss, const CompanionBlock& block) {
    const auto c = static_cast<std::size_t>(block.c);
    auto e = [&](std::size_t t) { return y[t] - (t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0); };
    std::vector<double> w(y.size() - c);
    for (std::size_t t = c; t < y.size(); ++t) {
        double known_part = 0.0;
        for (const auto& [lag, pi] : block.lags) known_part += pi * e(t - lag);
        w[t - c] = e(t) - known_part;
    }
    return w;
}

// The sum of the logarithms of positive finite factors as the logarithm of their running
// product, kept within [1e-100, 1e100]: one logarithm for many steps.
class LogOfProduct {
public:
    explicit LogOfProduct(double& sum) : sum_(sum) {}
    void add(double factor) {
        const double next = product_ * factor;
        if (next > 1e-100 && next < 1e100) {
            product_ = next;
            return;
        }
        flush();
        sum_ += std::log(factor);
    }
    void flush() {
        sum_ += std::log(product_);
        product_ = 1.0;
    }

private:
    double& sum_;
    double product_ = 1.0;
};

struct CompanionState {
    Eigen::VectorXd a, pz, next_a, z, mz, z_over_f;
    Eigen::VectorXd zeros;   // the row below the last
    RowMatrix<double> w, next_w;
    Eigen::MatrixXd m;
    double f;
};

// Z_x = e_0 on the ARMA rows.
const SparseZ first_state{{SparseZEntry{0, 1.0}}, 1};

// |P Z'|^2 before a step and |its change|^2, for the steady test.
struct SquaredNorms {
    double pz = 0.0;
    double dpz = 0.0;
};

// One step with R columns in W (R = 0: as many as W has): T is the shift of the rows plus
// phi times the first, summed in the order of the rows of T (phi first, then the shift; the
// last row has no shift and adds zero).
template <int R>
SquaredNorms companion_step(CompanionState& s, const Eigen::VectorXd& phi, const double* ct, double v, double finv) {
    const Eigen::Index kx = s.a.size();
    const Eigen::Index r = R > 0 ? R : s.w.cols();
    double* z = s.z.data();
    double* mz = s.mz.data();
    // Z W is the first row of W.
    const double f_next = s.f + observe_increment(first_state, s.w.data(), r, s.m.data(), r, z, mz);
    for (Eigen::Index c = 0; c < r; ++c) s.z_over_f(c) = z[c] * finv;
    const double v_over_f = v * finv;
    const double* w = s.w.data();
    const double* zf = s.z_over_f.data();
    double* next_w = s.next_w.data();
    const double pz0 = s.pz(0);
    const double a0 = s.a(0);
    double* pz = s.pz.data();
    SquaredNorms norms;
    // Row i reads P Z' at rows 0 (kept in pz0) and i + 1 only, so its own entry moves in place.
    const auto row = [&](Eigen::Index i, double below_pz, double below_a, const double* below_w) {
        const double p = phi(i);
        const double g = p * pz0 + below_pz;
        double ta = p * a0 + below_a;
        if (ct != nullptr) ta += ct[i];
        s.next_a(i) = ta + g * v_over_f;
        const double* wi = w + i * r;
        double change = 0.0;
        for (Eigen::Index c = 0; c < r; ++c) change += wi[c] * mz[c];
        norms.pz += pz[i] * pz[i];
        norms.dpz += change * change;
        pz[i] += change;
        double* out = next_w + i * r;
        for (Eigen::Index c = 0; c < r; ++c) out[c] = (p * w[c] + below_w[c]) - g * zf[c];
    };
    for (Eigen::Index i = 0; i + 1 < kx; ++i) row(i, pz[i + 1], s.a(i + 1), w + (i + 1) * r);
    row(kx - 1, 0.0, 0.0, s.zeros.data());
    s.a.swap(s.next_a);
    s.w.swap(s.next_w);
    downdate_increment(s.m.data(), mz, r, f_next);
    s.f = f_next;
    return norms;
}

// Steps t = from .. n-1 once the covariance has settled: gain g = T P Z' and F fixed, the
// state update alone.
void steady_steps(const std::vector<double>& w, const StateSpace& ss, const CompanionBlock& block, std::size_t from,
                  Eigen::VectorXd& a, const Eigen::VectorXd& pz, double f, LikelihoodSums& sums,
                  std::vector<double>& innovations) {
    const auto c = static_cast<std::size_t>(block.c);
    const std::size_t n = w.size() + c;
    const Eigen::Index kx = a.size();
    const Eigen::VectorXd& phi = block.phi;
    Eigen::VectorXd gain(kx);
    for (Eigen::Index i = 0; i < kx; ++i) gain(i) = phi(i) * pz(0) + (i + 1 < kx ? pz(i + 1) : 0.0);
    // The reciprocal keeps the division off the chain from one state to the next.
    const double finv = 1.0 / f;
    const double log_f = std::log(f);
    Eigen::VectorXd next(kx);
    for (std::size_t t = from; t < n; ++t) {
        const double v = w[t - c] - a(0);
        innovations.push_back(v);
        sums.log_f += log_f;
        sums.v2_over_f += v * v * finv;
        const double scaled = v * finv;
        const double a0 = a(0);
        for (Eigen::Index i = 0; i + 1 < kx; ++i) next(i) = phi(i) * a0 + a(i + 1);
        next(kx - 1) = phi(kx - 1) * a0;
        if (const double* ct = state_intercept_at(ss.state_intercept, t, ss.k_states); ct != nullptr)
            next += Eigen::Map<const Eigen::VectorXd>(ct + c, kx);
        next += gain * scaled;
        a.swap(next);
    }
}

}  // namespace

std::optional<CompanionBlock> companion_block(const KalmanStrategy& strategy, const StateSpace& ss,
                                              std::vector<std::pair<std::size_t, double>> lags) {
    const std::size_t c = ss.k_diff;
    const std::size_t k = ss.k_states;
    if (c == 0 || c >= k || !observes_first_state(strategy.sparse_z(), c) || !differencing_rows_without_intercept(ss))
        return std::nullopt;
    auto phi = companion_column(strategy.rows(), c, k);
    if (!phi) return std::nullopt;
    CompanionBlock block;
    block.c = static_cast<Eigen::Index>(c);
    block.phi = std::move(*phi);
    block.lags = std::move(lags);
    return block;
}

bool filter_companion(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                      const CompanionBlock& block, IncrementsAt start, double f_floor, LikelihoodSums& sums,
                      std::vector<double>& innovations) {
    const auto c = static_cast<std::size_t>(block.c);
    const std::size_t n = y.size();
    const Eigen::Index kx = block.phi.size();
    const Eigen::Index r = start.w.cols();
    const std::vector<double> w = differenced_series(y, ss, block);
    CompanionState s{start.a.tail(kx),         start.pz.tail(kx),       Eigen::VectorXd(kx),
                     Eigen::VectorXd(r),        Eigen::VectorXd(r),      Eigen::VectorXd(r),
                     Eigen::VectorXd::Zero(r),  start.w.bottomRows(kx),  RowMatrix<double>(kx, r),
                     std::move(start.m),        start.f};
    SteadyDetector steady(strategy, c);
    LogOfProduct f_product(sums.log_f);
    for (std::size_t t = start.from; t < n; ++t) {
        if (!(s.f > f_floor) || !std::isfinite(s.f)) return false;
        const double v = w[t - c] - s.a(0);
        innovations.push_back(v);
        const double finv = 1.0 / s.f;
        f_product.add(s.f);
        sums.v2_over_f += v * v * finv;
        const double* ct = state_intercept_at(ss.state_intercept, t, ss.k_states);
        if (ct != nullptr) ct += c;
        SquaredNorms norms;
        switch (r) {
            case 1: norms = companion_step<1>(s, block.phi, ct, v, finv); break;
            case 2: norms = companion_step<2>(s, block.phi, ct, v, finv); break;
            case 3: norms = companion_step<3>(s, block.phi, ct, v, finv); break;
            default: norms = companion_step<0>(s, block.phi, ct, v, finv); break;
        }
        if (steady.settled(t, norms.dpz, norms.pz, s.w, s.m, s.f)) {
            f_product.flush();
            steady_steps(w, ss, block, t + 1, s.a, s.pz, s.f, sums, innovations);
            return true;
        }
    }
    f_product.flush();
    return true;
}

}  // namespace velkora
