#include "inference/compute_inference.hpp"

#include <fmt/format.h>

#include "inference/information_inverse.hpp"
#include "inference/observed_information.hpp"
#include "inference/opg_information.hpp"

namespace velkora::inference {

Result<InferenceResult> compute_inference(std::span<const double> y, const SarimaxConfig& config,
                                          std::span<const double> params,
                                          std::span<const std::vector<double>> exog, const std::string& method,
                                          double alpha) {
    if (params.empty()) {
        InferenceResult empty;
        empty.method = method;
        empty.status = "ok";
        return empty;
    }
    Result<Eigen::MatrixXd> information;
    if (method == "hessian")
        information = hessian_information(y, config, params, exog);
    else if (method == "opg")
        information = opg_information(y, config, params, exog);
    else
        return fail(SarimaxError::invalid_input(
            fmt::format("unknown inference method '{}', expected 'hessian' or 'opg'", method)));
    if (!information) return fail(information.error());
    return inference_from_information(*information, params, alpha, method);
}

}  // namespace velkora::inference
