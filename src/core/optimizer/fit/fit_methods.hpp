#pragma once
// The optimisation methods a fit can be asked for, by name.

#include <cstddef>
#include <span>
#include <string_view>

#include "model/error.hpp"
#include "model/sample_differences.hpp"
#include "model/types.hpp"
#include "optimizer/local/run_guide.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/search/default_search.hpp"
#include "optimizer/search/multistart/strategy_result.hpp"

namespace velkora::optimizer {

enum class FitMethod {
    Lbfgsb,
    LbfgsbMulti,
    LbfgsbAdaptive,
    LbfgsbHybrid,
    LbfgsbStrict,
    Lbfgs,
    Bfgs,
    TrustRegion,
    ProfileTrustRegion,
    NelderMead,
};

inline constexpr std::string_view kDefaultMethod = "lbfgsb";

// The method of a name (exact, case-sensitive), or an Optimization error listing the
// valid names.
Result<FitMethod> parse_method(std::string_view name);

// Minimises the objective from the unconstrained start x0 by the given method;
// `start_given` tells whether x0 came from the caller, plain_x0 is the start before the
// warm-start stages and `observed` the series and regressors the objective was made from
// (the default search may use both, and `later_start`). A LbfgsbStrict run follows `guide`
// (other methods do not read it).
multistart::StrategyReturn run_method(FitMethod method, const SarimaxObjective& objective,
                                      const differencing::SampleDifferences& observed, std::span<const double> x0,
                                      std::span<const double> plain_x0, const SarimaxConfig& config,
                                      std::size_t maxiter, bool start_given, const LaterStart& later_start,
                                      const RunGuide& guide);

}  // namespace velkora::optimizer
