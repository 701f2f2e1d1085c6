/*
 * Loops write() until the whole text is out, retrying interrupted calls; an error or zero-byte
 * write silently abandons the remainder.
 */
#include "utils/console.hpp"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace vd {

void write_fd(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace vd
