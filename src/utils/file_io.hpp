// Files written and read on request: owned descriptors, the create and open
// rules of every file the system writes, the write that replaces a file only
// once it is whole, and the one error type through which file failures
// leave the core.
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

// A file written whole or not at all. A regular file, or a path where
// nothing is yet, is written to a new file in the same directory, which
// `commit()` renames over it once every byte is in; until then the old file
// stays exactly as it was, and a write that fails or is dropped removes the
// new file. The new file has the mode a plain create gives (0o666 before the
// umask), or the permission bits and owner of the file it replaces; through
// a symbolic link, the file the link names is replaced and the link kept.
// Anything else (a device, a FIFO, a directory) is created or truncated and
// written directly, as File::create does, and so is a file that cannot be
// replaced: one whose directory takes no new file, whose owner a new file
// could not keep, or on which a file system is mounted. The write works
// wherever it worked before, and fails with the same errors.
class ReplacingFile {
public:
    // Fails with FileError CreateFile as File::create does.
    explicit ReplacingFile(std::string_view path);
    // Closes the file; a new file not committed is removed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Where the bytes go.
    const File& file() const noexcept { return file_; }
    // Closes the file and, for a new file, renames it over the target.
    // Returns 0, or the errno of the failed close or rename, the new file
    // then removed and the target left as it was.
    int commit() noexcept;

private:
    File file_;
    std::string new_path_; // empty when writing the target directly
    std::string target_;
};

} // namespace vd
