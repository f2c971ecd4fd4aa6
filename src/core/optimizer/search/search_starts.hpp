#pragma once
// The starts of the default search.
//
// The first local search starts from the warm start unless the start without ARMA terms
// has a clearly higher likelihood (the two-stage estimate of a model with MA terms from a
// short series can lie far from every maximum).
//
// A local solver finds the maximum whose basin holds its start; a surface with several
// maxima is searched from other starts and along other paths: first, where the search walks
// in mean form, the warm start walked in the model's own coordinates (on a trending series
// phi(1) nears zero and the mean form's valley can lead elsewhere); the plain start (before
// the warm-start stages) walked in the standard-deviation coordinate of the usual tools, the
// path that statsmodels' fit takes; then starts spread over the ARMA coefficients' region:
// the start without ARMA terms, the warm start with its ARMA blocks' signs flipped (every
// block, and the seasonal ones alone) or shrunk halfway to zero, the warm start with its
// first AR partial autocorrelation at 0.99 (near a unit root), and seeded random partial
// autocorrelations. Trend, regression and variance entries stay those of the warm start.
// The random starts are screened by their likelihood: a few evaluations choose which of
// them are worth a local search.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.hpp"
#include "optimizer/objective.hpp"

namespace velkora::optimizer {

enum class Walk {
    InSearchSpace,  // L-BFGS-B in the coordinates of the warm start
    InModel,        // L-BFGS-B in model coordinates
    InSigma,        // L-BFGS-B in model coordinates with the standard deviation as variance coordinate
};

struct SearchStart {
    std::string name;
    std::vector<double> point;  // search coordinates for Walk::InSearchSpace, model coordinates otherwise
    Walk walk = Walk::InSearchSpace;
    // Spread over the ARMA region: reaching the best maximum from here counts as reaching it
    // again. The other paths from the warm and the plain start do not count.
    bool spread = true;
};

inline constexpr std::string_view kWarmStartName = "warm start";

// The start of the first local search: the warm start (search coordinates), or, in a model
// with MA terms, the start without ARMA terms where its log-likelihood (in_space) is
// clearly higher.
SearchStart first_start(const SolverObjective& in_space, std::span<const double> warm, const SarimaxConfig& config);

// The starts in the order they are searched after `first`: the warm start when it was not
// the first, the structured ones, then the random ones whose negative log-likelihood
// (in_space, at the point) is lowest. `warm` is the warm start in search coordinates and
// `warm_model` in model coordinates (empty where the search walks in model coordinates),
// `plain` the start before the warm-start stages in model coordinates; a start equal to one
// before it is left out.
std::vector<SearchStart> other_starts(const SolverObjective& in_space, std::span<const double> warm,
                                      std::span<const double> warm_model, std::span<const double> plain,
                                      const SearchStart& first, const SarimaxConfig& config);

}  // namespace velkora::optimizer
