#include "prover/prover_file.hpp"

#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <type_traits>

#include "utils/worker_pool.hpp"

namespace vd {

namespace {

void write_circ(CircuitWriter& w, const Circ& c) {
    w.write_instrs(c.instrs());
    w.write_permut(c.perm());
}

// A growing array of trivially copyable elements kept with realloc: a large
// one grows by remapping its pages, not by copying them into fresh ones, so
// each page is touched once however often it grows.
template <class T>
class GrowArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowArray() = default;
    ~GrowArray() { std::free(data_); }
    GrowArray(const GrowArray&) = delete;
    GrowArray& operator=(const GrowArray&) = delete;

    void push_back(const T& x) {
        if (size_ == capacity_) [[unlikely]]
            grow(size_ + 1);
        data_[size_++] = x;
    }
    // Room for `n` more elements.
    void reserve_more(std::size_t n) {
        if (capacity_ - size_ < n)
            grow(size_ + n);
    }
    std::size_t size() const { return size_; }
    const T& operator[](std::size_t k) const { return data_[k]; }
    const T* data() const { return data_; }

private:
    void grow(std::size_t at_least) {
        const std::size_t capacity = std::max({at_least, 2 * capacity_, std::size_t(64)});
        if (capacity > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (grown == nullptr)
            throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// Circuits read in their compact form, all instructions in one array, until
// their count is known: then a hash container is sized once for all of
// them (growing one while reading would hash every circuit again at each
// step) and the circuits are made in place, in file order, touching far
// less memory than full circuits gathered first.
class CompactCircs {
public:
    void read(CircuitReader& r) {
        const std::uint32_t n = r.read_len();
        instrs_.reserve_more(CircuitReader::capped<Instr32>(n));
        for (std::uint32_t i = 0; i < n; ++i)
            instrs_.push_back(r.read_instr());
        heads_.push_back(Head{n, r.read_permut()});
    }
    // Room for `count` circuits, within the reader's cap.
    void reserve(std::uint32_t count) { heads_.reserve_more(CircuitReader::capped<Head>(count)); }
    // A count, then that many circuits.
    void read_list(CircuitReader& r) {
        const std::uint32_t n = r.read_len();
        reserve(n);
        for (std::uint32_t i = 0; i < n; ++i)
            read(r);
    }

    std::size_t size() const { return heads_.size(); }

    // The circuits in the order they were read.
    class Walk {
    public:
        explicit Walk(const CompactCircs& c) : c_(c) {}
        Circ next() {
            const Head& head = c_.heads_[k_++];
            const std::span<const Instr32> instrs(c_.instrs_.data() + at_, head.len);
            at_ += head.len;
            return Circ::from_stored(instrs, head.perm);
        }

    private:
        const CompactCircs& c_;
        std::size_t k_ = 0, at_ = 0;
    };

private:
    struct Head {
        std::uint32_t len; // instructions
        Permut32 perm;
    };
    GrowArray<Instr32> instrs_;
    GrowArray<Head> heads_;
};

// The map: each entry's key, then its circuits. Entries are taken in file
// order, so a later list replaces an earlier one under the same key.
CircMap read_circ_map(CircuitReader& r) {
    CompactCircs items;
    std::vector<std::uint32_t> lens; // `lens[e]`: the count of entry e's circuits
    const std::uint32_t n = r.read_len();
    items.reserve(n);
    lens.reserve(CircuitReader::capped<std::uint32_t>(n));
    for (std::uint32_t e = 0; e < n; ++e) {
        items.read(r);
        const std::uint32_t k = r.read_len();
        for (std::uint32_t j = 0; j < k; ++j)
            items.read(r);
        lens.push_back(k);
    }
    CircMap out;
    out.reserve(lens.size());
    CompactCircs::Walk walk(items);
    for (const std::uint32_t k : lens) {
        Circ key = walk.next();
        std::vector<Circ> circuits;
        circuits.reserve(k);
        for (std::uint32_t j = 0; j < k; ++j)
            circuits.push_back(walk.next());
        out.insert_or_assign(std::move(key), std::move(circuits));
    }
    return out;
}

IdentitySet make_identity_set(const CompactCircs& items) {
    IdentitySet out;
    out.reserve(items.size());
    CompactCircs::Walk walk(items);
    for (std::size_t k = 0; k < items.size(); ++k)
        out.insert(IdentityCirc::create(walk.next()));
    return out;
}

} // namespace

void write_prover(CircuitWriter& w, const IdentityProver& prover) {
    w.write_len(prover.assume().size());
    for (const IdentityCirc& i : prover.assume())
        write_circ(w, i.circ());
    w.write_len(prover.proved().size());
    for (const IdentityCirc& i : prover.proved())
        write_circ(w, i.circ());
    w.write_len(prover.circ_map().size());
    for (const auto& [key, circuits] : prover.circ_map()) {
        write_circ(w, key);
        w.write_len(circuits.size());
        for (const Circ& c : circuits)
            write_circ(w, c);
    }
}

IdentityProver read_prover(CircuitReader& r) {
    CompactCircs assume_items;
    assume_items.read_list(r);
    std::vector<IdentityCirc> assume;
    assume.reserve(assume_items.size());
    CompactCircs::Walk walk(assume_items);
    for (std::size_t i = 0; i < assume_items.size(); ++i)
        assume.push_back(IdentityCirc::create(walk.next()));

    CompactCircs proved_items;
    proved_items.read_list(r);

    // The set of proved identities is made on a worker while this thread
    // reads the map and makes the prover around it: both are mostly the
    // first touch of a large table, and the set, the larger, is the last
    // to be ready.
    IdentitySet proved;
    std::optional<IdentityProver> prover;
    worker_pool().execute([&] {
        tbb::task_group set_maker;
        set_maker.run([&] { proved = make_identity_set(proved_items); });
        try {
            prover.emplace(std::move(assume), IdentitySet(), read_circ_map(r));
        } catch (...) {
            set_maker.wait();
            throw;
        }
        set_maker.wait();
    });
    prover->replace_proved(std::move(proved));
    return std::move(*prover);
}

void dump_prover(const IdentityProver& prover, std::string_view path) {
    check_gates_to_store([&](GatesToStore& gates) {
        for (const IdentityCirc& i : prover.assume())
            gates.add(i.circ().instrs());
        for (const IdentityCirc& i : prover.proved())
            gates.add(i.circ().instrs());
        for (const auto& [key, circuits] : prover.circ_map()) {
            gates.add(key.instrs());
            for (const Circ& c : circuits)
                gates.add(c.instrs());
        }
    });
    write_postcard_file<CircuitWriter>(path, [&](CircuitWriter& w) { write_prover(w, prover); });
}

IdentityProver prover_from_postcard(std::string_view path) {
    return read_postcard_file<CircuitReader>(path, [](CircuitReader& r) { return read_prover(r); });
}

} // namespace vd
