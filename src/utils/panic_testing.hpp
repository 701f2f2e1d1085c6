// Test helper: the message of the internal failure a call raises.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "utils/panic.hpp"

namespace vd {

// The message of the internal failure `f` raises; "<no failure>" (and a
// test failure) when it raises none.
template <class F>
std::string panic_text(F&& f) {
    try {
        f();
    } catch (const Panic& p) {
        return p.message();
    }
    ADD_FAILURE() << "expected an internal failure";
    return "<no failure>";
}

// Whether `f` raises an internal failure.
template <class F>
bool fails(F&& f) {
    try {
        f();
    } catch (const Panic&) {
        return true;
    }
    return false;
}

} // namespace vd
