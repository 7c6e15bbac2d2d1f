// LastCallRecord: one 124-byte record of the host's caller log LASTCALL.DAT,
// as far as the door reads it. The log has no header; the host appends one
// record per call, oldest first.
#pragma once

#include <cstddef>

#include "base/record_fields.h"

namespace caller_log {

inline constexpr std::size_t RECORD_SIZE = 124;

inline constexpr ByteField NUMBER_BYTE{0};
inline constexpr TextField CALLER_NAME{1, 31};
inline constexpr TextField SECOND_TEXT{32, 31};
inline constexpr TextField UNSHOWN_TEXT_1{63, 9};
inline constexpr TextField THIRD_TEXT{72, 18};
inline constexpr TextField UNSHOWN_TEXT_2{90, 9};
inline constexpr ByteField FLAG_D{99};
inline constexpr ByteField FLAG_U{100};
inline constexpr ByteField FLAG_P{101};
inline constexpr ByteField FLAG_R{102};
inline constexpr ByteField FLAG_W{103};
inline constexpr ByteField FLAG_C{104};
inline constexpr ByteField FLAG_L{110};

// The named fields in file order, with their names in the readable text form.
inline constexpr FieldTableRow FIELDS[] = {
    RowOf("NumberByte", NUMBER_BYTE), RowOf("CallerName", CALLER_NAME), RowOf("SecondText", SECOND_TEXT),
    RowOf("UnshownText1", UNSHOWN_TEXT_1), RowOf("ThirdText", THIRD_TEXT), RowOf("UnshownText2", UNSHOWN_TEXT_2),
    RowOf("FlagD", FLAG_D), RowOf("FlagU", FLAG_U), RowOf("FlagP", FLAG_P), RowOf("FlagR", FLAG_R),
    RowOf("FlagW", FLAG_W), RowOf("FlagC", FLAG_C), RowOf("FlagL", FLAG_L),
};
static_assert(FieldsFitRecord(FIELDS, RECORD_SIZE), "caller log fields overlap or run past the record");

}  // namespace caller_log
