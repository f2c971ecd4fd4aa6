/*
 * Builds the Python lists for batch results, turning each outcome into a dict at the same
 * position. One shared loop creates the list and asks a callback for each dict; the public
 * functions differ in the callback they supply. A failed outcome is data and becomes an error
 * dict, whereas a failure of the Python calls themselves ends the loop and drops the list.
 */
#include "batch_dicts.hpp"

#include <cstddef>

#include "fit_dict.hpp"
#include "forecast_dict.hpp"
#include "py_lists.hpp"

namespace velkora::python {

namespace {

// A list with item_dict(i) at position i.
template <class ItemDict>
PyResult<PyRef> dict_list(std::size_t count, const ItemDict& item_dict) {
    // The new list starts with null slots, so it must not reach Python code until the loop has
    // filled them all. Leaving early is fine, because freeing a list skips null slots.
    auto list = checked(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return list;
    for (std::size_t i = 0; i < count; ++i) {
        auto dict = item_dict(i);
        if (!dict) return std::unexpected(dict.error());
        // PyList_SET_ITEM takes over the reference, hence release(): keeping ownership in dict as
        // well would drop the same reference twice.
        PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), dict->release());
    }
    return list;
}

// Takes ownership of a dict that may already hold keys and adds to it, so earlier keys keep their
// place in front of "error".
PyResult<PyRef> error_dict(PyRef dict, const SarimaxError& error, bool with_converged) {
    if (!set_item(dict.get(), "error", to_pystr(error.display()))) return std::unexpected(PyErrorSet{});
    if (with_converged && !set_item(dict.get(), "converged", PyRef::borrow(Py_False)))
        return std::unexpected(PyErrorSet{});
    return dict;
}

// The success dict of each item, or its error dict (with "converged": False for fits).
template <class T, class SuccessDict>
PyResult<PyRef> outcome_dicts(std::span<const Result<T>> outcomes, bool with_converged,
                              const SuccessDict& success_dict) {
    return dict_list(outcomes.size(), [&](std::size_t i) -> PyResult<PyRef> {
        // An outcome with a value never gets an "error" key, so callers can tell the two kinds
        // apart by that key.
        if (outcomes[i]) return success_dict(*outcomes[i]);
        auto dict = new_dict();
        if (!dict) return dict;
        return error_dict(std::move(*dict), outcomes[i].error(), with_converged);
    });
}

template <std::size_t N>
PyResult<PyRef> size_tuple(const std::array<std::size_t, N>& values) {
    auto tuple = checked(PyTuple_New(N));
    if (!tuple) return tuple;
    // Same ownership rule as for the list: each item's reference moves into the tuple, and a
    // partly filled tuple is freed on failure.
    for (std::size_t i = 0; i < N; ++i) {
        auto item = checked(PyLong_FromSize_t(values[i]));
        if (!item) return item;
        PyTuple_SET_ITEM(tuple->get(), static_cast<Py_ssize_t>(i), item->release());
    }
    return tuple;
}

}  // namespace

PyResult<PyRef> loglike_dicts(std::span<const Result<double>> outcomes) {
    return outcome_dicts(outcomes, false, [](double loglike) -> PyResult<PyRef> {
        auto dict = new_dict();
        // The test of dict comes first, since dict->get() is valid only if the dict was created.
        if (!dict || !set_item(dict->get(), "loglike", checked(PyFloat_FromDouble(loglike))))
            return std::unexpected(PyErrorSet{});
        return dict;
    });
}

PyResult<PyRef> forecast_dicts(std::span<const Result<ForecastResult>> outcomes) {
    return outcome_dicts(outcomes, false, forecast_to_pydict);
}

PyResult<PyRef> fit_dicts(std::span<const Result<optimizer::FitResult>> outcomes) {
    return outcome_dicts(outcomes, true, fit_result_to_pydict);
}

PyResult<PyRef> grid_dicts(std::span<const Result<optimizer::FitResult>> outcomes,
                           std::span<const OrderTuple> orders, std::span<const SeasonalTuple> seasonals) {
    return dict_list(outcomes.size(), [&](std::size_t k) -> PyResult<PyRef> {
        // A successful candidate starts with its fit keys and a failed one with an empty dict, so
        // the orders are added in one place for both. orders and seasonals must be at least as
        // long as outcomes, as k is not checked against them.
        auto dict = outcomes[k] ? fit_result_to_pydict(*outcomes[k]) : new_dict();
        if (!dict) return dict;
        if (!set_item(dict->get(), "order", size_tuple(orders[k])) ||
            !set_item(dict->get(), "seasonal_order", size_tuple(seasonals[k])))
            return std::unexpected(PyErrorSet{});
        // Comes after the orders are stored, so that a failed candidate can still be identified.
        if (!outcomes[k]) return error_dict(std::move(*dict), outcomes[k].error(), true);
        return dict;
    });
}

}  // namespace velkora::python
