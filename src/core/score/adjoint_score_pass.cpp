#include "score/adjoint_score_pass.hpp"

#include <cmath>

#include "score/increment_tangents.hpp"
#include "score/sinks.hpp"
#include "statespace/increment_start.hpp"
#include "statespace/kalman.hpp"
#include "statespace/run_products.hpp"

namespace velkora::score {

namespace {

using RowMatrixXd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The filter's states before each step, forward: [P Z', a, W] by rows, M and F of the full
// steps, then the predicted states of the steady steps, which share the frozen P Z' and F.
struct ForwardRun {
    std::size_t first = 0;         // the first full step, burn + 1
    std::size_t steady_from = 0;   // the first steady step (n when there is none)
    Eigen::Index r = 0;
    std::vector<double> x;         // per full step, k * (r + 2)
    std::vector<double> m;         // per full step, r * r
    std::vector<double> f;         // per full step
    std::vector<double> steady_a;  // per steady step, k
    Eigen::VectorXd pz;            // frozen P Z' and F of the steady steps
    double frozen_f = 0.0;
};

// The derivative of the log-likelihood term of a counted step with respect to its
// innovation v and its variance F, for the given reciprocal of the scale.
struct StepSeeds {
    double v;
    double f;
};
StepSeeds seeds(double v, double f, double inv_scale) {
    const double finv = 1.0 / f;
    const double u = v * finv;
    return {-u * inv_scale, 0.5 * (u * u) * inv_scale - 0.5 * finv};
}

// v_t for the predicted state a, whose entry j is at a[j * stride].
double innovation(const KalmanStrategy& strategy, const StateSpace& ss, std::span<const double> y, std::size_t t,
                  const double* a, std::size_t stride) {
    double za = 0.0;
    for (const SparseZEntry& e : strategy.sparse_z().entries) za += e.value * a[e.index * stride];
    const double d_t = t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0;
    return (y[t] - za) - d_t;
}

// The full steps from burn + 1 on, kept, until the covariance settles; then the steady
// steps with the mean only.
std::optional<ForwardRun> run_forward(const TangentsAfterStart& after_start, std::span<const double> y,
                                      std::size_t n, std::size_t burn, const KalmanStrategy& strategy,
                                      const StateSpace& ss, const SystemDerivatives& derivatives,
                                      LikelihoodSums& sums) {
    const TangentState<double>& tangents = after_start.state;
    const Eigen::Index k = tangents.x.rows();
    const Eigen::Index r = tangents.r;
    const Eigen::Index width = r + 2;
    TangentState<double> filter{tangents.x.leftCols(width), {tangents.m[0]}, {tangents.f[0]}, r};
    TangentScratch<double> scratch(k, width, 1, r);
    ScoreSums no_tangents(0);
    ForwardRun run{burn + 1, n, r, {}, {}, {}, {}, {}, 0.0};
    run.x.reserve((n - burn - 1) * static_cast<std::size_t>(k * width));

    double z_norm2 = 0.0;
    for (const SparseZEntry& e : strategy.sparse_z().entries) z_norm2 += e.value * e.value;
    std::size_t quiet_steps = 0;
    for (std::size_t t = burn + 1; t < n; ++t) {
        const double pz_norm = filter.x.col(0).norm();
        run.x.insert(run.x.end(), filter.x.data(), filter.x.data() + k * width);
        run.m.insert(run.m.end(), filter.m[0].data(), filter.m[0].data() + r * r);
        run.f.push_back(filter.f[0]);
        if (!tangent_step(filter, scratch, strategy, ss, derivatives, y, t, burn, after_start.f_floor, no_tangents,
                          sums))
            return std::nullopt;
        if (t < burn + kSteadyWarmup) continue;
        const bool quiet = increment_is_quiet(std::sqrt(scratch.dpz_norm2), pz_norm, filter.x.middleCols(2, r),
                                              filter.m[0], filter.f[0], z_norm2);
        quiet_steps = quiet ? quiet_steps + 1 : 0;
        if (quiet_steps >= kSteadyRepeats) {
            run.steady_from = t + 1;
            break;
        }
    }

    // The steady steps: a <- T (a + P Z' v / F) + c, each predicted state kept (and the
    // one after the last).
    run.pz = filter.x.col(0);
    run.frozen_f = filter.f[0];
    const auto states = static_cast<std::size_t>(k);
    run.steady_a.resize((n - run.steady_from + 1) * states);
    std::copy(filter.x.col(1).begin(), filter.x.col(1).end(), run.steady_a.begin());
    std::vector<double> updated(states);
    const double* pz = run.pz.data();
    const double finv = 1.0 / run.frozen_f;
    const double log_f = std::log(run.frozen_f);
    for (std::size_t t = run.steady_from; t < n; ++t) {
        const double* a = run.steady_a.data() + (t - run.steady_from) * states;
        const double v = innovation(strategy, ss, y, t, a, 1);
        sums.v2_over_f += v * v * finv;
        sums.log_f += log_f;
        const double gain = v * finv;
        for (std::size_t j = 0; j < states; ++j) updated[j] = a[j] + pz[j] * gain;
        const double* ct = state_intercept_at(ss.state_intercept, t, states);
        strategy.transition_rows(updated.data(), run.steady_a.data() + (t + 1 - run.steady_from) * states,
                                 [&](std::size_t i, double sum) { return ct != nullptr ? sum + ct[i] : sum; });
    }
    return run;
}

// The adjoints of the state before a step, and the gradient gathered so far.
struct Adjoints {
    RowMatrixXd x;        // [P Z', a, W] by rows
    Eigen::MatrixXd m;
    double f = 0.0;
    std::vector<double> gradient;
};

// The parameters whose derivative of an intercept is not identically zero.
std::vector<std::size_t> with_entries(const std::vector<std::vector<double>>& per_param) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < per_param.size(); ++i)
        if (!per_param[i].empty()) out.push_back(i);
    return out;
}

// The parameters' terms of the intercepts at step t: dc_i(t) . adjoint of the next state's
// a, and -dd_i(t) times the adjoint of v.
struct InterceptTerms {
    explicit InterceptTerms(const SystemDerivatives& sd)
        : sd(sd), observation(with_entries(sd.d_obs_intercept)), state(with_entries(sd.d_state_intercept)) {}

    void add(std::size_t t, std::size_t k, const double* next_a_bar, std::size_t a_stride, double v_bar,
             std::vector<double>& gradient) const {
        for (const std::size_t i : observation) {
            const std::vector<double>& dd = sd.d_obs_intercept[i];
            if (t < dd.size()) gradient[i] -= dd[t] * v_bar;
        }
        for (const std::size_t i : state) {
            const double* dct = sd.d_state_intercept[i].data() + t * k;
            for (std::size_t j = 0; j < k; ++j) gradient[i] += dct[j] * next_a_bar[j * a_stride];
        }
    }

    const SystemDerivatives& sd;
    std::vector<std::size_t> observation;
    std::vector<std::size_t> state;
};

// The distinct positions of the non-zeros of every dT_i: their products of adjoint and
// state are summed over the steps once, and weighted per parameter at the end.
struct TransitionTerms {
    explicit TransitionTerms(const SystemDerivatives& sd) : per_param(sd.d_transition.size()) {
        for (std::size_t i = 0; i < sd.d_transition.size(); ++i)
            for (const SparseEntry& e : sd.d_transition[i]) {
                std::size_t at = 0;
                while (at < rows.size() && !(rows[at] == e.row && cols[at] == e.col)) ++at;
                if (at == rows.size()) {
                    rows.push_back(e.row);
                    cols.push_back(e.col);
                }
                per_param[i].push_back({at, e.value});
            }
        sums.assign(rows.size(), 0.0);
    }

    void add_to(std::vector<double>& gradient) const {
        for (std::size_t i = 0; i < per_param.size(); ++i)
            for (const auto& [at, value] : per_param[i]) gradient[i] += value * sums[at];
    }

    std::vector<std::size_t> rows, cols;
    std::vector<double> sums;   // sum over the steps of adjoint(row) * state(col)
    std::vector<std::vector<std::pair<std::size_t, double>>> per_param;
};

// Backwards through the steady steps: a' = T (a + P Z' v / F) + c with P Z', F frozen.
// Leaves the adjoints of the state at the first steady step.
void reverse_steady(const ForwardRun& run, std::span<const double> y, std::size_t n, double inv_scale,
                    const KalmanStrategy& strategy, const StateSpace& ss, const SystemDerivatives& sd,
                    Adjoints& adj) {
    const auto k = static_cast<std::size_t>(run.pz.size());
    const CompressedRows transposed = CompressedRows::transpose_of(strategy.sparse_t().entries, k);
    const double f = run.frozen_f;
    const double finv = 1.0 / f;
    std::vector<double> a_bar(k, 0.0);       // adjoint of the next predicted state
    std::vector<double> updated_bar(k);      // adjoint of a + P Z' v / F
    std::vector<double> updated(k);
    Eigen::VectorXd pz_bar = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(k));
    double f_bar = 0.0;
    const InterceptTerms intercepts(sd);
    TransitionTerms transition(sd);
    const std::size_t positions = transition.rows.size();
    const double half_finv = 0.5 * finv;
    const double* pz = run.pz.data();
    for (std::size_t t = n; t-- > run.steady_from;) {
        const double* a = run.steady_a.data() + (t - run.steady_from) * k;
        const double v = innovation(strategy, ss, y, t, a, 1);
        const double u = v * finv;
        for (std::size_t j = 0; j < k; ++j) updated[j] = a[j] + pz[j] * u;
        for (std::size_t p = 0; p < positions; ++p)
            transition.sums[p] += a_bar[transition.rows[p]] * updated[transition.cols[p]];
        transposed.multiply(a_bar.data(), updated_bar.data(), [](std::size_t, double sum) { return sum; });
        double u_bar = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            u_bar += pz[j] * updated_bar[j];
            pz_bar(static_cast<Eigen::Index>(j)) += u * updated_bar[j];
        }
        // The seeds of the step (as in seeds()), with 1 / F frozen.
        const double v_bar = -u * inv_scale + u_bar * finv;
        f_bar += 0.5 * (u * u) * inv_scale - half_finv - u_bar * u * finv;
        intercepts.add(t, k, a_bar.data(), 1, v_bar, adj.gradient);
        a_bar.swap(updated_bar);
        for (const SparseZEntry& e : strategy.sparse_z().entries) a_bar[e.index] -= e.value * v_bar;
    }
    transition.add_to(adj.gradient);
    adj.x.setZero();
    adj.x.col(0) = pz_bar;
    for (std::size_t j = 0; j < k; ++j) adj.x(static_cast<Eigen::Index>(j), 1) = a_bar[j];
    adj.m.setZero();
    adj.f = f_bar;
}

// Backwards through the full steps, from the adjoints of the state after the last one:
//   v = y - Z a - d,  z = Z W,  mz = M z,  F' = F + z'mz,  g = T P Z',
//   a' = T a + c + g v / F,  W' = T W - g z' / F,  P'Z' = P Z' + W mz,  M' = M - mz mz' / F'.
// R > 0 fixes the number of columns of W.
template <int R>
void reverse_full_steps_with(const ForwardRun& run, std::span<const double> y, double inv_scale,
                             const KalmanStrategy& strategy, const StateSpace& ss, const SystemDerivatives& sd,
                             Adjoints& adj) {
    const Eigen::Index k = adj.x.rows();
    const Eigen::Index r = R > 0 ? R : run.r;
    const Eigen::Index width = r + 2;
    const std::span<const SparseRun> runs = strategy.sparse_t().runs;
    const std::vector<SparseZEntry>& z_entries = strategy.sparse_z().entries;
    const CompressedRows& rows = strategy.rows();
    RowMatrixXd next_bar(k, width);   // adjoints of the step's outputs, [g, a', W'] for the T products
    RowMatrixXd x_bar(k, width);
    Eigen::VectorXd z(r), mz(r), z_bar(r), mz_bar(r);
    Eigen::MatrixXd m_bar(r, r);
    const InterceptTerms intercepts(sd);
    for (std::size_t t = run.steady_from; t-- > run.first;) {
        const std::size_t step = t - run.first;
        const double* x = run.x.data() + step * static_cast<std::size_t>(k * width);
        const Eigen::Map<const Eigen::MatrixXd> m(run.m.data() + step * static_cast<std::size_t>(r * r), r, r);
        const double f = run.f[step];
        const double finv = 1.0 / f;
        const double* next = adj.x.data();

        // The step's forward quantities again.
        const double v = innovation(strategy, ss, y, t, x + 1, static_cast<std::size_t>(width));
        z.setZero();
        for (const SparseZEntry& e : z_entries)
            for (Eigen::Index c = 0; c < r; ++c) z(c) += e.value * x[static_cast<Eigen::Index>(e.index) * width + 2 + c];
        mz.noalias() = m * z;
        const double f_next = f + z.dot(mz);
        const double u = v * finv;

        // M' = M - mz mz' / F', F' = F + z'mz, P'Z' = P Z' + W mz, W' = T W - g z' / F,
        // a' = T a + c + g u, row by row with g = T P Z'.
        mz_bar.noalias() = -((adj.m + adj.m.transpose()) * mz) / f_next;
        const double f_next_bar = adj.f + mz.dot(adj.m * mz) / (f_next * f_next);
        z_bar.setZero();
        double u_bar = 0.0;
        for (Eigen::Index i = 0; i < k; ++i) {
            double g = 0.0;
            const auto row = static_cast<std::size_t>(i);
            for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e)
                g += rows.values[e] * x[static_cast<Eigen::Index>(rows.cols[e]) * width];
            const double* next_row = next + i * width;
            const double* x_row = x + i * width;
            double* bar_row = next_bar.data() + i * width;
            double w_bar_z = 0.0;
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
        double f_bar = -z_bar.dot(z) * finv;
        const StepSeeds seed = seeds(v, f, inv_scale);
        const double v_bar = seed.v + u_bar * finv;
        f_bar += seed.f - u_bar * v * finv * finv;
        for (std::size_t i = 0; i < adj.gradient.size(); ++i)
            for (const SparseEntry& e : sd.d_transition[i]) {
                const double* bar_row = next_bar.data() + static_cast<Eigen::Index>(e.row) * width;
                const double* x_row = x + static_cast<Eigen::Index>(e.col) * width;
                double sum = 0.0;
                for (Eigen::Index q = 0; q < width; ++q) sum += bar_row[q] * x_row[q];
                adj.gradient[i] += e.value * sum;
            }
        intercepts.add(t, static_cast<std::size_t>(k), next_bar.data() + 1, static_cast<std::size_t>(width), v_bar,
                       adj.gradient);

        // The adjoints of the state before the step.
        x_bar.setZero();
        add_runs_transpose_times_rows(runs, next_bar.data(), x_bar.data(), static_cast<std::size_t>(width));
        f_bar += f_next_bar;
        z_bar += f_next_bar * mz;
        mz_bar += f_next_bar * z;
        for (Eigen::Index i = 0; i < k; ++i) {
            const double pz_bar = next[i * width];
            double* bar_row = x_bar.data() + i * width;
            bar_row[0] += pz_bar;
            for (Eigen::Index c = 0; c < r; ++c) bar_row[2 + c] += pz_bar * mz(c);
        }
        m_bar.noalias() = mz_bar * z.transpose();
        adj.m += m_bar;
        z_bar.noalias() += m * mz_bar;
        for (const SparseZEntry& e : z_entries) {
            double* bar_row = x_bar.data() + static_cast<Eigen::Index>(e.index) * width;
            for (Eigen::Index c = 0; c < r; ++c) bar_row[2 + c] += e.value * z_bar(c);
            bar_row[1] -= e.value * v_bar;
        }
        adj.x.swap(x_bar);
        adj.f = f_bar;
    }
}

void reverse_full_steps(const ForwardRun& run, std::span<const double> y, double inv_scale,
                        const KalmanStrategy& strategy, const StateSpace& ss, const SystemDerivatives& sd,
                        Adjoints& adj) {
    switch (run.r) {
        case 1: reverse_full_steps_with<1>(run, y, inv_scale, strategy, ss, sd, adj); break;
        case 2: reverse_full_steps_with<2>(run, y, inv_scale, strategy, ss, sd, adj); break;
        case 3: reverse_full_steps_with<3>(run, y, inv_scale, strategy, ss, sd, adj); break;
        case 4: reverse_full_steps_with<4>(run, y, inv_scale, strategy, ss, sd, adj); break;
        case 5: reverse_full_steps_with<5>(run, y, inv_scale, strategy, ss, sd, adj); break;
        default: reverse_full_steps_with<0>(run, y, inv_scale, strategy, ss, sd, adj); break;
    }
}

}  // namespace

std::optional<AdjointScore> adjoint_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                               const KalmanInit& init, const SystemDerivatives& derivatives,
                                               bool concentrate_scale) {
    const std::size_t burn = init.burn;
    const std::size_t m = derivatives.n_params;
    const KalmanStrategy strategy(ss.transition, ss.design);
    ScoreSums start_sums(m);
    AdjointScore out;
    auto after_start = tangents_after_diffuse_start(y, n, ss, init, derivatives, strategy, start_sums, out.sums);
    if (!after_start) return std::nullopt;
    auto run = run_forward(*after_start, y, n, burn, strategy, ss, derivatives, out.sums);
    if (!run) return std::nullopt;

    const double scale = concentrate_scale ? out.sums.v2_over_f / static_cast<double>(n - burn) : 1.0;
    if (!(scale > 0.0)) return out;
    const TangentState<double>& tangents = after_start->state;
    const Eigen::Index k = tangents.x.rows();
    const Eigen::Index r = tangents.r;
    Adjoints adj{RowMatrixXd::Zero(k, r + 2), Eigen::MatrixXd::Zero(r, r), 0.0, start_sums.gradient(scale)};
    reverse_steady(*run, y, n, 1.0 / scale, strategy, ss, derivatives, adj);
    reverse_full_steps(*run, y, 1.0 / scale, strategy, ss, derivatives, adj);

    // The state at burn + 1 met by its tangents.
    const Eigen::Index width = r + 2;
    for (std::size_t i = 0; i < m; ++i) {
        const auto slot = static_cast<Eigen::Index>(i + 1);
        const auto tangent = tangents.x.middleCols(slot * width, width);
        adj.gradient[i] += adj.x.cwiseProduct(tangent).sum() + adj.m.cwiseProduct(tangents.m[i + 1]).sum() +
                           adj.f * tangents.f[i + 1];
    }
    out.gradient = std::move(adj.gradient);
    return out;
}

}  // namespace velkora::score
