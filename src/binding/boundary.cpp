/*
 * Connects C++ failure handling to the CPython error indicator. `raise` and `throw_pending` set or
 * check a Python exception and then throw `PyErrorSet`. `translate_current_exception`, run inside
 * a catch handler, maps that marker and other C++ exceptions to Python exceptions. Internal
 * failures become a lazily created exception type derived from BaseException. If that type or its
 * message cannot be created, the process writes to standard error and aborts. `take_exception` and
 * `restore_exception` move a normalised exception instance out of and back into the indicator,
 * with its traceback.
 */
#include "binding/boundary.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "utils/console.hpp"
#include "utils/file_io.hpp"

namespace vd::py {

namespace {

constexpr const char* kPanicDoc = "\nThe exception raised when native code of the module fails.\n\n"
                                  "Like SystemExit, this exception derives from BaseException so that it normally "
                                  "propagates to the top of the stack and ends the interpreter.\n";

constexpr const char* kGenericPanicMessage = "the native code of the module failed";

// Used only when an internal failure cannot even be turned into a Python exception.
[[noreturn]] void abort_at_boundary() {
    write_fd(2, "uncaught panic at ffi boundary\n");
    std::abort();
}

void set_panic(const std::string& message) {
    PyObject* type = panic_exception_type();
    if (!type)
        abort_at_boundary();
    // With "replace", invalid UTF-8 bytes become replacement characters, so any message still
    // decodes.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text)
        abort_at_boundary();
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

// Python code run during a call raised PanicException: report it and resume
// the failure with the same message.
void resume_python_panic() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalising makes `value` an exception instance, so str() yields its message text.
    PyErr_NormalizeException(&type, &value, &tb);
    std::string message = kGenericPanicMessage;
    if (value) {
        PyObject* s = PyObject_Str(value);
        if (s) {
            if (const char* c = PyUnicode_AsUTF8(s))
                message = c;
            Py_DECREF(s);
        }
        // Clears any error from str() or the UTF-8 conversion. In that case the generic message is
        // kept.
        PyErr_Clear();
    }
    write_fd(2, "--- resuming an internal failure after a PanicException was fetched from Python ---\n"
                "Python stack trace below:\n");
    // `PyErr_Restore` takes over all three references. `PyErr_PrintEx(0)` prints and clears them
    // without setting sys.last_* attributes, which leaves room for the fresh panic.
    PyErr_Restore(type, value, tb);
    PyErr_PrintEx(0);
    set_panic(message);
}

} // namespace

void throw_pending() {
    // Covers CPython calls that reported failure without setting an exception.
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    throw PyErrorSet{};
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw PyErrorSet{};
}

PyObject* panic_exception_type() {
    // Cached for the process after the first success. If creation fails, null is returned and the
    // next call tries again.
    static PyObject* type = nullptr;
    if (!type)
        type = PyErr_NewExceptionWithDoc("pyo3_runtime.PanicException", kPanicDoc, PyExc_BaseException, nullptr);
    return type;
}

PyObject* take_exception() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!type)
        return nullptr;
    PyErr_NormalizeException(&type, &value, &tb);
    // The traceback is stored on the instance so that `restore_exception` can read it back from
    // `value` alone.
    if (tb && value)
        PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    // The caller owns the returned instance.
    return value;
}

void restore_exception(PyObject* exc) {
    if (!exc)
        return;
    // The type is rebuilt from the instance. `PyException_GetTraceback` returns a new reference,
    // and `PyErr_Restore` steals all three.
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
    PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}

std::string type_qualname(PyObject* obj) {
    PyObject* name = PyType_GetQualName(Py_TYPE(obj));
    // If the qualified name cannot be obtained, the C-level `tp_name` is used instead. A failed
    // UTF-8 conversion yields an empty string.
    if (!name) {
        PyErr_Clear();
        return Py_TYPE(obj)->tp_name;
    }
    std::string out;
    if (const char* c = PyUnicode_AsUTF8(name))
        out = c;
    else
        PyErr_Clear();
    Py_DECREF(name);
    return out;
}

void translate_current_exception() noexcept {
    try {
        // Rethrows the exception in flight, so this must be called from inside a catch block.
        // Every branch catches, and the function is noexcept.
        throw;
    } catch (const PyErrorSet&) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        else if (PyObject* t = panic_exception_type(); t && PyErr_ExceptionMatches(t))
            resume_python_panic();
    } catch (const Panic& p) {
        // The message was written to standard error where it happened.
        set_panic(p.message().empty() ? kGenericPanicMessage : p.message());
    } catch (const FileError& e) {
        // The operating system's refusals are OSError, encoding failures ValueError.
        PyErr_SetString(e.is_os_error() ? PyExc_OSError : PyExc_ValueError, e.what());
    } catch (const std::bad_alloc&) {
        // Sets MemoryError.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        std::string message = e.what();
        if (message.empty())
            message = kGenericPanicMessage;
        write_fd(2, "internal failure: " + message + "\n");
        // Unknown C++ exceptions are reported as internal failures, not as ordinary Python errors.
        set_panic(message);
    } catch (...) {
        write_fd(2, std::string("internal failure: ") + kGenericPanicMessage + "\n");
        set_panic(kGenericPanicMessage);
    }
}

} // namespace vd::py
