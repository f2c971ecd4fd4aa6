/*
 * Turns C++ exceptions that escape an entry into Python exceptions, and gives a text to memory
 * errors that have none. The exception type is created once per module object and stored as its
 * attribute, where the raising function looks it up again by name, so it has to be added before an
 * entry can fail. The code for pending exceptions hides the different interpreter calls used
 * before and from Python 3.12.
 */
#include "internal_failure.hpp"

#include <new>
#include <string>
#include <utility>

#include "py_ref.hpp"

namespace velkora::python {

namespace {

constexpr const char* kAttribute = "InternalFailure";

// An exception_ptr cannot be inspected directly, so it is rethrown and caught; a thrown value not
// derived from std::exception gets the fixed text.
std::string failure_message(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown internal failure";
    }
}

// The exception being raised, taken off the interpreter (which then has none set).
struct PendingException {
    // From Python 3.12 only value is filled, and the other two stay empty.
    PyRef type, value, traceback;
};

PendingException take_pending_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    PyRef value = PyRef::steal(PyErr_GetRaisedException());
    return {PyRef(), std::move(value), PyRef()};
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Before 3.12 the fetched value may not yet be an exception instance; normalising makes its
    // args readable.
    PyErr_NormalizeException(&type, &value, &traceback);
    return {PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback)};
#endif
}

void restore_pending_exception(PendingException pending) {
#if PY_VERSION_HEX >= 0x030C0000
    // The interpreter takes over the reference, hence release().
    PyErr_SetRaisedException(pending.value.release());
#else
    PyErr_Restore(pending.type.release(), pending.value.release(), pending.traceback.release());
#endif
}

}  // namespace

int add_internal_failure_type(PyObject* module) {
    PyRef type = PyRef::steal(PyErr_NewExceptionWithDoc(
        "velkora.InternalFailure",
        "An internal failure of the velkora module (a bug, not a problem with the input).",
        PyExc_BaseException, nullptr));
    if (!type) return -1;
    return PyModule_AddObjectRef(module, kAttribute, type.get());
}

std::unexpected<PyErrorSet> raise_escaped_failure(PyObject* module, std::exception_ptr failure,
                                                  const std::string& memory_message) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        // A failed allocation is the caller's to handle, so it stays an ordinary MemoryError;
        // other exceptions fall through to the internal type.
        return raise(PyExc_MemoryError, memory_message);
    } catch (...) {
    }
    const std::string message = failure_message(failure);
    PyRef type = PyRef::steal(PyObject_GetAttrString(module, kAttribute));
    // The attribute can be deleted from Python; the message then still gets out, as a SystemError.
    if (!type) return raise(PyExc_SystemError, message);
    return raise(type.get(), message);
}

void name_bare_memory_error(const char* message) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
    PendingException pending = take_pending_exception();
    PyRef args = pending.value ? PyRef::steal(PyObject_GetAttrString(pending.value.get(), "args")) : PyRef();
    // Removes the error a failed look-up of args may have left, before an exception is set again.
    PyErr_Clear();
    // MemoryError() has empty args and gets the new text; MemoryError("x") has one and is restored
    // untouched.
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) > 0)
        restore_pending_exception(std::move(pending));
    else
        PyErr_SetString(PyExc_MemoryError, message);
}

}  // namespace velkora::python
