#include "score/adjoint_score_pass.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <cmath>

#include "model/missing.hpp"
#include "score/adjoint_forward.hpp"
#include "score/adjoint_terms.hpp"
#include "score/conditioned_tangents.hpp"
#include "score/reduced_system.hpp"
#include "score/increment_tangents.hpp"
#include "score/sinks.hpp"
#include "statespace/steady/closed_loop.hpp"
#include "statespace/increments/increment_algebra.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/increments/run_products.hpp"

namespace velkora::score {

namespace {

// Keep every state when they fit the budget; otherwise one in about sqrt(steps), so that
// the kept states and one replayed stretch take about 2 sqrt(steps) states.
std::size_t kept_every(std::size_t steps, std::size_t bytes_per_state, std::size_t budget) {
    if (steps * bytes_per_state <= budget) return 1;
    return std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(steps)))));
}

// The whole forward run: the diffuse start in extended precision (t = 0 .. burn), the full
// steps in double until the covariance settles, then the steady steps.
struct ForwardRun {
    FullSteps<long double> diffuse;
    FullSteps<double> full;
    SteadySteps steady;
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

// The filter alone, slot 0 of a tangent state.
template <class Scalar>
TangentState<Scalar> filter_of(const TangentState<Scalar>& tangents) {
    return {tangents.x.leftCols(tangents.width()), {tangents.m[0]}, {tangents.f[0]}, tangents.r};
}

// The adjoints of the state before a step: [P Z', a, W] by rows, M and F.
template <class Scalar>
struct Adjoints {
    RowMatrix<Scalar> x;
    Matrix<Scalar> m;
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

// Backwards through the steady steps: a' = T (a + P Z' v / F) + c with P Z', F frozen,
// stretch by stretch from the kept states. Leaves the adjoints of the state at the first
// steady step. K > 0 fixes the number of states (at most 4): the adjoint of the state then
// runs the closed loop a_bar <- (T' - Z' g' / F) a_bar + Z' u / scale (g = T P Z', u = v / F)
// in registers, one product a step on its chain, the rest of the step beside it.
template <std::size_t K>
Adjoints<double> reverse_steady_with(const SteadySteps& steady, Eigen::Index r, ReverseContext& context) {
    const auto k = static_cast<std::size_t>(steady.pz.size());
    using Vector = std::conditional_t<K == 0, std::vector<double>, std::array<double, K>>;
    const auto zeros = [k] {
        if constexpr (K == 0) return std::vector<double>(k, 0.0);
        else return std::array<double, K>{};
    };
    const CompressedRows transposed = CompressedRows::transpose_of(context.strategy.sparse_t().entries, k);
    const double finv = 1.0 / steady.f;
    const double half_finv = 0.5 * finv;
    const double* pz = steady.pz.data();
    std::array<std::array<double, K>, K> transposed_t{};   // T', dense
    std::array<std::array<double, K>, K> loop{};
    std::array<double, K> z{};
    if constexpr (K > 0) {
        Eigen::VectorXd gain(static_cast<Eigen::Index>(K));
        context.strategy.transition_times(steady.pz, gain);
        for (const SparseZEntry& e : context.strategy.sparse_z().entries) z[e.index] = e.value;
        for (std::size_t i = 0; i < K; ++i)
            for (std::size_t e = transposed.row_start[i]; e < transposed.row_start[i + 1]; ++e)
                transposed_t[i][transposed.cols[e]] = transposed.values[e];
        loop = transposed_t;
        for (std::size_t i = 0; i < K; ++i)
            for (std::size_t j = 0; j < K; ++j) loop[i][j] -= z[i] * gain(static_cast<Eigen::Index>(j)) * finv;
    }
    Vector a_bar = zeros();        // adjoint of the next predicted state
    Vector updated_bar = zeros();  // adjoint of a + P Z' v / F
    Vector updated = zeros();
    Vector pz_bar = zeros();
    std::vector<double> replayed;
    double f_bar = 0.0;
    // All steps as one stretch when every state was kept.
    const std::size_t steps = steady.end - steady.from;
    const std::size_t length = steady.every == 1 ? std::max<std::size_t>(steps, 1) : steady.every;
    const std::size_t stretches = (steps + length - 1) / length;
    for (std::size_t j = stretches; j-- > 0;) {
        const std::size_t t0 = steady.from + j * length;
        const std::size_t t1 = std::min(t0 + length, steady.end);
        const double* states = steady.a.data();
        if (steady.every > 1) {
            steady.replay(steady.a.data() + j * k, t0, t1, context.y, context.strategy, context.ss, replayed, nullptr);
            states = replayed.data();
        }
        for (std::size_t t = t1; t-- > t0;) {
            const double* a = states + (t - t0) * k;
            const double v = innovation(context.strategy, context.ss, context.y, t, a, 1);
            const double u = v * finv;
            for (std::size_t i = 0; i < k; ++i) updated[i] = a[i] + pz[i] * u;
            for (std::size_t p = 0; p < context.transition.positions(); ++p)
                context.transition.add(p, a_bar[context.transition.row(p)] * updated[context.transition.col(p)]);
            double u_bar = 0.0;
            if constexpr (K == 0) {
                transposed.multiply(a_bar.data(), updated_bar.data(), [](std::size_t, double sum) { return sum; });
                for (std::size_t i = 0; i < k; ++i) {
                    u_bar += pz[i] * updated_bar[i];
                    pz_bar[i] += u * updated_bar[i];
                }
            } else {
                // Row by row, so that nothing stored is read back at once.
                for (std::size_t i = 0; i < K; ++i) {
                    double sum = 0.0;
                    for (std::size_t c = 0; c < K; ++c) sum += transposed_t[i][c] * a_bar[c];
                    u_bar += pz[i] * sum;
                    pz_bar[i] += u * sum;
                }
            }
            // The seeds of the step (as in seeds()), with 1 / F frozen.
            const double v_bar = -u * context.inv_scale + u_bar * finv;
            f_bar += 0.5 * (u * u) * context.inv_scale - half_finv - u_bar * u * finv;
            context.intercepts.add(t, k, a_bar.data(), 1, v_bar, context.gradient);
            if constexpr (K == 0) {
                a_bar.swap(updated_bar);
                for (const SparseZEntry& e : context.strategy.sparse_z().entries) a_bar[e.index] -= e.value * v_bar;
            } else {
                const double seed = u * context.inv_scale;
                Vector next{};
                for (std::size_t i = 0; i < K; ++i) {
                    std::array<double, K + 1> terms{};
                    for (std::size_t c = 0; c < K; ++c) terms[c] = loop[i][c] * a_bar[c];
                    terms[K] = z[i] * seed;
                    next[i] = pairwise_sum(terms);
                }
                a_bar = next;
            }
        }
    }
    Adjoints<double> adj{RowMatrix<double>::Zero(static_cast<Eigen::Index>(k), r + 2), Matrix<double>::Zero(r, r),
                         f_bar};
    adj.x.col(0) = Eigen::Map<const Eigen::VectorXd>(pz_bar.data(), static_cast<Eigen::Index>(k));
    adj.x.col(1) = Eigen::Map<const Eigen::VectorXd>(a_bar.data(), static_cast<Eigen::Index>(k));
    return adj;
}

Adjoints<double> reverse_steady(const SteadySteps& steady, Eigen::Index r, ReverseContext& context) {
    switch (steady.pz.size()) {
        case 1: return reverse_steady_with<1>(steady, r, context);
        case 2: return reverse_steady_with<2>(steady, r, context);
        case 3: return reverse_steady_with<3>(steady, r, context);
        case 4: return reverse_steady_with<4>(steady, r, context);
        default: return reverse_steady_with<0>(steady, r, context);
    }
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
    RowMatrix<Scalar> next_bar(k, width);   // adjoints of the step's outputs, [g, a', W'] for the T products
    RowMatrix<Scalar> x_bar(k, width);
    Vector<Scalar> z(r), mz(r), z_bar(r), mz_bar(r);
    for (std::size_t t = run.end; t-- > run.first;) {
        const std::size_t step = t - run.first;
        const Scalar* x = run.x.data() + step * static_cast<std::size_t>(k * width);
        const Eigen::Map<const Matrix<Scalar>> m(run.m.data() + step * static_cast<std::size_t>(r * r), r, r);
        const Scalar f = run.f[step];
        const Scalar finv = 1.0 / f;
        const Scalar* next = adj.x.data();

        // The step's forward quantities again.
        const Scalar v = innovation(strategy, context.ss, context.y, t, x + 1, static_cast<std::size_t>(width));
        const Scalar f_next = f + observe_increment(strategy.sparse_z(), x + 2, width, m.data(), r, z.data(), mz.data());
        const Scalar u = v * finv;

        // M' = M - mz mz' / F', F' = F + z'mz, P'Z' = P Z' + W mz, W' = T W - g z' / F,
        // a' = T a + c + g u, row by row with g = T P Z'.
        Scalar quadratic = 0.0;   // mz' M-bar' mz
        for (Eigen::Index l = 0; l < r; ++l) {
            Scalar by_row = 0.0, by_col = 0.0;
            for (Eigen::Index c = 0; c < r; ++c) {
                by_row += adj.m(l, c) * mz(c);
                by_col += adj.m(c, l) * mz(c);
            }
            mz_bar(l) = -(by_row + by_col) / f_next;
            quadratic += mz(l) * by_row;
        }
        const Scalar f_next_bar = adj.f + quadratic / (f_next * f_next);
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
        Scalar z_bar_z = 0.0;
        for (Eigen::Index c = 0; c < r; ++c) z_bar_z += z_bar(c) * z(c);
        Scalar f_bar = -z_bar_z * finv;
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
        for (Eigen::Index c = 0; c < r; ++c) {
            z_bar(c) += f_next_bar * mz(c);
            mz_bar(c) += f_next_bar * z(c);
        }
        for (Eigen::Index i = 0; i < k; ++i) {
            const Scalar pz_bar = next[i * width];
            Scalar* bar_row = x_bar.data() + i * width;
            bar_row[0] += pz_bar;
            for (Eigen::Index c = 0; c < r; ++c) bar_row[2 + c] += pz_bar * mz(c);
        }
        // M-bar += mz-bar z', z-bar += M mz-bar.
        for (Eigen::Index c = 0; c < r; ++c) {
            Scalar m_mz_bar = 0.0;
            for (Eigen::Index l = 0; l < r; ++l) {
                adj.m(l, c) += mz_bar(l) * z(c);
                m_mz_bar += m(c, l) * mz_bar(l);
            }
            z_bar(c) += m_mz_bar;
        }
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
void reverse_kept_steps(const FullSteps<Scalar>& run, ReverseContext& context, Adjoints<Scalar>& adj) {
    switch (run.r) {
        case 1: reverse_full_steps_with<1>(run, context, adj); break;
        case 2: reverse_full_steps_with<2>(run, context, adj); break;
        case 3: reverse_full_steps_with<3>(run, context, adj); break;
        case 4: reverse_full_steps_with<4>(run, context, adj); break;
        case 5: reverse_full_steps_with<5>(run, context, adj); break;
        default: reverse_full_steps_with<0>(run, context, adj); break;
    }
}

// Backwards through full steps kept in full, or stretch by stretch replayed from the kept
// states (the replay runs the same steps, so it gives the same states).
template <class Scalar>
void reverse_full_steps(const FullSteps<Scalar>& run, ReverseContext& context, double f_floor,
                        Adjoints<Scalar>& adj) {
    if (run.every == 1) {
        reverse_kept_steps(run, context, adj);
        return;
    }
    const Eigen::Index k = adj.x.rows();
    const std::size_t stretches = (run.end - run.first + run.every - 1) / run.every;
    for (std::size_t j = stretches; j-- > 0;) {
        const std::size_t t0 = run.first + j * run.every;
        TangentState<Scalar> filter = run.state(j, k);
        FullSteps<Scalar> stretch;
        LikelihoodSums replayed_sums;
        run_full_steps(filter, stretch, t0, std::min(t0 + run.every, run.end), 1, false, f_floor, context.y,
                       context.burn, context.strategy, context.ss, replayed_sums);
        reverse_kept_steps(stretch, context, adj);
    }
}

// The adjoints at the start met by the tangents of the state there, slot by slot.
template <class Scalar>
void add_start_terms(const Adjoints<Scalar>& adj, const TangentState<Scalar>& tangents, std::vector<double>& gradient) {
    const Eigen::Index width = tangents.width();
    for (std::size_t i = 0; i < gradient.size(); ++i) {
        const auto slot = static_cast<Eigen::Index>(i + 1);
        const auto tangent = tangents.x.middleCols(slot * width, width);
        gradient[i] += static_cast<double>(adj.x.cwiseProduct(tangent).sum() + adj.m.cwiseProduct(tangents.m[i + 1]).sum() +
                                           adj.f * tangents.f[i + 1]);
    }
}

}  // namespace

std::optional<AdjointScore> adjoint_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                               const KalmanInit& init, const SystemDerivatives& derivatives,
                                               bool concentrate_scale, std::size_t kept_state_bytes) {
    const std::size_t burn = init.burn;
    if (n <= burn + 1 || has_missing(y.first(n))) return std::nullopt;
    const KalmanStrategy strategy(ss.transition, ss.design);

    // Forward: from the conditioned start at t = burn (on the ARMA rows alone where they
    // can be), or through the diffuse start and one step beyond in extended precision; then
    // in double until the covariance settles, then steady.
    AdjointScore out;
    ForwardRun run;
    const auto conditioned = conditioned_tangents(y, ss, init, derivatives, strategy);
    const auto reduced = conditioned ? reduced_system(y, ss, derivatives, conditioned->lags) : std::nullopt;
    std::optional<KalmanStrategy> reduced_strategy;
    if (reduced) reduced_strategy.emplace(reduced->ss.transition, reduced->ss.design);
    const std::span<const double> series = reduced ? std::span<const double>(reduced->w) : y;
    const StateSpace& system = reduced ? reduced->ss : ss;
    const SystemDerivatives& terms = reduced ? reduced->derivatives : derivatives;
    const KalmanStrategy& steps = reduced ? *reduced_strategy : strategy;
    std::optional<TangentState<double>> reduced_start;
    if (reduced) reduced_start = arma_rows(conditioned->at.state, static_cast<Eigen::Index>(ss.k_diff));
    const TangentState<double>* start_in_double =
        reduced ? &*reduced_start : conditioned ? &conditioned->at.state : nullptr;
    std::optional<TangentsAt<long double>> start;
    TangentState<double> filter;
    double f_floor = 0.0;
    std::size_t first_double = burn;
    if (conditioned) {
        filter = filter_of(*start_in_double);
        f_floor = conditioned->at.f_floor;
    } else {
        start = tangents_at_start(ss, init, derivatives, strategy);
        if (!start) return std::nullopt;
        f_floor = start->f_floor;
        TangentState<long double> extended = filter_of(start->state);
        if (!run_full_steps(extended, run.diffuse, 0, burn + 1, 1, false, f_floor, y, burn, strategy, ss, out.sums))
            return std::nullopt;
        filter = extended.rounded();
        first_double = burn + 1;
    }
    const auto k = static_cast<std::size_t>(filter.x.rows());
    const auto r = static_cast<std::size_t>(filter.r);
    const std::size_t every = kept_every(n - burn, (k * (r + 2) + r * r + 1) * sizeof(double), kept_state_bytes);
    const auto steady_from = run_full_steps(filter, run.full, first_double, n, every, true, f_floor, series, burn,
                                            steps, system, out.sums);
    if (!steady_from) return std::nullopt;
    run.steady = run_steady_steps(filter, *steady_from, n, every, series, steps, system, out.sums);

    const double scale = concentrate_scale ? out.sums.v2_over_f / static_cast<double>(n - burn) : 1.0;
    if (!(scale > 0.0)) return out;

    // Backwards to the start, then the start met by its tangents.
    std::vector<double> gradient(derivatives.n_params, 0.0);
    ReverseContext context{series, burn, 1.0 / scale, steps, system, InterceptTerms(terms), TransitionTerms(terms),
                           gradient};
    Adjoints<double> adj = reverse_steady(run.steady, run.full.r, context);
    reverse_full_steps(run.full, context, f_floor, adj);
    if (start_in_double) {
        context.transition.add_to(gradient);
        add_start_terms(adj, *start_in_double, gradient);
    } else {
        Adjoints<long double> extended_adj = adj.cast<long double>();
        reverse_full_steps(run.diffuse, context, f_floor, extended_adj);
        context.transition.add_to(gradient);
        add_start_terms(extended_adj, start->state, gradient);
    }
    out.gradient = std::move(gradient);
    return out;
}

}  // namespace velkora::score
