// Files written and read on request: owned descriptors, the create and open
// rules of every file the system writes, and the one error type through
// which file failures leave the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd {

// A file failure. The kind decides how a caller reports it: the two open
// failures are the operating system's (OSError in Python), the others
// are failures of the encoding (ValueError). what() is the whole message,
// the kind's prefix followed by the cause.
class FileError : public std::runtime_error {
public:
    enum class Kind {
        CreateFile,    // "Failed to create file: {}"
        OpenFile,      // "Failed to open file: {}"
        WritePostcard, // "Failed to write postcard data: {}"
        ReadPostcard,  // "Failed to read postcard data: {}"
        WriteJson,     // "Failed to write JSON: {}"
    };

    FileError(Kind kind, std::string cause);

    Kind kind() const noexcept { return kind_; }
    const std::string& cause() const noexcept { return cause_; }
    // Whether the operating system refused the file (CreateFile, OpenFile).
    bool is_os_error() const noexcept { return kind_ == Kind::CreateFile || kind_ == Kind::OpenFile; }

    static std::string_view prefix(Kind kind) noexcept;

private:
    Kind kind_;
    std::string cause_;
};

// The operating system's description of `err` followed by " (os error N)",
// for example "No such file or directory (os error 2)".
std::string os_error_text(int err);

// An owned file descriptor, closed with the object.
class File {
public:
    File() = default;
    explicit File(int fd) noexcept : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    int fd() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close() noexcept;

    // Creates or truncates `path` for writing, permission bits 0o666 before
    // the umask. Fails with FileError CreateFile.
    static File create(std::string_view path);
    // Opens `path` for reading. Fails with FileError OpenFile.
    static File open(std::string_view path);

    // Writes every byte, retrying after signals and short writes. Returns 0,
    // or the errno of the failed write; `written` (when given) receives the
    // number of bytes the file took.
    int write_all(std::span<const std::uint8_t> bytes, std::size_t* written = nullptr) const noexcept;
    int write_all(std::string_view text, std::size_t* written = nullptr) const noexcept {
        return write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, written);
    }
    // Reads up to `out.size()` bytes, retrying after signals. Returns the
    // count (0 at the end of the file), or -errno.
    std::ptrdiff_t read_some(std::span<std::uint8_t> out) const noexcept;

private:
    int fd_ = -1;
};

} // namespace vd
