/*
 * The tracker's best-first re-proof, the export of its derivation, and text forms of proofs and
 * futures. `prove` files the root as waiting and then pops the shortest keys, discarding those
 * `prune` shows no longer lead to the root and expanding the rest. `expand` files both identities
 * of each transition through `wait`, queues those still unexpanded, and calls `notify`, which
 * settles proved identities and cascades to their waiters. All state lives in `table_`, keyed by
 * stable hash, and entries are looked up again after insertions. `export_proof` then numbers the
 * derivation with `export_inner` and turns premise keys into indices.
 */
#include "prover/proof.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/panic.hpp"

namespace vd {

// ---- texts -------------------------------------------------------------------

std::string Proof::to_string() const {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ProofEntry& e = entries[i];
        // Entries with premises print their two indices; assumptions print ASSUME.
        if (e.premises)
            fmt::format_to(std::back_inserter(out), "{}: {} <- {}, {}\n", i, e.identity, e.premises->first,
                           e.premises->second);
        else
            fmt::format_to(std::back_inserter(out), "{}: {} <- ASSUME\n", i, e.identity);
    }
    return out;
}

std::string ProofFuture::debug_string() const {
    if (const Waiting* w = waiting()) {
        // The doubled braces print literal braces around the fields.
        std::string out = fmt::format("Waiting {{ expanded: {}, notify: [", w->expanded);
        for (std::size_t i = 0; i < w->notify.size(); ++i)
            fmt::format_to(std::back_inserter(out), "{}({}, {})", i ? ", " : "", w->notify[i].first,
                           w->notify[i].second);
        return out + "] }";
    }
    const Result& r = *result();
    if (!r.premises)
        return "Result(None)";
    return fmt::format("Result(Some(({}, {})))", r.premises->first, r.premises->second);
}

// ---- the search --------------------------------------------------------------

namespace {

bool is_assumption(const IdentityProver& prover, const IdentityCirc& x) {
    const std::vector<IdentityCirc>& assume = prover.assume();
    return std::find(assume.begin(), assume.end(), x) != assume.end();
}

} // namespace

bool ProofTracker::prove(const IdentityCirc& root, const IdentityProver& prover, std::uint32_t additional_size,
                         std::uint32_t count_limit, const IdentitySet& filter_set, ProofObserver* observer) {
    // An assumed root is proved with no premises and needs no queue or search.
    if (is_assumption(prover, root)) {
        table_.insert(root, ProofFuture::Result{});
        return true;
    }
    const ProofKey root_key = root.hash_value();
    const auto root_len = static_cast<std::uint32_t>(root.circ().len());
    ProofQueue que;
    que.emplace(root_len, root_key);
    // The root waits with an empty notify list; `prune` still keeps it, because its own key equals
    // `initial`.
    table_.insert(root, ProofFuture{});
    // Machine words, as the step's own bound: see `expand`.
    const std::uint32_t max_size = root_len + additional_size;
    std::size_t counter = 0;
    for (;;) {
        if (que.empty())
            return false;
        const auto [len, key] = que.top();
        que.pop();
        // The limit is checked after popping and counts every filed identity, expanded or not:
        // with limit 10, the search gives up once the table holds 11 entries.
        if (table_.size() > count_limit) {
            if (observer)
                observer->limit_exceeded(count_limit);
            return false;
        }
        // A popped key whose waiter chains no longer reach the root is dropped unexpanded, and the
        // root check still runs.
        if (prune(key, root_key)) {
            if (observer) {
                const auto entry = table_.address(key);
                if (!entry)
                    panic_missing_entry();
                observer->exploring(ProofStep{counter, key, len, entry->key, que.size()});
            }
            expand(key, prover, max_size, que, filter_set);
            ++counter;
        }
        // The root is checked after every pop, because one expansion can cascade into proving it.
        const auto r = table_.address(root_key);
        if (!r)
            panic_missing_entry();
        if (!r->value.is_waiting())
            return true;
    }
}

void ProofTracker::expand(ProofKey key, const IdentityProver& prover, std::uint32_t max_size, ProofQueue& que,
                          const IdentitySet& filter_set) {
    std::vector<Transition> transitions;
    {
        // The entry is looked up again below: filing transitions may move it.
        const auto entry = table_.address_mut(key);
        if (!entry)
            panic_missing_entry();
        ProofFuture::Waiting* w = entry->value.waiting();
        // A key can be queued several times before it is expanded, since `wait` queues again while
        // it is unexpanded; this flag turns the later pops into no-ops.
        if (w == nullptr || w->expanded)
            return;
        w->expanded = true;
        // A rule longer than max_size makes the budget wrap in the machine
        // word, as the step's own size bound does; only identities known to
        // the prover or to the bounded search are followed either way.
        const std::uint32_t budget = max_size - static_cast<std::uint32_t>(entry->key.circ().len());
        // The transitions are gathered before any table change, because later insertions
        // invalidate `entry`.
        transitions = prover.known_transition_pairs(entry->key, budget, filter_set);
    }
    for (Transition& t : transitions) {
        const ProofKey id1 = t.rewritten.hash_value();
        const ProofKey id2 = t.rule.hash_value();
        const auto n_len = static_cast<std::uint32_t>(t.rewritten.circ().len());
        const auto r_len = static_cast<std::uint32_t>(t.rule.circ().len());
        // An assumption is filed as proved, never queued, and records no notify pair.
        if (is_assumption(prover, t.rewritten)) {
            table_.insert(std::move(t.rewritten), ProofFuture::Result{});
        } else if (wait(id1, std::move(t.rewritten), {id2, key})) {
            VD_ASSERT(id1 != key, "assertion failed: id1hash != key");
            que.emplace(n_len, id1);
        }
        if (is_assumption(prover, t.rule)) {
            table_.insert(std::move(t.rule), ProofFuture::Result{});
        } else if (wait(id2, std::move(t.rule), {id1, key})) {
            VD_ASSERT(id2 != key, "assertion failed: id2hash != key");
            que.emplace(r_len, id2);
        }
        // Called after both identities are filed, so X is proved at once when both were already
        // proved.
        if (notify(id1, id2, key))
            return; // proved: the other transitions are not needed
    }
}

bool ProofTracker::wait(IdentityCirc identity, NotifyPair notify) {
    const ProofKey key = identity.hash_value();
    return wait(key, std::move(identity), notify);
}

bool ProofTracker::wait(ProofKey key, IdentityCirc identity, NotifyPair notify) {
    // The caller's key is used unchecked; an existing entry is kept and the new identity is
    // dropped.
    const auto entry = table_.address_or(key, std::move(identity), ProofFuture{});
    ProofFuture::Waiting* w = entry.value.waiting();
    if (w == nullptr)
        return false;
    w->notify.push_back(notify);
    // An expanded identity still records the waiter but is not queued again.
    return !w->expanded;
}

bool ProofTracker::notify(ProofKey id0, ProofKey id1, ProofKey id2) {
    const auto proved = [&](ProofKey k) {
        const auto e = table_.address(k);
        return e && !e->value.is_waiting();
    };
    // Makes `to` proved from (a, b) when it can; returns the list of what
    // waited on it, or nothing when it was not made proved.
    const auto settle = [&](ProofKey a, ProofKey b, ProofKey to) -> std::optional<std::vector<NotifyPair>> {
        // Both premises must already be results; absent keys count as unproved.
        if (!proved(a) || !proved(b))
            return std::nullopt;
        const auto e = table_.address_mut(to);
        if (!e)
            return std::nullopt;
        ProofFuture::Waiting* w = e->value.waiting();
        if (w == nullptr)
            return std::nullopt;
        // The waiter list is moved out before the variant becomes a Result, which would destroy
        // it.
        std::vector<NotifyPair> waiters = std::move(w->notify);
        e->value = ProofFuture::Result{std::pair(a, b)};
        return waiters;
    };
    // The cascade depth first, as nested calls would run it: each newly
    // proved identity's waiters are retried in order, each one's own
    // cascade finished before the next is tried.
    struct Frame {
        ProofKey proved;
        std::vector<NotifyPair> waiters;
        std::size_t next = 0;
    };
    // When the first settle fails, nothing is proved and no cascade runs.
    std::optional<std::vector<NotifyPair>> first = settle(id0, id1, id2);
    if (!first)
        return false;
    std::vector<Frame> stack;
    stack.push_back(Frame{id2, std::move(*first)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.waiters.size()) {
            stack.pop_back();
            continue;
        }
        // Each waiter is retried from the newly proved identity and its recorded partner.
        const auto [partner, waiter] = top.waiters[top.next++];
        const ProofKey from = top.proved;
        if (std::optional<std::vector<NotifyPair>> more = settle(from, partner, waiter))
            stack.push_back(Frame{waiter, std::move(*more)}); // `top` is not used again
    }
    // The first settle proved `id2`, and nothing in the cascade turns a Result back into waiting.
    VD_ASSERT(proved(id2), "assertion failed: the notified identity is proved");
    return true;
}

bool ProofTracker::check_reach(ProofKey key, ProofKey initial, KeySet& visited) const {
    // Depth first over the waiters, in list order.
    struct Frame {
        const std::vector<NotifyPair>* waiters;
        std::size_t next;
    };
    std::vector<Frame> stack;
    const auto enter = [&](ProofKey k) {
        // Reaching `initial` ends the walk; a proved or absent key adds no frame, so that branch
        // ends.
        if (k == initial)
            return true;
        const auto e = table_.address(k);
        if (e)
            if (const ProofFuture::Waiting* w = e->value.waiting())
                stack.push_back(Frame{&w->notify, 0});
        return false;
    };
    if (enter(key))
        return true;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.waiters->size()) {
            stack.pop_back();
            continue;
        }
        const ProofKey waiter = (*top.waiters)[top.next++].second;
        // `visited` is checked first, so each waiter is entered at most once even across cycles in
        // the notify links.
        if (visited.insert(waiter).second && enter(waiter))
            return true;
    }
    return false;
}

bool ProofTracker::prune(ProofKey key, ProofKey initial) const {
    // Seeding with `key` keeps a chain that loops back to `key` from walking it again.
    KeySet visited{key};
    return check_reach(key, initial, visited);
}

// ---- the export --------------------------------------------------------------

void ProofTracker::export_inner(ProofKey key, Numbering& numbers) const {
    // Pre-order: a key is numbered when first reached, then its first
    // premise's derivation is numbered, then its second's.
    struct Frame {
        ProofKey key;
        int stage; // premises handled so far
    };
    const auto enter = [&](ProofKey k, std::vector<Frame>& stack) {
        // The next index is the current count: the root gets 0, its first premise 1, and so on, in
        // the order keys are first reached.
        numbers.emplace(k, static_cast<std::uint32_t>(numbers.size()));
        stack.push_back(Frame{k, 0});
    };
    std::vector<Frame> stack;
    enter(key, stack);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto e = table_.address(top.key);
        if (!e)
            panic_missing_entry();
        const ProofFuture::Result* r = e->value.result();
        // Waiting entries, assumptions and keys with both premises handled are popped.
        if (r == nullptr || !r->premises || top.stage == 2) {
            stack.pop_back();
            continue;
        }
        // Stage 0 takes the first premise and stage 1 the second; the increment happens before
        // `top` can move.
        const ProofKey next = top.stage++ == 0 ? r->premises->first : r->premises->second;
        // A premise shared by several entries keeps its first number, so each identity appears
        // once.
        if (!numbers.contains(next))
            enter(next, stack); // `top` is not used again
    }
}

Proof ProofTracker::export_proof(ProofKey key) const {
    Numbering numbers;
    export_inner(key, numbers);
    Proof proof;
    // Placeholder entries; every index from 0 to n-1 appears in `numbers`, so the loop overwrites
    // each one.
    proof.entries.resize(numbers.size(), ProofEntry{IdentityCirc::create(Circ()), std::nullopt});
    const auto index_of = [&](ProofKey k) {
        const auto it = numbers.find(k);
        if (it == numbers.end())
            panic("no entry found for key");
        return it->second;
    };
    // The map's iteration order does not matter, because each entry is written at its own index.
    for (const auto& [k, index] : numbers) {
        const auto e = table_.address(k);
        if (!e)
            panic_missing_entry();
        const ProofFuture::Result* r = e->value.result();
        // A key in the derivation that is still waiting panics with its identity and state.
        if (r == nullptr)
            panic(fmt::format("({}, {})", e->key.debug_string(), e->value.debug_string()));
        ProofEntry& out = proof.entries[index];
        out.identity = e->key;
        if (r->premises)
            out.premises = ProofPremises(index_of(r->premises->first), index_of(r->premises->second));
    }
    return proof;
}

std::optional<Proof> export_proof(const IdentityProver& prover, const IdentityCirc& identity,
                                  std::uint32_t additional_size, std::uint32_t count_limit, ProofObserver* observer) {
    auto [unproved, visited] = prover.prove_identity_with_visited(identity, additional_size, count_limit);
    // When the first element of the bounded search's result is set, no proof is returned.
    if (unproved)
        return std::nullopt;
    ProofTracker tracker;
    // The tracker uses the same limits and only the visited set, so failing here is an internal
    // failure.
    if (!tracker.prove(identity, prover, additional_size, count_limit, visited, observer))
        panic("Failed to export proof for proved identity");
    return tracker.export_proof(identity.hash_value());
}

} // namespace vd
