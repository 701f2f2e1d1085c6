#include "utils/postcard_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "utils/panic.hpp"

namespace vd {

// ---- Writer ------------------------------------------------------------------

PostcardFileWriter::PostcardFileWriter(File file)
    : file_(std::move(file)), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

PostcardFileWriter::PostcardFileWriter(std::vector<std::uint8_t>& sink)
    : sink_(&sink), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

PostcardFileWriter::~PostcardFileWriter() {
    try {
        flush_buffer();
    } catch (...) {
        // The writer's failure was reported where it happened.
    }
}

void PostcardFileWriter::flush_buffer() {
    if (at_ == 0)
        return;
    if (sink_) {
        sink_->insert(sink_->end(), buf_.get(), buf_.get() + at_);
        at_ = 0;
        return;
    }
    std::size_t written = 0;
    const int err = file_ ? file_.write_all({buf_.get(), at_}, &written) : EBADF;
    // Keep what the file did not take: it is handed over again when the
    // writer is dropped.
    std::memmove(buf_.get(), buf_.get() + written, at_ - written);
    at_ -= written;
    if (err != 0)
        throw PostcardError(PostcardError::kBufferFull);
}

void PostcardFileWriter::put(const std::uint8_t* data, std::size_t n) {
    if (kBufferSize - at_ >= n) [[likely]] {
        std::memcpy(buf_.get() + at_, data, n);
        at_ += n;
        return;
    }
    flush_buffer();
    if (n < kBufferSize) {
        std::memcpy(buf_.get() + at_, data, n);
        at_ += n;
        return;
    }
    // Too large to be worth buffering: straight to the file.
    if (sink_) {
        sink_->insert(sink_->end(), data, data + n);
        return;
    }
    if (!file_ || file_.write_all({data, n}) != 0)
        throw PostcardError(PostcardError::kBufferFull);
}

void PostcardFileWriter::write_str(std::string_view s) {
    write_len(s.size());
    put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

void PostcardFileWriter::write_bytes(std::span<const std::uint8_t> bytes) { put(bytes.data(), bytes.size()); }

const std::string& PostcardFileWriter::gate_bytes(Gate16 g) {
    if (g.idx >= gate_bytes_.size())
        gate_bytes_.resize(std::size_t(g.idx) + 1);
    std::string& enc = gate_bytes_[g.idx];
    if (enc.empty()) {
        const std::string text = g.to_string();
        // Loading takes the first gate with this text; a file that names
        // this gate by it would silently load another one.
        const std::optional<Gate16> loads_as = Gate16::from_name(text);
        if (!loads_as || *loads_as != g)
            panic(fmt::format("Cannot store {}: its text {} loads as {}", g.debug_string(), text,
                              loads_as ? loads_as->debug_string() : std::string("no gate")));
        // Nor could a reader take a text longer than its scratch area.
        if (text.size() > PostcardFileReader::kScratchSize)
            panic(fmt::format("Cannot store {}: its text of {} bytes is longer than the {} bytes a file may hold",
                              g.debug_string(), text.size(), PostcardFileReader::kScratchSize));
        std::uint8_t len[10];
        const auto len_size = static_cast<std::size_t>(encode_varint(text.size(), len) - len);
        enc.resize(len_size + text.size());
        std::memcpy(enc.data(), len, len_size);
        std::memcpy(enc.data() + len_size, text.data(), text.size());
        if (enc.size() <= sizeof(ShortBytes::bytes)) {
            if (g.idx >= short_.size())
                short_.resize(std::size_t(g.idx) + 1);
            std::memcpy(short_[g.idx].bytes, enc.data(), enc.size());
            short_[g.idx].len = static_cast<std::uint32_t>(enc.size());
        }
    }
    return enc;
}

void PostcardFileWriter::write_gate(Gate16 g) {
    const std::string& enc = gate_bytes(g);
    put(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size());
}

void PostcardFileWriter::write_instr_slow(const Instr32& x) {
    const std::string& enc = gate_bytes(x.gate);
    if (kBufferSize - at_ >= enc.size() + 2) [[likely]] {
        std::uint8_t* out = buf_.get() + at_;
        std::memcpy(out, enc.data(), enc.size());
        out[enc.size()] = x.qargs.q[0];
        out[enc.size() + 1] = x.qargs.q[1];
        at_ += enc.size() + 2;
        return;
    }
    put(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size());
    write_u8(x.qargs.q[0]);
    write_u8(x.qargs.q[1]);
}

void PostcardFileWriter::write_instrs(std::span<const Instr32> xs) {
    write_len(xs.size());
    for (const Instr32& x : xs)
        write_instr(x);
}

void PostcardFileWriter::finish() {
    flush_buffer();
    file_.close();
}

// ---- Reader ------------------------------------------------------------------

PostcardFileReader::PostcardFileReader(File file)
    : file_(std::move(file)), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)),
      scratch_(std::make_unique<char[]>(kScratchSize)), slots_(std::make_unique<GateSlot[]>(kSlots)) {
    pos_ = end_ = buf_.get();
}

PostcardFileReader::PostcardFileReader(std::span<const std::uint8_t> bytes)
    : pos_(bytes.data()), end_(bytes.data() + bytes.size()), scratch_(std::make_unique<char[]>(kScratchSize)),
      slots_(std::make_unique<GateSlot[]>(kSlots)) {}

void PostcardFileReader::refill_or_fail() {
    if (!file_)
        throw PostcardError(PostcardError::kEndOfBuffer);
    // A read error counts as missing data, like the end of the file.
    const std::ptrdiff_t n = file_.read_some({buf_.get(), kBufferSize});
    if (n <= 0)
        throw PostcardError(PostcardError::kEndOfBuffer);
    pos_ = buf_.get();
    end_ = buf_.get() + n;
}

std::uint32_t PostcardFileReader::read_varint_u64_as_u32() {
    const std::uint64_t v = read_varint_u64();
    if (v > UINT32_MAX)
        throw PostcardError(PostcardError::kDeserialize);
    return static_cast<std::uint32_t>(v);
}

std::string_view PostcardFileReader::read_str_body(std::uint32_t n) {
    if (n > kScratchSize)
        throw PostcardError(PostcardError::kEndOfBuffer);
    const char* text;
    if (static_cast<std::size_t>(end_ - pos_) >= n) {
        // Whole in the buffer: no copy.
        text = reinterpret_cast<const char*>(pos_);
        pos_ += n;
    } else {
        std::size_t got = 0;
        while (got < n) {
            if (pos_ == end_)
                refill_or_fail();
            const std::size_t take = std::min<std::size_t>(n - got, static_cast<std::size_t>(end_ - pos_));
            std::memcpy(scratch_.get() + got, pos_, take);
            pos_ += take;
            got += take;
        }
        text = scratch_.get();
    }
    if (!valid_utf8({reinterpret_cast<const std::uint8_t*>(text), n}))
        throw PostcardError(PostcardError::kBadUtf8);
    return {text, n};
}

Gate16 PostcardFileReader::read_gate_slow() {
    const std::uint32_t n = read_len();
    const std::string_view text = read_str_body(n);
    Gate16 g;
    if (auto it = gates_.find(text); it != gates_.end()) {
        g = it->second;
    } else {
        g = Gate16::from_text_or_fail(text);
        gates_.emplace(std::string(text), g);
    }
    // Only valid texts of registered gates get into the table, so a hit
    // needs neither the UTF-8 check nor the registry.
    if (n <= 16) {
        std::uint8_t padded[24] = {};
        std::memcpy(padded, text.data(), n);
        const ShortText t = short_text(padded, n);
        slots_[t.slot] = GateSlot{t.first, t.last, n, g};
    }
    return g;
}

void PostcardFileReader::read_instrs(std::vector<Instr32>& out) {
    const std::uint32_t n = read_len();
    out.clear();
    out.reserve(capped<Instr32>(n));
    for (std::uint32_t i = 0; i < n; ++i)
        out.push_back(read_instr());
}

} // namespace vd
