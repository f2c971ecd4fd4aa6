/*
 * Builds Python strings, lists and dicts from C++ values, with a PyRef owning each new object
 * until it is handed on. A null from the C API means an exception is set, and it travels on as the
 * PyErrorSet marker.
 */
#include "py_lists.hpp"

namespace velkora::python {

namespace {

// convert must return something that tests false on failure, with the exception already set.
template <class T, class Convert>
PyResult<PyRef> list_of(std::span<const T> values, Convert convert) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return std::unexpected(PyErrorSet{});
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto item = convert(values[i]);
        if (!item) return std::unexpected(PyErrorSet{});
        // The list takes over the reference, hence release(). After an early return the unfilled
        // slots are still null, which list destruction accepts.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

}  // namespace

PyResult<PyRef> checked(PyObject* object) {
    if (object == nullptr) return std::unexpected(PyErrorSet{});
    return PyRef::steal(object);
}

PyResult<PyRef> to_pystr(const std::string& text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyResult<PyRef> optional_pystr(const std::optional<std::string>& text) {
    if (!text) return PyRef::borrow(Py_None);
    return to_pystr(*text);
}

PyResult<PyRef> float_list(std::span<const double> values) {
    return list_of(values, [](double v) { return PyRef::steal(PyFloat_FromDouble(v)); });
}

// A failed row becomes an empty PyRef, which list_of reads as failure; the exception from
// float_list stays set.
PyResult<PyRef> nested_float_list(std::span<const std::vector<double>> rows) {
    return list_of(rows, [](const std::vector<double>& row) {
        auto inner = float_list(row);
        return inner ? std::move(*inner) : PyRef();
    });
}

PyResult<PyRef> int_list(std::span<const std::size_t> values) {
    return list_of(values, [](std::size_t v) { return PyRef::steal(PyLong_FromSize_t(v)); });
}

PyResult<PyRef> new_dict() {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return std::unexpected(PyErrorSet{});
    return dict;
}

// Taking a PyResult lets callers nest a builder in the call. The dict adds its own reference, so
// value still drops its own on return.
PyResult<void> set_item(PyObject* dict, const char* key, PyResult<PyRef> value) {
    if (!value) return std::unexpected(value.error());
    if (PyDict_SetItemString(dict, key, value->get()) < 0) return std::unexpected(PyErrorSet{});
    return {};
}

}  // namespace velkora::python
