#include "door/caller_log.h"

#include "comm/timers.h"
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
    ByteField byte;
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

Text FieldText(ConstBytes record, TextField field, std::size_t shown) {
    return StripControlCharacters(field.Get(record)).Copy(1, shown);
}

}  // namespace

CallerRow MakeCallerRow(ConstBytes record) {
    CallerRow row;
    row.NumberText = DecimalText(caller_log::NUMBER_BYTE.Get(record));
    row.NameText = FieldText(record, caller_log::CALLER_NAME, CALLER_TEXT_LENGTH);
    row.SecondText = FieldText(record, caller_log::SECOND_TEXT, CALLER_TEXT_LENGTH);
    row.ThirdText = FieldText(record, caller_log::THIRD_TEXT, CALLER_TEXT_LENGTH);
    for (int k = 0; k < FLAG_COLUMNS; ++k) {
        const FlagColumn& flag = FLAG_TABLE[k];
        const bool set = flag.byte.Get(record) == FLAG_SET;
        row.FlagTexts[static_cast<std::size_t>(k)] = set ? flag.setText : flag.clearText;
    }
    return row;
}

Text CallerLogName() {
    if (TheDoorOptions.TextDropFile()) return Text(TheDoorOptions.callerLog);
    return Session.HostPath + "\\" + CALLER_LOG_FILE;
}

namespace {

constexpr uint16_t PAUSE_MS = 50;
// About five seconds of pauses: far longer than any node holds the log for
// one append or one reading, short enough that a log held for good is
// reported rather than waited on for ever.
constexpr int PAUSED_ROUNDS = 100;

bool HeldElsewhere(uint16_t error) { return error == dos::DOS_SHARING_VIOLATION || error == dos::DOS_LOCK_VIOLATION; }

}  // namespace

uint16_t OpenSharedLog(const std::function<uint16_t()>& attempt) {
    uint16_t error = dos::DOS_OK;
    for (int round = 0; round <= PAUSED_ROUNDS; ++round) {
        if (round > 0) RealDelayMs(PAUSE_MS);
        for (int tries = 0; tries < OPEN_ATTEMPTS; ++tries) {
            error = attempt();
            if (!HeldElsewhere(error)) return error;
        }
    }
    return error;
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
    if (TheDoorOptions.TextDropFile())
        return OpenSharedLog([&] { return log.OpenForReading(name, OTHERS_MAY_READ, 1); });
    return log.OpenForReading(name, OTHERS_MAY_READ, OPEN_ATTEMPTS);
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
