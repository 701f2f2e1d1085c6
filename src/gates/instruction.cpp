/*
 * Builds text forms for register instructions. to_string gives assembly-like text such as "cx
 * q[0], q[1], c[0];", and debug_string gives a struct-like dump whose register names are quoted by
 * debug_quote.
 */
#include "gates/instruction.hpp"

#include <fmt/format.h>

namespace vd {

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // Scans byte by byte. Multi-byte UTF-8 other than the C1 range is copied unchanged, so é and €
    // survive.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        auto c = static_cast<unsigned char>(ch);
        // C1 controls (U+0080 to U+009F, UTF-8 C2 80 to C2 9F) are escaped
        // like the ASCII ones: raw, some of them drive terminals.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", next);
                // Skips the second byte, which was consumed together with the 0xC2.
                ++i;
                continue;
            }
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

// For example, register "q" with index 0 gives q[0].
std::string Argument::to_string() const { return fmt::format("{}[{}]", regid, index); }

std::string Argument::debug_string() const {
    return fmt::format("Argument {{ regid: {}, index: {} }}", debug_quote(regid), index);
}

namespace {
// Joins the debug forms, e.g. an empty list gives "[]".
std::string debug_list(const std::vector<Argument>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i)
            out += ", ";
        out += args[i].debug_string();
    }
    return out + "]";
}
} // namespace

std::string Instruction::to_string() const {
    std::string out = gate.to_string() + " ";
    bool first = true;
    // Quantum then classical arguments form one comma-separated list. With none, the text is just
    // the gate, a space and ";".
    for (const auto* list : {&qargs, &cargs})
        for (const Argument& a : *list) {
            if (!first)
                out += ", ";
            out += a.to_string();
            first = false;
        }
    return out + ";";
}

std::string Instruction::debug_string() const {
    return fmt::format("Instruction {{ gate: {}, qargs: {}, cargs: {} }}", gate.debug_string(), debug_list(qargs),
                       debug_list(cargs));
}

} // namespace vd
