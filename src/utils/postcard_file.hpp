// Postcard files streamed through 8 KiB buffers: a writer and a reader with
// the wire format of utils/postcard.hpp (bytes, varints, lengths, texts).
// Encoders of richer values (the circuit codec of gates/) extend them and
// work on the buffers in place through their protected members.
//
// A file is untrusted input. The reader never reads past its buffers, a
// declared count reserves room for at most 1 MiB of elements before they
// arrive, and every decoding error is a PostcardError with the format's
// message. `write_postcard_file` and `read_postcard_file` turn those into
// the FileError of the file's kind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "utils/file_io.hpp"
#include "utils/postcard.hpp"
#include "utils/reserve.hpp"

namespace vd {

class PostcardFileWriter {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Writes to an open file, which must outlive the writer.
    explicit PostcardFileWriter(const File& file);
    // Appends to `sink` (tests, in-memory round trips).
    explicit PostcardFileWriter(std::vector<std::uint8_t>& sink);
    // Hands the buffered bytes over, ignoring errors: a writer dropped after
    // a failure leaves what it held in the file.
    ~PostcardFileWriter();
    PostcardFileWriter(const PostcardFileWriter&) = delete;
    PostcardFileWriter& operator=(const PostcardFileWriter&) = delete;

    void write_u8(std::uint8_t v) {
        if (at_ == kBufferSize) [[unlikely]]
            flush_buffer();
        buf_[at_++] = v;
    }
    void write_varint_u32(std::uint32_t v) { write_varint_u64(v); }
    void write_varint_u64(std::uint64_t v) {
        if (kBufferSize - at_ < 10) [[unlikely]]
            flush_buffer();
        at_ = static_cast<std::size_t>(encode_varint(v, buf_.get() + at_) - buf_.get());
    }
    // A count or length, at most 2^32 - 1 ("The serialize buffer is full"
    // beyond: a 32-bit count cannot hold it).
    void write_len(std::size_t n) {
        if (n > UINT32_MAX) [[unlikely]]
            throw PostcardError(PostcardError::kBufferFull);
        write_varint_u32(static_cast<std::uint32_t>(n));
    }
    void write_str(std::string_view s);
    // Bytes as they are, without a length.
    void write_bytes(std::span<const std::uint8_t> bytes) { put(bytes.data(), bytes.size()); }

    // Hands every buffered byte to the file ("The serialize buffer is full"
    // when it refuses them).
    void finish() { flush_buffer(); }

protected:
    // For encoders that write in place: the free room of the buffer, its
    // first free byte, and `advance(n)` to keep n bytes written there.
    std::size_t room() const noexcept { return kBufferSize - at_; }
    std::uint8_t* cursor() noexcept { return buf_.get() + at_; }
    void advance(std::size_t n) noexcept { at_ += n; }
    void put(const std::uint8_t* data, std::size_t n);

private:
    // Passes the buffer to the file; "The serialize buffer is full" when the
    // file refuses it.
    void flush_buffer();

    const File* file_ = nullptr;
    std::vector<std::uint8_t>* sink_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t at_ = 0;
};

class PostcardFileReader {
public:
    static constexpr std::size_t kBufferSize = 8192;
    // The longest text a file may hold.
    static constexpr std::size_t kScratchSize = 8192;

    // Reads from an open file.
    explicit PostcardFileReader(File file);
    // Reads from memory (tests, fuzzing); the bytes must outlive the reader.
    explicit PostcardFileReader(std::span<const std::uint8_t> bytes);
    PostcardFileReader(const PostcardFileReader&) = delete;
    PostcardFileReader& operator=(const PostcardFileReader&) = delete;

    std::uint8_t read_u8() {
        if (pos_ == end_) [[unlikely]]
            refill_or_fail();
        return *pos_++;
    }
    // At most 5 bytes; a fifth byte above 0x0F does not fit.
    std::uint32_t read_varint_u32() {
        if (end_ - pos_ >= 5) [[likely]]
            return decode_varint<std::uint32_t, 5>([this] { return *pos_++; });
        return decode_varint<std::uint32_t, 5>([this] { return read_u8(); });
    }
    // At most 10 bytes; a tenth byte above 0x01 does not fit.
    std::uint64_t read_varint_u64() {
        if (end_ - pos_ >= 10) [[likely]]
            return decode_varint<std::uint64_t, 10>([this] { return *pos_++; });
        return decode_varint<std::uint64_t, 10>([this] { return read_u8(); });
    }
    // A 64-bit varint whose value must fit 32 bits ("Serde Deserialization
    // Error" otherwise).
    std::uint32_t read_varint_u64_as_u32();
    std::uint32_t read_len() { return read_varint_u32(); }
    // A text of at most kScratchSize bytes (longer is the end-of-buffer
    // error) that must be UTF-8. The view lasts until the next read.
    std::string_view read_str() { return read_str_body(read_len()); }

    // The room to reserve for `count` elements of type T before they arrive.
    template <class T>
    static std::size_t capped(std::uint32_t count) {
        return capped_reserve<T>(count);
    }

protected:
    // For decoders that look at the buffer in place: the bytes available
    // without a refill, the first of them, and `advance(n)` to take n.
    std::size_t available() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
    const std::uint8_t* cursor() const noexcept { return pos_; }
    void advance(std::size_t n) noexcept { pos_ += n; }
    // The bytes of a text whose length `n` was read.
    std::string_view read_str_body(std::uint32_t n);

private:
    // Refills the buffer; the end-of-buffer error when the file has no more
    // bytes or cannot be read.
    void refill_or_fail();

    File file_;
    const std::uint8_t* pos_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::unique_ptr<char[]> scratch_;
};

// Writes the file at `path` (FileError CreateFile when it cannot be made)
// by running `write` on a Writer of it (this stream or one that extends it),
// then flushes. The file replaces a regular file only once it is whole
// (ReplacingFile). An encoding or write failure is FileError WritePostcard;
// internal failures pass through.
template <class Writer = PostcardFileWriter, class F>
void write_postcard_file(std::string_view path, F&& write) {
    ReplacingFile out(path);
    try {
        {
            Writer w(out.file());
            write(w);
            w.finish();
        }
        if (out.commit() != 0)
            throw PostcardError(PostcardError::kBufferFull);
    } catch (const PostcardError& e) {
        throw FileError(FileError::Kind::WritePostcard, e.what());
    }
}

// Opens the file at `path` (FileError OpenFile) and returns what `read`
// makes of a Reader of it (this stream or one that extends it). A decoding
// failure is FileError ReadPostcard; internal failures pass through. Bytes
// after what `read` takes are never looked at.
template <class Reader = PostcardFileReader, class F>
auto read_postcard_file(std::string_view path, F&& read) {
    Reader r(File::open(path));
    try {
        return read(r);
    } catch (const PostcardError& e) {
        throw FileError(FileError::Kind::ReadPostcard, e.what());
    }
}

} // namespace vd
