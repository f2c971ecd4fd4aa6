#pragma once
// The module's functions. Each lives in its own entry_*.cpp; module.cpp registers
// them in a fixed order.

#include <Python.h>

#include <exception>

#include "internal_failure.hpp"

namespace velkora::python {

extern PyMethodDef version_entry;
extern PyMethodDef sarimax_loglike_entry;
extern PyMethodDef sarimax_fit_entry;
extern PyMethodDef sarimax_forecast_entry;
extern PyMethodDef sarimax_rolling_forecast_entry;
extern PyMethodDef sarimax_residuals_entry;
extern PyMethodDef sarimax_batch_loglike_entry;
extern PyMethodDef sarimax_batch_fit_entry;
extern PyMethodDef sarimax_grid_search_entry;
extern PyMethodDef sarimax_batch_forecast_entry;
extern PyMethodDef sarimax_inference_entry;
extern PyMethodDef sarimax_diagnostics_entry;
extern PyMethodDef sarimax_select_entry;
extern PyMethodDef sarimax_batch_select_entry;

using FastcallFunction = PyObject* (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames);

// An entry with a boundary no C++ exception crosses: one escaping the conversion of the
// arguments or the building of the result (a failed allocation, for instance) is raised as
// MemoryError or InternalFailure instead of ending the interpreter. A MemoryError the
// interpreter raised without a message gets one.
inline constexpr const char* kBoundaryMemoryMessage =
    "not enough memory to convert the arguments or to build the result";

template <FastcallFunction entry>
PyObject* guarded(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
        PyObject* result = entry(module, args, nargs, kwnames);
        if (result == nullptr) name_bare_memory_error(kBoundaryMemoryMessage);
        return result;
    } catch (...) {
        (void)raise_escaped_failure(module, std::current_exception(), kBoundaryMemoryMessage);
        return nullptr;
    }
}

// The C API stores every function as a PyCFunction; METH_FASTCALL | METH_KEYWORDS tells
// the interpreter the real type. Every entry is registered behind its guard.
template <FastcallFunction entry>
PyCFunction as_pycfunction() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded<entry>));
}

}  // namespace velkora::python
