// The CPython entry points generated from the records: each binds its
// arguments, borrows its receiver, converts the arguments in order, calls
// the body and converts the result, with every failure turned into a Python
// exception (guard). All of it is resolved at compile time.
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>

#include "binding/record.hpp"

namespace vd::py {

template <class... A>
struct Types {};

// The shape of a body: its result, its receiver (void when it has none of
// its own, as a free function's receiver is its first parameter) and its
// parameters.
template <class F>
struct Body;
template <class R, class... A>
struct Body<R (*)(A...)> {
    using result = R;
    using receiver = void;
    using params = Types<A...>;
};
template <class R, class... A>
struct Body<R (*)(A...) noexcept> : Body<R (*)(A...)> {};
template <class R, class C, class... A>
struct Body<R (C::*)(A...) const> {
    using result = R;
    using receiver = const C&;
    using params = Types<A...>;
};
template <class R, class C, class... A>
struct Body<R (C::*)(A...) const noexcept> : Body<R (C::*)(A...) const> {};
template <class R, class C, class... A>
struct Body<R (C::*)(A...)> {
    using result = R;
    using receiver = C&;
    using params = Types<A...>;
};
template <class R, class C, class... A>
struct Body<R (C::*)(A...) noexcept> : Body<R (C::*)(A...)> {};

// The receiver of an operation, borrowed for the call.
template <class T, class P>
struct Receiver;
template <class T>
struct Receiver<T, const T&> {
    explicit Receiver(PyObject* o) : borrow(o) {}
    const T& get() const { return *borrow; }
    Shared<T> borrow;
};
template <class T>
struct Receiver<T, T&> {
    explicit Receiver(PyObject* o) : borrow(o) {}
    T& get() const { return *borrow; }
    Exclusive<T> borrow;
};
template <class T>
struct Receiver<T, void> {
    explicit Receiver(PyObject*) {}
};
template <class T>
struct Receiver<T, PyObject*> {
    explicit Receiver(PyObject* o) : object(o) {}
    PyObject* get() const { return object; }
    PyObject* object;
};

// How one parameter is taken from its Python argument.
template <class P>
struct Arg {
    static_assert(!std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>,
                  "arguments are read-only; only the receiver can be borrowed exclusively");
    using Holder = std::remove_cvref_t<P>;
    static decltype(auto) pass(Holder& h) {
        if constexpr (std::is_reference_v<P>)
            return static_cast<const Holder&>(h);
        else
            return std::move(h);
    }
};
// A class argument by reference stays borrowed for the call.
template <class U>
    requires Exported<U>
struct Arg<const U&> {
    using Holder = Shared<U>;
    static const U& pass(Holder& h) { return *h; }
};

// The converted arguments of one call, each built in place (no moves).
template <std::size_t I, class H>
struct HeldArg {
    H value;
};
template <class Seq, class... H>
struct HeldArgs;
template <std::size_t... I, class... H>
struct HeldArgs<std::index_sequence<I...>, H...> : HeldArg<I, H>... {};

template <std::size_t I, class H>
H& held(HeldArg<I, H>& h) {
    return h.value;
}

template <class Holder>
Holder take_argument(const Sig& sig, PyObject* const* vals, std::size_t i) {
    if constexpr (std::is_default_constructible_v<Holder>)
        if (!vals[i])
            return Holder{}; // an optional parameter that was left out
    return convert_argument<Holder>(sig, vals[i], i);
}

template <class R, class F>
PyObject* result_to_py(F&& f) {
    if constexpr (std::is_void_v<R>) {
        f();
        return none();
    } else if constexpr (std::is_same_v<std::remove_cvref_t<R>, PyObject*>) {
        return f();
    } else {
        return to_py(f());
    }
}

// Borrows the receiver (unless `Recv` is void), converts the arguments, calls
// `Fn` and converts its result.
template <class T, class Recv, auto Fn, class Shape, class... A>
struct Invoke {
    static constexpr std::size_t arity = sizeof...(A);
    // Whether every parameter from `first` on can arrive left out, as U{}.
    static constexpr bool can_be_left_out(std::size_t first) {
        std::size_t i = 0;
        return ((i++ < first || std::is_default_constructible_v<typename Arg<A>::Holder>)&&...);
    }
    static PyObject* run(PyObject* self, const Sig& sig, PyObject* const* vals) {
        // The receiver is borrowed before any argument converts.
        Receiver<T, Recv> recv(self);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            // Braced initialisation converts the arguments in parameter order.
            HeldArgs<std::index_sequence<I...>, typename Arg<A>::Holder...> args{
                {take_argument<typename Arg<A>::Holder>(sig, vals, I)}...};
            return result_to_py<typename Shape::result>([&]() -> decltype(auto) {
                if constexpr (std::is_void_v<Recv>)
                    return std::invoke(Fn, Arg<A>::pass(held<I>(args))...);
                else
                    return std::invoke(Fn, recv.get(), Arg<A>::pass(held<I>(args))...);
            });
        }
        (std::index_sequence_for<A...>{});
    }
};

// The call of `Fn` for an operation with a receiver (`WithReceiver`) or without.
template <class T, auto Fn, bool WithReceiver, class Shape = Body<decltype(Fn)>, class Params = typename Shape::params>
struct Caller;

template <class T, auto Fn, class Shape, class... A>
struct Caller<T, Fn, false, Shape, Types<A...>> : Invoke<T, void, Fn, Shape, A...> {
    static_assert(std::is_void_v<typename Shape::receiver>, "a member function needs an instance");
};

// A member function: the object is the receiver.
template <class T, auto Fn, class Shape, class... A>
    requires(!std::is_void_v<typename Shape::receiver>)
struct Caller<T, Fn, true, Shape, Types<A...>> : Invoke<T, typename Shape::receiver, Fn, Shape, A...> {};

// A free function: the first parameter is the receiver.
template <class T, auto Fn, class Shape, class Recv, class... A>
    requires std::is_void_v<typename Shape::receiver>
struct Caller<T, Fn, true, Shape, Types<Recv, A...>> : Invoke<T, Recv, Fn, Shape, A...> {
};

// A receiver's value for the unary slots.
template <class T, auto Fn, class F>
auto with_receiver(PyObject* self, F&& use) {
    using Shape = Body<decltype(Fn)>;
    if constexpr (!std::is_void_v<typename Shape::receiver>) {
        Receiver<T, typename Shape::receiver> recv(self);
        return use(std::invoke(Fn, recv.get()));
    } else {
        return [&]<class Recv>(Types<Recv>) {
            Receiver<T, Recv> recv(self);
            return use(std::invoke(Fn, recv.get()));
        }(typename Shape::params{});
    }
}

template <class Def>
using ClassOf = typename std::remove_cvref_t<Def>::type;

// The entry points of the operation record `I` of class record `Def`.
template <const auto& Def, std::size_t I>
struct CallableEntry {
    using T = ClassOf<decltype(Def)>;
    static constexpr const auto& rec = std::get<I>(Def.members);
    static constexpr std::size_t N = rec.params.size();
    static constexpr Sig sig{Def.name, rec.name, rec.params.data(), N, required_count(rec.params)};
    static constexpr bool with_receiver = rec.op != Op::constructor && rec.op != Op::static_method;
    using Call = Caller<T, rec.fn, with_receiver>;
    static_assert(Call::arity == N, "the record names every parameter of the body");
    static_assert(Call::can_be_left_out(sig.required), "an optional parameter needs a type with a default value");

    static PyObject* fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        return guard([&] {
            Bound<N> b(sig, args, nargs, kwnames);
            return Call::run(self, sig, b.values());
        });
    }
    static PyObject* noargs(PyObject* self, PyObject*) noexcept {
        return guard([&] { return Call::run(self, sig, nullptr); });
    }
    static PyObject* tp_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
        return guard([&] {
            Bound<N> b(sig, args, kwargs);
            return Call::run(nullptr, sig, b.values());
        });
    }
    static PyObject* mp_subscript(PyObject* self, PyObject* key) noexcept {
        return guard([&] {
            PyObject* vals[1] = {key};
            return Call::run(self, sig, vals);
        });
    }
    static PyObject* sq_item(PyObject* self, Py_ssize_t i) noexcept {
        return guard([&] {
            Ref key = Ref::steal(PyLong_FromSsize_t(i));
            PyObject* vals[1] = {key.get()};
            return Call::run(self, sig, vals);
        });
    }
    static int mp_ass_subscript(PyObject* self, PyObject* key, PyObject* value) noexcept {
        if (!value) {
            PyErr_SetString(PyExc_NotImplementedError, "can't delete item");
            return -1;
        }
        return guard(
            [&] {
                PyObject* vals[2] = {key, value};
                Ref result = Ref::steal(Call::run(self, sig, vals));
                return 0;
            },
            -1);
    }
    static PyObject* tp_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
        // The collected positional arguments cannot be named, so every keyword is unexpected.
        static constexpr Sig keywords{Def.name, rec.name, rec.params.data(), 0, 0};
        return guard([&] {
            if (kwargs && PyDict_GET_SIZE(kwargs))
                bind_tuple(keywords, nullptr, nullptr, kwargs);
            PyObject* vals[1] = {args};
            return Call::run(self, sig, vals);
        });
    }
};

template <const auto& Def, std::size_t I>
struct PropertyEntry {
    using T = ClassOf<decltype(Def)>;
    static constexpr const auto& rec = std::get<I>(Def.members);
    static constexpr Param value_param{rec.name, rec.hint};
    // Setter values convert with the property's name in the argument prefix.
    static constexpr Sig sig{Def.name, rec.name, &value_param, 1, 1};

    static PyObject* get(PyObject* self, void*) noexcept {
        return guard([&]() -> PyObject* {
            if constexpr (std::is_member_object_pointer_v<decltype(rec.get)>) {
                Shared<T> me(self);
                return to_py((*me).*rec.get);
            } else {
                return Caller<T, rec.get, true>::run(self, sig, nullptr);
            }
        });
    }
    // The value converts first, then the receiver is borrowed exclusively.
    static int set(PyObject* self, PyObject* value, void*) noexcept {
        if (!value) {
            PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
            return -1;
        }
        return guard(
            [&] {
                if constexpr (std::is_member_object_pointer_v<decltype(rec.set)>) {
                    using V = std::remove_cvref_t<decltype(std::declval<T&>().*rec.set)>;
                    V v = convert_argument<V>(sig, value, 0);
                    Exclusive<T> me(self);
                    (*me).*rec.set = std::move(v);
                } else {
                    [&]<class Recv, class A>(Types<Recv, A>) {
                        static_assert(std::is_same_v<Recv, T&>, "a setter takes the receiver as T&");
                        using V = typename Arg<A>::Holder;
                        V v = convert_argument<V>(sig, value, 0);
                        Exclusive<T> me(self);
                        std::invoke(rec.set, *me, Arg<A>::pass(v));
                    }(typename Body<decltype(rec.set)>::params{});
                }
                return 0;
            },
            -1);
    }
};

template <const auto& Def, std::size_t I>
struct UnaryEntry {
    using T = ClassOf<decltype(Def)>;
    static constexpr const auto& rec = std::get<I>(Def.members);

    static PyObject* text(PyObject* self) noexcept {
        return guard([&] { return with_receiver<T, rec.fn>(self, [](auto&& s) { return to_py(s); }); });
    }
    static Py_hash_t hash(PyObject* self) noexcept {
        return guard([&] { return with_receiver<T, rec.fn>(self, [](std::uint64_t h) { return py_hash(h); }); },
                     Py_hash_t(-1));
    }
    static Py_ssize_t len(PyObject* self) noexcept {
        return guard(
            [&] { return with_receiver<T, rec.fn>(self, [](auto n) { return static_cast<Py_ssize_t>(n); }); },
            Py_ssize_t(-1));
    }
};

template <const auto& Def, std::size_t I>
struct BinaryEntry {
    using T = ClassOf<decltype(Def)>;
    static constexpr const auto& rec = std::get<I>(Def.members);

    static PyObject* op(PyObject* a, PyObject* b) noexcept {
        return guard([&]() -> PyObject* {
            if (!is_instance<T>(a) || !is_instance<T>(b))
                return not_implemented();
            Shared<T> x(a);
            Shared<T> y(b);
            return to_py(std::invoke(rec.fn, *x, *y));
        });
    }
};

template <class T, Compare C>
PyObject* richcompare_slot(PyObject* a, PyObject* b, int op) noexcept {
    return guard([&] { return richcompare_by<T, C>(a, b, op); });
}

} // namespace vd::py
