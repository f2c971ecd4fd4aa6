#pragma once
// A series and its regressors with the model's differences in each of the two orders, each
// taken once, on first use: the stages of one fit share them.

#include <optional>
#include <span>
#include <vector>

#include "model/differencing.hpp"
#include "model/types.hpp"

namespace velkora::differencing {

class SampleDifferences {
public:
    // Views of y and exog, which outlive this object.
    SampleDifferences(std::span<const double> y, std::span<const std::vector<double>> exog, const SarimaxOrder& order);

    [[nodiscard]] std::span<const double> series() const { return y_; }
    [[nodiscard]] std::span<const std::vector<double>> exog() const { return exog_; }
    // d regular, then D seasonal differences (regular_then_seasonal).
    [[nodiscard]] const DifferencedSample& regular_first() const;
    // D seasonal, then d regular differences (seasonal_then_regular).
    [[nodiscard]] const DifferencedSample& seasonal_first() const;

private:
    std::span<const double> y_;
    std::span<const std::vector<double>> exog_;
    SarimaxOrder order_;
    // Taken on first use, from const operations of one thread.
    mutable std::optional<DifferencedSample> regular_first_;
    mutable std::optional<DifferencedSample> seasonal_first_;
};

}  // namespace velkora::differencing
