#pragma once
// Standard errors, z statistics, p-values, intervals and covariance of fitted parameters.

#include <span>
#include <string>
#include <vector>

#include "inference/inference_result.hpp"
#include "model/error.hpp"
#include "model/types.hpp"

namespace velkora::inference {

// `params` are the constrained parameters in the flat layout; `method` is "hessian" (the
// observed information, from differences of the analytic score; "partial" at an estimate
// on the boundary of the parameter space) or "opg" (the outer product of the analytic
// per-observation scores). An empty parameter vector gives an empty "ok" result
// whatever the method text.
Result<InferenceResult> compute_inference(std::span<const double> y, const SarimaxConfig& config,
                                          std::span<const double> params,
                                          std::span<const std::vector<double>> exog, const std::string& method,
                                          double alpha);

}  // namespace velkora::inference
