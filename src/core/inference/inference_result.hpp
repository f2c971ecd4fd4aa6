#pragma once
// Standard errors, tests and intervals of a parameter vector.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velkora::inference {

struct InferenceResult {
    std::string method;                  // the method text as the caller gave it
    std::vector<double> cov_params;      // m x m, row by row: (i, j) at i * m + j
    std::vector<double> std_err;
    std::vector<double> z_stat;
    std::vector<double> p_value;         // two-sided, normal
    std::vector<double> ci_lower;
    std::vector<double> ci_upper;
    std::string status;                  // "ok", "partial" or "failed"
    std::optional<std::string> message;  // why the status is not "ok", or a warning
    std::size_t n_params = 0;
};

}  // namespace velkora::inference
