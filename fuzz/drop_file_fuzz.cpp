// Text drop files: any bytes, split in chunks of any size, read by any of the
// formats' line tables. Splitting must not depend on where the chunks end,
// a fault must name a line the table has, and what is read stays within the
// bounds the session relies on (texts of 30 characters, minutes the time
// base holds, a secret line never kept).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "runtime/session/drop_formats.h"

namespace {

DropFileLines Split(const DropFormat& format, const uint8_t* data, size_t size, size_t chunk) {
    DropFileLines lines(LastLine(format.lines), SecretLines(format.lines));
    for (size_t at = 0; at < size; at += chunk) lines.Feed(data + at, std::min(chunk, size - at));
    lines.Finish();
    return lines;
}

bool RowExists(const DropFormat& format, int line) {
    return std::any_of(format.lines.begin(), format.lines.end(), [&](const DropLine& row) { return row.number == line; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto formats = DropFormats();
    const DropFormat& format = *formats[data[0] % formats.size()];
    const size_t chunk = 1 + data[0] / formats.size() % 64;
    ++data;
    --size;
    const DropFileLines whole = Split(format, data, size, size == 0 ? 1 : size);
    const DropFileLines pieces = Split(format, data, size, chunk);
    if (whole.Count() != pieces.Count()) std::abort();
    for (int n = 1; n <= whole.Count(); ++n) {
        if (!(whole.Line(n) == pieces.Line(n))) std::abort();
        if (((SecretLines(format.lines) >> (n - 1)) & 1u) != 0 && !whole.Line(n).Empty()) std::abort();
    }
    CallerFacts facts;
    DropFault fault;
    if (!DecodeDropFile(format, whole, 0, facts, fault)) {
        if (!RowExists(format, fault.line) || fault.text.empty()) std::abort();
        return 0;
    }
    for (const Text* text : {&facts.RealName, &facts.Alias, &facts.City, &facts.BoardName, &facts.SysopName})
        if (text->Length() > FACT_TEXT_LENGTH) std::abort();
    if (facts.MinutesLeft > MOST_MINUTES_LEFT || facts.BaudRate < 0) std::abort();
    if (facts.Connection == CallerConnection::ComPort && facts.ComPort <= 0) std::abort();
    return 0;
}
