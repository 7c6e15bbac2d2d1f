// LastCallRecord: one 124-byte record of the host's caller log LASTCALL.DAT,
// as far as the door reads it. The log has no header; the host appends one
// record per call, oldest first.
#pragma once

#include <cstddef>

#include "base/record_bytes.h"

namespace caller_log {

inline constexpr std::size_t RECORD_SIZE = 124;

inline constexpr FieldSpan NUMBER_BYTE{0, 1};
inline constexpr FieldSpan CALLER_NAME{1, 31};
inline constexpr FieldSpan SECOND_TEXT{32, 31};
inline constexpr FieldSpan UNSHOWN_TEXT_1{63, 9};
inline constexpr FieldSpan THIRD_TEXT{72, 18};
inline constexpr FieldSpan UNSHOWN_TEXT_2{90, 9};
inline constexpr FieldSpan FLAG_D{99, 1};
inline constexpr FieldSpan FLAG_U{100, 1};
inline constexpr FieldSpan FLAG_P{101, 1};
inline constexpr FieldSpan FLAG_R{102, 1};
inline constexpr FieldSpan FLAG_W{103, 1};
inline constexpr FieldSpan FLAG_C{104, 1};
inline constexpr FieldSpan FLAG_L{110, 1};

inline constexpr FieldSpan LAYOUT[] = {
    NUMBER_BYTE, CALLER_NAME, SECOND_TEXT, UNSHOWN_TEXT_1, THIRD_TEXT, UNSHOWN_TEXT_2,
    FLAG_D, FLAG_U, FLAG_P, FLAG_R, FLAG_W, FLAG_C, {105, 5}, FLAG_L, {111, 13},
};
static_assert(RecordLayoutIsExact(LAYOUT, RECORD_SIZE), "caller log layout has a gap or overlap");

}  // namespace caller_log
