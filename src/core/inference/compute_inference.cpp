/*
 * Builds the information matrix of the parameters by one of two routes, score differences or the
 * outer product of scores, and passes it to one shared inversion that yields errors, tests and
 * intervals. An information that cannot be computed comes back as an error, not as a result marked
 * "failed".
 */
#include "inference/compute_inference.hpp"

#include <fmt/format.h>

#include "inference/information_inverse.hpp"
#include "inference/observed_information.hpp"
#include "inference/opg_information.hpp"

namespace velkora::inference {

namespace {

// A result from an information that is not to be trusted is at best partial, and says why.
void add_caution(InferenceResult& result, const std::string& caution) {
    if (result.status == "failed") return;
    // Reads the old status, so it must run before the status is overwritten: an "ok" result takes
    // the caution alone, a "partial" one keeps its own message after it.
    result.message = result.status == "ok" ? caution : fmt::format("{}; {}", caution, result.message.value_or(""));
    result.status = "partial";
}

}  // namespace

Result<InferenceResult> compute_inference(std::span<const double> y, const SarimaxConfig& config,
                                          std::span<const double> params,
                                          std::span<const std::vector<double>> exog, const std::string& method,
                                          double alpha) {
    // Without this return, set_status would find 0 of 0 standard errors non-finite and call the
    // result "failed".
    if (params.empty()) {
        InferenceResult empty;
        empty.method = method;
        empty.status = "ok";
        return empty;
    }
    if (method == "hessian") {
        auto observed = hessian_information(y, config, params, exog);
        if (!observed) return fail(observed.error());
        InferenceResult result = inference_from_information(observed->information, params, alpha, method);
        if (observed->caution) add_caution(result, *observed->caution);
        return result;
    }
    if (method == "opg") {
        auto information = opg_information(y, config, params, exog);
        if (!information) return fail(information.error());
        return inference_from_information(*information, params, alpha, method);
    }
    return fail(SarimaxError::invalid_input(
        fmt::format("unknown inference method '{}', expected 'hessian' or 'opg'", method)));
}

}  // namespace velkora::inference
