#pragma once
// What a run of the filter on covariance increments keeps beside its innovations and
// likelihood sums: the innovation variances, and its prediction at chosen periods (the
// origins of forecasts), handed over as the run passes them so that nothing of the size
// of the covariance is kept per origin.

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "statespace/increments/increments_at.hpp"

namespace velkora {

struct IncrementRecords {
    std::vector<double>* variances = nullptr;              // F_t of every step, appended
    std::span<const std::size_t> origins;                  // ascending, at most n
    std::function<void(const IncrementsAt&)> at_origin;    // the prediction for each origin
};

// A run's walk through its records; without records it keeps nothing.
class IncrementRecorder {
public:
    explicit IncrementRecorder(const IncrementRecords* records) : records_(records) { advance(); }

    // Where the variances go, or null.
    [[nodiscard]] std::vector<double>* variances() const {
        return records_ != nullptr ? records_->variances : nullptr;
    }
    void record_variance(double f) const {
        if (std::vector<double>* out = variances()) out->push_back(f);
    }
    // The next origin still to visit; past every period when none is left.
    [[nodiscard]] std::size_t next_origin() const { return next_time_; }
    // Predictions whose F is not above `floor` (those the run's own steps would refuse) serve
    // no origin.
    void set_f_floor(double floor) { f_floor_ = floor; }
    // Hands the prediction for period t, made by `build` once, to every origin at t.
    template <class Build>
    void visit_due(std::size_t t, Build&& build) {
        if (next_time_ != t) return;
        const IncrementsAt at = build();
        if (!(at.f > f_floor_) || !std::isfinite(at.f)) {
            refused_ = true;
            return;
        }
        while (next_time_ == t) {
            records_->at_origin(at);
            advance();
        }
    }
    // False when an origin was passed without a visit (the origins were not ascending, or
    // one lies before the first step the run keeps its prediction for, or after the end) or
    // its prediction was refused.
    [[nodiscard]] bool all_visited() const { return next_time_ == kNone && !refused_; }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    void advance() {
        const bool more = records_ != nullptr && next_ < records_->origins.size();
        next_time_ = more ? records_->origins[next_++] : kNone;
    }

    const IncrementRecords* records_;
    std::size_t next_ = 0;
    std::size_t next_time_ = kNone;
    double f_floor_ = 0.0;
    bool refused_ = false;
};

}  // namespace velkora
