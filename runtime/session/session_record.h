// SessionRecord: the host's 1,704-byte drop-file record of the caller and the
// line, held byte for byte as read and written back whole at exit. Fields are
// read and written through named accessors over the raw bytes, so bytes the
// runtime does not use come back unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/record_bytes.h"

namespace drop_file {

inline constexpr std::size_t RECORD_SIZE = 1704;

// Offsets and sizes of the fields (text sizes include the length byte).
inline constexpr FieldSpan USER_NAME{0, 31};
inline constexpr FieldSpan LOCATION{31, 31};
inline constexpr FieldSpan PHONE_NUMBER{78, 16};
inline constexpr FieldSpan LAST_CALL_TIME{94, 9};
inline constexpr FieldSpan LAST_CALL_DATE{103, 9};
inline constexpr FieldSpan FIRST_CALL_DATE{112, 9};
inline constexpr FieldSpan BIRTH_DATE{121, 9};
inline constexpr FieldSpan MESSAGES_POSTED{1139, 2};
inline constexpr FieldSpan MESSAGES_RECEIVED{1141, 2};
inline constexpr FieldSpan SECURITY_LEVEL{1143, 2};
inline constexpr FieldSpan LAST_CONFERENCE{1145, 2};
inline constexpr FieldSpan CALL_COUNT{1147, 2};
inline constexpr FieldSpan UPLOAD_COUNT{1149, 2};
inline constexpr FieldSpan DOWNLOAD_COUNT{1151, 2};
inline constexpr FieldSpan RATIO{1153, 2};
inline constexpr FieldSpan RATIO_TYPE{1155, 2};
inline constexpr FieldSpan SCREEN_LENGTH{1157, 2};
inline constexpr FieldSpan COMPUTER_TYPE{1159, 2};
inline constexpr FieldSpan TIME_PER_DAY{1161, 2};
inline constexpr FieldSpan DOWNLOAD_BYTES_PER_DAY{1165, 4};
inline constexpr FieldSpan UPLOAD_BYTES{1173, 4};
inline constexpr FieldSpan DOWNLOAD_BYTES{1177, 4};
inline constexpr FieldSpan KILL_USER{1184, 1};
inline constexpr FieldSpan VIP{1193, 1};
inline constexpr FieldSpan COMMENT{1205, 46};
inline constexpr FieldSpan UPLOADS_WEEK{1251, 4};
inline constexpr FieldSpan DOWNLOADS_WEEK{1255, 4};
inline constexpr FieldSpan TOP_UPLOAD_CPS{1260, 2};
inline constexpr FieldSpan TOP_DOWNLOAD_CPS{1262, 2};
inline constexpr FieldSpan BYTE_CREDIT{1264, 4};
inline constexpr FieldSpan FILE_CREDIT{1268, 2};
inline constexpr FieldSpan UPLOADS_MONTH{1272, 4};
inline constexpr FieldSpan DOWNLOADS_MONTH{1276, 4};
inline constexpr FieldSpan CHAT_FLAG{1285, 1};
inline constexpr FieldSpan COM_PORT{1306, 1};
inline constexpr FieldSpan BAUD_RATE{1307, 4};
inline constexpr FieldSpan LOCK_RATE{1311, 4};
inline constexpr FieldSpan CONFERENCE{1315, 1};
inline constexpr FieldSpan NODE{1316, 1};
inline constexpr FieldSpan TIME_LEFT{1317, 2};
inline constexpr FieldSpan ANSI_FLAG{1319, 1};
inline constexpr FieldSpan LOCAL_FLAG{1383, 1};
inline constexpr FieldSpan PORT_DRIVER{1384, 1};

// The whole record, unused stretches included, in file order.
inline constexpr FieldSpan LAYOUT[] = {
    USER_NAME, LOCATION, {62, 16}, PHONE_NUMBER, LAST_CALL_TIME, LAST_CALL_DATE,
    FIRST_CALL_DATE, BIRTH_DATE, {130, 1009}, MESSAGES_POSTED, MESSAGES_RECEIVED,
    SECURITY_LEVEL, LAST_CONFERENCE, CALL_COUNT, UPLOAD_COUNT, DOWNLOAD_COUNT, RATIO,
    RATIO_TYPE, SCREEN_LENGTH, COMPUTER_TYPE, TIME_PER_DAY, {1163, 2},
    DOWNLOAD_BYTES_PER_DAY, {1169, 4}, UPLOAD_BYTES, DOWNLOAD_BYTES, {1181, 3}, KILL_USER,
    {1185, 8}, VIP, {1194, 11}, COMMENT, UPLOADS_WEEK, DOWNLOADS_WEEK, {1259, 1},
    TOP_UPLOAD_CPS, TOP_DOWNLOAD_CPS, BYTE_CREDIT, FILE_CREDIT, {1270, 2}, UPLOADS_MONTH,
    DOWNLOADS_MONTH, {1280, 5}, CHAT_FLAG, {1286, 20}, COM_PORT, BAUD_RATE, LOCK_RATE,
    CONFERENCE, NODE, TIME_LEFT, ANSI_FLAG, {1320, 63}, LOCAL_FLAG, PORT_DRIVER,
    {1385, 319},
};
static_assert(RecordLayoutIsExact(LAYOUT, RECORD_SIZE), "drop file layout has a gap or overlap");

}  // namespace drop_file

struct SessionRecord {
    std::array<uint8_t, drop_file::RECORD_SIZE> bytes{};

    ConstBytes View() const { return bytes; }
    MutableBytes Edit() { return bytes; }

    Text GetText(FieldSpan field) const { return ReadTextField(bytes, field.offset, field.size); }
    void SetText(FieldSpan field, const Text& value) { WriteTextField(bytes, field.offset, field.size, value); }
    uint16_t GetWord(FieldSpan field) const { return ReadWordAt(bytes, field.offset); }
    void SetWord(FieldSpan field, uint16_t value) { WriteWordAt(bytes, field.offset, value); }
    int32_t GetLong(FieldSpan field) const { return ReadLongAt(bytes, field.offset); }
    void SetLong(FieldSpan field, int32_t value) { WriteLongAt(bytes, field.offset, value); }
    uint8_t GetByte(FieldSpan field) const { return ReadByteAt(bytes, field.offset); }
    void SetByte(FieldSpan field, uint8_t value) { WriteByteAt(bytes, field.offset, value); }

    Text UserName() const { return GetText(drop_file::USER_NAME); }
    uint16_t TimeLeft() const { return GetWord(drop_file::TIME_LEFT); }
    void SetTimeLeft(uint16_t minutes) { SetWord(drop_file::TIME_LEFT, minutes); }
    uint8_t ComPort() const { return GetByte(drop_file::COM_PORT); }
    uint8_t PortDriver() const { return GetByte(drop_file::PORT_DRIVER); }
    bool AnsiFlag() const { return GetByte(drop_file::ANSI_FLAG) != 0; }
    bool LocalFlag() const { return GetByte(drop_file::LOCAL_FLAG) != 0; }
};
