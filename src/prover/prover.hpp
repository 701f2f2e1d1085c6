// IdentityProver: decides which circuit identities follow from others by
// rewriting. It knows the identities it assumes without proof (`assume`),
// those known to follow from them (`proved`), and, from classes of
// equivalent circuits, the circuits known to equal each canonical circuit
// (`circ_map`).
//
// One rewriting step cuts a connected convex group c1 out of an identity
// (the rest being c2) and replaces it by a circuit c known to equal it: the
// new identity is c followed by c2, justified by the rule identity c
// followed by the inverse of c1. The bounded searches chain such steps
// breadth-first, shortest identities first.
//
// The build reports its progress to an observer; the core writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "circuits/identity_circ.hpp"
#include "search/ecc.hpp"
#include "utils/huge_pages.hpp"

namespace vd {

// Sets of identities and the map of equivalent circuits hash whole values
// under per-process random keys, so their iteration order differs from run
// to run. The proved set and the map grow to many megabytes and are read
// at random: their large tables sit on huge pages.
using IdentitySet =
    boost::unordered_flat_set<IdentityCirc, RandomlyKeyedHash, std::equal_to<>, HugePageAllocator<IdentityCirc>>;
using CircMap = boost::unordered_flat_map<Circ, std::vector<Circ>, RandomlyKeyedHash, std::equal_to<Circ>,
                                          HugePageAllocator<std::pair<const Circ, std::vector<Circ>>>>;

// Receives the build's progress on the calling thread: a phase starts (the
// walk over the classes, then the proving of their identities), its bar
// advances by one before each item, and it finishes.
class ProverBuildObserver {
public:
    enum class Phase { Building, Proving };
    // `len` items follow: classes (Building) or identities (Proving).
    virtual void phase_started(Phase phase, std::size_t len) = 0;
    // About to process item pos - 1.
    virtual void advanced(std::size_t pos) = 0;
    virtual void phase_finished() = 0;

protected:
    ~ProverBuildObserver() = default;
};

// One candidate of a rewriting step.
struct Transition {
    IdentityCirc rewritten;
    IdentityCirc rule;
};

class IdentityProver {
public:
    // The limits under which the build adds each identity.
    static constexpr std::uint32_t kBuildAdditionalSize = 3;
    static constexpr std::uint32_t kBuildCountLimit = 50000000;

    // Nothing known.
    IdentityProver();
    // A prover holding these values as they are (a loaded one). The
    // adjoints of every gate of `circ_map` are registered here, on the
    // calling thread, so that no worker registers one.
    IdentityProver(std::vector<IdentityCirc> assume, IdentitySet proved, CircMap circ_map);
    IdentityProver(const IdentityProver& other);
    IdentityProver(IdentityProver&&) noexcept;
    IdentityProver& operator=(const IdentityProver& other);
    IdentityProver& operator=(IdentityProver&&) noexcept;
    ~IdentityProver();

    // Fills `circ_map` from the classes, then adds every identity of the
    // classes, shortest first, under kBuildAdditionalSize and
    // kBuildCountLimit; those it cannot derive become assumptions.
    static IdentityProver build_from_eccs(ECCs eccs, ProverBuildObserver* observer = nullptr);

    // The identities one rewriting step reaches from `identity` by a rule
    // in `proved`, candidates at most `additional_size` gates longer than
    // the group they replace; in split order, then list order, duplicates
    // kept. 20 or more gates is the index-out-of-range failure.
    std::vector<IdentityCirc> par_apply_rules(const IdentityCirc& identity, std::uint32_t additional_size) const;
    // Every candidate of the same step with its rule, whether or not the
    // rule is in `proved`.
    std::vector<Transition> par_transition_pairs(const IdentityCirc& identity, std::uint32_t additional_size) const;
    // The candidates of `par_transition_pairs` whose rule and rewritten
    // identity are each in `proved` or in `also`, in the same order. The
    // rule is tested first, so a rewritten identity is made only for a
    // known rule.
    std::vector<Transition> known_transition_pairs(const IdentityCirc& identity, std::uint32_t additional_size,
                                                   const IdentitySet& also) const;

    // Adds an identity: false at once for one without gates or already in
    // `proved`; otherwise searches (below), puts every identity it visited
    // into `proved`, and returns whether an identity was appended to
    // `assume` (this one, or a shorter one it was reduced to).
    bool add_identity(IdentityCirc identity, std::uint32_t additional_size, std::uint32_t count_limit);
    // The breadth-first search behind `add_identity`, from any identity:
    // (visited, assumed). Giving up (queues exhausted, or more than
    // `count_limit` identities queued) appends `identity` to `assume`; a
    // shorter identity reached is added by `add_identity` and settles the
    // search. The visited identities are not put into `proved` here.
    std::pair<IdentitySet, bool> add_identity_search(IdentityCirc identity, std::uint32_t additional_size,
                                                     std::uint32_t count_limit);
    // The same search reading the prover only: (absent when proved, else the
    // identity; every identity visited, those of searches on shorter
    // identities included). Gives up when more than `count_limit` identities
    // were visited.
    std::pair<std::optional<IdentityCirc>, IdentitySet> prove_identity_with_visited(const IdentityCirc& identity,
                                                                                    std::uint32_t additional_size,
                                                                                    std::uint32_t count_limit) const;
    std::optional<IdentityCirc> prove_identity(const IdentityCirc& identity, std::uint32_t additional_size,
                                               std::uint32_t count_limit) const;

    const std::vector<IdentityCirc>& assume() const { return assume_; }
    const IdentitySet& proved() const { return proved_; }
    // Puts `proved` in place of the set held. Nothing made from `circ_map`
    // depends on it, so a loaded prover can be made around its map while
    // its set is still being filled elsewhere.
    void replace_proved(IdentitySet proved) { proved_ = std::move(proved); }
    const CircMap& circ_map() const { return circ_map_; }

private:
    // A result of a step as a search takes it: whether it is in `proved`,
    // and its hash in the sets of identities, are found on the worker that
    // made it.
    struct Rewrite {
        IdentityCirc identity;
        std::size_t hash; // RandomlyKeyedHash
        bool proved;
    };
    enum class Outcome { GaveUp, Proved, Shorter };
    struct LevelResult;

    // One breadth-first search from `identity`, ended as given up when an
    // identity is queued with more than `max_visited` visited. `first`,
    // when given, is the results of its first step.
    LevelResult walk(const IdentityCirc& identity, std::uint32_t additional_size, std::size_t max_visited,
                     std::optional<std::vector<Rewrite>> first = std::nullopt) const;

    // One level of `add_identity_search`: the search on `identity` alone,
    // ending by giving up (appends to `assume`), by meeting `proved`, or by
    // reaching a shorter identity.
    LevelResult search_level(IdentityCirc identity, std::uint32_t additional_size, std::uint32_t count_limit,
                             std::optional<std::vector<Rewrite>> first = std::nullopt);
    // `add_identity` without recursion: searches from `identity`, then from
    // the shorter identity each search reaches, and stores the levels'
    // visited sets innermost first. `first`, when given, is the results of
    // the first step of the search from `identity`.
    bool add_chain(IdentityCirc identity, std::uint32_t additional_size, std::uint32_t count_limit,
                   std::optional<std::vector<Rewrite>> first = std::nullopt);
    // The gates whose adjoints a step on this identity needs, registered on
    // the calling thread (see the constructor).
    static void register_adjoints(const Circ& circ);
    // The rewriting step, its results made by `emit`.
    template <class T, class Emit>
    std::vector<T> rewrite(const IdentityCirc& identity, std::uint32_t additional_size, Emit&& emit) const;
    // `par_apply_rules` after the length check and the registration.
    std::vector<Rewrite> apply_rules(const IdentityCirc& identity, std::uint32_t additional_size) const;
    // Every candidate of the same step, `proved` not read: the results of
    // the step are those whose rule is in `proved`, in the same order.
    struct Candidate {
        Prehashed<IdentityCirc> rule; // kept by the prover
        IdentityCirc identity;
        std::size_t hash; // RandomlyKeyedHash
    };
    std::vector<Candidate> candidates(const IdentityCirc& identity, std::uint32_t additional_size) const;
    // The results of a step from its candidates, against `proved` as it is
    // now.
    std::vector<Rewrite> results_now(std::vector<Candidate> candidates) const;

    // Steps a search will take next, made on the worker pool while the
    // search goes on (see searches.cpp).
    class StepsAhead;
    // The first steps of the build's searches to come (see prover.cpp).
    class FirstSteps;

    std::vector<IdentityCirc> assume_;
    IdentitySet proved_;
    CircMap circ_map_;
    // What the rewriting step derives from `circ_map` alone: the gate
    // signatures of its keys and the rules of its entries (see prover.cpp).
    class Rules;
    std::unique_ptr<Rules> rules_;
};

} // namespace vd
