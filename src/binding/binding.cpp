/*
 * Binds the arguments of a CPython call to a `Sig` and converts Python objects into C++ integers,
 * strings, sequences and fixed-length tuples. `bind_fastcall` and `bind_tuple` both reduce their
 * calling convention to one call of `fill`. `fill` places positional values first, then matches
 * each keyword by name, then reports any required parameter still empty. Every failure sets a
 * Python exception and throws `PyErrorSet` through `raise` or `throw_pending`. `convert_argument`
 * later rewraps such a TypeError with the parameter name through `rethrow_argument_error`.
 */
#include "binding/binding.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vd::py {

std::string Sig::full_name() const { return fmt::format("{}.{}()", cls, name); }

namespace {

// Joins names for error messages: {"a"} gives 'a', {"a","b"} gives 'a' and 'b', and {"a","b","c"}
// gives 'a', 'b', and 'c'.
std::string quoted_names(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Exactly two names get a bare " and ". With three or more, only the last separator is ",
        // and ".
        if (i > 0)
            out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += fmt::format("'{}'", names[i]);
    }
    return out;
}

// `vals` must arrive all null and `sig.count` long, because a non-null slot is read as "already
// bound". `kwvals` runs parallel to `kwnames`. Callers pass either `kwnames` or `kwdict`, never
// both.
void fill(const Sig& sig, PyObject** vals, PyObject* const* pos, Py_ssize_t npos, PyObject* const* kwvals,
          PyObject* kwnames, PyObject* kwdict) {
    const std::size_t nparams = sig.count;
    const auto given = static_cast<std::size_t>(npos);
    // Example: with 3 parameters and 4 positionals, required 3 gives "takes 3 positional arguments
    // but 4 were given". Required 1 gives "takes from 1 to 3 positional arguments but 4 were
    // given".
    if (given > nparams) {
        const char* verb = given == 1 ? "was" : "were";
        if (sig.required == nparams)
            raise(PyExc_TypeError, fmt::format("{} takes {} positional arguments but {} {} given", sig.full_name(),
                                               nparams, given, verb));
        raise(PyExc_TypeError, fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                           sig.full_name(), sig.required, nparams, given, verb));
    }
    for (std::size_t i = 0; i < given; ++i)
        vals[i] = pos[i];

    // Finds the parameter whose name equals the key, byte for byte, by a linear scan. A slot
    // already filled by a positional or an earlier keyword raises "multiple values". A key that
    // matches no parameter raises "unexpected keyword argument".
    auto take_keyword = [&](PyObject* key, PyObject* value) {
        Py_ssize_t len = 0;
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
        if (!name) {
            // The UTF-8 conversion may have left its own error pending. It is cleared so the
            // TypeError below is the only exception reported.
            PyErr_Clear();
            raise(PyExc_TypeError, "keywords must be strings");
        }
        for (std::size_t i = 0; i < nparams; ++i) {
            const char* param = sig.params[i].name;
            // The key is compared by length plus memcmp, because the UTF-8 buffer is known by its
            // size.
            if (std::strlen(param) == static_cast<std::size_t>(len) &&
                std::memcmp(param, name, static_cast<std::size_t>(len)) == 0) {
                if (vals[i])
                    raise(PyExc_TypeError,
                          fmt::format("{} got multiple values for argument '{}'", sig.full_name(), param));
                vals[i] = value;
                return;
            }
        }
        raise(PyExc_TypeError, fmt::format("{} got an unexpected keyword argument '{}'", sig.full_name(),
                                           std::string_view(name, len)));
    };
    if (kwnames) {
        // In the fast-call convention, `kwvals[k]` is the value of the k-th name in the `kwnames`
        // tuple.
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k)
            take_keyword(PyTuple_GET_ITEM(kwnames, k), kwvals[k]);
    }
    if (kwdict) {
        PyObject *key, *value;
        Py_ssize_t p = 0;
        while (PyDict_Next(kwdict, &p, &key, &value))
            take_keyword(key, value);
    }

    // Only the leading `required` parameters are checked. Example: params (a, b, c), required 2,
    // called with only c= reports "missing 2 required positional arguments: 'a' and 'b'".
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < sig.required; ++i)
        if (!vals[i])
            missing.push_back(sig.params[i].name);
    if (missing.empty())
        return;
    raise(PyExc_TypeError, fmt::format("{} missing {} required positional {}: {}", sig.full_name(), missing.size(),
                                       missing.size() == 1 ? "argument" : "arguments", quoted_names(missing)));
}

} // namespace

void bind_fastcall(const Sig& sig, PyObject** vals, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // In fast calls, the keyword values sit in `args` directly after the `nargs` positional ones.
    fill(sig, vals, args, nargs, args + nargs, kwnames, nullptr);
}

void bind_tuple(const Sig& sig, PyObject** vals, PyObject* args, PyObject* kwargs) {
    // A null args tuple counts as zero positional arguments.
    PyObject* const* pos = args ? &PyTuple_GET_ITEM(args, 0) : nullptr;
    Py_ssize_t npos = args ? PyTuple_GET_SIZE(args) : 0;
    // An empty kwargs dict is passed as null, so the dict walk is skipped entirely.
    fill(sig, vals, pos, npos, nullptr, nullptr, kwargs && PyDict_GET_SIZE(kwargs) ? kwargs : nullptr);
}

// Turns the pending exception into a new TypeError whose text is "argument '<param>': " plus the
// original's str(). The original is taken out of the error indicator first, so the calls below run
// with no exception pending.
void rethrow_argument_error(const char* param) {
    Ref original = Ref::steal(take_exception());
    Ref text = Ref::steal(PyObject_Str(original.get()));
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", param, text.get()));
    Ref err = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    // `PyException_GetCause` returns a new reference, which `SetCause` then consumes. The
    // original's own cause is carried over, not the original itself.
    if (PyObject* cause = PyException_GetCause(original.get()))
        PyException_SetCause(err.get(), cause); // steals the new reference
    // `restore_exception` takes ownership of the released reference.
    restore_exception(err.release());
    throw PyErrorSet{};
}

void raise_cannot_convert(PyObject* obj, const char* target) {
    raise(PyExc_TypeError, fmt::format("'{}' object cannot be converted to '{}'", type_qualname(obj), target));
}

void raise_union_failure(const char* a, const char* b) {
    raise(PyExc_TypeError, fmt::format("failed to convert the value to 'Union[{}, {}]'", a, b));
}

namespace {
[[noreturn]] void raise_out_of_range() {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
}
} // namespace

long to_long(PyObject* o) {
    // -1 is also a valid result, so only -1 together with a pending error means failure.
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred())
        throw_pending();
    return v;
}

std::int32_t to_i32(PyObject* o) {
    long v = to_long(o);
    // `long` may be wider than 32 bits, so out-of-range values raise OverflowError instead of
    // being truncated.
    if (v < INT32_MIN || v > INT32_MAX)
        raise_out_of_range();
    return static_cast<std::int32_t>(v);
}

std::uint8_t to_u8(PyObject* o) {
    long v = to_long(o);
    // Example: 256 or -1 both raise OverflowError.
    if (v < 0 || v > 255)
        raise_out_of_range();
    return static_cast<std::uint8_t>(v);
}

std::uint64_t to_u64(PyObject* o) {
    // `PyNumber_Index` accepts any object with `__index__` and raises TypeError for others, such
    // as floats.
    Ref index = Ref::steal(PyNumber_Index(o));
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // The all-ones value is also a valid result. Negative inputs fail inside
    // `PyLong_AsUnsignedLongLong`, and the pending error tells the two cases apart.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        throw_pending();
    return v;
}

std::uint32_t to_u32(PyObject* o) {
    std::uint64_t v = to_u64(o);
    // Example: 2**32 passes `to_u64` but raises OverflowError here.
    if (v > 0xFFFFFFFFULL)
        raise_out_of_range();
    return static_cast<std::uint32_t>(v);
}

std::string FromPy<std::string>::convert(PyObject* o) {
    // Only str instances are accepted. The message names the target 'PyString'.
    if (!PyUnicode_Check(o))
        raise_cannot_convert(o, "PyString");
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &len);
    if (!data)
        throw_pending();
    // The explicit length keeps any embedded NUL characters.
    return std::string(data, static_cast<std::size_t>(len));
}

void check_vec_source(PyObject* o) {
    // str is itself a sequence, so it must be rejected before the general sequence check.
    if (PyUnicode_Check(o))
        raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(o))
        raise_cannot_convert(o, "Sequence");
}

// Example: (1, 2) with n = 3 raises "expected tuple of length 3, but got tuple of length 2".
void check_tuple_len(PyObject* o, std::size_t n) {
    if (!PyTuple_Check(o))
        raise_cannot_convert(o, "PyTuple");
    auto len = static_cast<std::size_t>(PyTuple_GET_SIZE(o));
    if (len != n)
        raise(PyExc_TypeError, fmt::format("expected tuple of length {}, but got tuple of length {}", n, len));
}

// Takes ownership of every item. A null item means its conversion failed with a pending error, and
// the tuple is then never built.
PyObject* make_tuple(std::initializer_list<PyObject*> items) {
    bool ok = true;
    for (PyObject* item : items)
        ok = ok && item != nullptr;
    PyObject* tuple = ok ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    if (!tuple) {
        // On any failure, every non-null item is released (Py_XDECREF skips nulls) before the
        // pending error is thrown.
        for (PyObject* item : items)
            Py_XDECREF(item);
        throw_pending();
    }
    Py_ssize_t i = 0;
    // `PyTuple_SET_ITEM` steals each reference, so the items are not released afterwards.
    for (PyObject* item : items)
        PyTuple_SET_ITEM(tuple, i++, item);
    return tuple;
}

} // namespace vd::py
