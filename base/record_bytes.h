// Byte-level access to records laid out as the host's files lay them out:
// little-endian numbers encoded byte by byte (never by casting a struct over
// a buffer, so the host machine's byte order does not matter), and
// length-prefixed texts inside fields of fixed capacity. Record headers
// reach these through the typed fields of base/record_fields.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/text.h"

using ConstBytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// Numbers. Reads and writes past the end of the span read 0 / are dropped,
// so a damaged offset can never reach outside the record.
uint8_t ReadByteAt(ConstBytes record, std::size_t offset);
uint16_t ReadWordAt(ConstBytes record, std::size_t offset);
int16_t ReadIntegerAt(ConstBytes record, std::size_t offset);
int32_t ReadLongAt(ConstBytes record, std::size_t offset);
void WriteByteAt(MutableBytes record, std::size_t offset, uint8_t value);
void WriteWordAt(MutableBytes record, std::size_t offset, uint16_t value);
void WriteLongAt(MutableBytes record, std::size_t offset, int32_t value);

// A text in a field of `fieldSize` bytes (length byte included). A length byte
// larger than the field's capacity is clamped to the capacity.
Text ReadTextField(ConstBytes record, std::size_t offset, std::size_t fieldSize);
// A text whose length is taken as its length byte says, whatever field it sits
// in; the characters are still bounded by the end of the record.
Text ReadOpenText(ConstBytes record, std::size_t offset);
// Writes length byte and characters, cut to the field's capacity; the bytes of
// the field beyond the text keep what they held.
void WriteTextField(MutableBytes record, std::size_t offset, std::size_t fieldSize, const Text& text);
