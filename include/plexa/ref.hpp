// Owned references, the "Python error is set" marker and the boundary wrapper
// that keeps C++ exceptions out of the interpreter.
#pragma once

#include "plexa/compat.h"

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace plexa {

// Thrown after a Python exception has been set; boundaries turn it back into
// the slot's failure value.
struct PyErrOccurred {};

// A move-only owner of one strong reference.
class [[nodiscard]] Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            PyObject* old = obj_;
            obj_ = other.obj_;
            other.obj_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    // Adopts a new reference that an API call returned (null allowed).
    [[nodiscard]] static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
    // Takes an extra reference to a borrowed object (null allowed).
    [[nodiscard]] static Ref take(PyObject* obj) noexcept
    {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    [[nodiscard]] PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // Hands the reference back to the caller, typically as a return value.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    void reset() noexcept { Py_CLEAR(obj_); }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// Null means a Python error is pending: throw the marker.
inline PyObject* require(PyObject* obj)
{
    if (obj == nullptr) {
        throw PyErrOccurred{};
    }
    return obj;
}

inline Ref require(Ref ref)
{
    if (!ref) {
        throw PyErrOccurred{};
    }
    return ref;
}

// A negative status means a Python error is pending.
inline int require_status(int status)
{
    if (status < 0) {
        throw PyErrOccurred{};
    }
    return status;
}

[[noreturn]] inline void raise(PyObject* type, const char* message)
{
    PyErr_SetString(type, message);
    throw PyErrOccurred{};
}

template <typename... Args>
[[noreturn]] void raise_format(PyObject* type, const char* format, Args... args)
{
    PyErr_Format(type, format, args...);
    throw PyErrOccurred{};
}

inline PyObject* as_raw(PyObject* obj) noexcept { return obj; }
inline PyObject* as_raw(Ref&& ref) noexcept { return ref.release(); }

// Runs f at a boundary (a function whose address leaves C++): any C++
// exception becomes a Python exception and the slot's failure value.
template <typename F>
auto guarded(F&& f, std::type_identity_t<std::invoke_result_t<F>> failure) noexcept
    -> std::invoke_result_t<F>
{
    try {
        return std::forward<F>(f)();
    } catch (const PyErrOccurred&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected C++ exception");
    }
    return failure;
}

// Method-table adapters: Impl may return a Ref or a raw new reference.
template <auto Impl>
PyObject* method_noargs(PyObject* self, PyObject* /*unused*/) noexcept
{
    return guarded([&] { return as_raw(Impl(self)); }, nullptr);
}

template <auto Impl>
PyObject* method_args(PyObject* self, PyObject* args) noexcept
{
    return guarded([&] { return as_raw(Impl(self, args)); }, nullptr);
}

template <auto Impl>
PyObject* method_kwargs(PyObject* self, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded([&] { return as_raw(Impl(self, args, kwargs)); }, nullptr);
}

template <auto Impl>
PyObject* method_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept
{
    return guarded([&] { return as_raw(Impl(self, args, nargs, kwnames)); }, nullptr);
}

template <auto Impl>
PyObject* getter(PyObject* self, void* /*closure*/) noexcept
{
    return guarded([&] { return as_raw(Impl(self)); }, nullptr);
}

template <auto Impl>
int setter(PyObject* self, PyObject* value, void* /*closure*/) noexcept
{
    return guarded([&] { return Impl(self, value); }, -1);
}

// Keyword-taking functions go into PyMethodDef through void (*)(), which GCC
// accepts without -Wcast-function-type.
template <typename F>
PyCFunction as_pycfunction(F* fn) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

inline PyObject* none() noexcept { return Py_NewRef(Py_None); }
inline PyObject* boolean(bool value) noexcept { return Py_NewRef(value ? Py_True : Py_False); }

}  // namespace plexa
