// The bounded searches: breadth-first over rewriting steps, shorter
// identities first (one first-in-first-out queue per extra gate). A search
// ends when it reaches an identity in `proved` or one shorter than its
// start (searched in turn, from scratch), or gives up when the queues run
// dry or the state limit is passed.
//
// Searches on shorter identities chain without recursion: each level's
// visited set waits on a stack until the levels below are done, so levels
// store in the order nested calls would.
#include <algorithm>
#include <deque>
#include <memory>

#include <oneapi/tbb/task_arena.h>

#include "prover/prover.hpp"
#include "prover/work_ahead.hpp"
#include "circuits/subcircuit.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace {

// The visited identities of one search, each with the hash its step found
// on a worker, so that the search itself hashes nothing.
struct Visited {
    IdentityCirc identity;
    std::size_t hash; // RandomlyKeyedHash

    friend bool operator==(const Visited& a, const Visited& b) {
        return a.hash == b.hash && a.identity == b.identity;
    }
};

struct VisitedHash {
    using is_avalanching = void; // SipHash output
    std::size_t operator()(const Visited& v) const { return v.hash; }
};

using VisitedSet = boost::unordered_flat_set<Visited, VisitedHash>;

IdentitySet identity_set(const VisitedSet& visited) {
    IdentitySet out;
    out.reserve(visited.size());
    for (const Visited& v : visited)
        out.insert(v.identity);
    return out;
}

} // namespace

struct IdentityProver::LevelResult {
    VisitedSet visited;
    Outcome outcome;
    IdentityCirc shorter; // with Outcome::Shorter
};

// While a search runs the prover does not change, so a step depends on its
// identity alone. The next entries of the queues are stepped on the worker
// pool, ahead of the search, which takes each result when it gets there (or
// makes it itself when no worker has started it). A result keeps the
// failure its step met, reported only if the search gets there. At most
// sixteen steps per worker are ahead (enough to keep the workers busy while
// the search takes results; steps left over when it ends are wasted); a
// pool of one worker makes none. The search sees every result in its own
// order, so nothing depends on the number of workers.
class IdentityProver::StepsAhead {
public:
    struct Slot : WorkAhead<std::vector<Rewrite>> {
        IdentityCirc identity;
        std::uint32_t additional_size;
    };

    explicit StepsAhead(const IdentityProver& prover)
        : prover_(prover), limit_(worker_pool_size() > 1 ? 16 * worker_pool_size() : 0) {}
    // Steps not started are dropped; the search waits for the running ones,
    // which read the prover it is about to change, and for every task to be
    // done with its slot.
    ~StepsAhead() { WorkAhead<std::vector<Rewrite>>::abandon_all(submitted_); }
    StepsAhead(const StepsAhead&) = delete;
    StepsAhead& operator=(const StepsAhead&) = delete;

    bool has_room() const { return in_flight_ < limit_; }

    // Starts the step of an entry, which hands over its identity.
    std::shared_ptr<Slot> submit(IdentityCirc identity, std::uint32_t additional_size) {
        auto slot = std::make_shared<Slot>();
        slot->identity = std::move(identity);
        slot->additional_size = additional_size;
        ++in_flight_;
        submitted_.push_back(slot);
        Slot* s = slot.get(); // kept alive by submitted_ until its task is done
        s->start([this, s] { return run(s->identity, s->additional_size); });
        return slot;
    }

    // The results of a submitted step, made here unless a worker has it;
    // while a worker makes it, this thread takes part in the pool's work.
    std::vector<Rewrite> take(const std::shared_ptr<Slot>& slot) {
        --in_flight_;
        if (slot->take_over())
            return run(slot->identity, slot->additional_size);
        slot->wait();
        return slot->take_result();
    }

    // The step of an entry that was not submitted, made now.
    std::vector<Rewrite> now(const IdentityCirc& identity, std::uint32_t additional_size) const {
        return run(identity, additional_size);
    }

private:
    std::vector<Rewrite> run(const IdentityCirc& identity, std::uint32_t additional_size) const {
        check_cut_length(identity.circ().len()); // too long fails before anything else
        std::vector<Rewrite> out;
        // A thread waiting inside this step takes no other step meanwhile.
        tbb::this_task_arena::isolate([&] { out = prover_.apply_rules(identity, additional_size); });
        return out;
    }

    const IdentityProver& prover_;
    std::size_t limit_;
    std::size_t in_flight_ = 0;                    // submitted, not taken
    std::vector<std::shared_ptr<Slot>> submitted_; // every slot with a task
};

namespace {

// The queues of one search: queue d holds entries of n + d gates, made as
// they are first reached. Their count is additional_size + 1 in a machine
// word, so the largest additional_size leaves none and the first access is
// the index-out-of-range failure.
template <class Entry>
class LengthQueues {
public:
    explicit LengthQueues(std::uint32_t additional_size) : count_(additional_size + 1u) {}

    void push(std::size_t d, Entry e) {
        check_index(d, count_);
        if (d >= queues_.size())
            queues_.resize(d + 1);
        queues_[d].push_back(std::move(e));
        lowest_ = std::min(lowest_, d);
    }
    // The front of the lowest non-empty queue, if any.
    std::optional<Entry> pop() {
        while (lowest_ < queues_.size() && queues_[lowest_].empty())
            ++lowest_;
        if (lowest_ == queues_.size())
            return std::nullopt;
        Entry e = std::move(queues_[lowest_].front());
        queues_[lowest_].pop_front();
        return e;
    }
    // Calls f(entry) in the order `pop` gives them while f returns true.
    template <class F>
    void walk_in_order(F&& f) {
        for (std::size_t d = lowest_; d < queues_.size(); ++d)
            for (Entry& e : queues_[d])
                if (!f(e))
                    return;
    }

private:
    std::uint32_t count_;
    std::vector<std::deque<Entry>> queues_;
    std::size_t lowest_ = 0;
};

} // namespace

IdentityProver::LevelResult IdentityProver::walk(const IdentityCirc& identity, std::uint32_t additional_size,
                                                 std::size_t max_visited,
                                                 std::optional<std::vector<Rewrite>> first) const {
    struct Entry {
        IdentityCirc id;
        std::shared_ptr<StepsAhead::Slot> ahead;
    };
    const std::size_t n = identity.circ().len();
    const std::uint32_t max_size = static_cast<std::uint32_t>(n) + additional_size;
    // The budget keeps every result within max_size.
    const auto budget = [&](const IdentityCirc& x) { return max_size - static_cast<std::uint32_t>(x.circ().len()); };
    LengthQueues<Entry> queues(additional_size);
    LevelResult r{{}, Outcome::GaveUp, {}};
    r.visited.insert(Visited{identity, RandomlyKeyedHash{}(identity)});
    queues.push(0, Entry{identity, nullptr});
    // Every identity the search meets is made of the start's gates and
    // those of `circ_map` (registered with the prover). A start too long
    // for a step fails first.
    check_cut_length(n);
    register_adjoints(identity.circ());
    StepsAhead ahead(*this);
    while (std::optional<Entry> current = queues.pop()) {
        queues.walk_in_order([&](Entry& e) {
            if (!ahead.has_room())
                return false;
            if (!e.ahead) {
                const std::uint32_t b = budget(e.id);
                e.ahead = ahead.submit(std::move(e.id), b);
            }
            return true;
        });
        std::vector<Rewrite> results = first            ? std::move(*first)
                                       : current->ahead ? ahead.take(current->ahead)
                                                        : ahead.now(current->id, budget(current->id));
        first.reset();
        for (Rewrite& res : results) {
            IdentityCirc& x = res.identity;
            const std::size_t len = x.circ().len();
            VD_ASSERT(static_cast<std::uint32_t>(len) <= max_size, "assertion failed: new_id.len() <= max_size");
            if (!r.visited.emplace(x, res.hash).second)
                continue;
            if (len < n) {
                r.outcome = Outcome::Shorter;
                r.shorter = std::move(x);
                return r;
            }
            if (res.proved) {
                r.outcome = Outcome::Proved;
                return r;
            }
            queues.push(len - n, Entry{std::move(x), nullptr});
            if (r.visited.size() > max_visited)
                return r;
        }
    }
    return r;
}

IdentityProver::LevelResult IdentityProver::search_level(IdentityCirc identity, std::uint32_t additional_size,
                                                         std::uint32_t count_limit,
                                                         std::optional<std::vector<Rewrite>> first) {
    // Every visited identity but the start is queued: more than
    // `count_limit` queued.
    LevelResult r = walk(identity, additional_size, std::size_t(count_limit) + 1, std::move(first));
    if (r.outcome == Outcome::GaveUp)
        assume_.push_back(std::move(identity));
    return r;
}

bool IdentityProver::add_chain(IdentityCirc identity, std::uint32_t additional_size, std::uint32_t count_limit,
                               std::optional<std::vector<Rewrite>> first) {
    std::vector<VisitedSet> pending;
    bool assumed = false;
    for (;;) {
        if (identity.circ().is_empty() || proved_.contains(identity))
            break;
        LevelResult r = search_level(std::move(identity), additional_size, count_limit, std::move(first));
        first.reset(); // a shorter identity's search makes its own
        pending.push_back(std::move(r.visited));
        if (r.outcome != Outcome::Shorter) {
            assumed = r.outcome == Outcome::GaveUp;
            break;
        }
        identity = std::move(r.shorter);
    }
    // The innermost level stores first, as the nested calls would.
    std::size_t total = proved_.size();
    for (const VisitedSet& v : pending)
        total += v.size();
    proved_.reserve(total);
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        for (const Visited& v : *it)
            proved_.insert(v.identity);
    return assumed;
}

bool IdentityProver::add_identity(IdentityCirc identity, std::uint32_t additional_size, std::uint32_t count_limit) {
    return add_chain(std::move(identity), additional_size, count_limit);
}

std::pair<IdentitySet, bool> IdentityProver::add_identity_search(IdentityCirc identity, std::uint32_t additional_size,
                                                                 std::uint32_t count_limit) {
    LevelResult r = search_level(std::move(identity), additional_size, count_limit);
    const bool assumed = r.outcome == Outcome::Shorter ? add_chain(std::move(r.shorter), additional_size, count_limit)
                                                       : r.outcome == Outcome::GaveUp;
    return {identity_set(r.visited), assumed};
}

std::pair<std::optional<IdentityCirc>, IdentitySet>
IdentityProver::prove_identity_with_visited(const IdentityCirc& identity, std::uint32_t additional_size,
                                            std::uint32_t count_limit) const {
    IdentitySet all;
    IdentityCirc current = identity;
    for (;;) {
        LevelResult r = walk(current, additional_size, count_limit);
        // A shorter identity's search keeps its own set; its identities
        // join the outer ones when it ends.
        all.reserve(all.size() + r.visited.size());
        for (const Visited& v : r.visited)
            all.insert(v.identity);
        if (r.outcome == Outcome::GaveUp)
            return {std::move(current), std::move(all)};
        if (r.outcome == Outcome::Proved)
            return {std::nullopt, std::move(all)};
        current = std::move(r.shorter);
    }
}

std::optional<IdentityCirc> IdentityProver::prove_identity(const IdentityCirc& identity,
                                                           std::uint32_t additional_size,
                                                           std::uint32_t count_limit) const {
    return prove_identity_with_visited(identity, additional_size, count_limit).first;
}

} // namespace vd
