/*
 * Implements Circ's constructors, its well-formedness check and its transformations, plus its
 * hashing and ordering. Each transformation runs check_valid first, then builds a new instruction
 * list and hands it to checked, which rejects a present qubit at or above the permutation's
 * length. Instructions that move across the trailing permutation, when rotating, concatenating or
 * inverting, are relabelled through it by append_permuted. sip_hash lays out by hand the same byte
 * stream that the header's `hash` writes. The hash keys are drawn once, on first use.
 */
#include "circuits/circ.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gates/gates.hpp"
#include "utils/chacha.hpp"
#include "utils/siphash.hpp"

namespace vd {

namespace {

// The largest present qubit and whether there is one.
struct MaxQubit {
    bool any = false;
    std::uint8_t max = 0;
};

// `any` separates a circuit with no present qubit from one whose largest qubit is 0; both leave
// `max` at 0.
MaxQubit max_qubit(std::span<const Instr32> instrs) {
    MaxQubit m;
    for (const Instr32& i : instrs)
        for (std::uint8_t q : i.qargs) {
            m.any = true;
            m.max = q > m.max ? q : m.max;
        }
    return m;
}

[[noreturn]] void malformed_permutation(Permut32 p) {
    p.checked_len(); // a length above 8 fails as every walk over the images does
    panic(fmt::format("Permutation word {:#010x} is not a permutation of its length", p.raw));
}

void check_permutation(Permut32 p) {
    if (!p.is_well_formed()) [[unlikely]]
        malformed_permutation(p);
}

// Relabels every instruction of `in` by p, appending to `out`.
void append_permuted(CircInstrs& out, std::span<const Instr32> in, Permut32 p) {
    for (const Instr32& i : in)
        out.push_back(i.permut(p));
}

} // namespace

Circ Circ::create(std::span<const Instr32> instrs, Permut32 perm) {
    return checked(CircInstrs(instrs.begin(), instrs.end()), perm);
}

// Instructions without qubits leave `any` false, so they pass with any permutation, even the empty
// one.
Circ Circ::checked(CircInstrs instrs, Permut32 perm) {
    const MaxQubit m = max_qubit(instrs);
    if (m.any && m.max >= perm.len())
        panic("Permutation length must be greater than the max qubit index.");
    return Circ(std::move(instrs), perm);
}

Circ Circ::create_no_perm(std::span<const Instr32> instrs) {
    const MaxQubit m = max_qubit(instrs);
    // For example, instructions on qubits 0 and 2 give the identity of length 3.
    const Permut32 perm = m.any ? Permut32::identity(std::size_t(m.max) + 1) : Permut32();
    return Circ(CircInstrs(instrs.begin(), instrs.end()), perm);
}

Circ Circ::from_stored(std::span<const Instr32> instrs, Permut32 perm) {
    // Made in place: loading a prover makes tens of thousands of these.
    Circ c;
    c.instrs_.assign(instrs.begin(), instrs.end());
    c.perm_ = perm;
    return c;
}

void Circ::check_valid() const {
    check_permutation(perm_);
    const unsigned n = perm_.len();
    for (const Instr32& i : instrs_) {
        const std::uint8_t q0 = i.qargs.q[0], q1 = i.qargs.q[1];
        if (q0 == QArgs16::kAbsent)
            continue; // no present qubit, whatever q1 holds
        // q0 is checked before q1, so a circuit with both out of range fails on q0's index.
        check_index(q0, n);
        if (q1 == QArgs16::kAbsent)
            continue;
        check_index(q1, n);
        if (q0 == q1) [[unlikely]]
            panic("Qubit arguments must be unique");
    }
}

Circ Circ::permut(Permut32 p) const {
    check_valid();
    check_permutation(p);
    // coordinate_permute brings the two permutations to a common length. The instructions are
    // relabelled by b, and the trailing permutation is conjugated by b so that it acts on the new
    // labels.
    const auto [a, b] = Permut32::coordinate_permute(perm_, p);
    CircInstrs out;
    append_permuted(out, instrs(), b);
    return checked(std::move(out), b * a * b.inv());
}

Circ Circ::rotate(std::int32_t n) const {
    check_valid();
    if (n == 0)
        return *this;
    const std::size_t len = instrs_.size();
    const auto fail = [len](std::uint64_t start) {
        panic(fmt::format("range start index {} out of range for slice of length {}", start, len));
    };
    CircInstrs out;
    out.reserve(len);
    // For n = 2 on five instructions: instructions 2 to 4 come first, then instructions 0 and 1
    // relabelled by perm⁻¹, because they now follow the permutation. n equal to the length moves
    // them all.
    if (n > 0) {
        const std::size_t k = static_cast<std::size_t>(n);
        if (k > len)
            fail(k);
        out.insert(out.end(), instrs_.begin() + k, instrs_.end());
        append_permuted(out, instrs().first(k), perm_.inv());
    } else {
        // For n = -2 on five instructions, k = 3: the last two, relabelled by perm, go first, then
        // the first three. For len 3 and n = -5, k = -2 is reported as 4294967294.
        const std::int64_t k = static_cast<std::int64_t>(len) + n;
        if (k < 0) // shown as the word-sized index it wraps to
            fail(static_cast<std::uint32_t>(k));
        append_permuted(out, instrs().subspan(static_cast<std::size_t>(k)), perm_);
        out.insert(out.end(), instrs_.begin(), instrs_.begin() + k);
    }
    return checked(std::move(out), perm_);
}

Circ operator+(const Circ& a, const Circ& b) {
    a.check_valid();
    b.check_valid();
    const auto [pa, pb] = Permut32::coordinate_permute(a.perm_, b.perm_);
    CircInstrs out;
    out.reserve(a.len() + b.len());
    out.insert(out.end(), a.instrs_.begin(), a.instrs_.end());
    // b's instructions run after a's permutation, so they are relabelled by its inverse, and the
    // two permutations compose as pb * pa.
    append_permuted(out, b.instrs(), pa.inv());
    return Circ::checked(std::move(out), pb * pa);
}

Circ Circ::inverse() const {
    check_valid();
    CircInstrs out;
    out.reserve(instrs_.size());
    for (auto it = instrs_.rbegin(); it != instrs_.rend(); ++it)
        out.push_back(it->adjoint().permut(perm_));
    return checked(std::move(out), perm_.inv());
}

Circ Circ::remove_swaps() const {
    check_valid();
    const Gate16 swap = gates::SWAP();
    // Without a SWAP the map stays the identity and perm * M⁻¹ is perm.
    if (std::none_of(instrs_.begin(), instrs_.end(), [&](const Instr32& i) { return i.gate == swap; }))
        return *this;
    const std::size_t n = perm_.len();
    // qregs_map[i] is the wire that holds label i after the swaps seen so far. For example,
    // swap(0, 1) then h(0) keeps h(1).
    std::uint8_t qregs_map[8];
    for (std::size_t i = 0; i < n; ++i)
        qregs_map[i] = static_cast<std::uint8_t>(i);
    CircInstrs kept;
    for (const Instr32& i : instrs_) {
        // Present qubits are below n (checked above).
        if (i.gate == swap) {
            const std::uint8_t q0 = i.qargs[0], q1 = i.qargs[1]; // "Index out of bounds" when absent
            std::swap(qregs_map[q0], qregs_map[q1]);
            continue;
        }
        Instr32 mapped = i;
        // Only present qubits are remapped; absent slots keep their marker.
        for (std::size_t k = 0; k < i.qargs.len(); ++k)
            mapped.qargs.q[k] = qregs_map[i.qargs.q[k]];
        kept.push_back(mapped);
    }
    const Permut32 m = Permut32::from_iter_unchecked(std::span<const std::uint8_t>(qregs_map, n));
    return checked(std::move(kept), perm_ * m.inv());
}

CircInstrs Circ::instrs_with_swaps() const {
    check_valid();
    CircInstrs out(instrs_.begin(), instrs_.end());
    append_swaps(out, perm_);
    return out;
}

std::vector<std::uint8_t> Circ::affected_qubits() const {
    std::vector<std::uint8_t> out;
    for (const Instr32& i : instrs_)
        for (std::uint8_t q : i.qargs)
            out.push_back(q);
    // Each step clears the lowest set bit of the moved mask. For example, 0b0110 yields positions
    // 1, then 2.
    for (std::uint32_t moved = perm_.moved(); moved != 0; moved &= moved - 1)
        out.push_back(static_cast<std::uint8_t>(std::countr_zero(moved)));
    return out;
}

Circ Circ::compact_qubits() const {
    // An empty circuit keeps its permutation even if that permutation moves positions.
    if (instrs_.empty())
        return *this;
    const std::size_t n = perm_.checked_len();
    MaxQubit m = max_qubit(instrs());
    if (const std::uint32_t moved = perm_.moved(); moved != 0) {
        m.any = true;
        // bit_width - 1 is the highest moved position. For example, with length 5, instructions on
        // qubits 0 and 1 and moved positions {0, 2}, k = 3 and the permutation is shrunk to 3.
        m.max = std::max(m.max, static_cast<std::uint8_t>(std::bit_width(moved) - 1));
    }
    const std::size_t k = std::size_t(m.max) + 1;
    if (!m.any || k >= n)
        return *this;
    return Circ(instrs_, perm_.shrink(k));
}

Circ Circ::reorder_instrs() const {
    Circ out = *this;
    Instr32* v = out.instrs_.data();
    for (std::size_t i = 1; i < out.instrs_.size(); ++i)
        for (std::size_t j = i; j > 0 && v[j].disjoint(v[j - 1]) && v[j] < v[j - 1]; --j)
            std::swap(v[j], v[j - 1]);
    return out;
}

std::string Circ::braced_text(std::string_view head) const {
    std::string out(head);
    out += " { ";
    for (const Instr32& i : instrs_) {
        out += i.to_string();
        out += ' ';
    }
    out += perm_.to_string();
    out += " }";
    return out;
}

std::string Circ::debug_string() const {
    return fmt::format("Circ {{ instrs: [{}], perm: {} }}", fmt::join(instrs(), ", "), perm_);
}

std::uint64_t Circ::sip_hash(std::uint64_t k0, std::uint64_t k1) const {
    // The stream laid out by hand (see `hash`) and hashed in one write.
    boost::container::small_vector<std::uint8_t, 8 + 8 * 24> buf(8 + 8 * instrs_.size());
    std::uint8_t* p = buf.data();
    const auto put32 = [&p](std::uint32_t v) {
        std::memcpy(p, &v, 4); // little-endian host
        p += 4;
    };
    put32(static_cast<std::uint32_t>(instrs_.size()));
    for (const Instr32& i : instrs_) {
        std::memcpy(p, &i.gate.idx, 2);
        p += 2;
        // The qubit pair's length as the stream writes it: both slots always, present or absent.
        put32(2);
        *p++ = i.qargs.q[0];
        *p++ = i.qargs.q[1];
    }
    put32(perm_.raw);
    SipHasher13 h(k0, k1);
    h.write(buf.data(), buf.size());
    return h.finish();
}

std::strong_ordering operator<=>(const Circ& a, const Circ& b) {
    // Comparing the count first makes every shorter circuit smaller than every longer one,
    // whatever their instructions.
    if (auto c = a.instrs_.size() <=> b.instrs_.size(); c != 0)
        return c;
    for (std::size_t i = 0; i < a.instrs_.size(); ++i)
        if (auto c = a.instrs_[i] <=> b.instrs_[i]; c != 0)
            return c;
    return a.perm_ <=> b.perm_;
}

const HashKeys& process_hash_keys() {
    // A function-local static is initialised once, even under concurrent first calls, so every
    // hash in the process uses the same keys.
    static const HashKeys keys = [] {
        HashKeys k;
        fill_os_entropy(&k, sizeof k);
        return k;
    }();
    return keys;
}

} // namespace vd
