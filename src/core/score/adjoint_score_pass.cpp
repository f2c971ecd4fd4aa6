#include "score/adjoint_score_pass.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "score/adjoint_terms.hpp"
#include "score/increment_tangents.hpp"
#include "score/sinks.hpp"
#include "statespace/increment_start.hpp"
#include "statespace/kalman.hpp"
#include "statespace/run_products.hpp"

namespace velkora::score {

namespace {

// The reverse pass keeps the filter's state before every step, which grows with n; above
// this many bytes it leaves the gradient to the forward tangents, whose memory does not.
constexpr std::size_t kKeptStateBytes = std::size_t{64} << 20;

template <class Scalar>
using RowMatrixOf = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
template <class Scalar>
using MatrixOf = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
template <class Scalar>
using VectorOf = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

// The filter's states before the full steps first .. end-1 ([P Z', a, W] by rows, M, F),
// in the precision the steps ran in.
template <class Scalar>
struct FullSteps {
    std::size_t first = 0;
    std::size_t end = 0;
    Eigen::Index r = 0;
    std::vector<Scalar> x;
    std::vector<Scalar> m;
    std::vector<Scalar> f;
};

// The whole forward run: the diffuse start in extended precision (t = 0 .. burn), the full
// steps in double until the covariance settles, then the steady steps, which keep only
// their predicted states and share the frozen P Z' and F.
struct ForwardRun {
    FullSteps<long double> diffuse;
    FullSteps<double> full;
    std::vector<double> steady_a;   // per steady step from full.end on, k, and the one after
    Eigen::VectorXd pz;
    double frozen_f = 0.0;
};

// The derivative of the log-likelihood term of a counted step with respect to its
// innovation v and its variance F, for the given reciprocal of the scale.
template <class Scalar>
struct StepSeeds {
    Scalar v;
    Scalar f;
};
template <class Scalar>
StepSeeds<Scalar> seeds(Scalar v, Scalar f, double inv_scale) {
    const Scalar finv = 1.0 / f;
    const Scalar u = v * finv;
    return {-u * inv_scale, 0.5 * (u * u) * inv_scale - 0.5 * finv};
}

// v_t for the predicted state a, whose entry j is at a[j * stride].
template <class Scalar>
Scalar innovation(const KalmanStrategy& strategy, const StateSpace& ss, std::span<const double> y, std::size_t t,
                  const Scalar* a, std::size_t stride) {
    Scalar za = 0.0;
    for (const SparseZEntry& e : strategy.sparse_z().entries) za += static_cast<Scalar>(e.value) * a[e.index * stride];
    const double d_t = t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0;
    return (static_cast<Scalar>(y[t]) - za) - static_cast<Scalar>(d_t);
}

// The filter alone, slot 0 of a tangent state.
template <class Scalar>
TangentState<Scalar> filter_of(const TangentState<Scalar>& tangents) {
    return {tangents.x.leftCols(tangents.width()), {tangents.m[0]}, {tangents.f[0]}, tangents.r};
}

// Full steps t = from .. to-1 of the filter, each state kept before its step. With `settle`
// the run stops after the step at which the covariance has settled (the steady test of
// the filter). The step after the last run, or nothing when a step has no positive
// innovation variance.
template <class Scalar>
std::optional<std::size_t> run_full_steps(TangentState<Scalar>& filter, FullSteps<Scalar>& kept, std::size_t from,
                                          std::size_t to, bool settle, double f_floor, std::span<const double> y,
                                          std::size_t burn, const KalmanStrategy& strategy, const StateSpace& ss,
                                          const SystemDerivatives& derivatives, LikelihoodSums& sums) {
    const Eigen::Index k = filter.x.rows();
    const Eigen::Index r = filter.r;
    TangentScratch<Scalar> scratch(k, r + 2, 1, r);
    ScoreSums no_tangents(0);
    kept.first = from;
    kept.r = r;
    kept.x.reserve((to - from) * static_cast<std::size_t>(k * (r + 2)));
    double z_norm2 = 0.0;
    for (const SparseZEntry& e : strategy.sparse_z().entries) z_norm2 += e.value * e.value;
    std::size_t quiet_steps = 0;
    for (std::size_t t = from; t < to; ++t) {
        const double pz_norm = static_cast<double>(filter.x.col(0).norm());
        kept.x.insert(kept.x.end(), filter.x.data(), filter.x.data() + filter.x.size());
        kept.m.insert(kept.m.end(), filter.m[0].data(), filter.m[0].data() + r * r);
        kept.f.push_back(filter.f[0]);
        if (!tangent_step(filter, scratch, strategy, ss, derivatives, y, t, burn, f_floor, no_tangents, sums))
            return std::nullopt;
        // Only the double-precision steps after the diffuse start may settle.
        if constexpr (std::is_same_v<Scalar, double>) {
            if (!settle || t < burn + kSteadyWarmup) continue;
            const bool quiet = increment_is_quiet(std::sqrt(scratch.dpz_norm2), pz_norm, filter.x.middleCols(2, r),
                                                  filter.m[0], filter.f[0], z_norm2);
            quiet_steps = quiet ? quiet_steps + 1 : 0;
            if (quiet_steps >= kSteadyRepeats) {
                kept.end = t + 1;
                return t + 1;
            }
        }
    }
    kept.end = to;
    return to;
}

// The steady steps t = from .. n-1: a <- T (a + P Z' v / F) + c, each predicted state
// kept (and the one after the last).
void run_steady_steps(ForwardRun& run, const TangentState<double>& filter, std::size_t from, std::size_t n,
                      std::span<const double> y, const KalmanStrategy& strategy, const StateSpace& ss,
                      LikelihoodSums& sums) {
    run.pz = filter.x.col(0);
    run.frozen_f = filter.f[0];
    const auto k = static_cast<std::size_t>(filter.x.rows());
    run.steady_a.resize((n - from + 1) * k);
    std::copy(filter.x.col(1).begin(), filter.x.col(1).end(), run.steady_a.begin());
    std::vector<double> updated(k);
    const double* pz = run.pz.data();
    const double finv = 1.0 / run.frozen_f;
    const double log_f = std::log(run.frozen_f);
    for (std::size_t t = from; t < n; ++t) {
        const double* a = run.steady_a.data() + (t - from) * k;
        const double v = innovation(strategy, ss, y, t, a, 1);
        sums.v2_over_f += v * v * finv;
        sums.log_f += log_f;
        const double gain = v * finv;
        for (std::size_t j = 0; j < k; ++j) updated[j] = a[j] + pz[j] * gain;
        const double* ct = state_intercept_at(ss.state_intercept, t, k);
        strategy.transition_rows(updated.data(), run.steady_a.data() + (t + 1 - from) * k,
                                 [&](std::size_t i, double sum) { return ct != nullptr ? sum + ct[i] : sum; });
    }
}

// The adjoints of the state before a step: [P Z', a, W] by rows, M and F.
template <class Scalar>
struct Adjoints {
    RowMatrixOf<Scalar> x;
    MatrixOf<Scalar> m;
    Scalar f = 0.0;

    template <class Out>
    [[nodiscard]] Adjoints<Out> cast() const {
        return {x.template cast<Out>(), m.template cast<Out>(), static_cast<Out>(f)};
    }
};

// What the reverse passes share: the model, the gradient they add to and the places the
// parameters enter.
struct ReverseContext {
    std::span<const double> y;
    std::size_t burn;
    double inv_scale;
    const KalmanStrategy& strategy;
    const StateSpace& ss;
    InterceptTerms intercepts;
    TransitionTerms transition;
    std::vector<double>& gradient;
};

// Backwards through the steady steps: a' = T (a + P Z' v / F) + c with P Z', F frozen.
// Leaves the adjoints of the state at the first steady step.
Adjoints<double> reverse_steady(const ForwardRun& run, std::size_t from, std::size_t n, ReverseContext& context) {
    const auto k = static_cast<std::size_t>(run.pz.size());
    const CompressedRows transposed = CompressedRows::transpose_of(context.strategy.sparse_t().entries, k);
    const double finv = 1.0 / run.frozen_f;
    const double half_finv = 0.5 * finv;
    const double* pz = run.pz.data();
    std::vector<double> a_bar(k, 0.0);       // adjoint of the next predicted state
    std::vector<double> updated_bar(k);      // adjoint of a + P Z' v / F
    std::vector<double> updated(k);
    Eigen::VectorXd pz_bar = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(k));
    double f_bar = 0.0;
    for (std::size_t t = n; t-- > from;) {
        const double* a = run.steady_a.data() + (t - from) * k;
        const double v = innovation(context.strategy, context.ss, context.y, t, a, 1);
        const double u = v * finv;
        for (std::size_t j = 0; j < k; ++j) updated[j] = a[j] + pz[j] * u;
        for (std::size_t p = 0; p < context.transition.positions(); ++p)
            context.transition.add(p, a_bar[context.transition.row(p)] * updated[context.transition.col(p)]);
        transposed.multiply(a_bar.data(), updated_bar.data(), [](std::size_t, double sum) { return sum; });
        double u_bar = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            u_bar += pz[j] * updated_bar[j];
            pz_bar(static_cast<Eigen::Index>(j)) += u * updated_bar[j];
        }
        // The seeds of the step (as in seeds()), with 1 / F frozen.
        const double v_bar = -u * context.inv_scale + u_bar * finv;
        f_bar += 0.5 * (u * u) * context.inv_scale - half_finv - u_bar * u * finv;
        context.intercepts.add(t, k, a_bar.data(), 1, v_bar, context.gradient);
        a_bar.swap(updated_bar);
        for (const SparseZEntry& e : context.strategy.sparse_z().entries) a_bar[e.index] -= e.value * v_bar;
    }
    Adjoints<double> adj{RowMatrixOf<double>::Zero(static_cast<Eigen::Index>(k), run.full.r + 2),
                         MatrixOf<double>::Zero(run.full.r, run.full.r), f_bar};
    adj.x.col(0) = pz_bar;
    adj.x.col(1) = Eigen::Map<const Eigen::VectorXd>(a_bar.data(), static_cast<Eigen::Index>(k));
    return adj;
}

// Backwards through full steps, from the adjoints of the state after the last one:
//   v = y - Z a - d,  z = Z W,  mz = M z,  F' = F + z'mz,  g = T P Z',
//   a' = T a + c + g v / F,  W' = T W - g z' / F,  P'Z' = P Z' + W mz,  M' = M - mz mz' / F'.
// Steps before burn are not counted in the likelihood. R > 0 fixes the number of columns
// of W.
template <int R, class Scalar>
void reverse_full_steps_with(const FullSteps<Scalar>& run, ReverseContext& context, Adjoints<Scalar>& adj) {
    const Eigen::Index k = adj.x.rows();
    const Eigen::Index r = R > 0 ? R : run.r;
    const Eigen::Index width = r + 2;
    const KalmanStrategy& strategy = context.strategy;
    const std::span<const SparseRun> runs = strategy.sparse_t().runs;
    const std::vector<SparseZEntry>& z_entries = strategy.sparse_z().entries;
    const CompressedRows& rows = strategy.rows();
    RowMatrixOf<Scalar> next_bar(k, width);   // adjoints of the step's outputs, [g, a', W'] for the T products
    RowMatrixOf<Scalar> x_bar(k, width);
    VectorOf<Scalar> z(r), mz(r), z_bar(r), mz_bar(r);
    MatrixOf<Scalar> m_bar(r, r);
    for (std::size_t t = run.end; t-- > run.first;) {
        const std::size_t step = t - run.first;
        const Scalar* x = run.x.data() + step * static_cast<std::size_t>(k * width);
        const Eigen::Map<const MatrixOf<Scalar>> m(run.m.data() + step * static_cast<std::size_t>(r * r), r, r);
        const Scalar f = run.f[step];
        const Scalar finv = 1.0 / f;
        const Scalar* next = adj.x.data();

        // The step's forward quantities again.
        const Scalar v = innovation(strategy, context.ss, context.y, t, x + 1, static_cast<std::size_t>(width));
        z.setZero();
        for (const SparseZEntry& e : z_entries)
            for (Eigen::Index c = 0; c < r; ++c)
                z(c) += static_cast<Scalar>(e.value) * x[static_cast<Eigen::Index>(e.index) * width + 2 + c];
        mz.noalias() = m * z;
        const Scalar f_next = f + z.dot(mz);
        const Scalar u = v * finv;

        // M' = M - mz mz' / F', F' = F + z'mz, P'Z' = P Z' + W mz, W' = T W - g z' / F,
        // a' = T a + c + g u, row by row with g = T P Z'.
        mz_bar.noalias() = -((adj.m + adj.m.transpose()) * mz) / f_next;
        const Scalar f_next_bar = adj.f + mz.dot(adj.m * mz) / (f_next * f_next);
        z_bar.setZero();
        Scalar u_bar = 0.0;
        for (Eigen::Index i = 0; i < k; ++i) {
            Scalar g = 0.0;
            const auto row = static_cast<std::size_t>(i);
            for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e)
                g += static_cast<Scalar>(rows.values[e]) * x[static_cast<Eigen::Index>(rows.cols[e]) * width];
            const Scalar* next_row = next + i * width;
            const Scalar* x_row = x + i * width;
            Scalar* bar_row = next_bar.data() + i * width;
            Scalar w_bar_z = 0.0;
            for (Eigen::Index c = 0; c < r; ++c) {
                mz_bar(c) += x_row[2 + c] * next_row[0];
                z_bar(c) -= next_row[2 + c] * g * finv;
                w_bar_z += next_row[2 + c] * z(c);
                bar_row[2 + c] = next_row[2 + c];
            }
            u_bar += g * next_row[1];
            bar_row[0] = u * next_row[1] - w_bar_z * finv;
            bar_row[1] = next_row[1];
        }
        Scalar f_bar = -z_bar.dot(z) * finv;
        const StepSeeds<Scalar> seed = t >= context.burn ? seeds(v, f, context.inv_scale) : StepSeeds<Scalar>{0.0, 0.0};
        const Scalar v_bar = seed.v + u_bar * finv;
        f_bar += seed.f - u_bar * v * finv * finv;
        for (std::size_t p = 0; p < context.transition.positions(); ++p) {
            const Scalar* bar_row = next_bar.data() + static_cast<Eigen::Index>(context.transition.row(p)) * width;
            const Scalar* x_row = x + static_cast<Eigen::Index>(context.transition.col(p)) * width;
            Scalar sum = 0.0;
            for (Eigen::Index q = 0; q < width; ++q) sum += bar_row[q] * x_row[q];
            context.transition.add(p, static_cast<double>(sum));
        }
        context.intercepts.add(t, static_cast<std::size_t>(k), next_bar.data() + 1, static_cast<std::size_t>(width),
                               v_bar, context.gradient);

        // The adjoints of the state before the step.
        x_bar.setZero();
        add_runs_transpose_times_rows(runs, next_bar.data(), x_bar.data(), static_cast<std::size_t>(width));
        f_bar += f_next_bar;
        z_bar += f_next_bar * mz;
        mz_bar += f_next_bar * z;
        for (Eigen::Index i = 0; i < k; ++i) {
            const Scalar pz_bar = next[i * width];
            Scalar* bar_row = x_bar.data() + i * width;
            bar_row[0] += pz_bar;
            for (Eigen::Index c = 0; c < r; ++c) bar_row[2 + c] += pz_bar * mz(c);
        }
        m_bar.noalias() = mz_bar * z.transpose();
        adj.m += m_bar;
        z_bar.noalias() += m * mz_bar;
        for (const SparseZEntry& e : z_entries) {
            Scalar* bar_row = x_bar.data() + static_cast<Eigen::Index>(e.index) * width;
            for (Eigen::Index c = 0; c < r; ++c) bar_row[2 + c] += static_cast<Scalar>(e.value) * z_bar(c);
            bar_row[1] -= static_cast<Scalar>(e.value) * v_bar;
        }
        adj.x.swap(x_bar);
        adj.f = f_bar;
    }
}

template <class Scalar>
void reverse_full_steps(const FullSteps<Scalar>& run, ReverseContext& context, Adjoints<Scalar>& adj) {
    switch (run.r) {
        case 1: reverse_full_steps_with<1>(run, context, adj); break;
        case 2: reverse_full_steps_with<2>(run, context, adj); break;
        case 3: reverse_full_steps_with<3>(run, context, adj); break;
        case 4: reverse_full_steps_with<4>(run, context, adj); break;
        case 5: reverse_full_steps_with<5>(run, context, adj); break;
        default: reverse_full_steps_with<0>(run, context, adj); break;
    }
}

}  // namespace

std::optional<AdjointScore> adjoint_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                               const KalmanInit& init, const SystemDerivatives& derivatives,
                                               bool concentrate_scale) {
    const std::size_t burn = init.burn;
    if (n <= burn + 1) return std::nullopt;
    const KalmanStrategy strategy(ss.transition, ss.design);
    const auto start = tangents_at_start(ss, init, derivatives, strategy);
    if (!start) return std::nullopt;
    const auto k = static_cast<std::size_t>(start->state.x.rows());
    const auto r = static_cast<std::size_t>(start->state.r);
    if ((n - burn) * (k * (r + 2) + r * r + 1) * sizeof(double) > kKeptStateBytes) return std::nullopt;

    // Forward: through the diffuse start and one step beyond in extended precision, then in
    // double until the covariance settles, then steady.
    AdjointScore out;
    ForwardRun run;
    TangentState<long double> extended = filter_of(start->state);
    if (!run_full_steps(extended, run.diffuse, 0, burn + 1, false, start->f_floor, y, burn, strategy, ss,
                        derivatives, out.sums))
        return std::nullopt;
    TangentState<double> filter = extended.rounded();
    const auto steady_from = run_full_steps(filter, run.full, burn + 1, n, true, start->f_floor, y, burn, strategy, ss,
                                            derivatives, out.sums);
    if (!steady_from) return std::nullopt;
    run_steady_steps(run, filter, *steady_from, n, y, strategy, ss, out.sums);

    const double scale = concentrate_scale ? out.sums.v2_over_f / static_cast<double>(n - burn) : 1.0;
    if (!(scale > 0.0)) return out;

    // Backwards to t = 0, then the start met by its tangents.
    std::vector<double> gradient(derivatives.n_params, 0.0);
    ReverseContext context{y, burn, 1.0 / scale, strategy, ss, InterceptTerms(derivatives),
                           TransitionTerms(derivatives), gradient};
    Adjoints<double> adj = reverse_steady(run, *steady_from, n, context);
    reverse_full_steps(run.full, context, adj);
    Adjoints<long double> extended_adj = adj.cast<long double>();
    reverse_full_steps(run.diffuse, context, extended_adj);
    context.transition.add_to(gradient);

    const TangentState<long double>& tangents = start->state;
    const Eigen::Index width = tangents.width();
    for (std::size_t i = 0; i < derivatives.n_params; ++i) {
        const auto slot = static_cast<Eigen::Index>(i + 1);
        const auto tangent = tangents.x.middleCols(slot * width, width);
        gradient[i] += static_cast<double>(extended_adj.x.cwiseProduct(tangent).sum() +
                                           extended_adj.m.cwiseProduct(tangents.m[i + 1]).sum() +
                                           extended_adj.f * tangents.f[i + 1]);
    }
    out.gradient = std::move(gradient);
    return out;
}

}  // namespace velkora::score
