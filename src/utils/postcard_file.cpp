#include "utils/postcard_file.hpp"

#include <cerrno>

namespace vd {

// ---- Writer ------------------------------------------------------------------

PostcardFileWriter::PostcardFileWriter(const File& file)
    : file_(&file), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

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
    const int err = *file_ ? file_->write_all({buf_.get(), at_}, &written) : EBADF;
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
    if (!*file_ || file_->write_all({data, n}) != 0)
        throw PostcardError(PostcardError::kBufferFull);
}

void PostcardFileWriter::write_str(std::string_view s) {
    write_len(s.size());
    put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// ---- Reader ------------------------------------------------------------------

PostcardFileReader::PostcardFileReader(File file)
    : file_(std::move(file)), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)),
      scratch_(std::make_unique<char[]>(kScratchSize)) {
    pos_ = end_ = buf_.get();
}

PostcardFileReader::PostcardFileReader(std::span<const std::uint8_t> bytes)
    : pos_(bytes.data()), end_(bytes.data() + bytes.size()), scratch_(std::make_unique<char[]>(kScratchSize)) {}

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

} // namespace vd
