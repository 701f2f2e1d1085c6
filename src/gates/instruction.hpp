// Register-style instructions: a gate applied to named register arguments
// such as q[0] and c[2]. Plain records for Python users; the search, the
// circuits and the prover never read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gates/gate.hpp"

namespace vd {

struct Argument {
    std::string regid;
    std::uint32_t index = 0;

    friend bool operator==(const Argument&, const Argument&) = default;

    template <class H>
    void hash(H& h) const {
        h.write_str(regid);
        h.write_u32(index);
    }

    std::string to_string() const;    // q[0]
    std::string debug_string() const; // Argument { regid: "q", index: 0 }
};

struct Instruction {
    Gate16 gate;
    std::vector<Argument> qargs;
    std::vector<Argument> cargs;

    friend bool operator==(const Instruction&, const Instruction&) = default;

    template <class H>
    void hash(H& h) const {
        gate.hash(h);
        h.write_len(qargs.size());
        for (const Argument& a : qargs)
            a.hash(h);
        h.write_len(cargs.size());
        for (const Argument& a : cargs)
            a.hash(h);
    }

    std::string to_string() const; // cx q[0], q[1];
    std::string debug_string() const;
};

// A text as a double-quoted literal with the usual escapes.
std::string debug_quote(std::string_view text);

} // namespace vd
