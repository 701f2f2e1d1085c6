#include "search/quartz.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "utils/file_io.hpp"
#include "utils/panic.hpp"
#include "utils/worker_pool.hpp"

namespace vd {

namespace quartz {

boost::container::small_vector<std::uint32_t, 8> variant_bases(const ECC& ecc) {
    boost::container::small_vector<std::uint32_t, 8> bases;
    std::vector<bool> covered(ecc.pairs.size());
    for (std::size_t i = 0; i < ecc.pairs.size(); ++i) {
        if (covered[i])
            continue;
        const Permut32 unit = ecc.pairs[i].perm.inv();
        for (std::size_t j = 0; j < ecc.pairs.size(); ++j)
            if ((unit * ecc.pairs[j].perm).is_identity())
                covered[j] = true;
        bases.push_back(static_cast<std::uint32_t>(i));
    }
    return bases;
}

void append_json_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        char u[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0};
        switch (c) {
        case '"':
            esc = "\\\"";
            break;
        case '\\':
            esc = "\\\\";
            break;
        case '\b':
            esc = "\\b";
            break;
        case '\f':
            esc = "\\f";
            break;
        case '\n':
            esc = "\\n";
            break;
        case '\r':
            esc = "\\r";
            break;
        case '\t':
            esc = "\\t";
            break;
        default:
            if (c < 0x20)
                esc = u;
        }
        if (!esc)
            continue;
        out.append(text.data() + run, i - run);
        out += esc;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

namespace {

// The JSON string of each gate's display text, made once per document.
class GateTexts {
public:
    const std::string& operator[](Gate16 g) {
        if (g.idx >= texts_.size())
            texts_.resize(std::size_t(g.idx) + 1);
        std::string& t = texts_[g.idx];
        if (t.empty()) // a JSON string is never empty
            append_json_string(g.to_string(), t);
        return t;
    }

private:
    std::vector<std::string> texts_;
};

// Builds a document through a small staging area, so that the many short
// pieces cost plain stores and the string grows by whole blocks.
class Stage {
public:
    explicit Stage(std::string& out) : out_(out) {}
    ~Stage() { flush(); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Room for `n` bytes at the returned cursor, or null when `n` never fits
    // the stage (the caller then uses `put`).
    char* room(std::size_t n) {
        if (kSize - at_ < n)
            flush();
        return n <= kSize ? buf_ + at_ : nullptr;
    }
    void done(char* end) { at_ = static_cast<std::size_t>(end - buf_); }
    void put(std::string_view s) {
        if (char* p = room(s.size())) {
            std::memcpy(p, s.data(), s.size());
            done(p + s.size());
        } else {
            out_.append(s);
        }
    }
    void flush() {
        out_.append(buf_, at_);
        at_ = 0;
    }

private:
    static constexpr std::size_t kSize = 16384;
    std::string& out_;
    std::size_t at_ = 0;
    char buf_[kSize];
};

char* put_text(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// Decimal digits of v (at most 10).
char* put_uint(char* p, std::uint32_t v) {
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

// ["Q0","Q1"]: the present qubits; at most 19 bytes.
char* put_qubits(char* p, const QArgs16& qargs) {
    *p++ = '[';
    for (std::size_t i = 0; i < qargs.len(); ++i) {
        if (i != 0)
            *p++ = ',';
        *p++ = '"';
        *p++ = 'Q';
        p = put_uint(p, qargs.q[i]);
        *p++ = '"';
    }
    *p++ = ']';
    return p;
}

// Every circuit of a variant declares the variant's one width: Quartz takes
// the circuits of a transformation to have the same qubit count.
void circuits_to_json(const std::vector<std::vector<Instr32>>& variant, GateTexts& gates, Stage& out) {
    unsigned largest = 0;
    for (const std::vector<Instr32>& c : variant)
        for (const Instr32& x : c)
            largest = std::max<unsigned>(largest, x.largest_qubit());
    out.put("[");
    bool first_circuit = true;
    for (const std::vector<Instr32>& c : variant) {
        char* p = out.room(32);
        if (!first_circuit)
            *p++ = ',';
        first_circuit = false;
        p = put_text(p, "[[");
        p = put_uint(p, largest + 1);
        *p++ = ',';
        p = put_uint(p, static_cast<std::uint32_t>(c.size()));
        p = put_text(p, "],[");
        out.done(p);
        for (std::size_t i = 0; i < c.size(); ++i) {
            const std::string& gate = gates[c[i].gate];
            char list[24];
            const std::string_view qubits(list, static_cast<std::size_t>(put_qubits(list, c[i].qargs) - list));
            if (char* e = out.room(gate.size() + 2 * qubits.size() + 5)) {
                if (i != 0)
                    *e++ = ',';
                *e++ = '[';
                e = put_text(e, gate);
                *e++ = ',';
                e = put_text(e, qubits);
                *e++ = ',';
                e = put_text(e, qubits); // the same list again
                *e++ = ']';
                out.done(e);
            } else { // a gate text longer than the stage
                out.put(i != 0 ? ",[" : "[");
                out.put(gate);
                out.put(",");
                out.put(qubits);
                out.put(",");
                out.put(qubits);
                out.put("]");
            }
        }
        out.put("]]");
    }
    out.put("]");
}

// One object member: its key and where its value comes from.
struct Member {
    std::array<char, 32> key;
    std::uint8_t key_len;
    std::uint32_t ecc;
    std::uint32_t base;

    std::string_view key_text() const { return {key.data(), key_len}; }
};

} // namespace

} // namespace quartz

std::string as_quartz(const ECCs& eccs) {
    using quartz::Member;
    const std::size_t n = eccs.eccs.size();
    constexpr std::size_t kChunk = 4096;
    const std::size_t nchunks = (n + kChunk - 1) / kChunk;

    // Keys first, chunks of classes in parallel. This runs every permutation
    // product, so a bad class fails before any text is made: the first in
    // class order.
    std::vector<std::vector<Member>> chunks(nchunks);
    run_chunks(nchunks, [&](std::size_t c) {
        for (std::size_t k = c * kChunk; k < std::min(n, (c + 1) * kChunk); ++k) {
            const ECC& ecc = eccs.eccs[k];
            if (ecc.pairs.size() < 2)
                continue;
            const auto bases = quartz::variant_bases(ecc);
            for (std::size_t v = 0; v < bases.size(); ++v) {
                Member m;
                const auto end = fmt::format_to_n(m.key.data(), m.key.size(), "{:x}_{}", k, v).out;
                m.key_len = static_cast<std::uint8_t>(end - m.key.data());
                m.ecc = static_cast<std::uint32_t>(k);
                m.base = bases[v];
                chunks[c].push_back(m);
            }
        }
    });
    std::vector<Member> members;
    for (const std::vector<Member>& chunk : chunks)
        members.insert(members.end(), chunk.begin(), chunk.end());
    chunks.clear();

    // Keys are distinct, so any sort gives the byte order.
    const auto by_key = [](const Member& a, const Member& b) { return a.key_text() < b.key_text(); };
    worker_pool().execute([&] { tbb::parallel_sort(members.begin(), members.end(), by_key); });

    // The members' text, blocks of them in parallel, then joined.
    constexpr std::size_t kBlock = 512;
    const std::size_t nblocks = (members.size() + kBlock - 1) / kBlock;
    std::vector<std::string> pieces(nblocks);
    worker_pool().execute([&] {
        tbb::parallel_for(std::size_t(0), nblocks, [&](std::size_t b) {
            quartz::GateTexts gates;
            std::vector<std::vector<Instr32>> variant;
            quartz::Stage out(pieces[b]);
            for (std::size_t i = b * kBlock; i < std::min(members.size(), (b + 1) * kBlock); ++i) {
                const Member& m = members[i];
                char* p = out.room(m.key.size() + 4);
                if (i != 0)
                    *p++ = ',';
                *p++ = '"';
                p = quartz::put_text(p, m.key_text());
                p = quartz::put_text(p, "\":");
                out.done(p);
                eccs.eccs[m.ecc].circuits_from(m.base, variant);
                quartz::circuits_to_json(variant, gates, out);
            }
        });
    });
    std::size_t total = 0;
    for (const std::string& piece : pieces)
        total += piece.size();
    std::string doc;
    doc.reserve(total + 14);
    doc += "[[[0],[0]],{";
    for (std::string& piece : pieces) {
        doc += piece;
        std::string().swap(piece);
    }
    doc += "}]";
    return doc;
}

void dump_quartz(const ECCs& eccs, std::string_view path) {
    const std::string doc = as_quartz(eccs);
    ReplacingFile out(path);
    int err = out.file().write_all(doc);
    if (err == 0)
        err = out.commit();
    if (err != 0)
        throw FileError(FileError::Kind::WriteJson, os_error_text(err));
}

} // namespace vd
