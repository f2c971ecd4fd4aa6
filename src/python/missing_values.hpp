#pragma once
// How a call reads NaN in its series. The functions of the module refuse it; those of the
// namespace `missing` (missing_namespace.cpp) run the same entries with NaN read as a
// missing observation. The namespace's wrapper holds a MissingValuesRead while the entry
// runs; the checks of y look at it with the interpreter lock held, on the calling thread,
// before any computation starts.

#include <cstddef>
#include <optional>
#include <span>

#include "python_error.hpp"

namespace velkora::python {

class MissingValuesRead {
public:
    MissingValuesRead() : previous_(active_) { active_ = true; }
    ~MissingValuesRead() { active_ = previous_; }
    MissingValuesRead(const MissingValuesRead&) = delete;
    MissingValuesRead& operator=(const MissingValuesRead&) = delete;

    [[nodiscard]] static bool active() { return active_; }

private:
    inline static thread_local bool active_ = false;
    bool previous_;
};

// The values of a series: all finite, or (while missing values are read) finite or NaN.
// `index` is the series' position in a batch, absent for a single series.
PyResult<void> validate_series_values(std::span<const double> y, std::optional<std::size_t> index = std::nullopt);

}  // namespace velkora::python
