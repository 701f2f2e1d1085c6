// Shared-tail singly linked lists: extending a stored circuit by one
// instruction costs one cell and copies nothing, because the new list's tail
// is the old list itself.
//
// Ownership: cells belong to an AliasArena, never to a list. An arena is held
// through std::shared_ptr by every map whose lists point into it, so maps that
// share cells (a map re-evaluated from another one) keep them alive jointly
// and the last owner frees them all at once. There is no per-cell free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "utils/panic.hpp"

namespace vd {

// One immutable list cell: an item and the cells behind it.
template <class T>
struct AliasCell {
    T head;
    const AliasCell* tail;
};

// Bump allocator of cells in chunks. Not thread-safe: lists are built on one
// thread; reading finished cells needs no lock since they never change.
template <class T>
class AliasArena {
    static_assert(std::is_trivially_destructible_v<T>, "cells are freed without running destructors");

public:
    using Cell = AliasCell<T>;

    AliasArena() = default;
    AliasArena(const AliasArena&) = delete;
    AliasArena& operator=(const AliasArena&) = delete;

    const Cell* make(const T& head, const Cell* tail) {
        if (used_ == capacity_)
            grow();
        Cell* c = ::new (chunks_.back().get() + used_) Cell{head, tail};
        ++used_;
        ++cells_;
        return c;
    }

    // Cells made so far.
    std::size_t size() const { return cells_; }

private:
    struct ChunkFree {
        void operator()(Cell* p) const { ::operator delete(p, std::align_val_t(alignof(Cell))); }
    };

    void grow() {
        // Small maps stay small; big searches get large chunks.
        capacity_ = capacity_ == 0 ? 64 : (capacity_ < kMaxChunk ? capacity_ * 2 : kMaxChunk);
        void* mem = ::operator new(capacity_ * sizeof(Cell), std::align_val_t(alignof(Cell)));
        chunks_.emplace_back(static_cast<Cell*>(mem));
        used_ = 0;
    }

    static constexpr std::size_t kMaxChunk = std::size_t(1) << 16;

    std::vector<std::unique_ptr<Cell, ChunkFree>> chunks_;
    std::size_t capacity_ = 0; // of the last chunk
    std::size_t used_ = 0;     // in the last chunk
    std::size_t cells_ = 0;
};

template <class T>
using AliasArenaPtr = std::shared_ptr<AliasArena<T>>;

// A list: null (Nil) or a pointer to its head cell. Copying copies the
// pointer; the cells stay valid as long as their arena does.
template <class T>
class AliasList {
public:
    using Cell = AliasCell<T>;

    constexpr AliasList() = default; // Nil
    constexpr explicit AliasList(const Cell* head) : cell_(head) {}

    // A new cell in `arena` with `head` in front of `tail`; the tail is
    // shared, not copied. The tail's cells must live in the same arena (or
    // one that outlives it).
    static AliasList cons(AliasArena<T>& arena, const T& head, AliasList tail) {
        return AliasList(arena.make(head, tail.cell_));
    }

    bool is_nil() const { return cell_ == nullptr; }
    const Cell* cell() const { return cell_; }

    // The head item; Nil is the missing-value failure.
    const T& head() const {
        if (!cell_) [[unlikely]]
            panic_missing_value();
        return cell_->head;
    }
    // The list behind the head; Nil for Nil.
    AliasList tail() const { return AliasList(cell_ ? cell_->tail : nullptr); }

    // Drops this list's hold on its head cell: the list becomes Nil. Memory
    // goes back only with the whole arena, so other lists through the same
    // cells stay intact.
    void delete_head() { cell_ = nullptr; }

    // Head first: a stored circuit is walked last instruction first.
    class Iter {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;

        Iter() = default;
        explicit Iter(const Cell* c) : c_(c) {}
        const T& operator*() const { return c_->head; }
        const T* operator->() const { return &c_->head; }
        Iter& operator++() {
            c_ = c_->tail;
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            c_ = c_->tail;
            return old;
        }
        friend bool operator==(const Iter&, const Iter&) = default;

    private:
        const Cell* c_ = nullptr;
    };

    Iter begin() const { return Iter(cell_); }
    Iter end() const { return Iter(); }

    // Copies of the items, head first.
    std::vector<T> collect() const {
        std::vector<T> out;
        for (const T& x : *this)
            out.push_back(x);
        return out;
    }
    // References to the cells' items, head first.
    std::vector<const T*> collect_refs() const {
        std::vector<const T*> out;
        for (const T& x : *this)
            out.push_back(&x);
        return out;
    }

private:
    const Cell* cell_ = nullptr;
};

} // namespace vd
