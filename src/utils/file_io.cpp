#include "utils/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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

// Numbers this process's new files, so that names made at once differ.
std::atomic<std::uint64_t> new_files{0};

// Creates a hidden file beside `target`, in its directory, with the mode a
// plain create gives, or with `old`'s permission bits and owner as
// truncating it would have kept them. Returns its descriptor and sets
// `new_path`, or -1 when no such file can be made.
int open_beside(const std::string& target, const struct stat* old, std::string& new_path) {
    const std::size_t slash = target.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    if (name_at == target.size())
        return -1;
    // A name cut short keeps the new one within the longest a directory takes.
    const std::string prefix = target.substr(0, name_at) + "." + target.substr(name_at, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = fmt::format("{}.{}-{}.tmp", prefix, ::getpid(), new_files.fetch_add(1));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (old) {
            struct stat now {};
            const bool kept = ::fstat(fd, &now) == 0 &&
                              ((now.st_uid == old->st_uid && now.st_gid == old->st_gid) ||
                               ::fchown(fd, old->st_uid, old->st_gid) == 0) &&
                              ::fchmod(fd, old->st_mode & 0777) == 0;
            if (!kept) {
                ::close(fd);
                ::unlink(path.c_str());
                return -1;
            }
        }
        new_path = std::move(path);
        return fd;
    }
    return -1;
}

// Whether the regular file at `path` can be replaced: a truncating create
// could open it for writing (it is left untouched), and it is not where a
// file system is mounted (a file bind-mounted into a container), which
// nothing can be renamed over.
bool replaceable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct statx sx {};
    const bool mounted = ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) == 0 &&
                         (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    ::close(fd);
    return !mounted;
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

ReplacingFile::ReplacingFile(std::string_view path) {
    const std::string p = c_path(path, FileError::Kind::CreateFile);
    std::string target = p;
    struct stat st {};
    bool replace = false;
    const struct stat* old = nullptr; // the file replaced, if any
    if (::lstat(p.c_str(), &st) != 0) {
        replace = errno == ENOENT; // nothing there yet
    } else if (S_ISREG(st.st_mode)) {
        replace = replaceable(p);
        old = &st;
    } else if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Truncating wrote through the link: the file it names is replaced,
        // and the link kept.
        if (char* real = ::realpath(p.c_str(), nullptr)) {
            target = real;
            std::free(real);
            replace = replaceable(target);
            old = &st;
        }
    }
    const int fd = replace ? open_beside(target, old, new_path_) : -1;
    if (fd < 0) {
        // Written directly: the create's own failure, if any, is the one
        // reported.
        file_ = File::create(p);
        return;
    }
    file_ = File(fd);
    target_ = std::move(target);
}

ReplacingFile::~ReplacingFile() {
    file_.close();
    if (!new_path_.empty())
        ::unlink(new_path_.c_str());
}

int ReplacingFile::commit() noexcept {
    if (new_path_.empty()) {
        file_.close();
        return 0;
    }
    int err = ::close(file_.release()) == 0 ? 0 : errno;
    if (err == 0 && ::rename(new_path_.c_str(), target_.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(new_path_.c_str());
    new_path_.clear();
    return err;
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
