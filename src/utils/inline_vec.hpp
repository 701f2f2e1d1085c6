// A small vector of trivially copyable items that keeps up to N of them
// inside itself and counts with a narrow integer. The search stores millions
// of classes, nearly all with a handful of surface instructions and one
// circuit; keeping those inline saves an allocation and a cache miss each,
// and the narrow counts keep a class at one cache line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "utils/panic.hpp"

namespace vd {

template <class T, std::size_t N, class SizeT = std::uint32_t>
class InlineVec {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved as bytes");
    static_assert(N >= 1 && N <= std::numeric_limits<SizeT>::max());

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    InlineVec() noexcept {}
    InlineVec(const InlineVec& other) { append(other.begin(), other.size()); }
    InlineVec(InlineVec&& other) noexcept { steal(other); }
    InlineVec& operator=(const InlineVec& other) {
        if (this != &other) {
            clear();
            append(other.begin(), other.size());
        }
        return *this;
    }
    InlineVec& operator=(InlineVec&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~InlineVec() { release(); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    // Whether the items live in a heap block.
    bool spilled() const { return cap_ > N; }

    T* data() { return spilled() ? heap() : inline_items(); }
    const T* data() const { return spilled() ? heap() : inline_items(); }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    T& operator[](std::size_t i) {
        check_index(i, size_);
        return data()[i];
    }
    const T& operator[](std::size_t i) const {
        check_index(i, size_);
        return data()[i];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }

    void push_back(const T& x) {
        if (size_ == cap_)
            grow();
        data()[size_] = x;
        ++size_;
    }
    void clear() { size_ = 0; }

    friend bool operator==(const InlineVec& a, const InlineVec& b) {
        if (a.size_ != b.size_)
            return false;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (!(a.data()[i] == b.data()[i]))
                return false;
        return true;
    }

private:
    static constexpr std::size_t kMax = std::numeric_limits<SizeT>::max();

    void grow() {
        if (cap_ == kMax) [[unlikely]]
            panic("capacity overflow");
        const std::size_t cap = std::size_t(cap_) * 2 > kMax ? kMax : std::size_t(cap_) * 2;
        T* block = static_cast<T*>(::operator new(cap * sizeof(T)));
        std::memcpy(block, data(), std::size_t(size_) * sizeof(T));
        const SizeT size = size_;
        release();
        set_heap(block);
        size_ = size;
        cap_ = static_cast<SizeT>(cap);
    }
    void append(const T* items, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            push_back(items[i]);
    }
    void release() {
        if (spilled())
            ::operator delete(heap());
        cap_ = N;
        size_ = 0;
    }
    void steal(InlineVec& other) {
        size_ = other.size_;
        cap_ = other.cap_;
        std::memcpy(buf_, other.buf_, kBytes);
        other.size_ = 0;
        other.cap_ = N;
    }

    // The inline items, or the heap block's address: stored as bytes so a
    // vector of small items needs no pointer alignment.
    static constexpr std::size_t kBytes = N * sizeof(T) > sizeof(T*) ? N * sizeof(T) : sizeof(T*);
    T* heap() const {
        T* p;
        std::memcpy(&p, buf_, sizeof p);
        return p;
    }
    void set_heap(T* p) { std::memcpy(buf_, &p, sizeof p); }
    T* inline_items() { return std::launder(reinterpret_cast<T*>(buf_)); }
    const T* inline_items() const { return std::launder(reinterpret_cast<const T*>(buf_)); }

    alignas(T) unsigned char buf_[kBytes];
    SizeT size_ = 0;
    SizeT cap_ = N;
};

} // namespace vd
