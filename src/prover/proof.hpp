// Proof export: once a bounded search has shown that an identity follows
// from the prover's assumptions, a second, best-first search finds the
// derivation again and flattens it into a `Proof`, a numbered list of
// identities each either assumed or derived from two other entries.
//
// Rewriting identity X by one rule gives a transition (N, R): the rewritten
// identity and the rule. X is proved once N and R are. The tracker keeps,
// for every identity it meets (by its stable hash), whether it is proved
// (and from which two) or still waiting, with the identities to retry once
// it is. It only follows transitions whose two identities are known to the
// prover (`proved`) or were visited by the bounded search (`filter_set`), so
// it retraces that search's region.
//
// Every walk over the table's links (reachability, the notify cascade, the
// numbering) runs on an explicit stack: a derivation chain is as deep as the
// search went, and nothing here may overflow the calling thread's stack.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "prover/hash_table64.hpp"
#include "prover/prover.hpp"
#include "circuits/identity_circ.hpp"

namespace vd {

// ---- the exported derivation -------------------------------------------------

// Indices of the two entries an entry is derived from.
using ProofPremises = std::pair<std::uint32_t, std::uint32_t>;

struct ProofEntry {
    IdentityCirc identity;
    // Absent for an assumption.
    std::optional<ProofPremises> premises;

    friend bool operator==(const ProofEntry&, const ProofEntry&) = default;
    // By identity (the circuit order), then no premises before any, then by
    // the premises' indices.
    friend std::strong_ordering operator<=>(const ProofEntry&, const ProofEntry&) = default;
};

// Made by the export: entry 0 is the exported identity, every entry is
// reachable from it, each identity occurs once, the premises form no cycle
// and entries are numbered in depth-first pre-order. A proof made from
// given entries holds them as they are, unchecked.
struct Proof {
    std::vector<ProofEntry> entries;

    // One line per entry: "{i}: {identity} <- {a}, {b}\n", or
    // "{i}: {identity} <- ASSUME\n" for an assumption.
    std::string to_string() const;

    friend bool operator==(const Proof&, const Proof&) = default;
    // Lexicographic over the entries; a proper prefix is smaller.
    friend std::strong_ordering operator<=>(const Proof& a, const Proof& b) {
        return std::lexicographical_compare_three_way(a.entries.begin(), a.entries.end(), b.entries.begin(),
                                                      b.entries.end());
    }
};

// ---- the tracker -------------------------------------------------------------

// Keys are stable hashes of identities (IdentityCirc::hash_value).
using ProofKey = std::uint64_t;
// (partner, waiter): once the identity holding this is proved, try to prove
// `waiter` from it and `partner`.
using NotifyPair = std::pair<ProofKey, ProofKey>;

// Not yet proved.
struct ProofWaiting {
    // Its transitions were generated.
    bool expanded = false;
    std::vector<NotifyPair> notify;
};
// Proved.
struct ProofResult {
    // The keys it was derived from; absent for an assumption.
    std::optional<std::pair<ProofKey, ProofKey>> premises;
};

// The state of one identity in the tracker.
class ProofFuture {
public:
    using Waiting = ProofWaiting;
    using Result = ProofResult;

    // Waiting, not expanded, nothing to notify.
    ProofFuture() = default;
    ProofFuture(Waiting w) : state_(std::move(w)) {}
    ProofFuture(Result r) : state_(r) {}

    bool is_waiting() const { return std::holds_alternative<Waiting>(state_); }
    Waiting* waiting() { return std::get_if<Waiting>(&state_); }
    const Waiting* waiting() const { return std::get_if<Waiting>(&state_); }
    const Result* result() const { return std::get_if<Result>(&state_); }

    // "Waiting { expanded: true, notify: [(1, 2)] }", "Result(None)",
    // "Result(Some((1, 2)))".
    std::string debug_string() const;

private:
    std::variant<Waiting, Result> state_;
};

// The smallest length comes out first, equal lengths by ascending key.
using ProofQueueItem = std::pair<std::uint32_t, ProofKey>;
using ProofQueue = std::priority_queue<ProofQueueItem, std::vector<ProofQueueItem>, std::greater<>>;

// One identity taken from the queue and expanded.
struct ProofStep {
    // Keys expanded before this one (0 for the root).
    std::size_t counter;
    ProofKey key;
    // Its length as queued.
    std::uint32_t len;
    const IdentityCirc& identity;
    // Queue entries left.
    std::size_t queued;
};

// Receives the best-first search's progress on the calling thread.
class ProofObserver {
public:
    // Every key taken from the queue that still matters for the root,
    // before it is expanded.
    virtual void exploring(const ProofStep& step) = 0;
    // The table grew past the limit; the search gives up.
    virtual void limit_exceeded(std::uint32_t count_limit) = 0;

protected:
    ~ProofObserver() = default;
};

class ProofTracker {
public:
    using Table = HashTable64<IdentityCirc, ProofFuture>;
    using KeySet = boost::unordered_flat_set<ProofKey>;
    using Numbering = boost::unordered_flat_map<ProofKey, std::uint32_t>;

    // Proves `root` again, best first: shortest identities first, expanding
    // only those from which a chain of waiters leads to the root. True when
    // the root became proved; false when the queue ran dry or the table
    // grew past `count_limit` entries (reported to the observer). An
    // assumption is proved at once.
    bool prove(const IdentityCirc& root, const IdentityProver& prover, std::uint32_t additional_size,
               std::uint32_t count_limit, const IdentitySet& filter_set, ProofObserver* observer = nullptr);

    // Generates and files the transitions of one waiting identity, once;
    // stops at the first that proves it.
    void expand(ProofKey key, const IdentityProver& prover, std::uint32_t max_size, ProofQueue& que,
                const IdentitySet& filter_set);
    // Whether a chain of waiting identities leads from `key`, waiter after
    // waiter, to `initial`.
    bool prune(ProofKey key, ProofKey initial) const;
    // The walk behind `prune`; `visited` receives the waiters it met.
    bool check_reach(ProofKey key, ProofKey initial, KeySet& visited) const;
    // Files `notify` with the identity's entry (made waiting when absent;
    // an entry present under its key is taken as it is). True when the
    // identity is waiting and not yet expanded, so it must be queued.
    bool wait(IdentityCirc identity, NotifyPair notify);
    // The same for an identity whose key is known.
    bool wait(ProofKey key, IdentityCirc identity, NotifyPair notify);
    // Proves `id2` from `id0` and `id1` when both are proved and `id2` is
    // waiting, then retries everything that waited on `id2`, and so on.
    // True when `id2` became proved.
    bool notify(ProofKey id0, ProofKey id1, ProofKey id2);

    // The derivation of a proved `key`, numbered depth first from it.
    Proof export_proof(ProofKey key) const;
    // Numbers `key` and, depth first, the premises it reaches that have no
    // number yet: a key, then its first premise's derivation, then its
    // second's.
    void export_inner(ProofKey key, Numbering& numbers) const;

    Table& table() { return table_; }
    const Table& table() const { return table_; }

private:
    Table table_;
};

// What `IdentityProver.export_proof` does: the bounded search first
// (`prove_identity_with_visited`); absent when it does not prove the
// identity; otherwise the tracker proves it again within the same limits
// on the search's visited identities and exports the proof. A tracker that
// fails is the internal failure "Failed to export proof for proved
// identity".
std::optional<Proof> export_proof(const IdentityProver& prover, const IdentityCirc& identity,
                                  std::uint32_t additional_size, std::uint32_t count_limit,
                                  ProofObserver* observer = nullptr);

} // namespace vd
