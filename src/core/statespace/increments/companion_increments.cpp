#include "statespace/increments/companion_increments.hpp"

#include <cmath>

#include "statespace/increments/increment_algebra.hpp"
#include "statespace/increments/increment_start.hpp"
#include "statespace/increments/known_rows.hpp"
#include "statespace/steady/steady_filter.hpp"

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

// Columns of the ARMA rows (the predicted state, or the increment's columns) in buffers
// through which the rows slide: the shift of a step moves each column's window down by one
// slot, so that a step rewrites every row in place, and the window moves back to the front
// of its buffer when it reaches the end.
class SlidingColumns {
public:
    SlidingColumns(Eigen::Index rows, Eigen::Index cols)
        : rows_(rows), cols_(cols), capacity_(4 * rows + 64),
          data_(static_cast<std::size_t>(capacity_ * cols), 0.0) {}

    template <class Rows>
    explicit SlidingColumns(const Eigen::MatrixBase<Rows>& values) : SlidingColumns(values.rows(), values.cols()) {
        for (Eigen::Index c = 0; c < cols_; ++c)
            for (Eigen::Index i = 0; i < rows_; ++i) column(c)[i] = values(i, c);
    }

    [[nodiscard]] double* column(Eigen::Index c) { return data_.data() + c * capacity_ + offset_; }

    // Room for a step: the slot below the last row, which the shift brings in, holds zero.
    void prepare_step() {
        if (offset_ + rows_ + 1 > capacity_) {
            for (Eigen::Index c = 0; c < cols_; ++c) {
                double* start = data_.data() + c * capacity_;
                std::copy_n(start + offset_, rows_, start);
            }
            offset_ = 0;
        }
        for (Eigen::Index c = 0; c < cols_; ++c) column(c)[rows_] = 0.0;
    }

    // After a step: the rows start one slot further down.
    void advance() { ++offset_; }

    [[nodiscard]] Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> matrix() const {
        return {data_.data() + offset_, rows_, cols_, Eigen::OuterStride<>(capacity_)};
    }

private:
    Eigen::Index rows_, cols_, capacity_;
    Eigen::Index offset_ = 0;
    std::vector<double> data_;
};

struct CompanionState {
    SlidingColumns a, w;
    Eigen::VectorXd pz;   // kx + 1 entries, the last zero: the row below the last
    Eigen::MatrixXd m;
    double f;
    std::vector<double*> columns;
    Eigen::VectorXd row0, z, mz, z_over_f;

    CompanionState(const IncrementsAt& start, Eigen::Index kx)
        : a(start.a.tail(kx)), w(start.w.bottomRows(kx)), pz(Eigen::VectorXd::Zero(kx + 1)), m(start.m),
          f(start.f), columns(static_cast<std::size_t>(start.w.cols())), row0(start.w.cols()), z(start.w.cols()),
          mz(start.w.cols()), z_over_f(start.w.cols()) {
        pz.head(kx) = start.pz.tail(kx);
    }
};

// Z_x = e_0 on the ARMA rows.
const SparseZ first_state{{SparseZEntry{0, 1.0}}, 1};

// |P Z'|^2 before a step and |its change|^2, for the steady test.
struct SquaredNorms {
    double pz = 0.0;
    double dpz = 0.0;
};

// One step with R columns in W (R = 0: as many as W has). Row i of T is phi_i times row 0
// plus row i + 1 (none below the last), summed in that order; the sliding buffers put the
// row below, read before it is overwritten, in the slot of row i after the step.
template <int R>
SquaredNorms companion_step(CompanionState& s, const Eigen::VectorXd& phi, const double* ct, double v, double finv) {
    const Eigen::Index kx = phi.size();
    const Eigen::Index r = R > 0 ? R : s.row0.size();
    s.a.prepare_step();
    s.w.prepare_step();
    double* const* w = s.columns.data();
    for (Eigen::Index c = 0; c < r; ++c) {
        s.columns[static_cast<std::size_t>(c)] = s.w.column(c);
        s.row0(c) = w[c][0];
    }
    double* z = s.z.data();
    double* mz = s.mz.data();
    // Z W is row 0 of W.
    const double f_next = s.f + observe_increment(first_state, s.row0.data(), r, s.m.data(), r, z, mz);
    double* zf = s.z_over_f.data();
    for (Eigen::Index c = 0; c < r; ++c) zf[c] = z[c] * finv;
    const double v_over_f = v * finv;
    const double* w0 = s.row0.data();
    double* a = s.a.column(0);
    double* pz = s.pz.data();
    const double* ph = phi.data();
    const double pz0 = pz[0];
    const double a0 = a[0];
    const auto change_of_row = [&](Eigen::Index i) {
        double change = 0.0;
        for (Eigen::Index c = 0; c < r; ++c) change += w[c][i] * mz[c];
        return change;
    };
    SquaredNorms norms;
    const double change0 = change_of_row(0);
    norms.pz += pz0 * pz0;
    norms.dpz += change0 * change0;
    pz[0] = pz0 + change0;
    // Slot i + 1 holds row i + 1 before the step (zero below the last) and row i after it.
    for (Eigen::Index i = 0; i < kx; ++i) {
        const Eigen::Index below = i + 1;
        const double p = ph[i];
        const double below_pz = pz[below];
        const double g = p * pz0 + below_pz;
        double ta = p * a0 + a[below];
        if (ct != nullptr) ta += ct[i];
        a[below] = ta + g * v_over_f;
        const double change = change_of_row(below);
        norms.pz += below_pz * below_pz;
        norms.dpz += change * change;
        pz[below] = below_pz + change;
        for (Eigen::Index c = 0; c < r; ++c) w[c][below] = (p * w0[c] + w[c][below]) - g * zf[c];
    }
    s.a.advance();
    s.w.advance();
    downdate_increment(s.m.data(), mz, r, f_next);
    s.f = f_next;
    return norms;
}

// The prediction for period t on the whole state, from that on the ARMA rows: the known
// states follow the observations, their rows of P Z' and W are zero.
IncrementsAt whole_prediction(KnownStatesAlong& known, std::size_t t, const Eigen::Ref<const Eigen::VectorXd>& a,
                              const Eigen::Ref<const Eigen::VectorXd>& pz, double f,
                              const Eigen::Ref<const Eigen::MatrixXd>& w, const Eigen::MatrixXd& m) {
    const Eigen::VectorXd& u = known.at(t);
    const Eigen::Index c = u.size();
    const Eigen::Index k = c + a.size();
    IncrementsAt at{t, Eigen::VectorXd(k), Eigen::VectorXd::Zero(k), f, RowMatrix<double>::Zero(k, w.cols()), m};
    at.a.head(c) = u;
    at.a.tail(k - c) = a;
    at.pz.tail(k - c) = pz;
    at.w.bottomRows(k - c) = w;
    return at;
}

// Steps t = from .. n-1 once the covariance has settled: gain g = T P Z' and F fixed, the
// state update alone.
void steady_steps(std::span<const double> y, const DifferencedSeries& w, const StateSpace& ss,
                  const CompanionBlock& block, KnownStatesAlong& known, std::size_t from, Eigen::VectorXd& a,
                  const Eigen::VectorXd& pz, double f, LikelihoodSums& sums, std::vector<double>& innovations,
                  IncrementRecorder& recorder) {
    const std::size_t n = y.size();
    const auto c = static_cast<std::size_t>(block.c);
    const Eigen::Index kx = a.size();
    const Eigen::VectorXd& phi = block.phi;
    Eigen::VectorXd gain(kx);
    for (Eigen::Index i = 0; i < kx; ++i) gain(i) = phi(i) * pz(0) + (i + 1 < kx ? pz(i + 1) : 0.0);
    // The reciprocal keeps the division off the chain from one state to the next.
    const double finv = 1.0 / f;
    const double log_f = std::log(f);
    Eigen::VectorXd next(kx);
    // The covariance no longer changes: the predictions carry no increment.
    const auto prediction_at = [&](std::size_t t) {
        return whole_prediction(known, t, a, pz, f, Eigen::MatrixXd(kx, 0), Eigen::MatrixXd(0, 0));
    };
    for (std::size_t t = from; t < n; ++t) {
        recorder.visit_due(t, [&] { return prediction_at(t); });
        const double v = w(t) - a(0);
        innovations.push_back(v);
        recorder.record_variance(f);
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
    recorder.visit_due(n, [&] { return prediction_at(n); });
}

}  // namespace

std::optional<CompanionBlock> companion_block(const KalmanStrategy& strategy, const StateSpace& ss,
                                              std::vector<std::pair<std::size_t, double>> lags) {
    const std::size_t c = ss.k_diff;
    const std::size_t k = ss.k_states;
    if (c >= k || !observes_first_state(strategy.sparse_z(), c) || !differencing_rows_without_intercept(ss))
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
                      std::vector<double>& innovations, IncrementRecorder& recorder) {
    const auto c = static_cast<std::size_t>(block.c);
    const std::size_t n = y.size();
    const Eigen::Index kx = block.phi.size();
    const Eigen::Index r = start.w.cols();
    const DifferencedSeries w(y, ss.obs_intercept, block.lags);
    CompanionState s(start, kx);
    SteadyDetector steady(strategy, c);
    LogOfProduct f_product(sums.log_f);
    KnownStatesAlong known(y, ss, strategy, c);
    const auto prediction_at = [&](std::size_t t) {
        return whole_prediction(known, t, s.a.matrix().col(0), s.pz.head(kx), s.f, s.w.matrix(), s.m);
    };
    for (std::size_t t = start.from; t < n; ++t) {
        recorder.visit_due(t, [&] { return prediction_at(t); });
        if (!(s.f > f_floor) || !std::isfinite(s.f)) return false;
        const double v = w(t) - s.a.column(0)[0];
        innovations.push_back(v);
        recorder.record_variance(s.f);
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
        if (steady.settled(t, norms.dpz, norms.pz, s.w.matrix(), s.m, s.f)) {
            f_product.flush();
            Eigen::VectorXd a = s.a.matrix().col(0);
            // Without differencing states the ARMA rows are the whole state.
            if (c == 0)
                SteadyFilter(strategy, ss, start.from, s.pz.head(kx), s.f)
                    .run_recording(y, t + 1, n, a, sums, innovations, recorder);
            else
                steady_steps(y, w, ss, block, known, t + 1, a, s.pz.head(kx), s.f, sums, innovations, recorder);
            return true;
        }
    }
    f_product.flush();
    recorder.visit_due(n, [&] { return prediction_at(n); });
    return true;
}

}  // namespace velkora
