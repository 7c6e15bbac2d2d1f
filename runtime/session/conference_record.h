// ConferenceRecord: one 718-byte record of the host's CONFER.CFG; record k
// (from 0) describes conference k + 1. The runtime reads the conference's
// name and where its message base lives; every other byte is left alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/record_fields.h"

namespace conference_file {

inline constexpr std::size_t RECORD_SIZE = 718;

inline constexpr TextField CONFERENCE_NAME{0, 17};
// The directory text is taken as its length byte says (bounded by the
// record's end), not by the room before the next field.
inline constexpr OpenTextField MESSAGE_BASE_DIR{17, 691 - 17};
inline constexpr ByteField HAS_MESSAGE_BASE{691};

// The named fields in file order, with their names in the readable text form.
inline constexpr FieldTableRow FIELDS[] = {
    RowOf("ConferenceName", CONFERENCE_NAME),
    RowOf("MessageBaseDir", MESSAGE_BASE_DIR),
    RowOf("HasMessageBase", HAS_MESSAGE_BASE),
};
static_assert(FieldsFitRecord(FIELDS, RECORD_SIZE), "conference fields overlap or run past the record");
static_assert(MESSAGE_BASE_DIR.offset + MESSAGE_BASE_DIR.size == HAS_MESSAGE_BASE.offset);

}  // namespace conference_file

struct ConferenceRecord {
    std::array<uint8_t, conference_file::RECORD_SIZE> bytes{};

    ConstBytes View() const { return bytes; }

    Text ConferenceName() const { return conference_file::CONFERENCE_NAME.Get(bytes); }
    Text MessageBaseDir() const { return conference_file::MESSAGE_BASE_DIR.Get(bytes); }
    bool HasMessageBase() const { return conference_file::HAS_MESSAGE_BASE.Get(bytes) != 0; }
};
