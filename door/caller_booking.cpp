#include "door/caller_booking.h"

#include <cstdio>

#include "door/caller_log.h"
#include "platform/dos/dos_files.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"

namespace {

constexpr uint8_t HIGHEST_NUMBER_BYTE = 255;
constexpr char LOCAL_SPEED[] = "Local";

Text TwoDigits(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

// Open for writing, others may go on reading; the log is made when missing.
uint16_t OpenForAppend(const Text& name, dos::Handle& handle) {
    const uint8_t mode = dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_WRITE);
    const uint16_t opened = dos::Open(name.View(), mode, handle);
    if (opened != dos::DOS_FILE_NOT_FOUND) return opened;
    const uint16_t created = dos::CreateNew(name.View(), 0, handle);
    return created == dos::DOS_FILE_EXISTS ? dos::Open(name.View(), mode, handle) : created;
}

// One write of the whole record where the last whole record ends.
uint16_t AppendEntry(dos::Handle handle, const CallerLogEntry& entry) {
    uint64_t end = 0;
    uint16_t error = dos::Seek(handle, 0, dos::SEEK_FROM_END, end);
    if (error == dos::DOS_OK)
        error = dos::Seek(handle, static_cast<int64_t>(end - end % caller_log::RECORD_SIZE), dos::SEEK_FROM_START, end);
    std::size_t written = 0;
    if (error == dos::DOS_OK) error = dos::Write(handle, entry.data(), entry.size(), written);
    return error == dos::DOS_OK && written != entry.size() ? static_cast<uint16_t>(dos::DOS_WRITE_FAULT) : error;
}

}  // namespace

CallerLogEntry MakeCallerLogEntry(const CallerFacts& caller, const dos::Date& date, const dos::TimeOfDay& time) {
    CallerLogEntry entry{};
    const Text clock = TwoDigits(time.hour) + ":" + TwoDigits(time.minute);
    const Text day = TwoDigits(date.month) + "/" + TwoDigits(date.day) + "/" + TwoDigits(date.year);
    const auto numberByte = static_cast<uint8_t>(caller.Node < HIGHEST_NUMBER_BYTE ? caller.Node : HIGHEST_NUMBER_BYTE);
    caller_log::NUMBER_BYTE.Set(entry, numberByte);
    caller_log::CALLER_NAME.Set(entry, caller.ShownName());
    caller_log::SECOND_TEXT.Set(entry, caller.City);
    caller_log::UNSHOWN_TEXT_1.Set(entry, clock);
    caller_log::THIRD_TEXT.Set(entry, day + "  " + clock);
    caller_log::UNSHOWN_TEXT_2.Set(entry, caller.Local() ? Text(LOCAL_SPEED) : DecimalText(caller.BaudRate));
    return entry;
}

void BookCaller() {
    const Text name = CallerLogName();
    const CallerLogEntry entry = MakeCallerLogEntry(Session.Caller, dos::GetDate(), dos::GetTime());
    dos::Handle handle = dos::NO_HANDLE;
    uint16_t error = OpenSharedLog([&] { return OpenForAppend(name, handle); });
    if (error == dos::DOS_OK) {
        error = AppendEntry(handle, entry);
        dos::Close(handle);
    }
    if (error != dos::DOS_OK)
        ReportNotice("the call of " + Session.Caller.ShownName() + " is not booked in " + name + " (DOS error " +
                     DecimalText(error) + ")");
}
