// Feeds arbitrary texts and caller fields to ExpandMacros. The input is cut
// into the caller's name and location fields (length bytes included, so
// damaged ones too), two selector bytes, and the text to expand. Expansion
// must always end, and a text without "@" must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/output/macros.h"
#include "runtime/session/session_state.h"

namespace {

constexpr std::size_t NAME_FIELD = 31;
constexpr std::size_t HEADER = 2 * NAME_FIELD + 2;

void LoadFields(const uint8_t* data) {
    ResetSession();
    Session.HostPath = "/nonexistent-macro-fuzz\\";   // BBS.DAT and CONFER.CFG never open
    std::memcpy(Session.Record.bytes.data() + drop_file::USER_NAME.offset, data, NAME_FIELD);
    std::memcpy(Session.Record.bytes.data() + drop_file::LOCATION.offset, data + NAME_FIELD, NAME_FIELD);
    Session.Record.SetWord(drop_file::RATIO_TYPE, data[2 * NAME_FIELD]);
    Session.Record.SetWord(drop_file::COMPUTER_TYPE, data[2 * NAME_FIELD + 1]);
    Session.LocalMode = (data[2 * NAME_FIELD] & 0x80) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    LoadFields(data);
    const std::size_t length = size - HEADER > Text::kMaxLength ? Text::kMaxLength : size - HEADER;
    const Text original(std::string_view(reinterpret_cast<const char*>(data + HEADER), length));
    Text text = original;
    ExpandMacros(text);
    if (original.Pos('@') == 0 && !(text == original)) __builtin_trap();
    return 0;
}
