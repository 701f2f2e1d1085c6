/*
 * Keeps the process-wide table of gates, each a name, parameter texts and a square matrix, and the
 * Gate16 handle that reads it by 16-bit index. GateRegistry guards its entries with a
 * reader-writer lock. add dedupes by a stable hash of the matrix, and find matches display text by
 * a scan that returns the lowest index. Adjoint links live in a separate atomic array whose set
 * entries are read without the lock. Gate16's data accessors go through instruction_set().read,
 * and register_adjoint adds a conjugate-transpose gate named with a dagger. initial_gates lists
 * the built-in gates in order.
 */
#include "gates/gate.hpp"

#include <utility>

#include "utils/siphash.hpp"

namespace vd {

// ---- GateData --------------------------------------------------------------

std::uint64_t GateData::hash_value() const {
    StableHasher h;
    // A gate with a nonempty matrix is identified by its shape and entries, not by its name or
    // params, so add treats two names with one matrix as one gate.
    if (matrix.nrows != 0 && matrix.ncols != 0) {
        // Row and column counts go in before the entries, so the same entries in another shape
        // hash differently.
        h.write_len(matrix.nrows);
        h.write_len(matrix.ncols);
        for (const Complex& x : matrix.data)
            x.hash(h);
    } else {
        h.write_str(name);
    }
    return h.finish();
}

// For example, rz with params {pi/3} gives "rz(pi/3)", and a gate with params a and b gives "fz(a,
// b)".
std::string GateData::to_string() const {
    // No braces for a gate without parameters.
    return params.empty() ? name : fmt::format("{}({})", name, fmt::join(params, ", "));
}

bool GateData::display_equals(std::string_view text) const {
    // Matches the form to_string builds without building it. For "rz(pi/3)" against rz with
    // {pi/3}, it strips "rz", then the parentheses, then "pi/3", leaves nothing and returns true.
    if (!text.starts_with(name))
        return false;
    text.remove_prefix(name.size());
    if (params.empty())
        return text.empty();
    if (!text.starts_with('(') || !text.ends_with(')'))
        return false;
    text = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i != 0) {
            if (!text.starts_with(", "))
                return false;
            text.remove_prefix(2);
        }
        if (!text.starts_with(params[i]))
            return false;
        text.remove_prefix(params[i].size());
    }
    // Leftover text means no match; for example, "rz(pi/31)" leaves "1" after the param "pi/3".
    return text.empty();
}

// ---- GateRegistry ----------------------------------------------------------

GateRegistry::GateRegistry(std::vector<GateData> initial, std::size_t capacity)
    : entries_(std::make_move_iterator(initial.begin()), std::make_move_iterator(initial.end())), capacity_(capacity),
      links_(std::make_unique<std::atomic<std::uint32_t>[]>(kMaxGates)) {
    // kMaxGates is the most that a 16-bit index and links_ can name; capacity may be lower.
    VD_ASSERT(capacity_ <= kMaxGates && entries_.size() <= capacity_,
              "Gate registry capacity exceeds what a 16-bit index can name");
    // Every slot starts unlinked, including slots beyond the current entries, so adjoint_link on a
    // later gate finds no link until one is set.
    for (std::size_t i = 0; i < kMaxGates; ++i)
        links_[i].store(kNoLink, std::memory_order_relaxed);
}

Gate16 GateRegistry::add(GateData entry) {
    const std::size_t n = entry.matrix.nrows;
    // Rows must be a nonzero power of two: 2 or 4 pass, while 0 or 3 panic.
    if (n == 0 || !std::has_single_bit(n))
        panic("Matrix must have a number of rows that is a power of two");
    if (entry.matrix.ncols != n)
        panic("Matrix must be squared");
    // Hashed before the lock is taken, so hashing the new entry does not hold other threads out.
    const std::uint64_t hash = entry.hash_value();

    // The scan and the append happen under one exclusive lock, so two threads adding the same
    // matrix cannot both append it.
    std::lock_guard guard(lock_);
    // No side index: registration is rare, and a hash kept beside each entry
    // would have to stay in step with it.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].hash_value() == hash)
            return Gate16(static_cast<std::uint16_t>(i));
    // A full registry must not wrap around to a valid small index.
    if (entries_.size() >= capacity_)
        panic(fmt::format("Gate registry is full: at most {} gates can be registered", capacity_));
    entries_.push_back(std::move(entry));
    return Gate16(static_cast<std::uint16_t>(entries_.size() - 1));
}

std::size_t GateRegistry::size() const {
    std::shared_lock guard(lock_);
    return entries_.size();
}

std::optional<Gate16> GateRegistry::find(std::string_view text) const {
    std::shared_lock guard(lock_);
    // The scan from index 0 returns the lowest index that displays as `text`; refusal in
    // circuit_codec.cpp relies on this to detect shadowed texts.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].display_equals(text))
            return Gate16(static_cast<std::uint16_t>(i));
    return std::nullopt;
}

void GateRegistry::set_adjoint(Gate16 g, Gate16 adjoint) {
    std::lock_guard guard(lock_);
    // g is checked against the registered count under the lock before its link is stored.
    check_index(g.idx, entries_.size());
    // The release store pairs with the acquire load in adjoint_link.
    links_[g.idx].store(adjoint.idx, std::memory_order_release);
}

std::optional<Gate16> GateRegistry::adjoint_link(Gate16 g) const {
    // Fast path without the lock: a link that is already set is returned at once.
    const std::uint32_t link = links_[g.idx].load(std::memory_order_acquire);
    if (link != kNoLink)
        return Gate16(static_cast<std::uint16_t>(link));
    // On a miss, the lock is taken only to check g.idx against the registered count, so an unknown
    // index fails rather than reading as unlinked.
    std::shared_lock guard(lock_);
    check_index(g.idx, entries_.size());
    return std::nullopt;
}

// Takes the lock several times and never holds it while registering. Races
// are harmless: dedupe makes every thread's registration of the same
// conjugate transpose return the same index, so they all store one link.
Gate16 GateRegistry::register_adjoint(Gate16 g) {
    if (auto linked = adjoint_link(g)) // linked meanwhile; a bad index fails here
        return *linked;
    std::string name = read(g, [](const GateData& d) { return d.name; });
    // U+2020 is the dagger, three bytes in UTF-8, so the adjoint of "own" is named "own†", 6
    // bytes.
    name += "\u2020";
    std::vector<std::string> params = read(g, [](const GateData& d) { return d.params; });
    Matrix m = read(g, [](const GateData& d) { return d.matrix.conj_transpose(); });
    // add dedupes, so if the conjugate transpose equals an existing gate's matrix, as for h or x,
    // that gate's index comes back and no entry is added.
    Gate16 result = add(GateData{std::move(name), std::move(params), std::move(m)});
    // Only the link from g is set here; adjoints_settled also requires the result to link onward.
    set_adjoint(g, result);
    return result;
}

// ---- Gate16 ----------------------------------------------------------------

Gate16 Gate16::create(std::string name, std::vector<std::string> params, Matrix matrix) {
    return instruction_set().add(GateData{std::move(name), std::move(params), std::move(matrix)});
}

std::optional<Gate16> Gate16::from_name(std::string_view text) { return instruction_set().find(text); }

Gate16 Gate16::from_text_or_fail(std::string_view text) {
    if (auto g = from_name(text))
        return *g;
    panic(fmt::format("Failed to deserialize Gate16 from {}", text));
}

std::uint32_t Gate16::nqargs() const {
    return instruction_set().read(*this, [](const GateData& d) { return d.nqargs(); });
}

const Matrix& Gate16::matrix_ref() const {
    return instruction_set().read(*this, [](const GateData& d) -> const Matrix& { return d.matrix; });
}

std::string Gate16::name() const {
    return instruction_set().read(*this, [](const GateData& d) { return d.name; });
}

std::vector<std::string> Gate16::params() const {
    return instruction_set().read(*this, [](const GateData& d) { return d.params; });
}

bool Gate16::adjoints_settled() const {
    // The built-in count is computed once; indices below it count as settled without looking at
    // links.
    static const std::size_t builtins = initial_gates().size();
    if (idx < builtins)
        return true;
    const std::optional<Gate16> a = instruction_set().adjoint_link(*this);
    // Settled means g links to an adjoint and that adjoint has a link of its own.
    return a && instruction_set().adjoint_link(*a);
}

std::string Gate16::to_string() const {
    return instruction_set().read(*this, [](const GateData& d) { return d.to_string(); });
}

std::string Gate16::debug_string() const {
    return instruction_set().read(
        *this, [this](const GateData& d) { return fmt::format("Gate({} -> {})", idx, d.to_string()); });
}

// ---- The built-in gates ----------------------------------------------------

namespace {

constexpr double kS = 0.7071067811865476; // 1/sqrt(2), 0x3FE6A09E667F3BCD

// cos and sin of the rotation angles, as the double-precision values the
// gate identities (and so every stored hash) were computed with.
constexpr Complex e_pi_4{0.7071067811865476, 0.7071067811865475};
constexpr Complex e_pi_8{0.9238795325112867, 0.3826834323650898};
constexpr Complex e_pi_3{0.5000000000000001, 0.8660254037844386};
constexpr Complex e_pi_5{0.8090169943749475, 0.5877852522924731};
constexpr Complex e_pi_16{0.9807852804032304, 0.19509032201612825};

constexpr Complex O{0.0, 0.0};
constexpr Complex I{1.0, 0.0};
constexpr Complex J{0.0, 1.0};   // i
constexpr Complex MJ{0.0, -1.0}; // -i

GateData gate(std::string name, Matrix m, std::vector<std::string> params = {}) {
    return GateData{std::move(name), std::move(params), std::move(m)};
}

// diag(1, z): a one-qubit phase.
Matrix phase(Complex z) { return Matrix::from_rows({{I, O}, {O, z}}); }

// diag(1, 1, 1, z): the phase applies only to the last basis state.
Matrix controlled_phase(Complex z) {
    return Matrix::from_rows({{I, O, O, O}, {O, I, O, O}, {O, O, I, O}, {O, O, O, z}});
}

} // namespace

std::vector<GateData> initial_gates() {
    constexpr Complex s{kS, 0.0};
    constexpr Complex ms{-kS, 0.0};
    std::vector<GateData> g;
    // 23 entries, matching the pushes below.
    g.reserve(23);
    g.push_back(gate("i", Matrix::from_rows({{I, O}, {O, I}})));
    g.push_back(gate("h", Matrix::from_rows({{s, s}, {s, ms}})));
    g.push_back(gate("x", Matrix::from_rows({{O, I}, {I, O}})));
    g.push_back(gate("z", phase({-1.0, 0.0})));
    g.push_back(gate("y", Matrix::from_rows({{O, MJ}, {J, O}})));
    g.push_back(gate("s", phase(J)));
    g.push_back(gate("sdg", phase(MJ)));
    g.push_back(gate("t", phase(e_pi_4)));
    g.push_back(gate("tdg", phase(e_pi_4.conj())));
    g.push_back(gate("cx", Matrix::from_rows({{I, O, O, O}, {O, I, O, O}, {O, O, O, I}, {O, O, I, O}})));
    g.push_back(gate("cz", controlled_phase({-1.0, 0.0})));
    g.push_back(gate("cy", Matrix::from_rows({{I, O, O, O}, {O, I, O, O}, {O, O, O, MJ}, {O, O, J, O}})));
    g.push_back(gate("cs", controlled_phase(J)));
    g.push_back(gate("csdg", controlled_phase(MJ)));
    g.push_back(gate("swap", Matrix::from_rows({{I, O, O, O}, {O, O, I, O}, {O, I, O, O}, {O, O, O, I}})));
    g.push_back(gate("t1/2", phase(e_pi_8)));
    g.push_back(gate("tdg1/2", phase(e_pi_8.conj())));
    // Six entries share the name rz and differ only in their param text, so find tells them apart
    // by the parenthesized part, such as "rz(-pi/3)".
    g.push_back(gate("rz", phase(e_pi_3), {"pi/3"}));
    g.push_back(gate("rz", phase(e_pi_3.conj()), {"-pi/3"}));
    g.push_back(gate("rz", phase(e_pi_5), {"pi/5"}));
    g.push_back(gate("rz", phase(e_pi_5.conj()), {"-pi/5"}));
    g.push_back(gate("rz", phase(e_pi_16), {"pi/16"}));
    g.push_back(gate("rz", phase(e_pi_16.conj()), {"-pi/16"}));
    return g;
}

} // namespace vd
