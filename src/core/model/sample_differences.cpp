/*
 * Holds views of one sample and computes each differencing order when its accessor is first
 * called, returning a reference to the stored result from then on.
 */
#include "model/sample_differences.hpp"

namespace velkora::differencing {

SampleDifferences::SampleDifferences(std::span<const double> y, std::span<const std::vector<double>> exog,
                                     const SarimaxOrder& order)
    : y_(y), exog_(exog), order_(order) {}

const DifferencedSample& SampleDifferences::regular_first() const {
    // Accessors do not refill a set optional, so repeated calls refer to the same sample.
    if (!regular_first_) regular_first_ = regular_then_seasonal(y_, exog_, order_.d, order_.D, order_.s);
    return *regular_first_;
}

const DifferencedSample& SampleDifferences::seasonal_first() const {
    if (!seasonal_first_) seasonal_first_ = seasonal_then_regular(y_, exog_, order_);
    return *seasonal_first_;
}

}  // namespace velkora::differencing
