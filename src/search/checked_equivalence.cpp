#include "search/checked_equivalence.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "search/simplify.hpp"
#include "utils/huge_pages.hpp"
#include "utils/panic.hpp"

namespace vd {

namespace {

void check_mask_len(std::size_t n) {
    if (n > kMaskInstrs) [[unlikely]]
        panic(fmt::format("a circuit of {} instructions does not fit the {}-bit instruction masks", n, kMaskInstrs));
}

std::uint64_t full_mask(std::size_t n) { return n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1; }

// The stored circuit in its class frame.
CircPair class_frame(const CircTriple& t) {
    CircPair c;
    append_relabelled(t.circ, t.front_perm.inv(), c.instrs);
    c.perm = t.back_perm * t.front_perm;
    return c;
}

// Present qubits seen so far, any of 0 to 254.
struct QubitSet {
    std::uint64_t words[4] = {};
    // Adds q; whether it was new.
    bool add(std::uint8_t q) {
        std::uint64_t& w = words[q / 64];
        const std::uint64_t bit = std::uint64_t(1) << (q % 64);
        const bool fresh = (w & bit) == 0;
        w |= bit;
        return fresh;
    }
};

// Whether stored circuit t, relabelled by `front_inv` (its front_perm^-1)
// as `class_frame` relabels it, has the instructions `instrs`. The list is
// read from its head, the last instruction, and left at the first
// difference.
bool same_instrs_in_class_frame(const CircTriple& t, Permut32 front_inv, std::span<const Instr32> instrs) {
    std::size_t left = instrs.size();
    for (const Instr32& x : t.circ) {
        if (left == 0 || x.apply_permutation(front_inv) != instrs[left - 1])
            return false;
        --left;
    }
    return left == 0;
}

} // namespace

SurfaceMap circuit_get_surface_gates_hashmap(std::span<const Instr32> list, std::uint64_t mask) {
    SurfaceMap out;
    QubitSet used;
    const std::size_t n = std::min(list.size(), kMaskInstrs);
    for (std::size_t i = 0; i < n; ++i) {
        if ((mask >> i & 1) == 0)
            continue;
        const Instr32& x = list[i];
        bool surface = true;
        for (std::uint8_t q : x.qargs)
            surface &= used.add(q);
        if (!surface)
            continue;
        const auto idx = static_cast<std::uint32_t>(i);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == x; });
        if (it != out.end())
            it->second = idx;
        else
            out.emplace_back(x, idx);
    }
    return out;
}

std::size_t retain_by_masks(CircVec& list, std::uint64_t mask_f, std::uint64_t mask_b) {
    const std::size_t n = list.size();
    check_mask_len(n);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i)
        if ((mask_f >> i & 1) && (mask_b >> (n - 1 - i) & 1))
            list[kept++] = list[i];
    list.resize(kept);
    return n - kept;
}

std::pair<std::uint64_t, std::uint64_t> reduce_equivalence_front(std::span<const Instr32> list1,
                                                                 std::span<const Instr32> list2) {
    check_mask_len(list1.size());
    check_mask_len(list2.size());
    std::uint64_t mask1 = full_mask(list1.size()), mask2 = full_mask(list2.size());
    for (;;) {
        const SurfaceMap surf1 = circuit_get_surface_gates_hashmap(list1, mask1);
        const SurfaceMap surf2 = circuit_get_surface_gates_hashmap(list2, mask2);
        std::size_t n = 0;
        for (const auto& [x, i] : surf1) {
            auto it = std::find_if(surf2.begin(), surf2.end(), [&](const auto& e) { return e.first == x; });
            if (it == surf2.end())
                continue;
            mask1 &= ~(std::uint64_t(1) << i);
            mask2 &= ~(std::uint64_t(1) << it->second);
            ++n;
        }
        if (n == 0)
            return {mask1, mask2};
    }
}

Reduction reduce_equivalence(CircPair circ1, CircPair circ2) {
    const auto [mask1f, mask2f] = reduce_equivalence_front(circ1.instrs, circ2.instrs);
    const auto back = [](const CircPair& c) {
        CircVec rev;
        for (auto it = c.instrs.rbegin(); it != c.instrs.rend(); ++it)
            rev.push_back(it->apply_permutation(c.perm));
        return rev;
    };
    const auto [mask1b, mask2b] = reduce_equivalence_front(back(circ1), back(circ2));
    const std::size_t removed1 = retain_by_masks(circ1.instrs, mask1f, mask1b);
    const std::size_t removed2 = retain_by_masks(circ2.instrs, mask2f, mask2b);
    if (removed1 != removed2)
        panic(fmt::format("mask1f: {:b}, mask1b: {:b}, mask2f: {:b}, mask2b: {:b}", mask1f, mask1b, mask2f, mask2b));
    return {std::move(circ1), std::move(circ2), removed1};
}

namespace {

// The prefix in its class frame, as it is matched with the members.
CircPair prefix_in_class_frame(std::span<const Instr32> prefix, const PermPair& p) {
    CircPair circ2;
    const Permut32 f_inv = p.front_perm.inv();
    for (const Instr32& x : prefix)
        circ2.instrs.push_back(x.apply_permutation(f_inv));
    circ2.perm = p.back_perm_inv * p.front_perm;
    return circ2;
}

} // namespace

std::optional<PairMatch> find_equivalence(const CircuitECC& ecc, std::span<const Instr32> prefix, const PermPair& p) {
    const CircPair circ2 = prefix_in_class_frame(prefix, p);
    for (const CircTriple& t : ecc.circuits) {
        // Nearly always the prefix is a member exactly; a member is listed
        // out only when its instructions differ from the prefix's.
        CircPair circ1;
        if (same_instrs_in_class_frame(t, t.front_perm.inv(), circ2.instrs)) {
            circ1.perm = t.back_perm * t.front_perm;
            if (circ1.perm == circ2.perm)
                return std::optional<PairMatch>(std::in_place, CircPair{{}, circ2.perm}, CircPair{{}, circ2.perm}, p);
            circ1.instrs = circ2.instrs;
        } else {
            circ1 = class_frame(t);
        }
        Reduction r = reduce_equivalence(std::move(circ1), circ2);
        if (r.removed != 0)
            return std::optional<PairMatch>(std::in_place, std::move(r.c1), std::move(r.c2), p);
    }
    return std::nullopt;
}

void no_equivalence(const CircuitECC& ecc, std::span<const Instr32> prefix, const PermPair& p) {
    const CircPair circ2 = prefix_in_class_frame(prefix, p);
    panic(fmt::format("No equivalence found during export_equivalence: {} = {} {}", fmt::join(ecc.circuits, ", "),
                      fmt::join(circ2.instrs, ", "), circ2.perm));
}

std::pair<CircPair, CircPair> export_equivalence(const CircuitECC& ecc, std::span<const Instr32> prefix, Permut32 f,
                                                 Permut32 b) {
    std::optional<PairMatch> m = find_equivalence(ecc, prefix, {f, b});
    if (!m)
        no_equivalence(ecc, prefix, {f, b});
    return {std::move(m->c1), std::move(m->c2)};
}

void WalkMemo::FreeSlots::operator()(Slot* slots) const {
    std::destroy_n(slots, count);
    free_huge(slots, count * sizeof(Slot));
}

WalkMemo::WalkMemo(std::size_t steps) {
    const std::size_t n = std::bit_ceil(std::clamp<std::size_t>(steps, 1024, std::size_t(1) << 22));
    // Lookups land anywhere in the table.
    Slot* slots = static_cast<Slot*>(allocate_huge(n * sizeof(Slot)));
    std::uninitialized_default_construct_n(slots, n);
    slots_ = std::unique_ptr<Slot[], FreeSlots>(slots, FreeSlots{n});
    mask_ = n - 1;
}

WalkMemo::Probe WalkMemo::probe(const CircuitECC* from, Permut32 g, Instr32 x) const {
    // Class addresses are aligned: never one of the marks.
    const std::uint64_t first = from ? reinterpret_cast<std::uintptr_t>(from) : kNoClass;
    const std::uint64_t second = (std::uint64_t(from ? g.raw : 0) << 32) | (std::uint64_t(x.gate.idx) << 16) |
                                 (std::uint64_t(x.qargs.q[0]) << 8) | x.qargs.q[1];
    // Both words folded through one wide multiplication.
    const unsigned __int128 m = static_cast<unsigned __int128>(first ^ 0x9e3779b97f4a7c15u) *
                                (second ^ 0xc2b2ae3d27d4eb4fu);
    const auto home = static_cast<std::size_t>(static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64));
    return {first, second, home & mask_};
}

std::optional<WalkMemo::Step> WalkMemo::find(const Probe& p) const {
    std::size_t i = p.home;
    for (std::size_t probe = 0; probe < kProbes; ++probe, i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        const std::uint64_t first = s.first.load(std::memory_order_acquire);
        if (first == kEmpty)
            return std::nullopt;
        // A slot being written is passed over; its step is met again later.
        if (first == p.first && s.second == p.second)
            return s.step;
    }
    return std::nullopt;
}

void WalkMemo::insert(const Probe& p, const Step& step) {
    std::size_t i = p.home;
    for (std::size_t probe = 0; probe < kProbes; ++probe, i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        std::uint64_t first = s.first.load(std::memory_order_acquire);
        if (first == p.first && s.second == p.second)
            return; // another walk was first
        if (first != kEmpty || !s.first.compare_exchange_strong(first, kWriting, std::memory_order_acquire))
            continue;
        s.second = p.second;
        s.step = step;
        s.first.store(p.first, std::memory_order_release);
        return;
    }
}

CircPair checked_equivalent(const RawECCs& map, std::span<const Instr32> instrs, Permut32 perm,
                            const Evaluator& evaluator) {
    CircuitKeys keys(evaluator);
    Walk walk(map, instrs, perm, keys, nullptr, nullptr);
    while (!walk.done())
        walk.step();
    return walk.result();
}

Walk::Walk(const RawECCs& map, std::span<const Instr32> instrs, Permut32 perm, CircuitKeys& keys,
           const KeyedPairs* evaluated, WalkMemo* memo)
    : map_(map), instrs_(instrs), perm_(perm), keys_(keys), evaluated_(evaluated), memo_(memo), permut_(perm) {
    relabel_next();
}

void Walk::relabel_next() {
    if (!done())
        next_ = instrs_[i_].apply_permutation(permut_.inv());
}

// The circuit's own last step leads nowhere again: it is neither looked up
// nor kept, and it lists its prefix from the class's first member.
void Walk::prefetch() {
    if (done())
        return;
    if (memo_ && !loose_ && i_ + 1 < instrs_.size()) {
        probe_ = memo_->probe(at_, at_g_, next_);
        memo_->prefetch(*probe_);
    } else if (!listed_) {
        __builtin_prefetch(at_);
    }
}

// A step whose match left something of the member (c1) or of the prefix
// (c2): both are rebuilt, c1 first, and must come to the same member.
struct Walk::Pending {
    const CircuitECC* cls;
    PermPair first; // the prefix's first pair, which the walk goes on from
    PairMatch match;
    std::optional<CircPair> r1; // c1 rebuilt
};

// A nested rebuild of c1 or c2 of the step that waits for it (which holds
// the circuit), and the step of its own that waits, if any.
struct Walk::Frame {
    Frame(const Walk& outer, const CircPair& c)
        : walk(outer.map_, c.instrs, c.perm, outer.keys_, nullptr, outer.memo_) {}
    Walk walk;
    std::unique_ptr<Pending> wait;
};

void Walk::step() {
    if (const std::unique_ptr<Pending> wait = begin_step())
        rebuild(*wait);
}

std::unique_ptr<Walk::Pending> Walk::begin_step() {
    const Instr32 x = next_;
    const bool remembered = memo_ && !loose_ && i_ + 1 < instrs_.size();
    ++i_;
    if (remembered) {
        if (!probe_)
            probe_ = memo_->probe(at_, at_g_, x);
        if (const std::optional<WalkMemo::Step> s = memo_->find(*probe_)) {
            probe_.reset();
            at_ = s->cls;
            __builtin_prefetch(at_); // read again if the next step is computed
            at_g_ = s->g;
            permut_ = permut_ * s->m;
            listed_ = false;
            relabel_next();
            return nullptr;
        }
    }
    if (!listed_) {
        prefix_.clear();
        append_relabelled(at_->circuits[0].circ, at_g_.inv(), prefix_);
        listed_ = true;
    }
    prefix_.push_back(x);
    // The circuit itself may be evaluated already.
    std::uint64_t key;
    const PermPairs* pairs;
    if (evaluated_ && std::equal(prefix_.begin(), prefix_.end(), instrs_.begin(), instrs_.end())) {
        key = evaluated_->key;
        pairs = &evaluated_->pairs;
    } else {
        key = keys_.evaluate(prefix_);
        pairs = &keys_.pairs();
    }
    // The last prefix is mostly the circuit relabelled: its class is known.
    const CircuitECC* k = evaluated_ && evaluated_->cls && key == evaluated_->key ? evaluated_->cls : map_.find(key);
    if (!k) {
        loose_ = true;
        probe_.reset();
        relabel_next();
        return nullptr;
    }
    // A map whose members are filed under one pair each (a switched map)
    // holds the prefix's member in whichever orientation it was filed: when
    // the first pair matches none, the later ones are tried.
    const PermPair first = pairs->front();
    std::optional<PairMatch> m = find_equivalence(*k, prefix_, first);
    for (std::size_t j = 1; !m && j < pairs->size(); ++j)
        m = find_equivalence(*k, prefix_, (*pairs)[j]);
    if (!m)
        no_equivalence(*k, prefix_, first);
    // The pairs are not read again: the rebuilds evaluate other circuits.
    if (!m->c1.instrs.empty() || !m->c2.instrs.empty())
        return std::make_unique<Pending>(k, first, std::move(*m), std::nullopt);
    end_step(*k, first);
    return nullptr;
}

void Walk::end_rebuilt(const Pending& p, const CircPair& r2) {
    const CircPair& r1 = *p.r1;
    if (!(r1 == r2)) {
        const PairMatch& m = p.match;
        const CircPair circ2 = prefix_in_class_frame(prefix_, m.pair);
        panic(fmt::format("Non-deterministic equivalence detected during checked equivalence: \n {} vs {} "
                          "\n {} {} vs {} {} \n {} {} vs {} {}",
                          to_string(*p.cls), fmt::join(circ2.instrs, " "), fmt::join(m.c1.instrs, ", "), m.c1.perm,
                          fmt::join(m.c2.instrs, ", "), m.c2.perm, fmt::join(r1.instrs, ", "), r1.perm,
                          fmt::join(r2.instrs, ", "), r2.perm));
    }
    end_step(*p.cls, p.first);
}

// Inline: every computed step ends here.
inline void Walk::end_step(const CircuitECC& k, const PermPair& first) {
    // Go on from the class's first member in the prefix's frame.
    check_index(0, k.circuits.size());
    const CircTriple& t0 = k.circuits[0];
    const Permut32 g = t0.front_perm * first.front_perm.inv();
    const Permut32 m = first.back_perm_inv.inv() * t0.back_perm * g;
    // A step is looked up in the memo exactly when it may be kept there.
    if (probe_)
        memo_->insert(*probe_, {&k, g, m});
    probe_.reset();
    permut_ = permut_ * m;
    at_ = &k;
    at_g_ = g;
    loose_ = false;
    listed_ = false;
    relabel_next();
}

bool Walk::rebuilds(const CircPair& c) const {
    return c.perm == perm_ && std::equal(c.instrs.begin(), c.instrs.end(), instrs_.begin(), instrs_.end());
}

// Remainders may be longer than the circuit they come from, so nested
// rebuilds have no depth of their own: they run on a stack of frames, not
// on the calling thread's stack, in the order of a recursion.
void Walk::rebuild(Pending& wait) {
    std::vector<std::unique_ptr<Frame>> stack;
    // A rebuild met again on its own path would repeat itself forever.
    const auto enter = [&](const CircPair& c) {
        if (rebuilds(c) ||
            std::any_of(stack.begin(), stack.end(), [&](const auto& f) { return f->walk.rebuilds(c); }))
            panic(fmt::format("Cyclic equivalence detected during checked equivalence: {} {}",
                              fmt::join(c.instrs, ", "), c.perm));
        stack.push_back(std::make_unique<Frame>(*this, c));
    };
    enter(wait.match.c1);
    while (!stack.empty()) {
        Frame& last = *stack.back();
        if (!last.walk.done()) {
            if ((last.wait = last.walk.begin_step()))
                enter(last.wait->match.c1);
            continue;
        }
        CircPair r = last.walk.result();
        stack.pop_back(); // `last` is not used again
        Walk& w = stack.empty() ? *this : stack.back()->walk;
        Pending& p = stack.empty() ? wait : *stack.back()->wait;
        if (!p.r1) {
            p.r1 = std::move(r);
            enter(p.match.c2);
        } else {
            w.end_rebuilt(p, r);
            if (!stack.empty())
                stack.back()->wait.reset();
        }
    }
}

const KeyedPairs& Walk::evaluated() {
    if (evaluated_)
        return *evaluated_;
    if (!own_) {
        const std::uint64_t key = keys_.evaluate(instrs_);
        own_.emplace(KeyedPairs{key, keys_.pairs()});
    }
    return *own_;
}

const CircuitECC& Walk::stored_class() {
    const KeyedPairs& e = evaluated();
    const CircuitECC* k = e.cls ? e.cls : map_.find(e.key);
    if (!k)
        panic("no entry found for key");
    check_index(0, e.pairs.size());
    check_index(0, k->circuits.size());
    return *k;
}

CircPair Walk::result() {
    // The smallest member over every pair and stored circuit.
    const CircuitECC* k = &stored_class();
    const KeyedPairs& e = evaluated();
    std::optional<CircPair> best;
    CircPair candidate;
    for (const PermPair& fb : e.pairs) {
        const Permut32 f_inv = fb.front_perm.inv(), b_inv = fb.back_perm_inv.inv();
        for (const CircTriple& t : k->circuits) {
            const Permut32 g = t.front_perm * f_inv;
            candidate.instrs.clear();
            append_relabelled(t.circ, g.inv(), candidate.instrs);
            candidate.perm = perm_ * b_inv * t.back_perm * g;
            if (!best || candidate < *best)
                best = candidate;
        }
    }
    return std::move(*best);
}

void Walk::finish() {
    const CircuitECC* k = &stored_class();
    const KeyedPairs& e = evaluated();
    // The pairs of one evaluation all have the evaluator's length, so the
    // products and relabellings of the first pair's candidates fail wherever
    // those of any pair would; the candidates themselves are not made.
    const PermPair& fb = e.pairs.front();
    const Permut32 f_inv = fb.front_perm.inv(), b_inv = fb.back_perm_inv.inv();
    for (const CircTriple& t : k->circuits) {
        const Permut32 g = t.front_perm * f_inv;
        const Permut32 g_inv = g.inv();
        for (const Instr32& x : t.circ)
            (void)x.apply_permutation(g_inv);
        (void)(perm_ * b_inv * t.back_perm * g);
    }
}

} // namespace vd
