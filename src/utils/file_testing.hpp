// Test helpers for files: scratch paths and whole-file bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace vd::file_testing {

using Bytes = std::vector<std::uint8_t>;

// A file path in /tmp, removed with the object.
class TempPath {
public:
    // mkstemp creates a file under a unique name and closes it; the kept path is that name plus
    // "_" and the tag, which is not created here, and the mkstemp file is unlinked at once, so
    // only the name is reserved.
    explicit TempPath(const char* tag) {
        char buf[] = "/tmp/vd_test_XXXXXX";
        const int fd = ::mkstemp(buf);
        if (fd >= 0)
            ::close(fd);
        path_ = std::string(buf) + "_" + tag;
        ::unlink(buf);
    }
    // Removes whatever the test wrote at the path; when nothing was written, unlink's failure is
    // ignored.
    ~TempPath() { ::unlink(path_.c_str()); }
    // Copies are deleted so that two objects never unlink one path.
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const std::string& str() const { return path_; }

private:
    std::string path_;
};

// An unopenable file reads as no bytes, since the iterator starts at end.
inline Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates, so the file holds exactly these bytes.
inline void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace vd::file_testing
