// The table of far entry points, by linear address.

#include "platform/pc/far_call.h"

#include <map>

namespace pc {
namespace {

std::map<uint32_t, FarEntry>& Entries() {
    static std::map<uint32_t, FarEntry> entries;
    return entries;
}

uint32_t Linear(uint16_t segment, uint16_t offset) { return (static_cast<uint32_t>(segment) << 4) + offset; }

}  // namespace

void RegisterFarEntry(uint16_t segment, uint16_t offset, FarEntry entry) {
    if (entry) Entries()[Linear(segment, offset)] = entry;
    else Entries().erase(Linear(segment, offset));
}

bool FarCall(uint16_t segment, uint16_t offset, Registers& registers) {
    DeliverPendingInterrupts();
    const auto found = Entries().find(Linear(segment, offset));
    if (found == Entries().end()) return false;
    found->second(registers);
    return true;
}

}  // namespace pc
