#include "runtime/runtime_init.h"

#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "comm/utilities.h"
#include "platform/dos/exec.h"
#include "runtime/output/local_console.h"
#include "runtime/output/print.h"
#include "runtime/session/host_files.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"
#include "runtime/supervision/screen_lines.h"
#include "runtime/supervision/status_bar.h"
#include "runtime/supervision/sysop_tones.h"
#include "shell/environment_copy.h"
#include "shell/program_exec.h"
#include "transfer/transfer_window.h"

namespace {

// The session as a download sees it (the transfer layer cannot read it).
DownloadSession CurrentDownloadSession() {
    DownloadSession session;
    session.port = Session.Port;
    session.localMode = Session.LocalMode;
    session.textColour = Session.BarTextColour;
    session.highlightColour = Session.BarHighlightColour;
    session.backColour = Session.BarBackColour;
    // A download ends when the caller's time does; the key wait the sysop's
    // hotkey returns to then ends the call as it ends a key wait.
    session.callerMustGo = CallerTimeUsedUp;
    return session;
}

}  // namespace

void ResetRuntime() {
    ResetSession();
    ResetConference();
    ResetPrintSwitches();
    ResetLocalConsole();
    ResetKeyInput();
    ResetStatusBar();
    ResetScreenLines();
    ResetProgramExecution();
    ResetEnvironmentCopy();
    ResetComAddresses();
}

void InstallRuntimeHooks() {
    SetDownloadSessionSource(CurrentDownloadSession);
    dos::SetChildOutputSink(LocalWriteBytes);  // a program the sysop runs writes through the console's parser
    dos::SetChildTimeLeft(CallTimeLeftMs);     // it ends when the caller's time does
}

void RemoveRuntimeHooks() {
    SetDownloadSessionSource(nullptr);
    dos::SetChildOutputSink(nullptr);
    dos::SetChildTimeLeft(nullptr);
    SetBeepProcedure(nullptr);
    SetToneProcedure(nullptr);
    SetSysopKeyHandler(nullptr);
    SetTickSource(nullptr);
}

// The order matters: the port layer's defaults (the null driver and the exit
// procedure that closes every open port) come before any driver installs its
// operations, and the local console's parser is reset before the first text.
void InitialiseRuntime() {
    RemoveRuntimeHooks();
    ResetRuntime();
    InitialiseUtilities();
    InitialisePortLayer();
    InitialiseTimers();
    InstallRuntimeHooks();
}
