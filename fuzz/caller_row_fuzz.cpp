// Caller-log records as other callers' input: any 124 bytes make a row whose
// texts fit their columns and carry no control characters.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "door/caller_log.h"
#include "door/caller_log_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<uint8_t, caller_log::RECORD_SIZE> record{};
    std::memcpy(record.data(), data, size < record.size() ? size : record.size());
    const CallerRow row = MakeCallerRow(record);
    for (const Text* text : {&row.NameText, &row.SecondText, &row.ThirdText}) {
        if (text->Length() > CALLER_TEXT_LENGTH) std::abort();
        for (std::size_t i = 1; i <= text->Length(); ++i) {
            const uint8_t c = text->ByteAt(i);
            if (c < 32 || c == 127 || c == 0x9B) std::abort();
        }
    }
    if (row.NumberText.Length() == 0 || row.NumberText.Length() > 3) std::abort();
    return 0;
}
