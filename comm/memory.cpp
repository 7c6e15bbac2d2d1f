#include "comm/memory.h"

#include <cstdlib>

namespace {

constexpr int NO_FAILURES = -1;
int allocationsBeforeFailure = NO_FAILURES;

bool AllocationAllowed() {
    if (allocationsBeforeFailure == NO_FAILURES) return true;
    if (allocationsBeforeFailure == 0) return false;
    --allocationsBeforeFailure;
    return true;
}

}  // namespace

bool GetMemCheck(void*& p, std::size_t size) {
    p = AllocationAllowed() ? std::malloc(size == 0 ? 1 : size) : nullptr;
    return p != nullptr;
}

void FreeMemCheck(void*& p, std::size_t) {
    if (p == nullptr) return;
    std::free(p);
    p = nullptr;
}

void FailAllocationsAfter(int successes) { allocationsBeforeFailure = successes < 0 ? NO_FAILURES : successes; }
