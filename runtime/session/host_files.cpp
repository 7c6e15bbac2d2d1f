#include "runtime/session/host_files.h"

#include <array>

#include "platform/dos/dos_files.h"
#include "platform/pc/clock.h"
#include "platform/program.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"

ConferenceRecord CurrentConference;

void ResetConference() { CurrentConference = ConferenceRecord{}; }

namespace {

constexpr const char* HOST_DIRECTORY_VARIABLE = "PCEXPRESS";
constexpr const char* DROP_FILE_STEM = "PCEDOOR.DA";
constexpr const char* HOST_CONFIG_STEM = "EXPRESS.CF";
constexpr const char* CONFERENCE_FILE = "CONFER.CFG";
constexpr const char* MESSAGE_BASE_SUBDIRECTORY = "MSGBASE\\";

Text NodeFileName(const char* stem) { return Session.HostPath + stem + DecimalText(Session.NodeNumber); }

// Opens a host file for reading at start: others may go on reading it but not
// change it while the record is read. False when the file is not there or
// stays locked through every attempt.
bool OpenHostFile(RecordFile& file, const Text& name) {
    if (!dos::FileExists(name.View())) return false;
    return file.OpenWithRetries(name, OTHERS_MAY_READ, OPEN_ATTEMPTS) == dos::DOS_OK;
}

// Reads the first record of `name` into `record`, whole or not at all: the
// target is only overwritten once the full record has been read, so a short
// file (run-time error 100) leaves it as it was.
template <std::size_t Size>
bool ReadFirstRecord(const Text& name, std::array<uint8_t, Size>& record) {
    RecordFile file(Size);
    if (!OpenHostFile(file, name)) return false;
    std::array<uint8_t, Size> read{};
    file.Read(read);
    file.Close();
    record = read;
    return true;
}

void NoMessageBase(bool forgetRecord) {
    if (forgetRecord) CurrentConference = ConferenceRecord{};
    Session.MessageBasePath = NO_MESSAGE_BASE;
}

}  // namespace

void SetUpHostPath() {
    Session.HostPath = (dos::GetEnv(HOST_DIRECTORY_VARIABLE) + "\\").Copy(1, PATH_TEXT_LIMIT);
}

void ReportHostDirectoryProblem() {
    const Text value = dos::GetEnv(HOST_DIRECTORY_VARIABLE);
    const Text holds = Text(": it names the host's directory, which holds PCEDOOR.DA<n>, EXPRESS.CF<n> and "
                            "LASTCALL.DAT (or start the door with --drop-file)");
    if (value.Empty()) {
        ReportNotice(Text(HOST_DIRECTORY_VARIABLE) + " is not set" + holds);
        return;
    }
    if (value.Length() + 1 > PATH_TEXT_LIMIT) {
        ReportNotice(Text(HOST_DIRECTORY_VARIABLE) + " is longer than " + DecimalText(PATH_TEXT_LIMIT - 1) +
                     " characters: only its start is used" + holds);
        return;
    }
    // A search of the directory tells a missing one (path not found) from
    // an empty one (no more files).
    dos::SearchRecord found;
    const std::string everything = std::string(Session.HostPath.View()) + "*.*";
    const uint8_t anything = dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_READ_ONLY;
    const uint16_t result = dos::FindFirst(everything, anything, found);
    if (result == dos::DOS_OK || result == dos::DOS_NO_MORE_FILES) return;
    ReportNotice(Text(HOST_DIRECTORY_VARIABLE) + " is \"" + value + "\", which is no directory" + holds);
}

Text DropFileName() { return NodeFileName(DROP_FILE_STEM); }
Text HostConfigName() { return NodeFileName(HOST_CONFIG_STEM); }
Text ConferenceFileName() { return Session.HostPath + CONFERENCE_FILE; }

void ReadDropFile() {
    if (!ReadFirstRecord(DropFileName(), Session.Record.bytes)) return;
    Session.AnsiMode = Session.Record.AnsiFlag();
    Session.LocalMode = Session.Record.LocalFlag();
    Session.MinutesAtStart = static_cast<int16_t>(Session.Record.TimeLeft());
    Session.TimeLimitCheck = true;
    const dos::TimeOfDay now = dos::GetTime();
    Session.StartHour = now.hour;
    Session.StartMinute = now.minute;
    Session.DropFileLoaded = true;
}

void ReadHostConfig() {
    if (!ReadFirstRecord(HostConfigName(), Session.Host.bytes)) return;
    Session.HostConfigLoaded = true;
}

// A number past the last whole record (an empty file, or one that ends in a
// partial record) reads nothing: the record is cleared so that no earlier
// conference's name is shown for this one.
void LookUpConference(uint8_t number) {
    if (number > MAX_CONFERENCE_NUMBER) return;
    RecordFile file(conference_file::RECORD_SIZE);
    if (file.OpenWithRetries(ConferenceFileName(), OTHERS_MAY_READ, OPEN_ATTEMPTS) != dos::DOS_OK) {
        NoMessageBase(/*forgetRecord=*/false);
        return;
    }
    const uint64_t index = number > 1 ? number - 1u : 0u;
    if (index >= file.RecordCount()) {
        file.Close();
        NoMessageBase(/*forgetRecord=*/true);
        return;
    }
    file.Seek(index);
    file.Read(CurrentConference.bytes);
    file.Close();
    const Text directory = CurrentConference.MessageBaseDir();
    if (!directory.Empty() && CurrentConference.HasMessageBase()) {
        Session.MessageBasePath = (directory + MESSAGE_BASE_SUBDIRECTORY).Copy(1, PATH_TEXT_LIMIT);
    } else {
        Session.MessageBasePath = NO_MESSAGE_BASE;
    }
}
