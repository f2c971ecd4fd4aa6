/*
 * Converts model selection results into Python dicts. selection_to_pydict starts from the fit dict
 * and adds the chosen orders, the tests and the candidates, each built by a helper above it;
 * selection_dicts does this per series and adds the forecast and the combination where present.
 * The set_item calls are chained with short-circuit operators, so after one fails no later value
 * is built and its exception stays the one reported.
 */
#include "selection_dict.hpp"

#include <cmath>
#include <string>
#include <variant>

#include <cstring>

#include "fit_dict.hpp"
#include "numpy_api.hpp"
#include "forecast_dict.hpp"
#include "py_lists.hpp"

namespace velkora::python {

namespace {

// Fills a tuple that nobody else has seen yet, which is what PyTuple_SET_ITEM requires; the macro
// takes over the item's reference, so the item is released into it.
PyResult<PyRef> size_tuple(std::initializer_list<std::size_t> values) {
    auto tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    if (!tuple) return tuple;
    Py_ssize_t i = 0;
    for (std::size_t value : values) {
        auto item = checked(PyLong_FromSize_t(value));
        if (!item) return item;
        PyTuple_SET_ITEM(tuple->get(), i++, item->release());
    }
    return tuple;
}

// A new float64 array holding the values, so that the chosen parameters pass to the
// entries that take arrays as they are.
PyResult<PyRef> float_array(std::span<const double> values) {
    npy_intp size = static_cast<npy_intp>(values.size());
    auto array = checked(PyArray_SimpleNew(1, &size, NPY_DOUBLE));
    if (!array) return array;
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    // Otherwise one block copy is enough, since a newly created array is contiguous, and it fills
    // all of the memory that PyArray_SimpleNew leaves uninitialised.
    if (!values.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array->get())), values.data(),
                    values.size() * sizeof(double));
    return array;
}

PyResult<PyRef> order_tuple(const SarimaxOrder& o) { return size_tuple({o.p, o.d, o.q}); }
PyResult<PyRef> seasonal_tuple(const SarimaxOrder& o) { return size_tuple({o.P, o.D, o.Q, o.s}); }
// Any trend other than TrendConstant is reported as "n".
PyResult<PyRef> trend_text(Trend trend) { return to_pystr(trend == Trend::TrendConstant ? "c" : "n"); }

// NaN and infinity become None just like a missing value, so Python callers have a single case to
// test for.
PyResult<PyRef> optional_float(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return PyRef::borrow(Py_None);
    return checked(PyFloat_FromDouble(*value));
}

// The steps go into a list that starts empty and grows by append, in the order of tests.kpss; with
// no steps, "kpss" is an empty list and not None.
PyResult<PyRef> tests_dict(const selection::SelectionTests& tests) {
    auto kpss = checked(PyList_New(0));
    if (!kpss) return kpss;
    for (const selection::KpssStep& step : tests.kpss) {
        auto item = new_dict();
        if (!item) return item;
        // A borrowed pointer, valid while item lives. PyList_Append adds its own reference, so
        // item can drop its reference at the end of each round.
        PyObject* d = item->get();
        if (!set_item(d, "d", checked(PyLong_FromSize_t(step.d))) ||
            !set_item(d, "statistic", optional_float(step.statistic)) ||
            !set_item(d, "lags", checked(PyLong_FromSize_t(step.lags))) ||
            !set_item(d, "stationary", checked(PyBool_FromLong(step.stationary ? 1 : 0))) ||
            PyList_Append(kpss->get(), d) < 0)
            return std::unexpected(PyErrorSet{});
    }
    auto dict = new_dict();
    if (!dict) return dict;
    PyObject* d = dict->get();
    if (!set_item(d, "kpss", std::move(kpss)) || !set_item(d, "d", checked(PyLong_FromSize_t(tests.d))) ||
        !set_item(d, "d_reason", to_pystr(tests.d_reason)) ||
        !set_item(d, "seasonal_strength", optional_float(tests.seasonal_strength)) ||
        !set_item(d, "D", checked(PyLong_FromSize_t(tests.D))) || !set_item(d, "D_reason", to_pystr(tests.D_reason)))
        return std::unexpected(PyErrorSet{});
    return dict;
}

// The fixed model of a combination: its orders, parameters, weight and the note on the
// weight, or the error that kept it out.
PyResult<PyRef> combination_dict(const selection::Combination& combination) {
    auto dict = new_dict();
    if (!dict) return dict;
    PyObject* d = dict->get();
    // The variant holds either the reason text or a FixedModel. With a reason, the dict has
    // "error" as its one key; std::get further down relies on this branch having returned.
    if (const auto* reason = std::get_if<std::string>(&combination))
        return set_item(d, "error", to_pystr(*reason)) ? std::move(dict) : std::unexpected(PyErrorSet{});
    const auto& fixed = std::get<selection::FixedModel>(combination);
    // "note" is the one optional key here: without a note its condition is false and the chain
    // counts as successful.
    if (!set_item(d, "order", order_tuple(fixed.order)) || !set_item(d, "seasonal_order", seasonal_tuple(fixed.order)) ||
        !set_item(d, "params", float_array(fixed.params)) || !set_item(d, "weight", checked(PyFloat_FromDouble(fixed.weight))) ||
        (fixed.note && !set_item(d, "note", to_pystr(*fixed.note))))
        return std::unexpected(PyErrorSet{});
    return dict;
}

PyResult<PyRef> candidates_list(std::span<const selection::CandidateRecord> candidates) {
    auto list = checked(PyList_New(0));
    if (!list) return list;
    for (const selection::CandidateRecord& c : candidates) {
        auto item = new_dict();
        if (!item) return item;
        PyObject* d = item->get();
        bool filled = set_item(d, "order", order_tuple(c.order)) &&
                      set_item(d, "seasonal_order", seasonal_tuple(c.order)) && set_item(d, "trend", trend_text(c.trend));
        // A candidate with an error gets "error" and neither "ic" nor "params", so readers should
        // look for "error" first. Unlike the selection's own "ic", c.ic is written as it stands,
        // without turning non-finite values into None.
        if (filled && c.error)
            filled = set_item(d, "error", to_pystr(*c.error)).has_value();
        else if (filled)
            filled = set_item(d, "ic", checked(PyFloat_FromDouble(c.ic))) && set_item(d, "params", float_array(c.params));
        if (!filled || PyList_Append(list->get(), d) < 0) return std::unexpected(PyErrorSet{});
    }
    return list;
}

}  // namespace

PyResult<PyRef> selection_to_pydict(const selection::SelectionResult& result) {
    auto dict = fit_result_to_pydict(result.fit);
    if (!dict) return dict;
    PyObject* d = dict->get();
    // Setting "params" here replaces any entry the fit dict already has under that key, so the
    // value is the float64 array.
    const bool filled =
        set_item(d, "params", float_array(result.fit.params)) && set_item(d, "order", order_tuple(result.order)) && set_item(d, "seasonal_order", seasonal_tuple(result.order)) &&
        set_item(d, "trend", trend_text(result.trend)) &&
        set_item(d, "criterion", to_pystr(selection::criterion_name(result.criterion))) &&
        set_item(d, "ic", optional_float(result.ic)) && set_item(d, "tests", tests_dict(result.tests)) &&
        set_item(d, "candidates", candidates_list(result.candidates)) &&
        set_item(d, "reason", optional_pystr(result.reason));
    if (!filled) return std::unexpected(PyErrorSet{});
    return dict;
}

PyResult<PyRef> selection_dicts(std::span<const Result<selection::SelectedForecast>> outcomes) {
    // The slots of a presized list start out null, so the list must not reach Python code until
    // each index has been filled.
    auto list = checked(PyList_New(static_cast<Py_ssize_t>(outcomes.size())));
    if (!list) return list;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        PyResult<PyRef> dict = new_dict();
        // A series whose selection failed yields {"error": text} at its own index and the others
        // go on. A Python exception while building a dict is different: it abandons the whole
        // list.
        if (outcomes[i]) {
            dict = selection_to_pydict(outcomes[i]->selection);
            if (dict && outcomes[i]->forecast &&
                !set_item(dict->get(), "forecast", forecast_to_pydict(*outcomes[i]->forecast)))
                return std::unexpected(PyErrorSet{});
            if (dict && outcomes[i]->combination &&
                !set_item(dict->get(), "combined_with", combination_dict(*outcomes[i]->combination)))
                return std::unexpected(PyErrorSet{});
        } else if (dict && !set_item(dict->get(), "error", to_pystr(outcomes[i].error().display()))) {
            return std::unexpected(PyErrorSet{});
        }
        if (!dict) return std::unexpected(dict.error());
        // The slot takes over the reference, so dict is released and must not be used afterwards.
        PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), dict->release());
    }
    return list;
}

}  // namespace velkora::python
