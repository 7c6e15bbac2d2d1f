#include "base/record_bytes.h"

#include <algorithm>

uint8_t ReadByteAt(ConstBytes record, std::size_t offset) {
    return offset < record.size() ? record[offset] : 0;
}

uint16_t ReadWordAt(ConstBytes record, std::size_t offset) {
    return static_cast<uint16_t>(ReadByteAt(record, offset) | (ReadByteAt(record, offset + 1) << 8));
}

int16_t ReadIntegerAt(ConstBytes record, std::size_t offset) {
    return static_cast<int16_t>(ReadWordAt(record, offset));
}

int32_t ReadLongAt(ConstBytes record, std::size_t offset) {
    const uint32_t value = static_cast<uint32_t>(ReadWordAt(record, offset)) |
                           (static_cast<uint32_t>(ReadWordAt(record, offset + 2)) << 16);
    return static_cast<int32_t>(value);
}

void WriteByteAt(MutableBytes record, std::size_t offset, uint8_t value) {
    if (offset < record.size()) record[offset] = value;
}

void WriteWordAt(MutableBytes record, std::size_t offset, uint16_t value) {
    WriteByteAt(record, offset, static_cast<uint8_t>(value & 0xFF));
    WriteByteAt(record, offset + 1, static_cast<uint8_t>(value >> 8));
}

void WriteLongAt(MutableBytes record, std::size_t offset, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    WriteWordAt(record, offset, static_cast<uint16_t>(bits & 0xFFFF));
    WriteWordAt(record, offset + 2, static_cast<uint16_t>(bits >> 16));
}

namespace {
Text ReadCharacters(ConstBytes record, std::size_t offset, std::size_t length) {
    if (offset >= record.size()) return {};
    const std::size_t available = record.size() - offset;
    length = std::min(length, available);
    return Text(std::string_view(reinterpret_cast<const char*>(record.data() + offset), length));
}
}  // namespace

Text ReadTextField(ConstBytes record, std::size_t offset, std::size_t fieldSize) {
    if (fieldSize == 0) return {};
    const std::size_t length = std::min<std::size_t>(ReadByteAt(record, offset), fieldSize - 1);
    return ReadCharacters(record, offset + 1, length);
}

Text ReadOpenText(ConstBytes record, std::size_t offset) {
    return ReadCharacters(record, offset + 1, ReadByteAt(record, offset));
}

void WriteTextField(MutableBytes record, std::size_t offset, std::size_t fieldSize, const Text& text) {
    if (fieldSize == 0) return;
    const std::size_t length = std::min(text.Length(), fieldSize - 1);
    WriteByteAt(record, offset, static_cast<uint8_t>(length));
    for (std::size_t i = 0; i < length; ++i)
        WriteByteAt(record, offset + 1 + i, static_cast<uint8_t>(text.Data()[i]));
}
