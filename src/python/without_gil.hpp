#pragma once
// Running a computation with the interpreter lock released.

#include <Python.h>

#include <exception>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal_failure.hpp"
#include "model/interruption.hpp"
#include "python_error.hpp"

namespace velkora::python {

// Runs the interpreter's signal handlers from a thread that has released the lock; true
// when one raised (Ctrl-C raises KeyboardInterrupt), the exception then being set.
inline bool signal_handler_raised() {
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() < 0;
    PyGILState_Release(state);
    return raised;
}

// What a computation works on, named by the MemoryError raised when it runs out of memory.
struct Workload {
    std::string_view argument;  // "y", "series_list"
    std::size_t values;         // the values of that argument the computation holds
};

inline Workload series_workload(std::span<const double> y) { return {"y", y.size()}; }

inline Workload batch_workload(const std::vector<std::vector<double>>& series) {
    std::size_t values = 0;
    for (const auto& one : series) values += one.size();
    return {"series_list", values};
}

inline std::string memory_message(const Workload& workload) {
    return fmt::format("not enough memory for the computation on argument '{}': its {} values ({} bytes) and the "
                       "working storage they need",
                       workload.argument, workload.values, workload.values * sizeof(double));
}

// Runs `work` without the interpreter lock. `work` must not touch Python objects. While it
// runs, the calling thread looks for signals at the computation's coarse points; when a
// handler raises (KeyboardInterrupt on Ctrl-C), the computation is asked to stop, and its
// result is dropped for that exception. A C++ exception escaping `work` is caught, the lock
// is taken back, and it is raised as MemoryError (a failed allocation) or as the module's
// InternalFailure; the MemoryError's message names `workload`.
template <class Work>
auto run_without_gil(PyObject* module, const Workload& workload, Work&& work)
    -> PyResult<std::invoke_result_t<Work&>> {
    std::optional<std::invoke_result_t<Work&>> result;
    std::exception_ptr failure;
    const interruption::StopRequest stop(&signal_handler_raised);
    Py_BEGIN_ALLOW_THREADS
    try {
        const interruption::Scope scope(&stop);
        result.emplace(work());
    } catch (...) {
        failure = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (stop.stopped()) return std::unexpected(PyErrorSet{});
    if (failure) return raise_escaped_failure(module, failure, memory_message(workload));
    return std::move(*result);
}

// For a computation returning Result<T>: as run_without_gil, and its SarimaxError, if
// any, raised through to_pyerr.
template <class Work>
auto compute_without_gil(PyObject* module, const Workload& workload, Work&& work)
    -> PyResult<typename std::invoke_result_t<Work&>::value_type> {
    auto outcome = run_without_gil(module, workload, std::forward<Work>(work));
    if (!outcome) return std::unexpected(outcome.error());
    if (!*outcome) return to_pyerr(outcome->error());
    return std::move(**outcome);
}

}  // namespace velkora::python
