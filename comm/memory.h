// Heap blocks for the serial and transfer code, with failure as a result
// instead of an ending: an allocation that cannot be served leaves the
// pointer nil and returns false, and the caller reports STATUS_NO_MEMORY (8).
//
// Blocks from GetMemCheck are raw storage: a record type placed in one must
// be trivially destructible, and the block goes back through FreeMemCheck.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

// A block of `size` bytes (0 asks for the smallest block, which is still a
// block of its own); false with p nil when none is left.
bool GetMemCheck(void*& p, std::size_t size);
// Frees p when it is not nil and sets it to nil. `size` is the size asked for.
void FreeMemCheck(void*& p, std::size_t size);

// A default-initialised T in a fresh block; false with p nil when none is
// left.
template <typename T>
bool GetMemCheck(T*& p) {
    static_assert(std::is_trivially_destructible_v<T>);
    void* block = nullptr;
    if (!GetMemCheck(block, sizeof(T))) {
        p = nullptr;
        return false;
    }
    p = new (block) T{};
    return true;
}

template <typename T>
void FreeMemCheck(T*& p) {
    static_assert(std::is_trivially_destructible_v<T>);
    void* block = p;
    FreeMemCheck(block, sizeof(T));
    p = nullptr;
}

// Tests: the next `successes` allocations succeed and every one after fails,
// until it is called again; a negative count lets every allocation through.
void FailAllocationsAfter(int successes);
