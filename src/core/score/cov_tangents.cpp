/*
 * Carries one k x k tangent per slot through the filter, a slot being a parameter that moves the
 * covariance. The constructor turns the system derivatives into sparse terms once, for the later
 * steps to reuse. On a step with an observation, observe must run first, because predict_updated
 * needs its df and dpz and then overwrites the tangents they came from. Both predictions fill g_
 * from P before looping over the slots, which share it.
 */
#include "score/cov_tangents.hpp"

#include <algorithm>
#include <utility>

#include "statespace/kalman/covariance_kernels.hpp"

namespace velkora::score {

// Strategy and derivatives are kept by reference, so both must outlive this object.
CovTangents::CovTangents(const KalmanStrategy& strategy, const SystemDerivatives& derivatives,
                         std::vector<Eigen::MatrixXd> initial, Eigen::Index k)
    : strategy_(strategy), sd_(derivatives), predicted_(k, k), t_pz_(k), u_(k), t_u_(k), gathered_(k) {
    for (std::size_t i = 0; i < derivatives.n_params; ++i) {
        if (!derivatives.moves_covariance(i)) continue;
        parameters_.push_back(i);
        tangents_.push_back(std::move(initial[i]));
        std::vector<SparseTerm>& terms = sparse_terms_.emplace_back();
        // Entries in the same column of dT_i share one term: (0, 2) and (1, 2) give one g_index
        // and two values in a.
        for (const SparseEntry& e : derivatives.d_transition[i]) {
            const std::size_t g_index = g_index_of(e.col);
            auto term = std::find_if(terms.begin(), terms.end(),
                                     [&](const SparseTerm& t) { return t.g_index == g_index; });
            if (term == terms.end()) term = terms.insert(term, SparseTerm{{}, g_index});
            term->a.push_back({static_cast<Eigen::Index>(e.row), e.value});
        }
        if (const auto& drqr = derivatives.drqr[i]) {
            SparseTerm& term = terms.emplace_back(SparseTerm{{}, kRqrTerm});
            for (Eigen::Index r = 0; r < k; ++r)
                if (drqr->a(r) != 0.0) term.a.push_back({r, drqr->a(r)});
        }
    }
    // Sized only now, because g_index_of keeps adding columns during the loop.
    g_.assign(g_columns_.size(), Eigen::VectorXd(k));
}

std::size_t CovTangents::g_index_of(std::size_t column) {
    const auto known = std::find(g_columns_.begin(), g_columns_.end(), column);
    if (known != g_columns_.end()) return static_cast<std::size_t>(known - g_columns_.begin());
    g_columns_.push_back(column);
    return g_columns_.size() - 1;
}

void CovTangents::observe(std::vector<Eigen::VectorXd>& dpz, std::span<double> df) const {
    for (std::size_t slot = 0; slot < parameters_.size(); ++slot) {
        const std::size_t i = parameters_[slot];
        df[i] = strategy_.compute_pz_and_f(tangents_[slot], dpz[i]);
    }
}

void CovTangents::predict_updated(const Eigen::MatrixXd& P, const Eigen::VectorXd& pz, double finv,
                                  std::span<const double> df, const std::vector<Eigen::VectorXd>& dpz) {
    compute_g(P);
    strategy_.transition_times(pz, t_pz_);
    for (std::size_t slot = 0; slot < parameters_.size(); ++slot) {
        const std::size_t i = parameters_[slot];
        // Half of the df part goes into u because u PZ' + PZ u' adds it twice: finv = 0.5 and df =
        // 4 give 0.5 here and finv^2 df = 1 in the sum.
        u_ = (0.5 * finv * finv * df[i]) * pz - finv * dpz[i];
        strategy_.transition_times(u_, t_u_);
        predict(slot, t_u_.data(), t_pz_.data());
    }
}

void CovTangents::predict_unfiltered(const Eigen::MatrixXd& P) {
    compute_g(P);
    for (std::size_t slot = 0; slot < parameters_.size(); ++slot) predict(slot, nullptr, nullptr);
}

void CovTangents::compute_g(const Eigen::MatrixXd& P) {
    for (std::size_t j = 0; j < g_columns_.size(); ++j)
        strategy_.transition_times(P.col(static_cast<Eigen::Index>(g_columns_[j])).data(), g_[j].data());
}

void CovTangents::predict(std::size_t slot, const double* a, const double* b) {
    Eigen::MatrixXd& dP = tangents_[slot];
    const SparseT& T = strategy_.sparse_t();
    kernels::predict_plus_rank_two(dP.data(), predicted_.data(), static_cast<std::size_t>(dP.rows()), T.entries,
                                   T.runs, a, b, gathered_.data());
    for (const SparseTerm& term : sparse_terms_[slot]) {
        const Eigen::VectorXd& b_term = term.g_index == kRqrTerm ? sd_.drqr[parameters_[slot]]->b : g_[term.g_index];
        for (const auto& [index, value] : term.a) {
            // Element (index, index) receives both updates, as it must: a b' + b a' has twice the
            // product on its diagonal.
            predicted_.row(index) += value * b_term.transpose();
            predicted_.col(index) += value * b_term;
        }
    }
    // The old tangent becomes the output buffer of the next call, so no matrix is copied.
    dP.swap(predicted_);
}

}  // namespace velkora::score
