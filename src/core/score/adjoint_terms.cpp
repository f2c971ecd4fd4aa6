/*
 * Lists each position of the dT entries once at construction and, after the backward steps have
 * filled the sums through add(), weights those sums into the gradient.
 */
#include "score/adjoint_terms.hpp"

namespace velkora::score {

TransitionTerms::TransitionTerms(const SystemDerivatives& sd) : per_param_(sd.d_transition.size()) {
    for (std::size_t i = 0; i < sd.d_transition.size(); ++i)
        for (const SparseEntry& e : sd.d_transition[i]) {
            // If two parameters both have an entry at (1, 0), the second finds the first's slot
            // and only its own value is stored.
            std::size_t at = 0;
            while (at < rows_.size() && !(rows_[at] == e.row && cols_[at] == e.col)) ++at;
            if (at == rows_.size()) {
                rows_.push_back(e.row);
                cols_.push_back(e.col);
            }
            per_param_[i].push_back({at, e.value});
        }
    sums_.assign(rows_.size(), 0.0);
}

// Run once, after the last reverse step: the sums are not cleared, so a second call would count
// them twice.
void TransitionTerms::add_to(std::vector<double>& gradient) const {
    for (std::size_t i = 0; i < per_param_.size(); ++i)
        for (const auto& [at, value] : per_param_[i]) gradient[i] += value * sums_[at];
}

}  // namespace velkora::score
