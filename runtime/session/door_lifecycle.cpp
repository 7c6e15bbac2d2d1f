#include "runtime/session/door_lifecycle.h"

#include "base/exit_levels.h"
#include "comm/modem.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/text_screen.h"
#include "platform/program.h"
#include "runtime/output/colour_codes.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/command_switches.h"
#include "runtime/session/door_options.h"
#include "runtime/session/door_port.h"
#include "runtime/session/drop_file_start.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/error_report.h"
#include "runtime/session/host_files.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"

namespace {

constexpr uint8_t MONOCHROME_MODE = 7;
dos::ExitProcedure previousExitProc = nullptr;

// Rewrites the first record of `name` in place under a deny-all open: one
// write of the whole record and a data sync, so a reader sees either the old
// or the new record, and a host that holds the file open keeps its handle.
void RewriteFirstRecord(const Text& name, ConstBytes record) {
    RecordFile file(record.size());
    if (file.OpenWithRetries(name, OTHERS_MAY_NOTHING, OPEN_ATTEMPTS) != 0) return;   // not written, not reported
    file.Write(record);
    file.Commit();
    file.Close();
}

// The screen goes back to the mode and rows it had at start, also after the
// sysop's switch to 43 or 50 rows, which keeps the mode number.
void RestoreVideoMode() {
    if (pc::VideoMode() == Session.SavedVideoMode && pc::ScreenRows() == Session.SavedScreenRows) return;
    pc::SetVideoMode(Session.SavedVideoMode);
    if (Session.SavedScreenRows != pc::ScreenRows()) pc::SetScreenRows(Session.SavedScreenRows);
}

// A run without the drop file or host configuration goes local without a
// word on the screens; the host's log hears why.
void ReportHostFileNotLoaded(bool loaded, const Text& name, const char* what) {
    if (loaded) return;
    const bool there = dos::FileExists(name.View());
    ReportNotice(Text(what) + " " + name +
                 (there ? " could not be read (held by another program, or shorter than its record)"
                        : " not found") +
                 ": the door runs local");
}

}  // namespace

void SetDefaultHostColours() {
    FillDefaultHostColours(Session.Host);
    Session.Host.SetSysopChatColour(ColourSequence(14));
    Session.Host.SetCallerChatColour(ColourSequence(11));
}

void StartDoor() {
    previousExitProc = dos::ExitProc();
    dos::SetExitProc(RuntimeExitProc);

    Session.SavedTextAttr = pc::TextAttr();
    Session.SavedVideoMode = pc::VideoMode();
    Session.SavedScreenRows = static_cast<uint8_t>(pc::ScreenRows());
    if (Session.SavedVideoMode == MONOCHROME_MODE) Session.MonoDisplay = true;

    ParseSwitchesFirstPass();
    SetUpHostPath();
    if (TheDoorOptions.TextDropFile()) {
        ReadTextDropFileIntoSession();
    } else {
        ReportHostDirectoryProblem();
        ReadDropFile();
        ReadHostConfig();
    }
    ParseSwitchesSecondPass();

    if (Session.MonoDisplay) {
        Session.BarBackColour = 15;
        Session.BarTextColour = 0;
        Session.BarHighlightColour = 0;
    }
    if (!Session.FromTextDropFile && (!Session.DropFileLoaded || !Session.HostConfigLoaded)) {
        ReportHostFileNotLoaded(Session.DropFileLoaded, DropFileName(), "drop file");
        ReportHostFileNotLoaded(Session.HostConfigLoaded, HostConfigName(), "host configuration");
        Session.LocalMode = true;
        Session.CarrierCheck = false;
    }
    if (Session.LocalMode) {
        Session.CarrierCheck = false;
    } else {
        OpenDoorPort();
    }
    if (!Session.HostConfigLoaded) SetDefaultHostColours();
}

void EndDoor(uint8_t level) { dos::Halt(level); }

void HangUpAndEnd() {
    if (!Session.LocalMode) ModemHangup(Session.Modem);
    EndDoor(EXIT_DONE);
}

void WriteBackHostFiles() {
    if (Session.DropFileLoaded) {
        if (Session.TimeLimitCheck) Session.Record.SetTimeLeft(static_cast<uint16_t>(MinutesLeft()));
        RewriteFirstRecord(DropFileName(), Session.Record.View());
    }
    if (Session.HostConfigLoaded) RewriteFirstRecord(HostConfigName(), Session.Host.View());
}

void RuntimeExitProc() {
    dos::SetExitProc(previousExitProc);
    WriteBackHostFiles();
    if (Session.ErrorReportOn && dos::RunErrorPending()) {
        ShowRunTimeError();
    }
    CloseDoorPort();
    RestoreVideoMode();
    pc::SetTextAttr(Session.SavedTextAttr);
}
