#include "inference/tail_probabilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>

#include "forecast/z_score.hpp"

namespace velkora::inference {

namespace {

// Errors of the distribution functions become NaN (or the limit) instead of exceptions,
// and the special functions run in double precision (promoting to long double costs
// several times as much for digits beyond any test's use).
using Quiet = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::promote_double<false>>;

}  // namespace

double normal_two_sided_pvalue(double z) {
    return std::erfc(std::fabs(z) / std::numbers::sqrt2);
}

double normal_interval_quantile(double alpha) {
    if (!(alpha > 0.0 && alpha < 1.0)) return kNaN;
    // Below the smallest normal double alpha / 2 loses its digits or rounds to zero; the
    // forecasts' tail formula works from ln(alpha) instead.
    if (alpha / 2.0 < std::numeric_limits<double>::min()) return interval_z(alpha);
    const boost::math::normal_distribution<double, Quiet> normal;
    return boost::math::quantile(boost::math::complement(normal, alpha / 2.0));
}

double chi_squared_upper_tail(double x, std::size_t df) {
    if (std::isnan(x) || df == 0) return kNaN;
    if (x <= 0.0) return 1.0;
    if (std::isinf(x)) return 0.0;
    const boost::math::chi_squared_distribution<double, Quiet> chi_squared(static_cast<double>(df));
    return boost::math::cdf(boost::math::complement(chi_squared, x));
}

double f_two_sided_pvalue(double ratio, std::size_t df) {
    if (std::isnan(ratio) || df == 0) return kNaN;
    if (ratio <= 0.0 || std::isinf(ratio)) return 0.0;
    const auto degrees = static_cast<double>(df);
    const boost::math::fisher_f_distribution<double, Quiet> f(degrees, degrees);
    const double lower = boost::math::cdf(f, ratio);
    const double upper = boost::math::cdf(boost::math::complement(f, ratio));
    return 2.0 * std::min(lower, upper);
}

}  // namespace velkora::inference
