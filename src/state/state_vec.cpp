#include "state/state_vec.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "state/indices.hpp"
#include "state/kernels.hpp"

namespace vd {

namespace {

constexpr double kNearZero = 5.9604644775390625e-8; // 2^-24

bool near_zero(double x) { return std::fabs(x) < kNearZero; }
bool amplitude_near_zero(double re, double im) { return near_zero(re) && near_zero(im); }

std::uint64_t order_key(double x) { return static_cast<std::uint64_t>(Qreal::quantise(x)); }

// Lexicographic comparison by the quantised order; a proper prefix first.
std::weak_ordering compare_parts(std::span<const double> a, std::span<const double> b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = order_key(a[i]), y = order_key(b[i]);
        if (x != y)
            return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return a.size() <=> b.size();
}

// Multiplication by the complex one, (re - im*0, im + re*0): no change for
// finite values except the sign of a zero, but infinities and NaN spread.
struct Cplx {
    double re, im;
};
inline Cplx times_one(Cplx z) { return {z.re - z.im * 0.0, z.im + z.re * 0.0}; }
// (p + qi)(u + wi) = (pu - qw) + (pw + qu)i, entry first.
inline Cplx mul(Cplx m, Cplx v) { return {m.re * v.re - m.im * v.im, m.re * v.im + m.im * v.re}; }

template <std::size_t K>
void multiply_k(StateVec& state, std::span<const std::uint8_t> qubits, const Matrix& matrix) {
    constexpr std::size_t N = std::size_t(1) << K;
    // Entries are read column-major and taken times one, once per call: the
    // same values every block would compute.
    Cplx m[N][N];
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t c = 0; c < N; ++c) {
            const Complex& e = matrix.data[c * N + r];
            m[r][c] = times_one({e.re.v, e.im.v});
        }
    const QubitMatrixIndices<K> blocks(state.nqubits(), qubits.first<K>());
    double* re = state.re().data();
    double* im = state.im().data();
    for (std::size_t i = 0; i < blocks.count(); ++i) {
        const auto idx = blocks.block(i);
        Cplx v[N];
        for (std::size_t r = 0; r < N; ++r)
            v[r] = {re[idx[r]], im[idx[r]]};
        Cplx out[N];
        for (std::size_t r = 0; r < N; ++r) {
            Cplx acc = mul(m[r][0], v[0]);
            for (std::size_t c = 1; c < N; ++c) {
                const Cplx a = times_one(acc);
                const Cplx p = mul(m[r][c], v[c]);
                acc = {a.re + p.re, a.im + p.im};
            }
            out[r] = acc;
        }
        for (std::size_t r = 0; r < N; ++r) {
            re[idx[r]] = out[r].re;
            im[idx[r]] = out[r].im;
        }
    }
}

void assert_square(const Matrix& m, std::size_t n) {
    if (m.nrows != n || m.ncols != n)
        panic(fmt::format("assertion failed: matrix.nrows() == {0} && matrix.ncols() == {0}", n));
}

// The scratch states of this thread; entry k holds k qubits.
std::vector<StateVec>& state_vec_cache() {
    thread_local std::vector<StateVec> cache;
    return cache;
}

} // namespace

std::size_t state_len_for(std::size_t num_qubits) {
    if (num_qubits >= 32)
        panic("Number of qubits too large, resulting in overflow for state vector size.");
    // A list of 2^n doubles must stay below 2^31 bytes.
    if (num_qubits >= 28)
        panic("capacity overflow");
    return std::size_t(1) << num_qubits;
}

StateVec::StateVec(std::uint32_t nqubits)
    : nqubits_(nqubits), len_(static_cast<std::uint32_t>(state_len_for(nqubits))) {
    if (len_ <= kInlineLen) {
        data_ = inline_;
    } else {
        heap_ = std::make_unique_for_overwrite<double[]>(2 * std::size_t(len_));
        data_ = heap_.get();
    }
}

void StateVec::copy_from(const StateVec& other) {
    std::memcpy(data_, other.data_, 2 * std::size_t(len_) * sizeof(double));
}

StateVec::StateVec(const StateVec& other) : StateVec(other.nqubits_) { copy_from(other); }

StateVec::StateVec(StateVec&& other) noexcept { take(other); }

void StateVec::take(StateVec& other) noexcept {
    nqubits_ = other.nqubits_;
    len_ = other.len_;
    if (other.heap_) {
        heap_ = std::move(other.heap_);
        data_ = heap_.get();
        // The source is left a valid 0-qubit zero state.
        other.nqubits_ = 0;
        other.len_ = 1;
        other.data_ = other.inline_;
        other.inline_[0] = other.inline_[1] = 0.0;
    } else {
        heap_.reset();
        data_ = inline_;
        copy_from(other);
    }
}

StateVec& StateVec::operator=(const StateVec& other) {
    if (this == &other)
        return *this;
    if (len_ != other.len_) {
        StateVec tmp(other.nqubits_);
        *this = std::move(tmp);
    }
    copy_from(other);
    return *this;
}

StateVec& StateVec::operator=(StateVec&& other) noexcept {
    if (this != &other)
        take(other);
    return *this;
}

StateVec StateVec::from_parts(std::span<const double> re, std::span<const double> im) {
    if (re.size() != im.size())
        panic(fmt::format("assertion `left == right` failed: Real and imaginary parts must have the "
                          "same length\n  left: {}\n right: {}",
                          re.size(), im.size()));
    if (!std::has_single_bit(re.size()))
        panic("Length must be a power of 2");
    StateVec s(static_cast<std::uint32_t>(std::countr_zero(re.size())));
    std::memcpy(s.data_, re.data(), re.size() * sizeof(double));
    std::memcpy(s.data_ + s.len_, im.data(), im.size() * sizeof(double));
    return s;
}

StateVec StateVec::zeros(std::size_t num_qubits) {
    state_len_for(num_qubits);
    StateVec s(static_cast<std::uint32_t>(num_qubits));
    std::fill(s.data_, s.data_ + 2 * std::size_t(s.len_), 0.0);
    return s;
}

StateVec StateVec::from_random(ChaCha12Rng& rng, std::size_t num_qubits) {
    state_len_for(num_qubits);
    StateVec s(static_cast<std::uint32_t>(num_qubits));
    for (std::size_t k = 0; k < 2 * std::size_t(s.len_); ++k) // real parts, then imaginary parts
        s.data_[k] = rng.next_f64();
    s.normalize();
    return s;
}

StateVec StateVec::from_random_symmetric(ChaCha12Rng& rng, std::size_t num_qubits) {
    state_len_for(num_qubits);
    StateVec s(static_cast<std::uint32_t>(num_qubits));
    double re_values[32], im_values[32];
    for (std::size_t w = 0; w <= num_qubits; ++w)
        re_values[w] = rng.next_f64();
    for (std::size_t w = 0; w <= num_qubits; ++w)
        im_values[w] = rng.next_f64();
    for (std::size_t i = 0; i < s.len_; ++i) {
        const int w = std::popcount(i);
        s.data_[i] = re_values[w];
        s.data_[s.len_ + i] = im_values[w];
    }
    s.normalize();
    return s;
}

Complex StateVec::at(std::size_t index) const {
    check_index(index, len_);
    return {data_[index], data_[len_ + index]};
}

void StateVec::set(std::size_t index, Complex value) {
    check_index(index, len_);
    data_[index] = value.re.v;
    data_[len_ + index] = value.im.v;
}

namespace {
// s + (im*im + re*re) over the amplitudes in ascending order.
double squared_norm(std::span<const double> re, std::span<const double> im) {
    double s = 0.0;
    for (std::size_t k = 0; k < re.size(); ++k)
        s = s + (im[k] * im[k] + re[k] * re[k]);
    return s;
}
} // namespace

void StateVec::normalize() {
    const double d = std::sqrt(squared_norm(re(), im()));
    for (std::size_t k = 0; k < 2 * std::size_t(len_); ++k)
        data_[k] = data_[k] / d;
    normalize_arg();
}

namespace {

// (sr, si) / |(sr, si)|: a sum as the direction of a pivot.
void unit_pivot(double sr, double si, double& a, double& b) {
    const double m = std::sqrt(si * si + sr * sr);
    a = sr / m;
    b = si / m;
}

// The sums over each Hamming-weight shell (the basis states with w ones,
// 0 < w < n, each summed from 0.0 in ascending index order) of a_k, and
// then of |a_k|^2 a_k: the first that is not near zero. A qubit relabelling
// moves amplitudes only within their shell, so, unlike any one amplitude,
// these sums are the same for every labelling of a state, and a global phase
// turns each of them with it. The cubic sums serve states that a circuit
// sends orthogonal to every qubit-symmetric state, where all the plain shell
// sums cancel.
bool shell_pivot(std::span<const double> re, std::span<const double> im, double& a, double& b) {
    const int n = std::countr_zero(re.size());
    for (const bool cubic : {false, true}) {
        double sr[33] = {}, si[33] = {};
        for (std::size_t k = 0; k < re.size(); ++k) {
            double x = re[k], y = im[k];
            if (cubic) {
                const double m2 = x * x + y * y;
                x = x * m2;
                y = y * m2;
            }
            const int w = std::popcount(k);
            sr[w] = sr[w] + x;
            si[w] = si[w] + y;
        }
        for (int w = 1; w < n; ++w)
            if (!amplitude_near_zero(sr[w], si[w])) {
                unit_pivot(sr[w], si[w], a, b);
                return true;
            }
    }
    return false;
}

// The pivot of a state whose first and last amplitudes are near zero: the
// normalised sum of all amplitudes; where that cancels, a shell sum, which no
// qubit relabelling changes either; where those vanish too, the first
// amplitude that is not near zero. False when every amplitude is near zero
// and the norm of their sum is zero: there is no phase to fix.
bool sum_pivot(std::span<const double> re, std::span<const double> im, double& a, double& b) {
    double sr = 0.0, si = 0.0;
    for (std::size_t k = 0; k < re.size(); ++k)
        sr = sr + re[k];
    for (std::size_t k = 0; k < im.size(); ++k)
        si = si + im[k];
    std::size_t first = 0;
    if (amplitude_near_zero(sr, si))
        while (first < re.size() && amplitude_near_zero(re[first], im[first]))
            ++first;
    // A sum that cancels to about zero fixes no phase; dividing by its norm
    // would make every amplitude NaN.
    if (!amplitude_near_zero(sr, si) || (first == re.size() && std::sqrt(si * si + sr * sr) != 0.0)) {
        unit_pivot(sr, si, a, b);
        return true;
    }
    if (first == re.size())
        return false;
    if (shell_pivot(re, im, a, b))
        return true;
    a = re[first];
    b = im[first];
    return true;
}

} // namespace

void StateVec::normalize_arg() {
    check_index(0, len_);
    double* re = data_;
    double* im = data_ + len_;
    const std::size_t last = len_ - 1;
    double a, b;
    if (!amplitude_near_zero(re[0], im[0])) {
        a = re[0];
        b = im[0];
    } else if (!amplitude_near_zero(re[last], im[last])) {
        a = re[last];
        b = im[last];
    } else if (!sum_pivot(this->re(), this->im(), a, b)) {
        im[0] = 0.0;
        return;
    }
    const double c = a * a + b * b;
    const double sc = std::sqrt(c);
    const double f = (a / c) * sc;
    const double e = (-b / c) * sc;
    for (std::size_t k = 0; k < len_; ++k) {
        const double x = re[k], y = im[k];
        re[k] = f * x - e * y;
        im[k] = f * y + e * x;
    }
    im[0] = 0.0;
}

bool StateVec::check() const {
    if (len_ == 0)
        return false;
    return std::fabs(squared_norm(re(), im()) - 1.0) < kNearZero;
}

std::size_t StateVec::write_hash_stream(std::uint8_t* out) const {
    std::uint8_t* p = out;
    const std::uint32_t len = len_;
    for (int part = 0; part < 2; ++part) {
        std::memcpy(p, &len, 4);
        p += 4;
        const double* xs = data_ + part * std::size_t(len_);
        for (std::size_t k = 0; k < len_; ++k) {
            const std::int64_t v = Qreal::quantise(xs[k]);
            std::memcpy(p, &v, 8);
            p += 8;
        }
    }
    return static_cast<std::size_t>(p - out);
}

std::uint64_t StateVec::hash_value() const {
    StableHasher h;
    hash(h);
    return h.finish();
}

void StateVec::check_qubits(std::span<const std::uint8_t> qubits) const {
    for (std::uint8_t q : qubits)
        check_index(q, nqubits_);
    for (std::size_t i = 0; i < qubits.size(); ++i)
        for (std::size_t j = i + 1; j < qubits.size(); ++j)
            if (qubits[i] == qubits[j]) [[unlikely]]
                panic(fmt::format("Gate qubits must be distinct, got qubit {} twice", qubits[i]));
}

void StateVec::apply(std::span<const std::uint8_t> qubits, Gate16 gate) {
    if (GateFunc f = gate_func(gate)) {
        f(*this, qubits);
        return;
    }
    gate.matrix([&](const Matrix& m) { multiply(qubits, m); });
}

void StateVec::multiply(std::span<const std::uint8_t> qubits, const Matrix& matrix) {
    switch (qubits.size()) {
    case 1:
        assert_square(matrix, 2);
        check_qubits(qubits);
        multiply_k<1>(*this, qubits, matrix);
        break;
    case 2:
        assert_square(matrix, 4);
        check_qubits(qubits);
        multiply_k<2>(*this, qubits, matrix);
        break;
    case 3:
        assert_square(matrix, 8);
        check_qubits(qubits);
        multiply_k<3>(*this, qubits, matrix);
        break;
    default:
        panic(fmt::format("Unsupported number of qubits: {}", qubits.size()));
    }
}

void StateVec::apply_permutation(Permut32 permut) {
    // Checked before the scratch state of this size is made.
    const PermutationBits bits = permutation_bits(permut);
    reserve_state_vec_cache(nqubits_);
    StateVec& scratch = state_vec_cache()[nqubits_];
    scratch.place_permuted(*this, bits);
    copy_from(scratch);
}

void StateVec::assign_permuted(const StateVec& src, Permut32 permut) {
    VD_ASSERT(this != &src, "assertion failed: a state cannot be permuted into itself");
    place_permuted(src, src.permutation_bits(permut));
}

StateVec::PermutationBits StateVec::permutation_bits(Permut32 permut) const {
    const std::size_t n = nqubits_;
    if (permut.len() != n)
        panic(fmt::format("Permutation of length {} applied to a state of {} qubits", permut.len(), n));
    // n <= 8 from here on: a Permut32 holds at most 8 positions.
    permut.checked_len();
    unsigned images = 0;
    PermutationBits bit_of{};
    for (unsigned k = 0; k < n; ++k) {
        bit_of[k] = static_cast<std::uint16_t>(1u << permut.image(k));
        images |= bit_of[k];
    }
    if (images != (1u << n) - 1)
        panic(fmt::format("Permutation {} does not permute the {} qubits of the state", permut.to_string(), n));
    return bit_of;
}

void StateVec::place_permuted(const StateVec& src, const PermutationBits& bit_of) {
    if (len_ != src.len_)
        *this = StateVec(src.nqubits_);
    double* const dre = data_;
    double* const dim = data_ + len_;
    const double* const re = src.data_;
    const double* const im = src.data_ + len_;
    // j(i) = OR of 1 << permut[k] over the set bits k of i, built from
    // j(i without its lowest set bit).
    std::uint16_t j[kInlineLen];
    j[0] = 0;
    dre[0] = re[0];
    dim[0] = im[0];
    for (std::size_t i = 1; i < len_; ++i) {
        j[i] = static_cast<std::uint16_t>(j[i & (i - 1)] | bit_of[std::countr_zero(i)]);
        dre[j[i]] = re[i];
        dim[j[i]] = im[i];
    }
}

bool StateVec::loose_eq(const StateVec& other) const {
    const std::size_t n = len_ < other.len_ ? len_ : other.len_;
    for (std::size_t i = 0; i < n; ++i)
        if (!Qreal::loose_eq(data_[i], other.data_[i]))
            return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!Qreal::loose_eq(data_[len_ + i], other.data_[other.len_ + i]))
            return false;
    return true;
}

OrderInfo StateVec::get_orderinfo() const {
    const std::size_t full = len_ - 1;
    const double* re = data_;
    const double* im = data_ + len_;
    // Qubit q's key: the amplitude where only q is 1, then the one where
    // only q is 0.
    return order_by_keys(nqubits_, [=](std::size_t q, std::size_t c) {
        const std::size_t one = std::size_t(1) << q;
        const std::size_t index = c < 2 ? one : full ^ one;
        return order_key((c % 2 == 0 ? re : im)[index]);
    });
}

Permut32 StateVec::get_permutation() const { return get_orderinfo().as_bits().first; }

std::string StateVec::to_string() const {
    std::string out = "[";
    for (std::size_t k = 0; k < len_; ++k) {
        if (k > 0)
            out += ", ";
        const double x = data_[k], y = data_[len_ + k];
        if (near_zero(y)) {
            out += qreal_text(x, 4);
        } else if (near_zero(x)) {
            out += qreal_text(y, 4);
            out += 'j';
        } else {
            out += qreal_text(x, 4);
            std::string t = qreal_text(y, 4);
            if (t[0] != '-' && t != "NaN")
                out += '+';
            out += t;
            out += 'j';
        }
    }
    out += ']';
    return out;
}

bool operator==(const StateVec& a, const StateVec& b) {
    if (a.len_ != b.len_)
        return false;
    for (std::size_t k = 0; k < 2 * std::size_t(a.len_); ++k)
        if (Qreal::quantise(a.data_[k]) != Qreal::quantise(b.data_[k]))
            return false;
    return true;
}

std::weak_ordering operator<=>(const StateVec& a, const StateVec& b) {
    if (auto c = compare_parts(a.re(), b.re()); c != 0)
        return c;
    return compare_parts(a.im(), b.im());
}

void reserve_state_vec_cache(std::size_t size) {
    std::vector<StateVec>& cache = state_vec_cache();
    while (cache.size() <= size)
        cache.push_back(StateVec::zeros(cache.size()));
}

} // namespace vd
