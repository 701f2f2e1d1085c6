#include "utils/first_failure.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/panic_testing.hpp"
#include "utils/worker_pool.hpp"

namespace vd {
namespace {

// How many failure reports the text holds.
std::size_t reports_in(const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("panicked at"); at != std::string::npos; at = err.find("panicked at", at + 1))
        ++n;
    return n;
}

TEST(FirstFailure, SmallestItemWinsWhateverTheOrderOfKeeping) {
    FirstFailure f;
    EXPECT_EQ(f.first(), SIZE_MAX);
    f.replay(); // nothing failed: nothing to replay
    f.keep(30, Panic("thirty"));
    f.keep(10, Panic("ten, first kept"));
    f.keep(20, Panic("twenty"));
    f.keep(10, Panic("ten, kept again"));
    EXPECT_EQ(f.first(), 10u);
    EXPECT_TRUE(f.needed(9));
    EXPECT_FALSE(f.needed(10));
    EXPECT_FALSE(f.needed(11));
    EXPECT_EQ(panic_text([&] { f.replay(); }), "ten, first kept");
}

// Chunks on the pool: every chunk before the first failing one runs, the
// failure reported is that chunk's, and its report is written once, by the
// calling thread, whatever the workers met.
TEST(FirstFailure, RunChunksReportsTheFirstFailureInChunkOrderOnce) {
    for (const std::vector<std::size_t>& failing : {std::vector<std::size_t>{5, 17, 40}, {63}, {0, 1, 2, 3}, {}}) {
        std::vector<std::atomic<bool>> ran(64);
        const auto chunk = [&](std::size_t c) {
            ran[c] = true;
            for (std::size_t f : failing)
                if (f == c)
                    panic(fmt::format("chunk {}", c));
        };
        ::testing::internal::CaptureStderr();
        const bool failed = fails([&] {
            try {
                run_chunks(ran.size(), chunk);
            } catch (const Panic& p) {
                EXPECT_EQ(p.message(), fmt::format("chunk {}", failing.front()));
                throw;
            }
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed, !failing.empty());
        EXPECT_EQ(reports_in(err), failing.empty() ? 0u : 1u) << err;
        const std::size_t first = failing.empty() ? ran.size() : failing.front();
        for (std::size_t c = 0; c <= first && c < ran.size(); ++c)
            EXPECT_TRUE(ran[c]) << "chunk " << c;
    }
}

} // namespace
} // namespace vd
