// ConferenceRecord: one 718-byte record of the host's CONFER.CFG; record k
// (from 0) describes conference k + 1. The runtime reads the conference's
// name and where its message base lives; every other byte is left alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/record_bytes.h"

namespace conference_file {

inline constexpr std::size_t RECORD_SIZE = 718;

inline constexpr FieldSpan CONFERENCE_NAME{0, 17};
// The directory text is taken as its length byte says (bounded by the
// record's end), not by the room before the next field.
inline constexpr std::size_t MESSAGE_BASE_DIR = 17;
inline constexpr FieldSpan HAS_MESSAGE_BASE{691, 1};

inline constexpr FieldSpan LAYOUT[] = {
    CONFERENCE_NAME,
    {MESSAGE_BASE_DIR, HAS_MESSAGE_BASE.offset - MESSAGE_BASE_DIR},
    HAS_MESSAGE_BASE,
    {692, RECORD_SIZE - 692},
};
static_assert(RecordLayoutIsExact(LAYOUT, RECORD_SIZE), "conference record layout has a gap or overlap");

}  // namespace conference_file

struct ConferenceRecord {
    std::array<uint8_t, conference_file::RECORD_SIZE> bytes{};

    ConstBytes View() const { return bytes; }

    Text ConferenceName() const {
        return ReadTextField(bytes, conference_file::CONFERENCE_NAME.offset, conference_file::CONFERENCE_NAME.size);
    }
    Text MessageBaseDir() const { return ReadOpenText(bytes, conference_file::MESSAGE_BASE_DIR); }
    bool HasMessageBase() const { return ReadByteAt(bytes, conference_file::HAS_MESSAGE_BASE.offset) != 0; }
};
