// The breadth-first search that fills a raw class map: every circuit over an
// instruction set up to a size, keyed by the evaluator. Only circuits that
// open a new class are extended.
//
// The search writes nothing itself: it reports each explored circuit to an
// observer the caller supplies (the Python layer prints progress lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "gates/gate.hpp"
#include "gates/instr.hpp"
#include "search/evaluator.hpp"
#include "search/raw_eccs.hpp"

namespace vd {

struct SearchCounters {
    std::uint64_t explored = 0;  // circuits taken from the queue
    std::uint64_t evaluated = 0; // one per explored circuit and instruction
    std::uint64_t offered = 0;   // permutation pairs offered to the map
    friend bool operator==(const SearchCounters&, const SearchCounters&) = default;
};

// One explored circuit as a one-by-one run meets it, before its extensions
// are evaluated.
struct SearchStep {
    SearchCounters counters;          // before this circuit
    std::span<const Instr32> circuit; // in circuit order; valid during the call
    std::size_t queued;               // lists still queued once it was taken
    std::size_t classes;              // classes in the map
};

// Receives a search's reports, on the calling thread and in the order of a
// one-by-one run, whatever the number of workers. An exception it throws
// ends the search.
class SearchObserver {
public:
    virtual void exploring(const SearchStep& step) = 0;

protected:
    ~SearchObserver() = default;
};

using SearchResult = std::pair<RawECCs, SearchCounters>;

// Keys circuits by their class through the evaluator.
SearchResult search(const Evaluator& evaluator, std::span<const Instr32> instrs, std::uint32_t max_size,
                    SearchObserver* observer = nullptr);
// Keys circuits by a plain run of the backtrack state: no relabelling.
SearchResult search_naive(const Evaluator& evaluator, std::span<const Instr32> instrs, std::uint32_t max_size,
                          SearchObserver* observer = nullptr);

// The instruction set of a gate set (adjoints added, every placement).
std::vector<Instr32> instructions_of(std::uint32_t nqubits, std::vector<Gate16> gates);
SearchResult generate(const Evaluator& evaluator, std::vector<Gate16> gates, std::uint32_t max_size,
                      SearchObserver* observer = nullptr);
SearchResult generate_naive(const Evaluator& evaluator, std::vector<Gate16> gates, std::uint32_t max_size,
                            SearchObserver* observer = nullptr);

// Circuits a round of the search explores at once for an instruction list
// of this length: a round holds every offer of its circuits until they are
// applied, so long lists get fewer circuits per round.
std::size_t round_circuits(std::size_t ninstrs);

} // namespace vd
