/*
 * Converts single Python objects to C++ values, testing the type before or during the conversion
 * and raising a TypeError that names the argument. Integers share one routine, which takes a label
 * so that a plain argument and an element of a tuple get the same checks. Where a C API call
 * signals failure by a value that can also be a real result, the code asks Python whether an
 * exception is set.
 */
#include "converters.hpp"

namespace velkora::python {

std::string type_name(PyObject* value) { return Py_TYPE(value)->tp_name; }

PyResult<bool> to_bool(PyObject* value, std::string_view name) {
    if (!PyBool_Check(value))
        return raise(PyExc_TypeError,
                     fmt::format("argument '{}' must be a bool, got {}", name, type_name(value)));
    // True is a single object, so comparing pointers is enough.
    return value == Py_True;
}

PyResult<std::string> to_str(PyObject* value, std::string_view name) {
    if (!PyUnicode_Check(value))
        return raise(PyExc_TypeError,
                     fmt::format("argument '{}' must be a str, got {}", name, type_name(value)));
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &length);
    if (utf8 == nullptr) return std::unexpected(PyErrorSet{});
    // Passing the length keeps embedded null characters. The buffer belongs to the str object, so
    // the text is copied out.
    return std::string(utf8, static_cast<std::size_t>(length));
}

namespace {

// The argument's name in messages: `name`, or `name[element]` for an element of it. Formatted
// only when a message needs it.
struct ArgumentLabel {
    std::string_view name;
    std::optional<std::size_t> element;
};

std::string label_text(const ArgumentLabel& label) {
    return label.element ? fmt::format("{}[{}]", label.name, *label.element) : std::string(label.name);
}

PyResult<std::size_t> size_of(PyObject* value, const ArgumentLabel& label) {
    static_assert(sizeof(std::size_t) == sizeof(unsigned long long));
    // bool is a subclass of int and would pass the index test, so it is excluded by name. A float
    // has no __index__ and fails that test, even 3.0.
    if (PyBool_Check(value) || !PyIndex_Check(value))
        return raise(PyExc_TypeError, fmt::format("argument '{}' must be a non-negative integer, "
                                                  "got {}",
                                                  label_text(label), type_name(value)));
    PyRef integer = PyRef::steal(PyNumber_Index(value));
    if (!integer) return std::unexpected(PyErrorSet{});
    unsigned long long result = PyLong_AsUnsignedLongLong(integer.get());
    // The value -1 turns into 2^64 - 1, which is also a valid input, so only a pending exception
    // marks a failure. Negative and oversized integers both end here.
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // The overflow error must be cleared before str() is called. If the text cannot be made,
        // the exception from that attempt is the one raised.
        PyErr_Clear();
        PyRef text = PyRef::steal(PyObject_Str(integer.get()));
        const char* digits = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (digits == nullptr) return std::unexpected(PyErrorSet{});
        return raise(PyExc_TypeError, fmt::format("argument '{}' must be a non-negative integer "
                                                  "that fits in 64 bits, got {}",
                                                  label_text(label), digits));
    }
    return static_cast<std::size_t>(result);
}

}  // namespace

PyResult<std::size_t> to_size(PyObject* value, std::string_view name) { return size_of(value, {name, std::nullopt}); }

PyResult<std::size_t> to_size_element(PyObject* value, std::string_view name, std::size_t element) {
    return size_of(value, {name, element});
}

PyResult<double> to_double(PyObject* value, std::string_view name) {
    // PyFloat_AsDouble would accept True as 1.0, so bools skip straight to the error.
    if (!PyBool_Check(value)) {
        double result = PyFloat_AsDouble(value);
        // A real -1.0 is returned because no exception is pending. NaN and infinities pass too, so
        // callers that need finite values must check for them.
        if (!(result == -1.0 && PyErr_Occurred())) return result;
        // Whatever the failed conversion raised, including an error from __float__, is replaced by
        // the TypeError below.
        PyErr_Clear();
    }
    return raise(PyExc_TypeError,
                 fmt::format("argument '{}' must be a float, got {}", name, type_name(value)));
}

}  // namespace velkora::python
