#include "utils/file_io.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vd {

namespace {

std::string message_of(FileError::Kind kind, const std::string& cause) {
    std::string s(FileError::prefix(kind));
    s += cause;
    return s;
}

// The path as a C string. A NUL byte inside would silently name another
// file, so it is refused the way the operating system refuses bad names.
std::string c_path(std::string_view path, FileError::Kind kind) {
    if (path.find('\0') != std::string_view::npos)
        throw FileError(kind, "file name contained an unexpected NUL byte");
    return std::string(path);
}

} // namespace

FileError::FileError(Kind kind, std::string cause)
    : std::runtime_error(message_of(kind, cause)), kind_(kind), cause_(std::move(cause)) {}

std::string_view FileError::prefix(Kind kind) noexcept {
    switch (kind) {
    case Kind::CreateFile:
        return "Failed to create file: ";
    case Kind::OpenFile:
        return "Failed to open file: ";
    case Kind::WritePostcard:
        return "Failed to write postcard data: ";
    case Kind::ReadPostcard:
        return "Failed to read postcard data: ";
    case Kind::WriteJson:
        return "Failed to write JSON: ";
    }
    return "";
}

std::string os_error_text(int err) {
    char buf[256];
    // The GNU strerror_r: returns the text, in `buf` or a static string.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

void File::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

File File::create(std::string_view path) {
    const std::string p = c_path(path, FileError::Kind::CreateFile);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError(FileError::Kind::CreateFile, os_error_text(errno));
    return File(fd);
}

File File::open(std::string_view path) {
    const std::string p = c_path(path, FileError::Kind::OpenFile);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileError::Kind::OpenFile, os_error_text(errno));
    return File(fd);
}

int File::write_all(std::span<const std::uint8_t> bytes, std::size_t* written) const noexcept {
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO; // a write that takes nothing would never finish
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written)
        *written = done;
    return err;
}

std::ptrdiff_t File::read_some(std::span<std::uint8_t> out) const noexcept {
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -errno;
    }
}

} // namespace vd
