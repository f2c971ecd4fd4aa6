#include "forecast/residuals.hpp"

#include <cmath>

#include "forecast/sample_filter.hpp"
#include "statespace/system/gaussian_loglike.hpp"

namespace velkora {

Result<ResidualOutput> residuals_pipeline(std::span<const double> y, const SarimaxConfig& config,
                                          const SarimaxParams& params,
                                          std::span<const std::vector<double>> exog) {
    auto sample = filter_sample(y, config, params, exog, SampleRecords{.variances = true});
    if (!sample) return fail(sample.error());

    const double multiplier = config.concentrate_scale ? sample->scale : 1.0;
    const std::size_t m = sample->innovations.size();
    ResidualOutput out;
    out.prediction_variances.resize(m);
    out.standardized_residuals.resize(m);
    for (std::size_t t = 0; t < m; ++t) {
        const double variance = multiplier * sample->innovation_variances[t];
        // A filter run away to infinity (an explosive AR left unenforced, say) leaves its
        // degenerate steps out of the likelihood but has no residuals to report. (A missing
        // period's innovation is NaN, its variance finite.)
        if (!std::isfinite(variance) || std::isinf(sample->innovations[t])) return fail(non_finite_statistics());
        out.prediction_variances[t] = variance;
        out.standardized_residuals[t] = variance <= 0.0 ? 0.0 : sample->innovations[t] / std::sqrt(variance);
    }
    out.burn = sample->burn;
    out.residuals = std::move(sample->innovations);
    return out;
}

}  // namespace velkora
