// Fuzz target of the ECC file reader: any input either decodes or fails with
// a decoding error or an internal failure, never out of bounds; what decodes
// writes back to bytes that decode to the same classes, and every operation
// on the classes it holds fails cleanly when it cannot use them.
//
// Build and run: scripts/fuzz.sh [seconds]
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gates/fuzz_gates.hpp"
#include "search/ecc_file.hpp"
#include "search/quartz.hpp"

using namespace vd;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    register_fuzz_gates();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DeferPanicReports quiet;
    ECCs eccs;
    try {
        CircuitReader r({data, size});
        eccs = read_eccs(r);
    } catch (const PostcardError&) {
        return 0;
    } catch (const Panic&) {
        return 0; // an unknown gate text
    }

    // Written back and read again: the same classes.
    std::vector<std::uint8_t> bytes;
    {
        CircuitWriter w(bytes);
        write_eccs(w, eccs);
    }
    CircuitReader again(bytes);
    if (!(read_eccs(again) == eccs))
        std::abort();

    // Everything that walks the classes, on values taken as stored.
    auto attempt = [](auto&& f) {
        try {
            f();
        } catch (const Panic&) {
        }
    };
    attempt([&] { (void)eccs.to_string(); });
    attempt([&] { (void)as_quartz(eccs); });
    attempt([&] { (void)eccs.filter_single(); });
    for (const ECC& e : eccs.eccs) {
        attempt([&] { (void)e.to_string(); });
        attempt([&] {
            ECC copy = e;
            copy.simplify_permute();
        });
    }
    if (eccs.nqubits <= 6) // larger states only cost memory
        attempt([&] { (void)eccs.check(); });
    return 0;
}
