#include "transfer/transfer_window.h"

#include <algorithm>

#include "comm/paths.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"
#include "runtime/output/local_console.h"
#include "runtime/output/text_builders.h"
#include "runtime/session/session_state.h"
#include "transfer/zmodem_sender.h"

Text TransferTitle = "DownLoading";

namespace {

constexpr uint8_t HORIZONTAL = 196;
constexpr uint8_t VERTICAL = 179;
constexpr uint8_t TOP_LEFT = 218;
constexpr uint8_t TOP_RIGHT = 191;
constexpr uint8_t BOTTOM_LEFT = 192;
constexpr uint8_t BOTTOM_RIGHT = 217;
constexpr uint8_t ESC_KEY = 27;
constexpr char HIGHLIGHT_SWITCH = '^';
constexpr int BAR_COLUMN = 4;
constexpr int BAR_ROW = 8;
constexpr int NAME_COLUMN = 12;
constexpr uint8_t NAME_FIELD_WIDTH = 68;    // to column 79: clears what a longer name left
constexpr double TICKS_PER_SECOND = 18.2;

int32_t LastBarBytes = 0;

Text Run(uint8_t character, int count) {
    Text run;
    for (int i = 0; i < count; ++i) run += static_cast<char>(character);
    return run;
}

// CP437 text with 196 for the light line the labels are drawn with.
Text Label(std::string_view text) {
    Text label;
    for (char c : text) label += c == '~' ? static_cast<char>(HORIZONTAL) : c;
    return label;
}

void WritePlain(const Text& text) {
    for (char c : text.View()) pc::WriteChar(static_cast<uint8_t>(c));
}

void WriteAt(int column, int row, const Text& text) {
    LocalGotoXY(column, row);
    WritePlain(text);
}

void BarColours() {
    SetLocalForeground(Session.BarTextColour);
    SetLocalBackground(Session.BarBackColour);
}

void HighlightColours() {
    SetLocalForeground(Session.BarHighlightColour);
    SetLocalBackground(Session.BarBackColour);
}

void FrameRow(int row, const Text& text) {
    LocalGotoXY(1, row);
    ClearLocalToEndOfLine();
    WritePlain(text);
}

// The title line: each "^" switches between the bar's two colours.
void TitleRow(int row) {
    const Text line = Run(HORIZONTAL, 7) + "[ ^MORVAK^ 2.66 - ^Internal^ Z-modem transfer window ]" + Run(HORIZONTAL, 7);
    LocalGotoXY(1, row);
    ClearLocalToEndOfLine();
    bool highlighted = false;
    for (char c : line.View()) {
        if (c == HIGHLIGHT_SWITCH) {
            highlighted = !highlighted;
            if (highlighted)
                HighlightColours();
            else
                BarColours();
            continue;
        }
        pc::WriteChar(static_cast<uint8_t>(c));
    }
}

void DrawFrame() {
    BarColours();
    const int titleRoom = 75 - static_cast<int>(TransferTitle.Length());
    FrameRow(1, Text(" ") + Run(HORIZONTAL, std::max(0, titleRoom)) + "[" + TransferTitle + "]-");
    FrameRow(2, " FileName-:");
    FrameRow(3, Text(" ") + Run(HORIZONTAL, 78));
    FrameRow(4, Label(" Estimated-Time~:       FileSize~~--:         Bytes   TroughPut~~--:      CPS"));
    FrameRow(5, Label(" Elapsed-Time~--:       Transferred-:         Bytes   Efficiency~--:      %"));
    FrameRow(6, Label(" Remaining-Time-:       Remaining~--:         Bytes   Total-Errors-:      #"));
    FrameRow(7, Text(" ") + static_cast<char>(TOP_LEFT) + Run(HORIZONTAL, 76) + static_cast<char>(TOP_RIGHT));
    FrameRow(8, Text(" ") + static_cast<char>(VERTICAL) + " " + Run(TRACK_CHARACTER, BAR_CELLS) + " " +
                    static_cast<char>(VERTICAL));
    FrameRow(9, Text(" ") + static_cast<char>(BOTTOM_LEFT) + Run(HORIZONTAL, 76) + static_cast<char>(BOTTOM_RIGHT));
    TitleRow(TRANSFER_WINDOW_ROWS);
    HighlightColours();
}

// Minutes right-aligned in 3, ":" and two-digit seconds.
Text MinutesAndSeconds(int32_t seconds) {
    return NumberText(seconds / 60, 3) + ":" + TwoDigits(static_cast<uint16_t>(seconds % 60));
}

void UpdateBar(const ProtocolRecord& protocol, int32_t sent, int32_t left) {
    if (sent == 0 || sent < LastBarBytes) {
        BarColours();
        WriteAt(BAR_COLUMN, BAR_ROW, Run(TRACK_CHARACTER, BAR_CELLS));
        HighlightColours();
    }
    LastBarBytes = sent;
    const double done = protocol.FileSize == 0 ? 0.0 : 1.0 - static_cast<double>(left) / protocol.FileSize;
    const int cells = std::clamp(static_cast<int>(done * BAR_CELLS), 0, BAR_CELLS);
    WriteAt(BAR_COLUMN, BAR_ROW, Run(BAR_CHARACTER, cells));
}

void UpdateValues(const ProtocolRecord& protocol) {
    const int32_t sent = BytesSent(protocol);
    const int32_t left = std::max(0, protocol.FileSize - sent);
    const double cps = protocol.ElapsedTicks > 0
                           ? (sent - protocol.InitFilePos) / (protocol.ElapsedTicks / TICKS_PER_SECOND)
                           : 0.0;
    const int32_t baud = protocol.port != nullptr ? protocol.port->Baud : 0;
    const double efficiency = baud > 0 ? cps / (baud / 10.0) * 100.0 : 0.0;
    WriteAt(NAME_COLUMN, 2, FitText(Text(" ") + JustFilename(protocol.PathName), NAME_FIELD_WIDTH, ' '));
    const Text blankTime = Run(' ', 6);
    WriteAt(18, 4, cps >= 1.0 ? MinutesAndSeconds(static_cast<int32_t>(protocol.FileSize / cps)) : blankTime);
    WriteAt(18, 5, MinutesAndSeconds(TicksToSecs(protocol.ElapsedTicks)));
    WriteAt(18, 6, cps >= 1.0 ? MinutesAndSeconds(static_cast<int32_t>(left / cps)) : blankTime);
    WriteAt(38, 4, NumberText(protocol.FileSize, 8));
    WriteAt(38, 5, NumberText(sent, 8));
    WriteAt(38, 6, NumberText(left, 8));
    WriteAt(69, 4, NumberText(static_cast<int32_t>(cps), 5));
    WriteAt(69, 5, RealText(efficiency, 5, 0));
    WriteAt(69, 6, NumberText(protocol.TotalErrors, 5));
    UpdateBar(protocol, sent, left);
}

}  // namespace

void TransferWindow(ProtocolRecord& protocol, bool starting, bool ending) {
    if (starting) {
        SaveLocalScreen();
        HideCursor();
        LastBarBytes = 0;
        DrawFrame();
    } else if (ending) {
        RestoreLocalScreen();
        ShowCursor();
    } else {
        UpdateValues(protocol);
    }
}

bool LocalEscPressed() {
    bool esc = false;
    while (pc::KeyPressed()) {
        const uint8_t key = pc::ReadKey();
        if (key == 0 && pc::KeyPressed()) {
            pc::ReadKey();   // the scan code of an extended key
            continue;
        }
        esc = esc || key == ESC_KEY;
    }
    return esc;
}

bool SendFileZmodem(const Text& name) {
    if (Session.LocalMode || Session.Port == nullptr) return false;
    Zmodem z = nullptr;
    CreateZmodem(z, Session.Port, 0);
    if (PortStatus != 0 || z == nullptr) return false;
    TransferTitle = "DownLoading";
    const PortAbortCheck previousCheck = Session.Port->AbortCheck;
    SetAbortCheck(Session.Port, LocalEscPressed);
    SetShowStatus(*z->Base, TransferWindow);
    SetFileMask(*z->Base, name);
    ZmodemTransmit(*z);
    const uint16_t outcome = PortStatus;
    FreeZmodem(z);
    SetAbortCheck(Session.Port, previousCheck);
    return outcome == 0;
}
