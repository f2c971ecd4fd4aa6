/*
 * Receives each counted observation's innovation derivatives, either folding them into three
 * running sums that later give the score, or appending them unchanged to flat vectors.
 */
#include "score/sinks.hpp"

namespace velkora::score {

void ScoreSums::record(std::span<const double> dv, std::span<const double> df, double v, double finv) {
    const double v_finv = v * finv;
    const double v2_finv2 = finv * ((v * v) * finv);
    for (std::size_t i = 0; i < dv.size(); ++i) {
        sum_v_dv[i] += v_finv * dv[i];
        sum_v2_df[i] += v2_finv2 * df[i];
        sum_df[i] += finv * df[i];
    }
}

std::vector<double> ScoreSums::gradient(double scale) const {
    std::vector<double> out(sum_df.size());
    // Only the two sums holding v are divided by the scale. With v = 2, finv = 0.5, dv = df = 1
    // and scale 1, this is 0.5 - 1 - 0.25 = -0.75.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5 * sum_v2_df[i] / scale - sum_v_dv[i] / scale - 0.5 * sum_df[i];
    return out;
}

void ObsRecords::reserve(std::size_t count, std::size_t n_params) {
    innovations.reserve(count);
    inv_variances.reserve(count);
    d_innovations.reserve(count * n_params);
    d_variances.reserve(count * n_params);
}

void ObsRecords::record(std::span<const double> dv, std::span<const double> df, double v, double finv) {
    innovations.push_back(v);
    inv_variances.push_back(finv);
    d_innovations.insert(d_innovations.end(), dv.begin(), dv.end());
    d_variances.insert(d_variances.end(), df.begin(), df.end());
}

}  // namespace velkora::score
