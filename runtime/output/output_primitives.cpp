#include "runtime/output/output_primitives.h"

#include "comm/port.h"
#include "comm/timers.h"
#include "platform/idle.h"
#include "platform/pc/keyboard.h"
#include "runtime/output/local_console.h"
#include "runtime/output/print.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"

namespace {
constexpr char ESC = '\x1b';
constexpr uint8_t BLINK = 0x80;
constexpr uint8_t BRIGHT = 0x08;

char ColourDigit(uint8_t colour) { return ANSI_COLOUR_DIGITS[colour & 0x07]; }
}  // namespace

// While the port has no room the call's watches keep running, so a caller
// who stops reading is ended by the time limit or the inactivity time-out
// like one who stops typing. A byte that finds no room once such an ending
// has begun is dropped.
void SendByte(uint8_t byte) {
    Port port = Session.Port;
    if (port == nullptr) return;
    if (!TransmitReady(port)) {
        if (!OutputMayWaitForRoom()) return;
        Timer stall;
        NewTimerSecs(stall, INACTIVITY_TIMEOUT);
        do {
            GiveUpTimeSlice();
            WatchStalledOutput(stall);
            if (!OutputMayWaitForRoom()) return;
        } while (!TransmitReady(port));
    }
    PutByte(port, byte);
}

// The DOS multitasker calls (TopView/DESQview's and the Windows/OS2 DOS
// box's release of the time slice) become the platform's one yield.
void GiveUpTimeSlice() { platform::YieldTimeSlice(); }

Text AnsiForeground(uint8_t attribute) {
    Text sequence;
    sequence += ESC;
    sequence += '[';
    if (attribute >= BLINK) {
        sequence += "5;";
        attribute = static_cast<uint8_t>(attribute - BLINK);
    } else {
        sequence += "0;";
    }
    if (attribute > 7) {
        sequence += "1;";
        attribute = static_cast<uint8_t>(attribute - BRIGHT);
    }
    sequence += '3';
    sequence += ColourDigit(attribute);
    return sequence;
}

Text AnsiBackground(uint8_t colour, bool continued) {
    Text sequence = continued ? Text(";4") : Text("\x1b[4");
    sequence += ColourDigit(colour);
    return sequence;
}

void SetColour(uint8_t foreground, uint8_t background) {
    if (!Session.AnsiMode) return;
    Print(AnsiForeground(foreground) + AnsiBackground(background, true) + 'm');
}

void SaveCursor() { Print("\x1b[s"); }
void RestoreCursor() { Print("\x1b[u"); }

void GotoXY(uint8_t column, uint8_t row) {
    Print(Text("\x1b[") + DecimalText(row) + ';' + DecimalText(column) + 'H');
}

void NewLine() { Print("\r\n"); }

// The port half goes straight to SendByte: no carrier check, no expansion,
// sent whatever AnsiMode says. The local half does not pass through the
// ANSI interpreter.
void ClearScreen() {
    if (!Session.LocalMode) {
        for (char c : CLEAR_SCREEN_SEQUENCE) SendByte(static_cast<uint8_t>(c));
    }
    ClearLocalWindow();
}

// Reading the raw keyboard until it is empty discards an extended key's two
// bytes together, as reading mapped keys would.
void PurgeTypeAhead() {
    while (pc::KeyPressed()) pc::ReadKey();
    if (!Session.LocalMode && Session.Port != nullptr) FlushInput(Session.Port);
}
