// The extension module `velkora._velkora` (re-exported unchanged by the package `velkora`): multi-phase initialisation and function registration.

#define VELKORA_NUMPY_IMPORTER
#include "numpy_api.hpp"

#include "entries.hpp"
#include "internal_failure.hpp"
#include "missing_namespace.hpp"
#include "py_ref.hpp"

namespace velkora::python {

namespace {

// Registration order of the module's functions.
PyMethodDef* const kEntries[] = {
    &version_entry,
    &sarimax_loglike_entry,
    &sarimax_fit_entry,
    &sarimax_forecast_entry,
    &sarimax_rolling_forecast_entry,
    &sarimax_residuals_entry,
    &sarimax_batch_loglike_entry,
    &sarimax_batch_fit_entry,
    &sarimax_grid_search_entry,
    &sarimax_batch_forecast_entry,
    &sarimax_inference_entry,
    &sarimax_diagnostics_entry,
    &sarimax_select_entry,
    &sarimax_batch_select_entry,
};

// Binding the function to the module makes the module its first argument, through which the
// entries find InternalFailure. PyModule_AddObjectRef takes a reference of its own, so the local
// one may be dropped.
int add_function(PyObject* module, PyMethodDef* definition) {
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    PyRef function = PyRef::steal(PyCFunction_NewEx(definition, module, module_name.get()));
    if (!function) return -1;
    return PyModule_AddObjectRef(module, definition->ml_name, function.get());
}

// Runs once for each module object. The NumPy table has to be loaded before an entry touches an
// array, and the exception type is in place before the functions that may raise it. A return of -1
// makes the import fail with the exception already set.
int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "velkora: module initialisation needs a module object");
        return -1;
    }
    if (PyArray_ImportNumPyAPI() < 0) return -1;
    if (add_internal_failure_type(module) < 0) return -1;
    for (PyMethodDef* definition : kEntries)
        if (add_function(module, definition) < 0) return -1;
    return add_missing_namespace(module);
}

// The list must end with the zero slot, which tells the interpreter where to stop.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030D0000
    // No entry keeps Python objects or mutable module state across its computation.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// The size 0 says that there is no per-module state. The method table stays null because
// exec_module adds the functions itself.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "velkora._velkora",
    "Python module definition.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace velkora::python

// Returns the definition, not a module: the import system creates the module from it and then runs
// the exec slot.
PyMODINIT_FUNC PyInit__velkora() { return PyModuleDef_Init(&velkora::python::module_definition); }
