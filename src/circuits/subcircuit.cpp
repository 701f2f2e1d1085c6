#include "circuits/subcircuit.hpp"

#include <algorithm>
#include <array>
#include <bit>


#include "utils/worker_pool.hpp"

namespace vd {

namespace {

using Row = std::vector<std::uint32_t>;

// Row n: subsets by size, each size in lexicographic order of position lists.
Row build_row(unsigned n) {
    Row row;
    const unsigned kmax = std::min(n, n / 2 + 1);
    for (unsigned k = 0; k <= kmax; ++k) {
        unsigned pos[32];
        for (unsigned i = 0; i < k; ++i)
            pos[i] = i;
        for (;;) {
            std::uint32_t mask = 0;
            for (unsigned i = 0; i < k; ++i)
                mask |= 1u << pos[i];
            row.push_back(mask);
            // The rightmost position that can still move right, then the
            // ones after it packed behind it.
            unsigned i = k;
            while (i > 0 && pos[i - 1] == n - k + i - 1)
                --i;
            if (i == 0)
                break;
            ++pos[i - 1];
            for (unsigned j = i; j < k; ++j)
                pos[j] = pos[j - 1] + 1;
        }
    }
    return row;
}

const std::array<Row, kCombinationRows>& combinations() {
    static const std::array<Row, kCombinationRows> rows = [] {
        std::array<Row, kCombinationRows> r;
        for (unsigned n = 0; n < kCombinationRows; ++n)
            r[n] = build_row(n);
        return r;
    }();
    return rows;
}

std::uint32_t low_bits(std::size_t n) { return static_cast<std::uint32_t>((std::uint64_t(1) << n) - 1); }

// Bit k of the result is bit (k + i) mod n of `flags` (n bits, 0 < i < n).
std::uint32_t rotate_flags_left(std::uint32_t flags, std::size_t i, std::size_t n) {
    const std::uint64_t f = flags;
    return static_cast<std::uint32_t>(((f >> i) | (f << (n - i))) & low_bits(n));
}

// Bit k of the result is bit (k - r) mod n of `flags` (n bits, 0 < r < n).
std::uint32_t rotate_flags_right(std::uint32_t flags, std::size_t r, std::size_t n) {
    const std::uint64_t f = flags;
    return static_cast<std::uint32_t>(((f << r) | (f >> (n - r))) & low_bits(n));
}

std::uint32_t swap_flags(std::uint32_t flags, std::size_t a, std::size_t b) {
    const std::uint32_t x = ((flags >> a) ^ (flags >> b)) & 1u;
    return flags ^ (x << a) ^ (x << b);
}

} // namespace

std::span<const std::uint32_t> combinations_row(std::size_t n) {
    check_cut_length(n);
    return combinations()[n];
}

boost::container::small_vector<std::uint8_t, 20> subset_positions(std::uint32_t subset) {
    boost::container::small_vector<std::uint8_t, 20> out;
    for (; subset != 0; subset &= subset - 1)
        out.push_back(static_cast<std::uint8_t>(std::countr_zero(subset)));
    return out;
}

WireNeighbours::WireNeighbours(const IdentityCirc& circuit) {
    const Circ& c = circuit.circ();
    const std::size_t len = c.len();
    if (len > kMaxGates)
        panic_index(len, kMaxGates + 1);
    c.check_valid();
    // The wire walks of IdentityCirc::qargs_forward and qargs_backward
    // without their rotated copies: forward, the next gate on qubit q, else,
    // past the end (through the permutation), the first gate from the start
    // on perm[q]; backward, the previous gate on q, else the last gate from
    // the end on perm⁻¹[q]. A wire that never comes back fails as there.
    const std::span<const Instr32> instrs = c.instrs();
    const Permut32 perm = c.perm(), perm_inv = perm.inv();
    const auto find = [&](std::size_t from, std::size_t to, int step, std::uint8_t q) -> std::uint32_t {
        for (std::size_t j = from; j != to; j += static_cast<std::size_t>(step))
            if (instrs[j].qargs.contains(q))
                return static_cast<std::uint32_t>(j);
        return IdentityCirc::kUnset;
    };
    forward_.reserve(len);
    backward_.reserve(len);
    adjacent_.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        WireLinks fwd, bwd;
        for (std::uint8_t q : instrs[i].qargs) {
            std::uint32_t f = find(i + 1, len, 1, q);
            if (f == IdentityCirc::kUnset)
                f = find(0, i + 1, 1, perm.image(q));
            std::uint32_t b = find(i - 1, std::size_t(-1), -1, q);
            if (b == IdentityCirc::kUnset)
                b = find(len - 1, i - 1, -1, perm_inv.image(q));
            if (f == IdentityCirc::kUnset)
                circuit.qargs_forward(static_cast<std::uint32_t>(i)); // its failure
            if (b == IdentityCirc::kUnset)
                circuit.qargs_backward(static_cast<std::uint32_t>(i));
            fwd.push_back(f);
            bwd.push_back(b);
        }
        std::uint32_t adj = 0;
        for (std::uint32_t j : fwd)
            adj |= 1u << j;
        for (std::uint32_t j : bwd)
            adj |= 1u << j;
        forward_.push_back(fwd);
        backward_.push_back(bwd);
        adjacent_.push_back(adj);
    }
}

bool IdentitySubcircuit::is_connected() const {
    if (gates_ == 0)
        return true;
    // Breadth-first from the first selected gate, a whole frontier at a
    // time: only the reached set matters.
    std::uint32_t reached = gates_ & (~gates_ + 1);
    std::uint32_t frontier = reached;
    while (frontier != 0) {
        std::uint32_t next = 0;
        for (std::uint32_t f = frontier; f != 0; f &= f - 1)
            next |= wires_.adjacent(static_cast<std::size_t>(std::countr_zero(f)));
        frontier = next & gates_ & ~reached;
        reached |= frontier;
    }
    return reached == gates_;
}

namespace {

// The ports of a selection along the given neighbour lists.
template <class Links>
Ports ports(const IdentityCirc& circuit, std::uint32_t gates, Links&& links) {
    Ports out;
    for (std::uint32_t g = gates; g != 0; g &= g - 1) {
        const auto a = static_cast<std::uint32_t>(std::countr_zero(g));
        const WireLinks& l = links(a);
        for (std::uint32_t k = 0; k < l.size(); ++k)
            if (l[k] == a || !(gates >> l[k] & 1u))
                out.push_back(Port{circuit.circ()[a].qargs.q[k], a, k});
    }
    return out;
}

// Whether the ports along the given links have pairwise distinct qubits
// (qubits of a valid circuit are below 8).
template <class Links>
bool distinct_port_qubits(const IdentityCirc& circuit, std::uint32_t gates, Links&& links) {
    const std::span<const Instr32> instrs = circuit.circ().instrs();
    unsigned seen = 0;
    for (std::uint32_t g = gates; g != 0; g &= g - 1) {
        const auto a = static_cast<std::uint32_t>(std::countr_zero(g));
        const WireLinks& l = links(a);
        for (std::uint32_t k = 0; k < l.size(); ++k)
            if (l[k] == a || !(gates >> l[k] & 1u)) {
                const unsigned bit = 1u << instrs[a].qargs.q[k];
                if (seen & bit)
                    return false;
                seen |= bit;
            }
    }
    return true;
}

} // namespace

Ports IdentitySubcircuit::inputs() const {
    return ports(circuit_, gates_, [&](std::size_t a) -> const WireLinks& { return wires_.backward(a); });
}

Ports IdentitySubcircuit::outputs() const {
    return ports(circuit_, gates_, [&](std::size_t a) -> const WireLinks& { return wires_.forward(a); });
}

bool IdentitySubcircuit::is_convex() const {
    return distinct_port_qubits(circuit_, gates_,
                                [&](std::size_t a) -> const WireLinks& { return wires_.backward(a); }) &&
           distinct_port_qubits(circuit_, gates_,
                                [&](std::size_t a) -> const WireLinks& { return wires_.forward(a); });
}

std::optional<SubcircuitSplit> IdentitySubcircuit::split() const {
    const Circ& circ = circuit_.circ();
    std::size_t len = circ.len();
    if (gates_ == 0 || len == 0)
        return std::nullopt;
    const Permut32 perm = circ.perm();
    const Permut32 perm_inv = perm.inv();

    // The working copy, rotated so the first selected gate comes first.
    std::array<Instr32, WireNeighbours::kMaxGates> w;
    const std::size_t j = static_cast<std::size_t>(std::countr_zero(gates_));
    const std::span<const Instr32> src = circ.instrs();
    for (std::size_t k = 0; k < len; ++k)
        w[k] = k + j < len ? src[k + j] : src[k + j - len].permut(perm_inv);
    std::uint32_t flags = j == 0 ? gates_ : rotate_flags_left(gates_, j, len);

    // The cut-out gates: those moved out at the front in order, those moved
    // out at the back in reverse order.
    boost::container::small_vector<Instr32, 20> front, back;
    unsigned cut_mask = 0;
    const auto mask_of = [](std::span<const Instr32> instrs, Permut32 p, bool relabel) {
        unsigned m = 0;
        for (const Instr32& x : instrs)
            m |= relabel ? x.permut(p).arg_mask() : x.arg_mask();
        return m;
    };

    // Front phase: move the first selected gate to the front and out.
    while (flags != 0) {
        const std::size_t i = static_cast<std::size_t>(std::countr_zero(flags));
        if (i == 0) {
            front.push_back(w[0]);
            cut_mask |= w[0].arg_mask();
            std::copy(w.begin() + 1, w.begin() + len, w.begin());
            --len;
            flags >>= 1;
        } else if (w[i - 1].disjoint(w[i])) {
            std::swap(w[i - 1], w[i]);
            flags = swap_flags(flags, i - 1, i);
        } else if ((mask_of(std::span(w.data(), i), perm, false) & cut_mask) == 0) {
            std::array<Instr32, WireNeighbours::kMaxGates> r;
            for (std::size_t k = 0; k < len; ++k)
                r[k] = k + i < len ? w[k + i] : w[k + i - len].permut(perm_inv);
            w = r;
            flags = rotate_flags_left(flags, i, len);
        } else {
            break;
        }
    }
    // Back phase: move the last selected gate to the back and out, carried
    // through the permutation to the front of the cut-out gates.
    while (flags != 0) {
        const std::size_t t = static_cast<std::size_t>(31 - std::countl_zero(flags));
        if (t == len - 1) {
            const Instr32 x = w[len - 1].permut(perm);
            back.push_back(x);
            cut_mask |= x.arg_mask();
            --len;
            flags &= ~(1u << t);
        } else if (w[t].disjoint(w[t + 1])) {
            std::swap(w[t], w[t + 1]);
            flags = swap_flags(flags, t, t + 1);
        } else if ((mask_of(std::span(w.data() + t + 1, len - t - 1), perm, true) & cut_mask) == 0) {
            const std::size_t r = len - 1 - t;
            std::array<Instr32, WireNeighbours::kMaxGates> out;
            for (std::size_t k = 0; k < len; ++k)
                out[k] = k < r ? w[t + 1 + k].permut(perm) : w[k - r];
            w = out;
            flags = rotate_flags_right(flags, r, len);
        } else {
            return std::nullopt;
        }
    }

    CircInstrs cut;
    cut.reserve(front.size() + back.size());
    cut.insert(cut.end(), back.rbegin(), back.rend());
    cut.insert(cut.end(), front.begin(), front.end());
    return SubcircuitSplit{Circ::create(cut, Permut32::identity(circuit_.nqubits())),
                           Circ::create(std::span<const Instr32>(w.data(), len), perm)};
}

namespace {

std::uint32_t reverse_bits(std::uint32_t r) {
    r = ((r >> 1) & 0x55555555u) | ((r & 0x55555555u) << 1);
    r = ((r >> 2) & 0x33333333u) | ((r & 0x33333333u) << 2);
    r = ((r >> 4) & 0x0F0F0F0Fu) | ((r & 0x0F0F0F0Fu) << 4);
    r = ((r >> 8) & 0x00FF00FFu) | ((r & 0x00FF00FFu) << 8);
    return (r >> 16) | (r << 16);
}

// A key that sorts sets in row order: fewer members first; among equal
// sizes the set holding the lowest position where the two differ, which is
// the larger one with its bits reversed. (Counted by hand: the baseline
// instruction set has no population count.)
std::uint64_t row_key(std::uint32_t set, std::uint32_t size) {
    return std::uint64_t(size) << 32 | ~reverse_bits(set);
}
std::uint32_t set_of_key(std::uint64_t key) { return reverse_bits(~static_cast<std::uint32_t>(key)); }

// Every connected set of at most `k` vertices of an undirected graph on
// bit positions, each once (Wernicke's ESU): a set grows from its smallest
// vertex v by vertices above v that are adjacent to it, each new vertex
// adding the neighbours that no earlier member had. The depth is at most k.
class ConnectedSets {
public:
    ConnectedSets(std::span<const std::uint32_t> adjacent, std::size_t k, std::vector<std::uint64_t>& out)
        : adj_(adjacent), k_(k), out_(out) {}

    void from(std::size_t v) {
        above_ = ~low_bits(v + 1);
        const std::uint32_t bit = 1u << v;
        grow(bit, adj_[v] & above_, adj_[v] | bit, 1);
    }

private:
    void grow(std::uint32_t set, std::uint32_t ext, std::uint32_t near, std::size_t size) {
        out_.push_back(row_key(set, static_cast<std::uint32_t>(size)));
        if (size == k_)
            return;
        while (ext != 0) {
            const std::uint32_t w = ext & (~ext + 1);
            ext ^= w;
            const std::uint32_t nw = adj_[static_cast<std::size_t>(std::countr_zero(w))];
            grow(set | w, ext | (nw & above_ & ~near), near | nw, size + 1);
        }
    }

    std::span<const std::uint32_t> adj_;
    std::size_t k_;
    std::vector<std::uint64_t>& out_; // row keys
    std::uint32_t above_ = 0;
};

} // namespace

std::vector<std::uint32_t> connected_subsets(const WireNeighbours& wires, std::size_t max_members) {
    const std::size_t n = wires.len();
    check_cut_length(n);
    const std::size_t k = std::min({max_members, n, n / 2 + 1});
    if (k == 0)
        return {};
    // Wire links, the gate itself left out. They run both ways (b follows
    // a on a wire exactly when a precedes b on it), so the sets found are
    // connected along each gate's own links, as the selection test says.
    std::array<std::uint32_t, kCombinationRows> adj{};
    for (std::size_t a = 0; a < n; ++a)
        adj[a] = wires.adjacent(a) & ~(1u << a);
    std::vector<std::uint64_t> keys;
    ConnectedSets sets(std::span(adj.data(), n), k, keys);
    for (std::size_t v = 0; v < n; ++v)
        sets.from(v);
    std::sort(keys.begin(), keys.end());
    std::vector<std::uint32_t> out;
    out.reserve(keys.size());
    for (std::uint64_t key : keys)
        out.push_back(set_of_key(key));
    return out;
}


std::vector<SubcircuitSplit> par_subcircuit_splits(const IdentityCirc& circuit) {
    const std::size_t n = circuit.circ().len();
    check_cut_length(n); // too long fails before any work
    const WireNeighbours wires(circuit);
    const std::vector<std::uint32_t> subsets = connected_subsets(wires, n);
    return par_map_splits<SubcircuitSplit>(
        circuit, wires, subsets, [](std::uint32_t) { return true; },
        [](std::uint32_t, SubcircuitSplit s, std::vector<SubcircuitSplit>& out) { out.push_back(std::move(s)); });
}

} // namespace vd
