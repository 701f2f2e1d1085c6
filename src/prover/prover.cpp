#include "prover/prover.hpp"

#include <algorithm>
#include <atomic>
#include <bit>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "gates/gates.hpp"
#include "prover/work_ahead.hpp"
#include "circuits/subcircuit.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

// ---- what the step derives from circ_map --------------------------------------

namespace {

// A gate's share of a multiset signature.
std::uint64_t gate_signature(Gate16 g) {
    std::uint64_t x = (std::uint64_t(g.idx) + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 29);
}

} // namespace

// The step replaces a group whose canonical form is a key k of `circ_map`
// by a circuit c stored under k. Two things about that depend on the map
// alone and are made once:
// - the multiset of gates of each key, as the sum of its gates'
//   signatures: a group whose (non-SWAP) gates sum to no key's signature
//   has no entry, and is not cut;
// - the rule of each stored circuit, rotate_representative(c + k's
//   inverse), made by the first worker that needs it.
class IdentityProver::Rules {
public:
    // A rule with its hash, made once.
    struct Rule {
        IdentityCirc identity;
        std::size_t hash; // RandomlyKeyedHash
    };
    using Slot = std::atomic<const Rule*>;

    explicit Rules(const CircMap& map) {
        first_slot_.reserve(map.size());
        std::size_t n = 0;
        for (const auto& [key, circuits] : map) {
            max_key_len_ = std::max(max_key_len_, key.len());
            std::uint64_t sig = 0;
            for (const Instr32& i : key.instrs())
                sig += gate_signature(i.gate);
            signatures_.insert(sig);
            first_slot_.emplace(&circuits, n);
            n += circuits.size();
        }
        slots_ = std::vector<Slot>(n);
    }
    ~Rules() {
        for (Slot& s : slots_)
            delete s.load(std::memory_order_relaxed);
    }
    Rules(const Rules&) = delete;
    Rules& operator=(const Rules&) = delete;

    bool may_have(std::uint64_t signature) const { return signatures_.contains(signature); }
    // The most instructions of a key: a group with more non-SWAP gates has
    // no entry.
    std::size_t max_key_len() const { return max_key_len_; }

    // The slots of the rules of one stored list.
    Slot* slots_of(const std::vector<Circ>& circuits) {
        const auto it = first_slot_.find(&circuits);
        if (it == first_slot_.end())
            panic_missing_entry();
        return slots_.data() + it->second;
    }

    // The rule in `slot`, made by `make` when it is the first to ask.
    template <class Make>
    static Prehashed<IdentityCirc> rule(Slot& slot, Make&& make) {
        const Rule* r = slot.load(std::memory_order_acquire);
        if (!r) {
            IdentityCirc made = make();
            const std::size_t hash = RandomlyKeyedHash{}(made);
            auto owned = std::make_unique<Rule>(Rule{std::move(made), hash});
            if (slot.compare_exchange_strong(r, owned.get(), std::memory_order_acq_rel))
                r = owned.release();
            // else another worker was first, and r is its rule
        }
        return {&r->identity, r->hash};
    }

private:
    std::size_t max_key_len_ = 0;
    boost::unordered_flat_set<std::uint64_t> signatures_;
    // Keyed by the address of each stored list, which stays put while the
    // map is not changed (moving the map keeps it).
    boost::unordered_flat_map<const std::vector<Circ>*, std::size_t> first_slot_;
    std::vector<Slot> slots_;
};

IdentityProver::IdentityProver() : rules_(std::make_unique<Rules>(circ_map_)) {}

IdentityProver::IdentityProver(std::vector<IdentityCirc> assume, IdentitySet proved, CircMap circ_map)
    : assume_(std::move(assume)), proved_(std::move(proved)), circ_map_(std::move(circ_map)),
      rules_(std::make_unique<Rules>(circ_map_)) {
    // Stored circuits enter the identities that steps make and search
    // further (see register_adjoints). Registered in gate order, not in the
    // map's randomly keyed order, so the new gates' indices are the same
    // in every run.
    std::vector<bool> used(std::size_t(1) << 16);
    for (const auto& [key, circuits] : circ_map_)
        for (const Circ& c : circuits)
            for (const Instr32& i : c.instrs())
                used[i.gate.idx] = true;
    for (std::size_t g = 0; g < used.size(); ++g)
        if (used[g]) {
            Gate16 gate;
            gate.idx = static_cast<std::uint16_t>(g);
            gate.adjoint().adjoint();
        }
}

IdentityProver::IdentityProver(const IdentityProver& other)
    : assume_(other.assume_), proved_(other.proved_), circ_map_(other.circ_map_),
      rules_(std::make_unique<Rules>(circ_map_)) {}

IdentityProver& IdentityProver::operator=(const IdentityProver& other) {
    if (this != &other)
        *this = IdentityProver(other);
    return *this;
}

IdentityProver::IdentityProver(IdentityProver&&) noexcept = default;
IdentityProver& IdentityProver::operator=(IdentityProver&&) noexcept = default;
IdentityProver::~IdentityProver() = default;

void IdentityProver::register_adjoints(const Circ& circ) {
    // A step inverts the identity's gates (the replaced group), and the
    // checks of its identities invert those adjoints and every other gate
    // again. Registering them here, on the calling thread, leaves workers
    // only reading the registry, so no gate index depends on their timing.
    boost::container::small_vector<Gate16, 8> seen;
    for (const Instr32& i : circ.instrs()) {
        if (std::find(seen.begin(), seen.end(), i.gate) != seen.end())
            continue;
        seen.push_back(i.gate);
        i.gate.adjoint().adjoint();
    }
}

// ---- build -------------------------------------------------------------------

namespace {

// What one class gives the build: an entry of `circ_map` for each member, in
// member order, and an identity for each member after the first.
struct ClassWork {
    std::vector<std::pair<Circ, std::vector<Circ>>> entries;
    std::vector<IdentityCirc> identities;
};

ClassWork class_work(ECC& s) {
    ClassWork out;
    s.simplify_permute();
    const std::vector<ECCPair>& members = s.pairs;
    for (const ECCPair& m : members) {
        auto [key, relabel] = Circ::create_no_perm(m.instrs).representative_with_perm();
        const Permut32 p_inv = m.perm.inv();
        std::vector<Circ> value;
        for (const ECCPair& other : members)
            if (other.instrs != m.instrs)
                value.push_back(Circ::create(other.instrs, p_inv * other.perm).permut(relabel));
        out.entries.emplace_back(std::move(key), std::move(value));
    }
    const Circ c0_inv = Circ::create(members[0].instrs, members[0].perm).inverse();
    for (std::size_t j = 1; j < members.size(); ++j)
        out.identities.push_back((c0_inv + Circ::create(members[j].instrs, members[j].perm)).rotate_representative());
    return out;
}

// Whether the work on a class or an identity can register no gate: every
// gate of it has its adjoints settled. They only ever become settled, so a
// gate found so is remembered.
class SettledGates {
public:
    SettledGates() : settled_(std::size_t(1) << 16) {}

    bool all_settled(const ECC& e) {
        for (const ECCPair& p : e.pairs)
            for (const Instr32& i : p.instrs)
                if (!settled(i.gate))
                    return false;
        return true;
    }
    bool all_settled(const Circ& c) {
        for (const Instr32& i : c.instrs())
            if (!settled(i.gate))
                return false;
        return true;
    }

private:
    bool settled(Gate16 g) {
        if (!settled_[g.idx] && g.adjoints_settled())
            settled_[g.idx] = true;
        return settled_[g.idx];
    }

    std::vector<bool> settled_;
};

// The work on classes [begin, end) made on the worker pool, in chunks of
// classes; a chunk stops at its first failure, kept with the class it
// belongs to.
struct ClassesAhead {
    std::vector<ClassWork> works;               // by class - begin
    std::vector<std::optional<Panic>> failures; // by class - begin
};

ClassesAhead classes_ahead(ECCs& eccs, std::size_t begin, std::size_t end) {
    constexpr std::size_t kChunk = 64;
    const std::size_t n = end - begin;
    ClassesAhead out{std::vector<ClassWork>(n), std::vector<std::optional<Panic>>(n)};
    worker_pool().execute([&] {
        tbb::parallel_for(std::size_t(0), (n + kChunk - 1) / kChunk, [&](std::size_t c) {
            DeferPanicReports defer;
            for (std::size_t k = c * kChunk; k < std::min(n, (c + 1) * kChunk); ++k) {
                try {
                    out.works[k] = class_work(eccs.eccs[begin + k]);
                } catch (const Panic& p) {
                    out.failures[k] = p;
                    return;
                }
            }
        });
    });
    return out;
}

} // namespace

// The first step of each search the build will start next, made on the
// worker pool while earlier searches run. `proved` grows meanwhile, so a
// step made ahead keeps every candidate, and the search takes the results
// against `proved` as it is when the search starts: exactly what the step
// would give then. Only identities whose gates register nothing are made
// ahead (so no gate index depends on timing), and a step that failed is
// made again by the search, which meets the failure in its own order. A
// pool of one worker makes none.
class IdentityProver::FirstSteps {
public:
    FirstSteps(const IdentityProver& prover, const std::vector<IdentityCirc>& identities,
               std::uint32_t additional_size)
        : prover_(prover), identities_(identities), additional_size_(additional_size),
          window_(worker_pool_size() > 1 ? worker_pool_size() : 0) {}
    ~FirstSteps() { WorkAhead<std::vector<Candidate>>::abandon_all(slots_); }
    FirstSteps(const FirstSteps&) = delete;
    FirstSteps& operator=(const FirstSteps&) = delete;

    // Starts the steps of the identities after `k` within the window; call
    // before identity k is taken and moved away.
    void submit_after(std::size_t k) {
        for (next_ = std::max(next_, k + 1); next_ < identities_.size() && next_ <= k + window_; ++next_) {
            const IdentityCirc& id = identities_[next_];
            if (id.circ().is_empty() || id.circ().len() >= kCombinationRows || !settled_.all_settled(id.circ()) ||
                prover_.proved_.contains(id))
                continue;
            auto slot = std::make_unique<Slot>();
            slot->index = next_;
            slot->identity = id;
            Slot* s = slot.get(); // kept alive by slots_ until its task is done
            slots_.push_back(std::move(slot));
            s->start([this, s] {
                std::vector<Candidate> out;
                // A thread waiting inside this step takes no other step meanwhile.
                tbb::this_task_arena::isolate([&] { out = prover_.candidates(s->identity, additional_size_); });
                return out;
            });
        }
    }

    // The results of identity k's first step against `proved` now, when it
    // was made ahead.
    std::optional<std::vector<Rewrite>> take(std::size_t k) {
        while (taken_ < slots_.size() && slots_[taken_]->index < k)
            ++taken_;
        if (taken_ == slots_.size() || slots_[taken_]->index != k)
            return std::nullopt;
        Slot& s = *slots_[taken_++];
        if (s.take_over())
            return std::nullopt; // not started: the search makes it
        s.wait();
        if (s.failed())
            return std::nullopt;
        return prover_.results_now(s.take_result());
    }

private:
    struct Slot : WorkAhead<std::vector<Candidate>> {
        std::size_t index;
        IdentityCirc identity;
    };

    const IdentityProver& prover_;
    const std::vector<IdentityCirc>& identities_;
    std::uint32_t additional_size_;
    std::size_t window_;
    SettledGates settled_;
    std::vector<std::unique_ptr<Slot>> slots_; // by index
    std::size_t next_ = 0;                     // the next identity to consider
    std::size_t taken_ = 0;                    // slots before it are used or skipped
};

IdentityProver IdentityProver::build_from_eccs(ECCs eccs, ProverBuildObserver* observer) {
    using Phase = ProverBuildObserver::Phase;
    const std::size_t nclasses = eccs.eccs.size();
    if (observer)
        observer->phase_started(Phase::Building, nclasses);
    // The classes are independent. A run of classes whose work registers no
    // gate is made on the workers; a class that would register one is made
    // here, in class order, so that every new gate gets the index a
    // one-by-one run gives it. Either way the work is taken in class order.
    const bool parallel = worker_pool_size() > 1;
    SettledGates settled;
    CircMap circ_map;
    std::size_t nmembers = 0;
    for (const ECC& e : eccs.eccs)
        nmembers += e.pairs.size();
    circ_map.reserve(nmembers);
    std::vector<IdentityCirc> identities;
    const auto take = [&](ClassWork w) {
        // A later member's list replaces an earlier one's under the same key.
        for (auto& [key, value] : w.entries)
            circ_map.insert_or_assign(std::move(key), std::move(value));
        for (IdentityCirc& i : w.identities)
            identities.push_back(std::move(i));
    };
    for (std::size_t k = 0; k < nclasses;) {
        std::size_t end = k;
        while (parallel && end < nclasses && settled.all_settled(eccs.eccs[end]))
            ++end;
        if (end - k > 1) {
            ClassesAhead ahead = classes_ahead(eccs, k, end);
            for (std::size_t j = 0; k < end; ++k, ++j) {
                if (observer)
                    observer->advanced(k + 1);
                if (ahead.failures[j])
                    replay_panic(*ahead.failures[j]);
                take(std::move(ahead.works[j]));
            }
        } else {
            if (observer)
                observer->advanced(k + 1);
            take(class_work(eccs.eccs[k]));
            ++k;
        }
    }
    if (observer)
        observer->phase_finished();

    std::stable_sort(identities.begin(), identities.end());
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());

    IdentityProver prover({}, {}, std::move(circ_map));
    if (observer)
        observer->phase_started(Phase::Proving, identities.size());
    FirstSteps first_steps(prover, identities, kBuildAdditionalSize);
    for (std::size_t k = 0; k < identities.size(); ++k) {
        if (observer)
            observer->advanced(k + 1);
        first_steps.submit_after(k);
        std::optional<std::vector<Rewrite>> first = first_steps.take(k);
        prover.add_chain(std::move(identities[k]), kBuildAdditionalSize, kBuildCountLimit, std::move(first));
    }
    if (observer)
        observer->phase_finished();
    return prover;
}

// ---- the rewriting step ------------------------------------------------------

// The step's enumeration: every cut (c1, c2) of the identity whose group
// has an entry in `circ_map`, then every stored circuit c within the size
// bound; `emit(rule, c, c2_permuted, out)` produces the results, `rule()`
// giving the rule identity. The caller has checked the length and
// registered the adjoints.
template <class T, class Emit>
std::vector<T> IdentityProver::rewrite(const IdentityCirc& identity, std::uint32_t additional_size,
                                       Emit&& emit) const {
    if (!rules_) // moved from: nothing stored
        return {};
    Rules& rules = *rules_;
    // A group's canonical form keeps its non-SWAP gates: groups with more
    // of them than any key, or other ones, are not cut.
    const Gate16 swap = gates::SWAP();
    boost::container::small_vector<std::uint64_t, 20> sig;
    std::size_t nswaps = 0;
    for (const Instr32& i : identity.circ().instrs()) {
        nswaps += i.gate == swap;
        sig.push_back(i.gate == swap ? 0 : gate_signature(i.gate));
    }
    const auto keep = [&](std::uint32_t subset) {
        std::uint64_t sum = 0;
        for (; subset != 0; subset &= subset - 1)
            sum += sig[static_cast<std::size_t>(std::countr_zero(subset))];
        return rules.may_have(sum);
    };
    const WireNeighbours wires(identity);
    const std::vector<std::uint32_t> subsets = connected_subsets(wires, rules.max_key_len() + nswaps);
    return par_map_splits<T>(
        identity, wires, subsets, keep, [&](std::uint32_t, SubcircuitSplit s, std::vector<T>& out) {
            const auto [c1_rep, relabel] = s.subcircuit.representative_with_perm();
            const auto it = circ_map_.find(c1_rep);
            if (it == circ_map_.end())
                return;
            const std::vector<Circ>& circuits = it->second;
            Rules::Slot* slots = rules.slots_of(circuits);
            // Sizes in machine words: the bound wraps as the callers' budgets do.
            const std::uint32_t limit = static_cast<std::uint32_t>(c1_rep.len()) + additional_size;
            std::optional<Circ> c1_reversed, c2_permuted;
            for (std::size_t k = 0; k < circuits.size(); ++k) {
                const Circ& c = circuits[k];
                if (static_cast<std::uint32_t>(c.len()) > limit)
                    continue;
                if (!c2_permuted)
                    c2_permuted = s.remainder.permut(relabel);
                const auto rule = [&]() -> Prehashed<IdentityCirc> {
                    return Rules::rule(slots[k], [&] {
                        if (!c1_reversed)
                            c1_reversed = c1_rep.inverse();
                        return (c + *c1_reversed).rotate_representative();
                    });
                };
                emit(rule, c, *c2_permuted, out);
            }
        });
}

std::vector<IdentityProver::Rewrite> IdentityProver::apply_rules(const IdentityCirc& identity,
                                                                 std::uint32_t additional_size) const {
    return rewrite<Rewrite>(identity, additional_size,
                            [&](auto&& rule, const Circ& c, const Circ& c2_permuted, std::vector<Rewrite>& out) {
                                if (!proved_.contains(rule()))
                                    return;
                                IdentityCirc x = (c + c2_permuted).rotate_representative();
                                const Prehashed<IdentityCirc> h = RandomlyKeyedHash{}.with_hash(x);
                                const bool proved = proved_.contains(h);
                                out.push_back(Rewrite{std::move(x), h.hash, proved});
                            });
}

std::vector<IdentityProver::Candidate> IdentityProver::candidates(const IdentityCirc& identity,
                                                                  std::uint32_t additional_size) const {
    return rewrite<Candidate>(identity, additional_size,
                              [](auto&& rule, const Circ& c, const Circ& c2_permuted, std::vector<Candidate>& out) {
                                  const Prehashed<IdentityCirc> r = rule();
                                  IdentityCirc x = (c + c2_permuted).rotate_representative();
                                  const std::size_t hash = RandomlyKeyedHash{}(x);
                                  out.push_back(Candidate{r, std::move(x), hash});
                              });
}

std::vector<IdentityProver::Rewrite> IdentityProver::results_now(std::vector<Candidate> candidates) const {
    std::vector<Rewrite> out;
    for (Candidate& c : candidates)
        if (proved_.contains(c.rule)) {
            const bool proved = proved_.contains(Prehashed<IdentityCirc>{&c.identity, c.hash});
            out.push_back(Rewrite{std::move(c.identity), c.hash, proved});
        }
    return out;
}

std::vector<IdentityCirc> IdentityProver::par_apply_rules(const IdentityCirc& identity,
                                                          std::uint32_t additional_size) const {
    check_cut_length(identity.circ().len()); // too long fails before anything else
    register_adjoints(identity.circ());
    std::vector<IdentityCirc> out;
    for (Rewrite& r : apply_rules(identity, additional_size))
        out.push_back(std::move(r.identity));
    return out;
}

std::vector<Transition> IdentityProver::par_transition_pairs(const IdentityCirc& identity,
                                                             std::uint32_t additional_size) const {
    check_cut_length(identity.circ().len());
    register_adjoints(identity.circ());
    return rewrite<Transition>(identity, additional_size,
                               [](auto&& rule, const Circ& c, const Circ& c2_permuted, std::vector<Transition>& out) {
                                   IdentityCirc r = *rule().value;
                                   out.push_back(Transition{(c + c2_permuted).rotate_representative(), std::move(r)});
                               });
}

std::vector<Transition> IdentityProver::known_transition_pairs(const IdentityCirc& identity,
                                                               std::uint32_t additional_size,
                                                               const IdentitySet& also) const {
    check_cut_length(identity.circ().len());
    register_adjoints(identity.circ());
    const auto known = [&](Prehashed<IdentityCirc> x) { return proved_.contains(x) || also.contains(x); };
    return rewrite<Transition>(
        identity, additional_size,
        [&](auto&& rule, const Circ& c, const Circ& c2_permuted, std::vector<Transition>& out) {
            const Prehashed<IdentityCirc> r = rule();
            if (!known(r))
                return;
            IdentityCirc n = (c + c2_permuted).rotate_representative();
            if (known(RandomlyKeyedHash{}.with_hash(n)))
                out.push_back(Transition{std::move(n), *r.value});
        });
}

} // namespace vd
