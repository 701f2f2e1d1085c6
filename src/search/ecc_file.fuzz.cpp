// Fuzz target of the ECC file reader: any input either decodes or fails with
// a decoding error or an internal failure, never out of bounds; what decodes
// writes back to bytes that decode to the same classes, and every operation
// on the classes it holds fails cleanly when it cannot use them.
//
// Build and run: scripts/fuzz.sh [seconds]
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "circ/gate/matrix.hpp"
#include "search/ecc_file.hpp"
#include "search/quartz.hpp"

using namespace vd;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Gates beyond the built-ins, so texts of registered gates can be found:
    // "fz", its adjoint "fz†" (non-ASCII) and "fz(a, b)".
    const Complex o{0.0, 0.0}, l{1.0, 0.0};
    const Gate16 fz = Gate16::create("fz", {}, Matrix::from_rows({{l, o}, {o, {0.6, 0.8}}}));
    fz.adjoint();
    Gate16::create("fz", {"a", "b"}, Matrix::from_rows({{l, o}, {o, {0.8, 0.6}}}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DeferPanicReports quiet;
    ECCs eccs;
    try {
        PostcardFileReader r({data, size});
        eccs = read_eccs(r);
    } catch (const PostcardError&) {
        return 0;
    } catch (const Panic&) {
        return 0; // an unknown gate text
    }

    // Written back and read again: the same classes.
    std::vector<std::uint8_t> bytes;
    {
        PostcardFileWriter w(bytes);
        write_eccs(w, eccs);
    }
    PostcardFileReader again(bytes);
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
