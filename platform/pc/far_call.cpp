#include "platform/pc/far_call.h"

#include <algorithm>
#include <vector>

namespace pc {
namespace {

struct Entry {
    uint16_t segment;
    uint16_t offset;
    FarEntry entry;
};

std::vector<Entry>& Entries() {
    static std::vector<Entry> entries;
    return entries;
}

}  // namespace

void RegisterFarEntry(uint16_t segment, uint16_t offset, FarEntry entry) {
    auto& entries = Entries();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.segment == segment && e.offset == offset; }),
                  entries.end());
    if (entry != nullptr) entries.push_back({segment, offset, entry});
}

bool FarCall(uint16_t segment, uint16_t offset, Registers& registers) {
    for (const Entry& e : Entries()) {
        if (e.segment != segment || e.offset != offset) continue;
        e.entry(registers);
        return true;
    }
    return false;
}

}  // namespace pc
