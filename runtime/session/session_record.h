// SessionRecord: the host's 1,704-byte drop-file record of the caller and the
// line, held byte for byte as read and written back whole at exit. Fields are
// read and written through named accessors over the raw bytes, so bytes the
// runtime does not use come back unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/record_fields.h"

namespace drop_file {

inline constexpr std::size_t RECORD_SIZE = 1704;

// The fields the runtime and the host-file tool know; bytes between them
// are kept as read. Text sizes include the length byte.
inline constexpr TextField USER_NAME{0, 31};
inline constexpr TextField LOCATION{31, 31};
inline constexpr TextField PHONE_NUMBER{78, 16};
inline constexpr TextField LAST_CALL_TIME{94, 9};
inline constexpr TextField LAST_CALL_DATE{103, 9};
inline constexpr TextField FIRST_CALL_DATE{112, 9};
inline constexpr TextField BIRTH_DATE{121, 9};
inline constexpr WordField MESSAGES_POSTED{1139};
inline constexpr WordField MESSAGES_RECEIVED{1141};
inline constexpr WordField SECURITY_LEVEL{1143};
inline constexpr WordField LAST_CONFERENCE{1145};
inline constexpr WordField CALL_COUNT{1147};
inline constexpr WordField UPLOAD_COUNT{1149};
inline constexpr WordField DOWNLOAD_COUNT{1151};
inline constexpr WordField RATIO{1153};
inline constexpr WordField RATIO_TYPE{1155};
inline constexpr WordField SCREEN_LENGTH{1157};
inline constexpr WordField COMPUTER_TYPE{1159};
inline constexpr WordField TIME_PER_DAY{1161};
inline constexpr LongField DOWNLOAD_BYTES_PER_DAY{1165};
inline constexpr LongField UPLOAD_BYTES{1173};
inline constexpr LongField DOWNLOAD_BYTES{1177};
inline constexpr ByteField KILL_USER{1184};
inline constexpr ByteField VIP{1193};
inline constexpr TextField COMMENT{1205, 46};
inline constexpr LongField UPLOADS_WEEK{1251};
inline constexpr LongField DOWNLOADS_WEEK{1255};
inline constexpr WordField TOP_UPLOAD_CPS{1260};
inline constexpr WordField TOP_DOWNLOAD_CPS{1262};
inline constexpr LongField BYTE_CREDIT{1264};
inline constexpr WordField FILE_CREDIT{1268};
inline constexpr LongField UPLOADS_MONTH{1272};
inline constexpr LongField DOWNLOADS_MONTH{1276};
inline constexpr ByteField CHAT_FLAG{1285};
inline constexpr ByteField COM_PORT{1306};
inline constexpr LongField BAUD_RATE{1307};
inline constexpr LongField LOCK_RATE{1311};
inline constexpr ByteField CONFERENCE{1315};
inline constexpr ByteField NODE{1316};
inline constexpr WordField TIME_LEFT{1317};
inline constexpr ByteField ANSI_FLAG{1319};
inline constexpr ByteField LOCAL_FLAG{1383};
inline constexpr ByteField PORT_DRIVER{1384};

// The named fields in file order, with their names in the readable text form.
inline constexpr FieldTableRow FIELDS[] = {
    RowOf("UserName", USER_NAME), RowOf("Location", LOCATION), RowOf("PhoneNumber", PHONE_NUMBER),
    RowOf("LastCallTime", LAST_CALL_TIME), RowOf("LastCallDate", LAST_CALL_DATE),
    RowOf("FirstCallDate", FIRST_CALL_DATE), RowOf("BirthDate", BIRTH_DATE),
    RowOf("MessagesPosted", MESSAGES_POSTED), RowOf("MessagesReceived", MESSAGES_RECEIVED),
    RowOf("SecurityLevel", SECURITY_LEVEL), RowOf("LastConference", LAST_CONFERENCE), RowOf("CallCount", CALL_COUNT),
    RowOf("UploadCount", UPLOAD_COUNT), RowOf("DownloadCount", DOWNLOAD_COUNT), RowOf("Ratio", RATIO),
    RowOf("RatioType", RATIO_TYPE), RowOf("ScreenLength", SCREEN_LENGTH), RowOf("ComputerType", COMPUTER_TYPE),
    RowOf("TimePerDay", TIME_PER_DAY), RowOf("DownloadBytesPerDay", DOWNLOAD_BYTES_PER_DAY),
    RowOf("UploadBytes", UPLOAD_BYTES), RowOf("DownloadBytes", DOWNLOAD_BYTES), RowOf("KillUser", KILL_USER),
    RowOf("Vip", VIP), RowOf("Comment", COMMENT), RowOf("UploadsWeek", UPLOADS_WEEK),
    RowOf("DownloadsWeek", DOWNLOADS_WEEK), RowOf("TopUploadCps", TOP_UPLOAD_CPS),
    RowOf("TopDownloadCps", TOP_DOWNLOAD_CPS), RowOf("ByteCredit", BYTE_CREDIT), RowOf("FileCredit", FILE_CREDIT),
    RowOf("UploadsMonth", UPLOADS_MONTH), RowOf("DownloadsMonth", DOWNLOADS_MONTH), RowOf("ChatFlag", CHAT_FLAG),
    RowOf("ComPort", COM_PORT), RowOf("BaudRate", BAUD_RATE), RowOf("LockRate", LOCK_RATE),
    RowOf("Conference", CONFERENCE), RowOf("Node", NODE), RowOf("TimeLeft", TIME_LEFT), RowOf("AnsiFlag", ANSI_FLAG),
    RowOf("LocalFlag", LOCAL_FLAG), RowOf("PortDriver", PORT_DRIVER),
};
static_assert(FieldsFitRecord(FIELDS, RECORD_SIZE), "drop file fields overlap or run past the record");

}  // namespace drop_file

struct SessionRecord {
    std::array<uint8_t, drop_file::RECORD_SIZE> bytes{};

    ConstBytes View() const { return bytes; }
    MutableBytes Edit() { return bytes; }

    // One accessor per kind of field: a field read or written as another
    // kind does not compile.
    Text GetText(TextField field) const { return field.Get(bytes); }
    void SetText(TextField field, const Text& value) { field.Set(bytes, value); }
    uint16_t GetWord(WordField field) const { return field.Get(bytes); }
    void SetWord(WordField field, uint16_t value) { field.Set(bytes, value); }
    int32_t GetLong(LongField field) const { return field.Get(bytes); }
    void SetLong(LongField field, int32_t value) { field.Set(bytes, value); }
    uint8_t GetByte(ByteField field) const { return field.Get(bytes); }
    void SetByte(ByteField field, uint8_t value) { field.Set(bytes, value); }

    Text UserName() const { return GetText(drop_file::USER_NAME); }
    uint16_t TimeLeft() const { return GetWord(drop_file::TIME_LEFT); }
    void SetTimeLeft(uint16_t minutes) { SetWord(drop_file::TIME_LEFT, minutes); }
    uint8_t ComPort() const { return GetByte(drop_file::COM_PORT); }
    uint8_t PortDriver() const { return GetByte(drop_file::PORT_DRIVER); }
    bool AnsiFlag() const { return GetByte(drop_file::ANSI_FLAG) != 0; }
    bool LocalFlag() const { return GetByte(drop_file::LOCAL_FLAG) != 0; }
};
