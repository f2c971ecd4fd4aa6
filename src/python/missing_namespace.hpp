#pragma once
// The namespace `velkora._velkora.missing`: the module's functions that read series, each
// the same entry with NaN in y (or in a series of a batch) read as a missing observation.

#include <Python.h>

namespace velkora::python {

// Adds the namespace to the module as its attribute `missing`; -1 with an exception set on
// failure.
int add_missing_namespace(PyObject* module);

}  // namespace velkora::python
