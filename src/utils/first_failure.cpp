#include "utils/first_failure.hpp"

namespace vd {

FirstFailure::~FirstFailure() {
    for (Node* n = failures_.load(std::memory_order_acquire); n;) {
        Node* next = n->next;
        delete n;
        n = next;
    }
}

void FirstFailure::keep(std::size_t item, const Panic& p) {
    Node* node = new Node{item, p, failures_.load(std::memory_order_relaxed)};
    while (!failures_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
    std::size_t seen = first_.load(std::memory_order_relaxed);
    while (item < seen && !first_.compare_exchange_weak(seen, item, std::memory_order_relaxed)) {
    }
}

void FirstFailure::replay() const {
    // The list runs from the last kept to the first: of two failures of one
    // item, the one kept first wins.
    const Node* best = nullptr;
    for (const Node* n = failures_.load(std::memory_order_acquire); n; n = n->next)
        if (!best || n->item <= best->item)
            best = n;
    if (best)
        replay_panic(best->failure);
}

} // namespace vd
