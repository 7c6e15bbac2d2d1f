// The table of far entry points, by linear address.

#include "platform/pc/far_call.h"

#include <map>

namespace pc {
namespace {

std::map<uint32_t, FarEntryService>& Entries() {
    static std::map<uint32_t, FarEntryService> entries;
    return entries;
}

uint32_t Linear(uint16_t segment, uint16_t offset) { return (static_cast<uint32_t>(segment) << 4) + offset; }

}  // namespace

void RegisterFarEntry(uint16_t segment, uint16_t offset, FarEntryService service) {
    if (service) Entries()[Linear(segment, offset)] = service;
    else Entries().erase(Linear(segment, offset));
}

void FarCall(uint16_t segment, uint16_t offset, Registers& registers) {
    DeliverPendingInterrupts();
    const auto found = Entries().find(Linear(segment, offset));
    if (found != Entries().end()) found->second(registers);
}

}  // namespace pc
