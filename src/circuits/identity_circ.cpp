#include "circuits/identity_circ.hpp"

#include <fmt/ranges.h>

#include "state/state_vec.hpp"
#include "utils/chacha.hpp"

namespace vd {

IdentityCirc IdentityCirc::unchecked(Circ circ) {
    IdentityCirc id(std::move(circ));
    id.check();
    return id;
}

namespace {

// The check runs for every canonical identity the prover makes; seeding a
// generator per call (a system call) cost more than the check itself, so
// each thread draws from its own generator, seeded from the operating
// system on first use.
ChaCha12Rng& check_rng() {
    thread_local ChaCha12Rng rng = ChaCha12Rng::from_os_rng();
    return rng;
}

} // namespace

bool IdentityCirc::check() const {
    circ_.check_valid();
    const std::span<const Instr32> instrs = circ_.instrs();
    const std::size_t len = instrs.size(), half = len / 2;
    const std::size_t n = circ_.nqubits();

    StateVec a = StateVec::from_random(check_rng(), n);
    StateVec b = a.clone();

    for (std::size_t i = 0; i < half; ++i)
        a.apply(instrs[i]);
    a.normalize_arg();

    b.apply_permutation(circ_.perm().inv()); // reserves this thread's scratch state
    for (std::size_t i = len; i-- > half;)
        b.apply(instrs[i].adjoint());
    b.normalize_arg();

    if (!a.loose_eq(b))
        panic(fmt::format("IdentityCirc: circuit is not identity {} {} {}", a, b, *this));
    return true;
}

namespace {

// The unset links of an instruction: one per present qubit.
WireLinks unset_links(const Instr32& target) { return WireLinks(target.qargs.len(), IdentityCirc::kUnset); }

bool all_set(const WireLinks& links) {
    for (std::uint32_t v : links)
        if (v == IdentityCirc::kUnset)
            return false;
    return true;
}

// Gives `value` to the links of the target's qubits that `scanned` uses and
// that are still unset. The qubits compared are the target's as they stand.
void link(WireLinks& links, const Instr32& target, const Instr32& scanned, std::uint32_t value) {
    const std::size_t tn = target.qargs.len();
    const auto select = [&](std::uint8_t q) {
        if (q == target.qargs.q[0]) {
            if (links[0] == IdentityCirc::kUnset)
                links[0] = value;
        } else if (tn > 1 && q == target.qargs.q[1]) {
            if (links[1] == IdentityCirc::kUnset)
                links[1] = value;
        }
    };
    const std::size_t sn = scanned.qargs.len();
    if (sn > 0)
        select(scanned.qargs.q[0]);
    if (sn > 1)
        select(scanned.qargs.q[1]);
}

} // namespace

WireLinks IdentityCirc::qargs_forward(std::uint32_t gate_id) const {
    const Instr32 target = circ_[gate_id];
    WireLinks links = unset_links(target);
    if (links.empty())
        return links;
    const std::size_t len = circ_.len();
    const Circ rotated = circ_.rotate(static_cast<std::int32_t>(gate_id + 1));
    for (std::size_t pos = 0; pos < len && !all_set(links); ++pos)
        link(links, target, rotated[pos], static_cast<std::uint32_t>((gate_id + 1 + pos) % len));
    if (!all_set(links))
        panic(fmt::format("{} {}", *this, links));
    return links;
}

WireLinks IdentityCirc::qargs_backward(std::uint32_t gate_id) const {
    const Instr32 target = circ_[gate_id];
    WireLinks links = unset_links(target);
    if (links.empty())
        return links;
    const std::size_t len = circ_.len();
    const Circ rotated = circ_.rotate(static_cast<std::int32_t>(gate_id) - static_cast<std::int32_t>(len));
    for (std::size_t pos = len; pos-- > 0 && !all_set(links);)
        link(links, target, rotated[pos], static_cast<std::uint32_t>((gate_id + pos) % len));
    if (!all_set(links))
        panic(fmt::format("a {} {} {}", *this, rotated.debug_string(), gate_id));
    return links;
}

std::string IdentityCirc::to_string() const { return circ_.braced_text("Identity"); }

std::string IdentityCirc::debug_string() const { return fmt::format("IdentityCirc({})", circ_.debug_string()); }

} // namespace vd
