/*
 * Checks NumPy arguments and copies them into C++ vectors, so that a computation does not depend
 * on Python memory. The converters accept only float64 arrays of the right dimension and never
 * convert, while the copying functions come later and deal with memory layout. A series must be
 * contiguous; a matrix may have any strides and is stored column by column. Failed allocations
 * become a MemoryError that names the argument and the size asked for.
 */
#include "numpy_arrays.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "converters.hpp"

namespace velkora::python {

namespace {

// Serves only to fill in an error message, so its own failure is cleared and replaced by a fixed
// word.
std::string dtype_text(PyArrayObject* array) {
    PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "unknown";
    }
    // The characters belong to the Python string, so they are copied into the returned std::string
    // before text is released.
    return utf8;
}

// A masked array's data holds values the caller marked as missing; the module would read
// them as observations. Plain ndarrays skip the look-up.
PyResult<bool> is_masked_array(PyObject* value) {
    // An exact ndarray cannot be an instance of a subclass, which spares the usual call the import
    // of numpy.ma.
    if (PyArray_CheckExact(value)) return false;
    PyRef masked_module = PyRef::steal(PyImport_ImportModule("numpy.ma"));
    if (!masked_module) return std::unexpected(PyErrorSet{});
    PyRef masked_type = PyRef::steal(PyObject_GetAttrString(masked_module.get(), "MaskedArray"));
    if (!masked_type) return std::unexpected(PyErrorSet{});
    // The answer has three values: 1, 0, or -1 with an exception set.
    const int masked = PyObject_IsInstance(value, masked_type.get());
    if (masked < 0) return std::unexpected(PyErrorSet{});
    return masked == 1;
}

// The order of the checks matters: the array macros further down read the array structure and are
// valid only once the value is known to be an ndarray.
PyResult<ArrayArg> to_float64_array(PyObject* value, std::string_view name, int ndim) {
    if (!PyArray_Check(value))
        return raise(PyExc_TypeError,
                     fmt::format("argument '{}' must be a {}-dimensional float64 numpy.ndarray, "
                                 "got {}",
                                 name, ndim, type_name(value)));
    auto masked = is_masked_array(value);
    if (!masked) return std::unexpected(masked.error());
    if (*masked)
        return raise(PyExc_TypeError,
                     fmt::format("argument '{}' must not be a masked array: fill or drop the masked values "
                                 "first (for example with .filled() or .compressed())",
                                 name));
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    // A byte-swapped float64 array has the same type number as a native one, so the byte order
    // needs its own test.
    if (PyArray_TYPE(array) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(array))
        return raise(PyExc_TypeError,
                     fmt::format("argument '{}' must have dtype float64 (native byte order), "
                                 "got {}",
                                 name, dtype_text(array)));
    if (PyArray_NDIM(array) != ndim)
        return raise(PyExc_TypeError,
                     fmt::format("argument '{}' must be {}-dimensional, got {} dimensions", name,
                                 ndim, PyArray_NDIM(array)));
    return ArrayArg{PyRef::borrow(value), std::string(name)};
}

// MemoryError for a copy of `rows` x `cols` values of argument `name`.
std::unexpected<PyErrorSet> copy_memory_error(std::string_view name, std::size_t rows, std::size_t cols) {
    // The product is taken in 128 bits so that the size in the message cannot wrap around. For
    // 1000 rows and 3 columns it reports 3000 values and 24000 bytes.
    const auto values = static_cast<unsigned __int128>(rows) * cols;
    return raise(PyExc_MemoryError, fmt::format("not enough memory to copy argument '{}': {} bytes asked for ({} values)",
                                                name, values * sizeof(double), values));
}

// Room for `rows` x `cols` values of argument `name` (rows values when cols is 1), or
// MemoryError; a size beyond what a vector can hold is refused before it is asked for.
PyResult<std::vector<double>> allocate_values(std::string_view name, std::size_t rows, std::size_t cols) {
    // Beyond max_size the vector would throw std::length_error, which the handler below does not
    // catch. Only rows decides the allocation; cols serves the message.
    if (rows > std::vector<double>().max_size()) return copy_memory_error(name, rows, cols);
    try {
        return std::vector<double>(rows);
    } catch (const std::bad_alloc&) {
        return copy_memory_error(name, rows, cols);
    }
}

PyResult<ExogColumns> allocate_columns(std::string_view name, std::size_t rows, std::size_t cols) {
    try {
        ExogColumns columns;
        // Reserving first keeps push_back from reallocating; a failure of this reservation is what
        // the outer handler is for.
        columns.reserve(cols);
        for (std::size_t j = 0; j < cols; ++j) {
            // Passing cols makes the message state the size of the whole matrix, not of the one
            // column that failed. Columns already allocated are freed on return.
            auto column = allocate_values(name, rows, cols);
            if (!column) return std::unexpected(column.error());
            columns.push_back(std::move(*column));
        }
        return columns;
    } catch (const std::bad_alloc&) {
        return copy_memory_error(name, rows, cols);
    }
}

}  // namespace

PyResult<ArrayArg> to_array_1d(PyObject* value, std::string_view name) {
    return to_float64_array(value, name, 1);
}

PyResult<ArrayArg> to_array_2d(PyObject* value, std::string_view name) {
    return to_float64_array(value, name, 2);
}

PyResult<std::vector<double>> contiguous_copy(const ArrayArg& array) {
    PyArrayObject* view = array.array();
    // The copy below reads straight from the data pointer, which is right only for gapless,
    // aligned values. An empty array passes and gives an empty vector.
    if (!PyArray_IS_C_CONTIGUOUS(view) || !PyArray_ISALIGNED(view))
        return raise(PyExc_TypeError,
                     fmt::format("argument '{}': array is not contiguous and aligned", array.name));
    const auto* data = static_cast<const double*>(PyArray_DATA(view));
    const auto count = static_cast<std::size_t>(PyArray_SIZE(view));
    auto copy = allocate_values(array.name, count, 1);
    if (!copy) return copy;
    std::copy_n(data, count, copy->begin());
    return copy;
}

PyResult<ExogColumns> numpy2d_to_cols(const ArrayArg& matrix, std::optional<std::size_t> rows_to_read) {
    PyArrayObject* view = matrix.array();
    const auto all_rows = static_cast<std::size_t>(PyArray_DIM(view, 0));
    // The limit can only shorten the copy: with 12 rows asked for and 10 present, the columns have
    // 10 values, so a caller that needs 12 must check the length.
    const std::size_t rows = rows_to_read ? std::min(*rows_to_read, all_rows) : all_rows;
    const auto cols = static_cast<std::size_t>(PyArray_DIM(view, 1));
    // Strides count bytes and may be negative, as in a reversed view, hence the signed type and
    // the char pointer.
    const npy_intp row_stride = PyArray_STRIDE(view, 0);
    const npy_intp col_stride = PyArray_STRIDE(view, 1);
    const auto* base = static_cast<const char*>(PyArray_DATA(view));

    auto columns = allocate_columns(matrix.name, rows, cols);
    if (!columns) return columns;
    for (std::size_t j = 0; j < cols; ++j) {
        auto& column = (*columns)[j];
        // In a C-ordered matrix with 3 columns the strides are 24 and 8, so column 1 starts at
        // byte 8 and its row 2 lies at 8 + 48 = 56.
        const char* first = base + static_cast<npy_intp>(j) * col_stride;
        for (std::size_t i = 0; i < rows; ++i)
            // memcpy: the element may be misaligned in a strided view.
            std::memcpy(&column[i], first + static_cast<npy_intp>(i) * row_stride, sizeof(double));
    }
    return columns;
}

}  // namespace velkora::python
