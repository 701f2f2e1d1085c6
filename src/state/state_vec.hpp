// StateVec: the simulator state on which every randomized check runs. A
// state of n qubits holds 2^n complex amplitudes as two arrays of doubles,
// real parts then imaginary parts; bit q of an amplitude's index is the
// value of qubit q. Equality, order and hashing work on the amplitudes
// quantised like Qreal (a grid of 2^-24), so rounding noise below the grid
// does not change a state's key.
//
// States of up to 8 qubits (the only ones qubit permutations apply to, and
// far more than the search uses) live in an inline buffer, so copying,
// permuting and ordering them never allocates. Larger states take one heap
// block.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gates/gate.hpp"
#include "gates/instr.hpp"
#include "groups/permutation.hpp"
#include "utils/qreal.hpp"
#include "state/order_info.hpp"
#include "utils/chacha.hpp"
#include "utils/formatter.hpp"

namespace vd {

class StateVec {
public:
    static constexpr std::size_t kInlineQubits = 8;
    static constexpr std::size_t kInlineLen = std::size_t(1) << kInlineQubits;

    // Takes both lists as given, no normalisation. Lists of different
    // lengths, or a length that is not a power of two, are internal failures.
    static StateVec from_parts(std::span<const double> re, std::span<const double> im);
    // 2^n amplitudes, all +0.0.
    static StateVec zeros(std::size_t num_qubits);
    // A random normalised state: 2^n uniform real parts, then 2^n imaginary
    // parts, from the generator; then `normalize`.
    static StateVec from_random(ChaCha12Rng& rng, std::size_t num_qubits);
    // A random state unchanged by every qubit permutation: amplitude i takes
    // the (n+1) drawn values at the number of 1 bits of i; then `normalize`.
    static StateVec from_random_symmetric(ChaCha12Rng& rng, std::size_t num_qubits);

    StateVec(const StateVec& other);
    StateVec(StateVec&& other) noexcept;
    StateVec& operator=(const StateVec& other);
    StateVec& operator=(StateVec&& other) noexcept;
    ~StateVec() = default;

    StateVec clone() const { return *this; }

    std::size_t len() const { return len_; }
    std::uint32_t nqubits() const { return nqubits_; }

    std::span<const double> re() const { return {data_, len_}; }
    std::span<const double> im() const { return {data_ + len_, len_}; }
    std::span<double> re() { return {data_, len_}; }
    std::span<double> im() { return {data_ + len_, len_}; }

    // Amplitude `index`; an index at or beyond the length is an
    // index-out-of-range failure.
    Complex at(std::size_t index) const;
    void set(std::size_t index, Complex value);

    // Divides by the 2-norm, then `normalize_arg`. A zero norm is not
    // tested for: an all-zero state becomes NaN.
    void normalize();
    // Makes the global phase canonical: multiplies by conj(z)/|z| for a pivot
    // z, the first not near zero of: amplitude 0, the last amplitude, the sum
    // of all amplitudes, the sums over each Hamming-weight shell of a_k and
    // then of |a_k|^2 a_k, the first amplitude. No qubit relabelling changes
    // any pivot but the last, so relabelling a state and fixing its phase
    // commute unless all of them vanish, as they do for a state that some
    // relabelling multiplies by a phase other than 1. Then sets im[0] to +0.0.
    void normalize_arg();
    // Whether the squared norm is within 2^-24 of 1; false without amplitudes.
    bool check() const;

    // The stable hash of the state as it is (nothing normalised first).
    std::uint64_t hash_value() const;
    template <class H>
    void hash(H& h) const;

    // Applies a gate to the listed qubits (argument order): by its kernel
    // when it has one, else by its registry matrix.
    void apply(std::span<const std::uint8_t> qubits, Gate16 gate);
    // The gate of `instr` on its present qubits.
    void apply(const Instr32& instr) { apply(instr.qargs.as_slice(), instr.gate); }
    // Applies a 2x2, 4x4 or 8x8 column-major matrix to 1, 2 or 3 qubits.
    void multiply(std::span<const std::uint8_t> qubits, const Matrix& matrix);
    // Moves the value of qubit k to qubit permut[k]. The permutation must be
    // a well-formed permutation of exactly the state's qubits.
    void apply_permutation(Permut32 permut);
    // Becomes `src` with its qubits moved by `permut`, like a copy followed
    // by apply_permutation, without the scratch state. `src` must be another
    // state.
    void assign_permuted(const StateVec& src, Permut32 permut);

    // Component-wise equality on a grid of 1/256 over the shorter length.
    bool loose_eq(const StateVec& other) const;

    // The canonical ordering of the qubits (see order_info.hpp).
    OrderInfo get_orderinfo() const;
    Permut32 get_permutation() const;

    // "[1.0000, 0.7071j, 0.5000-0.5000j]".
    std::string to_string() const;

    friend bool operator==(const StateVec& a, const StateVec& b);
    // Real parts lexicographically, then imaginary parts, by the quantised
    // order of Qreal (zero and positives before negatives); a proper prefix
    // comes first.
    friend std::weak_ordering operator<=>(const StateVec& a, const StateVec& b);

    // Checks the qubits of a gate before it writes: each below the qubit
    // count (index-out-of-range failure), and no qubit twice.
    void check_qubits(std::span<const std::uint8_t> qubits) const;

private:
    explicit StateVec(std::uint32_t nqubits); // amplitudes left unset
    void copy_from(const StateVec& other);
    // Bit k is 1 << permut[k]: the checked form of a permutation of exactly
    // this state's qubits.
    using PermutationBits = std::array<std::uint16_t, 8>;
    PermutationBits permutation_bits(Permut32 permut) const;
    // Becomes `src` relabelled by checked bits (`src` is another state).
    void place_permuted(const StateVec& src, const PermutationBits& bits);
    // Moves `other` in; a heap block changes hands, inline amplitudes copy.
    void take(StateVec& other) noexcept;
    // The hash byte stream: the length as 4 bytes, each real part quantised
    // as 8 bytes, the length again, each imaginary part; returns its size.
    std::size_t write_hash_stream(std::uint8_t* out) const;

    std::uint32_t nqubits_ = 0;
    std::uint32_t len_ = 1;
    double* data_; // re at [0, len), im at [len, 2 len)
    std::unique_ptr<double[]> heap_;
    double inline_[2 * kInlineLen];
};

// The checked length 2^n of a state of n qubits: n >= 32 overflows, and
// n >= 28 needs lists of 2^31 bytes or more.
std::size_t state_len_for(std::size_t num_qubits);

// Makes sure this thread's scratch states exist for 0 to `size` qubits.
void reserve_state_vec_cache(std::size_t size);

template <class H>
void StateVec::hash(H& h) const {
    // One write of the whole stream: the hasher's fast path.
    if (len_ <= kInlineLen) {
        std::uint8_t buf[8 + 16 * kInlineLen];
        h.write(buf, write_hash_stream(buf));
    } else {
        std::vector<std::uint8_t> buf(8 + 16 * std::size_t(len_));
        h.write(buf.data(), write_hash_stream(buf.data()));
    }
}

} // namespace vd

VD_FORMATTER_FROM_TO_STRING(vd::StateVec);
