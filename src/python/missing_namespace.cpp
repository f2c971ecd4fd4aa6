/*
 * Builds a second set of the series functions that accept NaN, without a second implementation.
 * For each entry a template makes a wrapper that switches on a thread-local flag, calls the
 * original entry and restores the flag. The copied method definitions get adjusted docstrings and
 * are kept for the life of the process, since Python function objects point into them. Adding the
 * namespace creates a module object, fills it with these functions and attaches it to the main
 * module.
 */
#include "missing_namespace.hpp"

#include <array>
#include <string>
#include <string_view>

#include "entries.hpp"
#include "missing_values.hpp"
#include "py_ref.hpp"

namespace velkora::python {

namespace {

constexpr const char* kNamespaceDoc =
    "The functions of velkora._velkora that read series, with NaN read as a missing observation.\n\n"
    "Each takes the same arguments and gives the same results as the function of the same name, "
    "except that a NaN in y (or in a series of a batch) marks a period without an observation: "
    "the Kalman filter predicts through it and leaves it out of the likelihood, n_obs counts the "
    "observed periods, residuals are NaN there, and diagnostics use the observed residuals. "
    "Infinity in a series, and NaN in regressors or parameters, are still refused.";

constexpr std::string_view kEntryNote =
    "NaN in the series is read as a missing observation (velkora._velkora.missing); "
    "otherwise as the function of the same name in velkora._velkora:\n\n";

// The entry of `definition` with missing values read for the whole call.
template <PyMethodDef* definition>
PyObject* reading_missing(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The destructor restores the earlier setting on every way out, so a later plain call on this
    // thread refuses NaN again.
    const MissingValuesRead reading;
    // The method table stores the entry under a general function type. It must be cast back to its
    // real signature before the call, since calling through the wrong type is undefined.
    const auto entry = reinterpret_cast<FastcallFunction>(reinterpret_cast<void (*)()>(definition->ml_meth));
    return entry(module, args, nargs, kwnames);
}

template <PyMethodDef* definition>
PyMethodDef reading_missing_definition() {
    // The definition is a template argument because the callback has no spare parameter to carry
    // it; each entry thus gets a wrapper of its own. The docstring pointer is replaced later, in
    // Definitions.
    return {definition->ml_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&reading_missing<definition>)),
            definition->ml_flags, definition->ml_doc};
}

// Every entry that reads a series; version() reads none.
std::array<PyMethodDef, 13> definitions() {
    // The size 13 is repeated for the methods and docs arrays, and the three must change together.
    // A missing initialiser would leave an entry with null pointers.
    return {
        reading_missing_definition<&sarimax_loglike_entry>(),
        reading_missing_definition<&sarimax_fit_entry>(),
        reading_missing_definition<&sarimax_forecast_entry>(),
        reading_missing_definition<&sarimax_rolling_forecast_entry>(),
        reading_missing_definition<&sarimax_residuals_entry>(),
        reading_missing_definition<&sarimax_batch_loglike_entry>(),
        reading_missing_definition<&sarimax_batch_fit_entry>(),
        reading_missing_definition<&sarimax_grid_search_entry>(),
        reading_missing_definition<&sarimax_batch_forecast_entry>(),
        reading_missing_definition<&sarimax_inference_entry>(),
        reading_missing_definition<&sarimax_diagnostics_entry>(),
        reading_missing_definition<&sarimax_select_entry>(),
        reading_missing_definition<&sarimax_batch_select_entry>(),
    };
}

// The entry's docstring with the note after its text signature (the signature stays first,
// so that inspect.signature reads the same parameters).
std::string documented(std::string_view doc) {
    const std::size_t body = doc.find("\n--\n\n");
    // A docstring without the signature marker is returned as it is, without the note.
    if (body == std::string_view::npos) return std::string(doc);
    // The marker has five characters. In "f(x)\n--\n\nText" it starts at 4, so the note goes in at
    // 9, just before "Text".
    const std::size_t after = body + 5;
    std::string text(doc.substr(0, after));
    text += kEntryNote;
    text += doc.substr(after);
    return text;
}

// The definitions and their docstrings live as long as the process: the functions of every
// module object made from them point into them.
struct Definitions {
    Definitions() : methods(definitions()) {
        for (std::size_t i = 0; i < methods.size(); ++i) {
            // The original text is read before the pointer is turned to the new one. The strings
            // sit in a fixed array and do not move, but a copied Definitions would still point
            // into the strings of its source.
            docs[i] = documented(methods[i].ml_doc);
            methods[i].ml_doc = docs[i].c_str();
        }
    }
    std::array<PyMethodDef, 13> methods;
    std::array<std::string, 13> docs;
};

}  // namespace

int add_missing_namespace(PyObject* module) {
    // Built on the first call and reused by later ones; it is deliberately not deleted, as
    // function objects may use it until the process ends.
    static Definitions* const kept = new Definitions();
    // PyModule_New does not enter the module in sys.modules, so it is reached through the
    // attribute set at the end.
    PyRef space = PyRef::steal(PyModule_New("velkora._velkora.missing"));
    if (!space) return -1;
    if (PyModule_SetDocString(space.get(), kNamespaceDoc) < 0) return -1;
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& definition : kept->methods) {
        // Bound to the module itself, whose InternalFailure the entries raise.
        PyRef function = PyRef::steal(PyCFunction_NewEx(&definition, module, module_name.get()));
        if (!function || PyModule_AddObjectRef(space.get(), definition.ml_name, function.get()) < 0) return -1;
    }
    return PyModule_AddObjectRef(module, "missing", space.get());
}

}  // namespace velkora::python
