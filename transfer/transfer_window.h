// Sending files to the caller by Z-modem from the sysop's hotkey, with the
// transfer window on the local screen.
//
// The window is ten rows at the top left of the current text window (below
// the status bar when it is shown), drawn in the status bar's colours with
// the text screen's plain character output (never the ANSI interpreter), so the caller's line carries nothing
// but the protocol. It opens with the batch and closes with it, putting the
// screen back as it was. Values: the file name, its size, bytes transferred
// and left, elapsed time, throughput in characters a second, efficiency
// against the line's speed, the error count and a 74-cell progress bar. The
// count follows the receiver's acknowledgements where it gives them, else
// the bytes that have left the port, and a file is done at the receiver's
// word ("wait" in the remaining time until then); every figure fits its
// field (docs/zmodem.md). The estimated and remaining time are shown too,
// worked out from the throughput so far (blank until there is one).
//
// While the transfer runs only the local Esc key is read: any other key is
// read and dropped. The session may end it too (the caller's time used up,
// checked once a second), and a fallen carrier ends it in the sender. A
// transfer that did not end well shows why on the window's last row for
// two seconds before the screen is put back. The port's previous abort check is put back afterwards,
// so later waits on the port no longer swallow the sysop's keys.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "comm/port.h"
#include "transfer/protocol.h"

inline constexpr uint8_t TRACK_CHARACTER = 177;
inline constexpr uint8_t BAR_CHARACTER = 219;
inline constexpr int BAR_CELLS = 74;
inline constexpr int TRANSFER_WINDOW_ROWS = 10;

// Sends the file `name` names, or every file matching it when it is a
// wildcard mask (cut to 79 characters). True when the transfer ended with
// PortStatus 0. Does nothing (false) in local mode.
bool SendFileZmodem(const Text& name);

// The ShowStatus hook: opens, updates or closes the window.
void TransferWindow(ProtocolRecord& protocol, bool starting, bool ending);
// The abort check during a transfer: true when the sysop pressed Esc.
bool LocalEscPressed();

// "DownLoading" before each transfer; shown in the top border.
extern Text TransferTitle;

// What a download needs of the session: the caller's port, whether the run
// is local, and the status bar's colours. The transfer layer sits below the
// session, so the runtime hands these over through a source it installs at
// start-up; without one every download is refused as in local mode.
struct DownloadSession {
    Port port = nullptr;
    bool localMode = true;
    uint8_t textColour = 0;
    uint8_t highlightColour = 4;
    uint8_t backColour = 15;
    // True when the caller must go (time used up): the transfer ends as
    // cancelled at its next pass. Nil: never.
    bool (*callerMustGo)() = nullptr;
};
using DownloadSessionSource = DownloadSession (*)();
void SetDownloadSessionSource(DownloadSessionSource source);
