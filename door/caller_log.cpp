#include "door/caller_log.h"

#include "door/caller_booking.h"
#include "door/caller_log_record.h"
#include "door/file_not_found.h"
#include "runtime/output/colour_codes.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/door_options.h"
#include "runtime/session/host_files.h"
#include "runtime/session/session_state.h"

CallerTableRows CallerTable;

namespace {

struct FlagColumn {
    FieldSpan byte;
    const char* setText;
    const char* clearText;
};

// Screen order; the c flag (offset 104) is shown before the W flag (103).
constexpr FlagColumn FLAG_TABLE[FLAG_COLUMNS] = {
    {caller_log::FLAG_D, "|08d", "|08_"}, {caller_log::FLAG_U, "|13U", "|08_"},
    {caller_log::FLAG_P, "|13p", "|08_"}, {caller_log::FLAG_R, "|07R", "|08_"},
    {caller_log::FLAG_C, "|05c", "|08_"}, {caller_log::FLAG_W, "|05W", "|08_"},
    {caller_log::FLAG_L, "|05L", "|15!"},
};

constexpr uint8_t FLAG_SET = 1;   // any other byte value counts as not set

Text FieldText(ConstBytes record, FieldSpan field, std::size_t shown) {
    return StripControlCharacters(ReadTextField(record, field.offset, field.size)).Copy(1, shown);
}

}  // namespace

CallerRow MakeCallerRow(ConstBytes record) {
    CallerRow row;
    row.NumberText = DecimalText(ReadByteAt(record, caller_log::NUMBER_BYTE.offset));
    row.NameText = FieldText(record, caller_log::CALLER_NAME, CALLER_TEXT_LENGTH);
    row.SecondText = FieldText(record, caller_log::SECOND_TEXT, CALLER_TEXT_LENGTH);
    row.ThirdText = FieldText(record, caller_log::THIRD_TEXT, CALLER_TEXT_LENGTH);
    for (int k = 0; k < FLAG_COLUMNS; ++k) {
        const FlagColumn& flag = FLAG_TABLE[k];
        const bool set = ReadByteAt(record, flag.byte.offset) == FLAG_SET;
        row.FlagTexts[static_cast<std::size_t>(k)] = set ? flag.setText : flag.clearText;
    }
    return row;
}

Text CallerLogName() {
    if (TheDoorOptions.TextDropFile()) return Text(TheDoorOptions.callerLog);
    return Session.HostPath + "\\" + CALLER_LOG_FILE;
}

namespace {

// Others may read the log meanwhile but not change it. The door only reads
// it, so it asks for read access alone: doors on other nodes reading the log
// at the same moment never make each other fail, while the host, which
// appends to it, still waits until the door is done. Like every host file
// it gets OPEN_ATTEMPTS tries.
// The door's own log (--drop-file) has every node as a writer, so its
// opens wait out another node's append.
uint16_t OpenCallerLog(RecordFile& log, const Text& name) {
    SetShareMode(/*othersMayRead=*/true, /*othersMayWrite=*/false);
    if (TheDoorOptions.TextDropFile()) return OpenSharedLog([&] { return log.OpenForReading(name, 1); });
    return log.OpenForReading(name, OPEN_ATTEMPTS);
}

}  // namespace

// The log is counted by its size rather than record by record, so building
// the table costs the same for ten records as for ten million; only whole
// records count, and a log of any length shows its last ten.
void BuildCallerTable() {
    const Text name = CallerLogName();
    RecordFile log(caller_log::RECORD_SIZE);
    if (OpenCallerLog(log, name) != 0) FileNotFoundExit(name);
    const uint64_t count = log.RecordCount();
    log.Close();
    const uint64_t skip = count > CALLER_ROWS ? count - CALLER_ROWS : 0;

    if (OpenCallerLog(log, name) != 0) FileNotFoundExit(name);
    CallerTable = {};
    log.Seek(skip);
    std::array<uint8_t, caller_log::RECORD_SIZE> record{};
    for (std::size_t row = 0; row < CALLER_ROWS && !log.Eof(); ++row) {
        log.Read(record);
        CallerTable[row] = MakeCallerRow(record);
    }
    log.Close();
}
