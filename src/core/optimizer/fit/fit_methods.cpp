/*
 * Turns a method name into a FitMethod and carries out the minimisation that value stands for.
 * parse_method looks the name up in a fixed table, and run_method then hands the objective and the
 * unconstrained start to one runner, passing each only the inputs it takes. The strict and
 * Nelder-Mead runners return a bare solver outcome, which named() wraps into the strategy result
 * the other branches return directly. Nothing is kept between calls.
 */
#include "optimizer/fit/fit_methods.hpp"

#include <utility>

#include <fmt/format.h>

#include "optimizer/local/local_runners.hpp"
#include "optimizer/local/preconditioned_lbfgsb.hpp"
#include "optimizer/search/default_search.hpp"
#include "optimizer/search/multistart/restart_level.hpp"
#include "optimizer/search/multistart/strategies.hpp"
#include "optimizer/search/parameter_bounds.hpp"
#include "optimizer/search/trust_region_fits.hpp"

namespace velkora::optimizer {

namespace {

struct MethodName {
    std::string_view name;
    FitMethod method;
};

// Several names may share one method: "lbfgsb_single" runs as LbfgsbStrict and "nm" as NelderMead.
// The alias is lost in the lookup, so a run asked for as "nm" reports "nelder-mead".
constexpr MethodName kMethods[] = {
    {"lbfgsb", FitMethod::Lbfgsb},
    {"lbfgsb-multi", FitMethod::LbfgsbMulti},
    {"lbfgsb-adaptive", FitMethod::LbfgsbAdaptive},
    {"lbfgsb-hybrid", FitMethod::LbfgsbHybrid},
    {"lbfgsb-strict", FitMethod::LbfgsbStrict},
    {"lbfgsb_single", FitMethod::LbfgsbStrict},
    {"lbfgs", FitMethod::Lbfgs},
    {"bfgs", FitMethod::Bfgs},
    {"trust-region", FitMethod::TrustRegion},
    {"profile-trust-region", FitMethod::ProfileTrustRegion},
    {"nelder-mead", FitMethod::NelderMead},
    {"nm", FitMethod::NelderMead},
};

// Written out by hand for the error text, so a name added to or removed from kMethods has to be
// changed here too.
constexpr std::string_view kValidMethods =
    "lbfgsb, lbfgsb-multi, lbfgsb-adaptive, lbfgsb-hybrid, lbfgsb-strict, lbfgsb_single, lbfgs, bfgs, "
    "trust-region, profile-trust-region, nelder-mead, nm";

// A plain runner's outcome under a fixed name; its failure becomes an Optimization error.
multistart::StrategyReturn named(SolverResult run, std::string name) {
    // The solver's error text is moved into the new error; the method name is not added to it.
    if (!run) return fail(SarimaxError::optimization(std::move(run.error())));
    return multistart::StrategyResult{std::move(*run), std::move(name)};
}

}  // namespace

Result<FitMethod> parse_method(std::string_view name) {
    // A linear scan for an exact match: "LBFGSB" or an empty name falls through to the error.
    for (const MethodName& entry : kMethods)
        if (entry.name == name) return entry.method;
    return fail(SarimaxError::optimization(fmt::format("unknown method: '{}'. Valid methods: {}", name, kValidMethods)));
}

multistart::StrategyReturn run_method(FitMethod method, const SarimaxObjective& objective,
                                      const differencing::SampleDifferences& observed, std::span<const double> x0,
                                      std::span<const double> plain_x0, const SarimaxConfig& config,
                                      std::size_t maxiter, bool start_given, const LaterStart& later_start,
                                      const RunGuide& guide) {
    // Worked out for every method, though only the multi, adaptive, hybrid and lbfgs branches read
    // it.
    const std::size_t restarts = multistart::restart_level(x0.size(), config.order);
    switch (method) {
        case FitMethod::Lbfgsb: return run_default_search(objective, observed, x0, plain_x0, config, maxiter, later_start);
        case FitMethod::LbfgsbMulti: return multistart::fit_lbfgsb_multi(objective, x0, config, maxiter, restarts);
        case FitMethod::LbfgsbAdaptive:
            return multistart::fit_lbfgsb_adaptive_restart(objective, x0, config, maxiter, restarts);
        case FitMethod::LbfgsbHybrid: return multistart::fit_lbfgsb_hybrid(objective, x0, config, maxiter, restarts);
        case FitMethod::LbfgsbStrict:
            // The plain run where the guide has no usable curvature.
            return named(runners::run_lbfgsb_preconditioned(objective, x0, guide.curvature,
                                                            runners::compute_bounds(config), maxiter, guide.give_up,
                                                            guide.settings()),
                         "lbfgsb-strict");
        case FitMethod::Lbfgs: return multistart::fit_lbfgs_unbounded(objective, x0, config, maxiter, restarts);
        case FitMethod::Bfgs: return multistart::fit_bfgs_single(objective, x0, maxiter);
        case FitMethod::TrustRegion: return fit_trust_region_single(objective, x0, config, maxiter);
        // The one branch that is told whether the start came from the caller.
        case FitMethod::ProfileTrustRegion:
            return fit_profile_trust_region(objective, x0, config, maxiter, start_given);
        case FitMethod::NelderMead: return named(runners::run_nelder_mead(objective, x0, maxiter), "nelder-mead");
    }
    // The switch has no default, so a new FitMethod value needs its own case: getting here is
    // undefined behaviour, not an error result.
    std::unreachable();
}

}  // namespace velkora::optimizer
