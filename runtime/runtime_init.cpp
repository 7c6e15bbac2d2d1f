#include "runtime/runtime_init.h"

#include "comm/port.h"
#include "comm/timers.h"
#include "comm/utilities.h"
#include "platform/dos/exec.h"
#include "runtime/output/local_console.h"
#include "runtime/output/shared_files.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"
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

// The order matters: the port layer's defaults (the null driver and the exit
// procedure that closes every open port) come before any driver installs its
// operations, and the local console's parser is reset before the first text.
// A program the sysop runs writes to the local screen through that parser too.
void InitialiseRuntime() {
    InitialiseUtilities();
    InitialisePortLayer();
    InitialiseTimers();
    SetDownloadSessionSource(CurrentDownloadSession);
    ResetAnsiParser();
    dos::SetChildOutputSink(LocalWriteBytes);
    dos::SetChildTimeLeft(CallTimeLeftMs);   // a sysop's program ends when the caller's time does
    ResetKeyInput();
}
