#pragma once
// The exception for failures that are bugs of the module, not of the call: a C++
// exception other than a failed allocation escaping an entry. It derives from BaseException so that a plain
// `except Exception` does not swallow it.

#include <Python.h>

#include <exception>
#include <string>

#include "python_error.hpp"

namespace velkora::python {

// Creates the type and adds it to the module as `InternalFailure`; -1 on failure.
int add_internal_failure_type(PyObject* module);

// Raises MemoryError with `memory_message` for a failed allocation, otherwise the module's
// InternalFailure carrying the message of `failure`.
std::unexpected<PyErrorSet> raise_escaped_failure(PyObject* module, std::exception_ptr failure,
                                                  const std::string& memory_message);

// Gives a MemoryError that the interpreter raised without a message (a failed allocation of
// a Python object) the text `message`; any other exception stays as it is.
void name_bare_memory_error(const char* message);

}  // namespace velkora::python
