/*
 * Builds the ChaCha input block and fills buffers with operating-system entropy. chacha_input lays
 * out four constant words, then the eight key words, then the counter and the stream id, each
 * split low half first, in words 12-15. fill_os_entropy calls getrandom until every byte arrives.
 * When the call is missing or refused, it reads the remainder from /dev/urandom instead. Any other
 * failure panics with the OS error text.
 */
#include "utils/chacha.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>

#include "utils/panic.hpp"

namespace vd {

// Example: counter 0x0000000500000002 puts 2 in word 12 and 5 in word 13.
ChaChaBlock chacha_input(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream) {
    // "expand 32-byte k"
    return ChaChaBlock{0x61707865u,
                       0x3320646eu,
                       0x79622d32u,
                       0x6b206574u,
                       key[0],
                       key[1],
                       key[2],
                       key[3],
                       key[4],
                       key[5],
                       key[6],
                       key[7],
                       static_cast<std::uint32_t>(counter),
                       static_cast<std::uint32_t>(counter >> 32),
                       static_cast<std::uint32_t>(stream),
                       static_cast<std::uint32_t>(stream >> 32)};
}

namespace {

[[noreturn]] void entropy_failure(const char* what, int err) {
    panic(std::string("from_os_rng failed: ") + what + ": " + std::strerror(err));
}

void fill_from_urandom(std::uint8_t* p, std::size_t len) {
    int fd;
    do {
        fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        entropy_failure("open /dev/urandom", errno);
    while (len > 0) {
        ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte read is end of file and would otherwise loop forever, so it is reported as
        // EIO.
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            entropy_failure("read /dev/urandom", err);
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

void fill_os_entropy(void* buf, std::size_t len) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = ::getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Kernels or sandboxes without the call: fall back to the device.
            if (errno == ENOSYS || errno == EPERM) {
                // Only the bytes still missing are read from the device, after whatever getrandom
                // already delivered.
                fill_from_urandom(p, len);
                return;
            }
            entropy_failure("getrandom", errno);
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

} // namespace vd
