// The module entry: creates the module once per process and registers the
// classes in their fixed order.
#include <atomic>
#include <cstdint>

#include "binding/boundary.hpp"
#include "module/classes.hpp"

namespace vd::py {
namespace {

// The package named here wraps the module from outside this repository.
constexpr const char* kModuleDoc = "Python extension module entrypoint.\n\n"
                                   "Registers the native classes of the module; they are re-exported and wrapped by "
                                   "`python/vurn_dravnik/__init__.py`.";

// Single-phase definition with no module-level functions and no per-module state; the classes are
// added by `module_body` only after `PyModule_Create2` succeeds.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "vurn_dravnik", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module built by the first successful init, held with its own reference so that a repeated
// init in the same interpreter returns it instead of registering the classes again.
PyObject* g_module = nullptr;
// Id of the first interpreter to reach `init_module`; -1 means none yet. Because it is atomic, the
// id is claimed once even when two inits race.
std::atomic<std::int64_t> g_interpreter_id{-1};

bool add_class(PyObject* module, PyObject* all, const ClassEntry& entry) {
    PyTypeObject* type = entry.init();
    if (!type) {
        // The class init's pending exception becomes the cause of a RuntimeError naming the class,
        // and that RuntimeError is restored as the pending error. When either exception is
        // missing, the cause is released and not chained.
        PyObject* cause = take_exception();
        PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", entry.name);
        PyObject* err = take_exception();
        if (err && cause)
            PyException_SetCause(err, cause);
        else
            Py_XDECREF(cause);
        restore_exception(err);
        return false;
    }
    // `PyModule_AddObjectRef` takes its own reference to the type, so a failure here leaves the
    // error it set pending.
    if (PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(type)) < 0)
        return false;
    PyObject* n = PyUnicode_FromString(entry.name);
    if (n && PyList_Append(all, n) == 0) {
        Py_DECREF(n);
        return true;
    }
    Py_XDECREF(n);
    // A failed append to `__all__` becomes a panic: the pending error's text is put into the
    // message, then the error is cleared before `panic` runs under `guard`.
    PyObject* err = take_exception();
    PyObject* text = err ? PyObject_Str(err) : nullptr;
    const char* c = text ? PyUnicode_AsUTF8(text) : nullptr;
    std::string message = std::string("could not append __name__ to __all__: ") + (c ? c : "");
    Py_XDECREF(text);
    Py_XDECREF(err);
    PyErr_Clear();
    guard([&]() -> PyObject* { panic(message); });
    return false;
}

// Attaches an empty `__all__` first, then adds the classes in `class_table` order, appending each
// name as its class is added. It stops at the first failure and leaves that error pending.
bool module_body(PyObject* module) {
    PyObject* all = PyList_New(0);
    if (!all || PyModule_AddObjectRef(module, "__all__", all) < 0) {
        Py_XDECREF(all);
        return false;
    }
    bool ok = true;
    for (const ClassEntry& entry : class_table()) {
        if (!add_class(module, all, entry)) {
            ok = false;
            break;
        }
    }
    // Only the local reference is dropped here; the module keeps its own from
    // `PyModule_AddObjectRef`.
    Py_DECREF(all);
    return ok;
}

PyObject* init_module() {
    PyInterpreterState* interp = PyInterpreterState_Get();
    std::int64_t id = PyInterpreterState_GetID(interp);
    if (id == -1) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    std::int64_t expected = -1;
    // On failure, `expected` receives the stored id. A matching id (a re-init in the same
    // interpreter) passes, and only a different id is rejected: the first init with id 0 stores 0,
    // a later init with id 0 goes on, and id 1 fails.
    if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError, "vurn_dravnik does not yet support subinterpreters; the module can be "
                                           "initialized only once per interpreter process");
        return nullptr;
    }
    if (g_module)
        return Py_NewRef(g_module);
    PyObject* module = PyModule_Create2(&g_module_def, PYTHON_API_VERSION);
    if (!module)
        return nullptr;
#ifdef Py_GIL_DISABLED
    // Free-threaded builds are told that this module needs the GIL.
    PyUnstable_Module_SetGIL(module, Py_MOD_GIL_USED);
#endif
    if (!module_body(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    // The global keeps one reference and the caller receives the other.
    g_module = Py_NewRef(module);
    return module;
}

} // namespace
} // namespace vd::py

// The exported symbol Python looks up by the module's name; `init_module` runs inside `guard`.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vurn_dravnik() {
    return vd::py::guard([] { return vd::py::init_module(); });
}
