#include "transfer/transfer_window.h"

#include <algorithm>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "comm/paths.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "platform/idle.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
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
// A throughput over a tick or two is mostly the tick's rounding: the running
// figure waits for a second of transfer (the final one, at the receiver's
// word, is always shown).
constexpr int32_t THROUGHPUT_SETTLE_TICKS = 18;

constexpr int SAVED_CELLS = pc::SCREEN_COLUMNS * 25;

constexpr int32_t SESSION_CHECK_TICKS = 18;     // the caller's time, once a second
constexpr int32_t ENDING_SHOWN_TICKS = 36;      // a failed ending stays readable

int32_t LastBarBytes = 0;
Timer sessionCheck;
bool callerHadToGo = false;
DownloadSessionSource sessionSource = nullptr;
DownloadSession window;   // the session of the download in progress

// The screen under the window.
struct SavedScreen {
    std::array<pc::Cell, SAVED_CELLS> cells{};
    int column = 1, row = 1;
    uint8_t attribute = 0x07;
    bool cursorVisible = true;
};
SavedScreen saved;

// There is a single saved copy, so each start needs its matching end: a second start in between
// would store the window itself as the screen to restore.
void SaveScreen() {
    const pc::Cell* cells = pc::VideoMemory();
    std::copy(cells, cells + SAVED_CELLS, saved.cells.begin());
    saved.column = pc::WhereX();
    saved.row = pc::WhereY();
    saved.attribute = pc::TextAttr();
    saved.cursorVisible = pc::CursorVisible();
}

void RestoreScreen() {
    std::copy(saved.cells.begin(), saved.cells.end(), pc::VideoMemory());
    pc::GotoXY(saved.column, saved.row);
    pc::SetTextAttr(saved.attribute);
    if (saved.cursorVisible)
        pc::SetCursorShape(6, 7);
    else
        pc::SetCursorShape(0x20, 0);
}

void HideTheCursor() { pc::SetCursorShape(0x20, 0); }

// ---- Numbers as the window writes them --------------------------------------------------------

// Decimal, right-aligned in exactly `width` characters: a value too long
// for the field is shown in thousands ("k"), millions ("M") or thousand
// millions ("G"), truncated, so it never runs into the label beside it.
Text NumberField(int64_t value, int width) {
    static constexpr const char* SCALES[] = {"", "k", "M", "G"};
    value = std::max<int64_t>(value, 0);
    char buffer[32];
    for (int scale = 0; scale < 4; ++scale) {
        std::snprintf(buffer, sizeof buffer, "%*lld%s", width - (scale > 0 ? 1 : 0), static_cast<long long>(value),
                      SCALES[scale]);
        if (static_cast<int>(std::strlen(buffer)) <= width) return Text(buffer);
        value /= 1000;
    }
    return Text(std::string(static_cast<std::size_t>(width), '9'));
}

// To the nearest whole number, in the same field.
Text RoundedField(double value, int width) {
    const double bounded = std::clamp(value, 0.0, 1e15);
    return NumberField(static_cast<int64_t>(std::llround(bounded)), width);
}

// Exactly `width` characters: the text, cut or padded with blanks.
Text PaddedField(const Text& text, std::size_t width) {
    Text field = text.Copy(1, width);
    while (field.Length() < width) field += ' ';
    return field;
}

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
    pc::GotoXY(column, row);
    WritePlain(text);
}

// A foreground of 0..15 (16 and up blinks) on a background of 0..7, as the
// local console sets them.
void UseColours(uint8_t foreground, uint8_t background) {
    // The background keeps three bits, so the default session's 15 becomes 7: text colour 0 gives
    // attribute 0x70 and highlight colour 4 gives 0x74.
    uint8_t attribute = static_cast<uint8_t>(((background & 0x07) << 4) | (foreground & 0x0F));
    if (foreground > 15) attribute |= 0x80;
    pc::SetTextAttr(attribute);
}

void BarColours() { UseColours(window.textColour, window.backColour); }
void HighlightColours() { UseColours(window.highlightColour, window.backColour); }

void FrameRow(int row, const Text& text) {
    pc::GotoXY(1, row);
    pc::ClearToEndOfLine();
    WritePlain(text);
}

// The title line: each "^" switches between the bar's two colours.
void TitleRow(int row) {
    // The carets come in pairs, so the line ends in the bar's own colours. They are consumed by
    // the loop and take up no column.
    const Text line = Run(HORIZONTAL, 7) + "[ ^MORVAK^ 2.66 - ^Internal^ Z-modem transfer window ]" + Run(HORIZONTAL, 7);
    pc::GotoXY(1, row);
    pc::ClearToEndOfLine();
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

// Leaves the highlight colours set, because UpdateValues writes its fields without choosing a
// colour. The label widths fix the columns used there: times start at 18, sizes at 38 and rates at
// 69.
void DrawFrame() {
    BarColours();
    // The line shrinks as the title grows, which keeps the row at 79 columns: an 11-letter title
    // leaves 64 line characters, and 1 + 64 + 1 + 11 + 2 = 79.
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

// Minutes right-aligned in 3, ":" and two-digit seconds; the field holds
// at most 999:59, which a longer time shows.
Text MinutesAndSeconds(int32_t seconds) {
    seconds = std::clamp<int32_t>(seconds, 0, 999 * 60 + 59);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%3ld:%02ld", static_cast<long>(seconds / 60), static_cast<long>(seconds % 60));
    return Text(buffer);
}

// The bar is painted from the left, so filled cells stay filled until the track is redrawn. That
// happens at 0 bytes, as for a new file, and when the count falls below the last one drawn.
void UpdateBar(const ProtocolRecord& protocol, int32_t sent, int32_t left) {
    if (sent == 0 || sent < LastBarBytes) {
        BarColours();
        WriteAt(BAR_COLUMN, BAR_ROW, Run(TRACK_CHARACTER, BAR_CELLS));
        HighlightColours();
    }
    LastBarBytes = sent;
    // An empty file counts as 0 done, which avoids dividing by zero. With 1000 bytes and 500 left,
    // done is 0.5 and 37 of the 74 cells are filled; a part of a cell is dropped.
    const double done = protocol.FileSize == 0 ? 0.0 : 1.0 - static_cast<double>(left) / protocol.FileSize;
    const int cells = std::clamp(static_cast<int>(done * BAR_CELLS), 0, BAR_CELLS);
    WriteAt(BAR_COLUMN, BAR_ROW, Run(BAR_CHARACTER, cells));
}

// Characters a second over the real time since the file started, from the
// bytes the window counts as transferred.
double Throughput(const ProtocolRecord& protocol, int32_t sent) {
    const int32_t ticks = protocol.ElapsedTicks;
    if (ticks <= 0 || (ticks < THROUGHPUT_SETTLE_TICKS && !protocol.FileConfirmed)) return 0.0;
    return std::max(0, sent - protocol.InitFilePos) / (ticks / TICKS_PER_SECOND);
}

// The whole file is on its way but the receiver has not yet said it has it.
bool AwaitingReceiver(const ProtocolRecord& protocol) {
    return protocol.FileSize > 0 && protocol.BytesTransferred >= protocol.FileSize && !protocol.FileConfirmed;
}

void UpdateValues(const ProtocolRecord& protocol) {
    const int32_t sent = BytesSent(protocol);
    const int32_t left = std::max(0, protocol.FileSize - sent);
    const double cps = Throughput(protocol, sent);
    const int32_t baud = protocol.port != nullptr ? protocol.port->Baud : 0;
    const double efficiency = baud > 0 ? cps / (baud / 10.0) * 100.0 : 0.0;
    WriteAt(NAME_COLUMN, 2, PaddedField(Text(" ") + JustFilename(protocol.PathName), NAME_FIELD_WIDTH));
    const Text blankTime = Run(' ', 6);
    WriteAt(18, 4, cps >= 1.0 ? MinutesAndSeconds(static_cast<int32_t>(protocol.FileSize / cps)) : blankTime);
    WriteAt(18, 5, MinutesAndSeconds(TicksToSecs(protocol.ElapsedTicks)));
    if (AwaitingReceiver(protocol))
        WriteAt(18, 6, Text("  wait"));
    else
        WriteAt(18, 6, cps >= 1.0 ? MinutesAndSeconds(static_cast<int32_t>(left / cps)) : blankTime);
    WriteAt(38, 4, NumberField(protocol.FileSize, 8));
    WriteAt(38, 5, NumberField(sent, 8));
    WriteAt(38, 6, NumberField(left, 8));
    WriteAt(69, 4, NumberField(static_cast<int64_t>(cps), 5));
    WriteAt(69, 5, RoundedField(efficiency, 5));
    WriteAt(69, 6, NumberField(protocol.TotalErrors, 5));
    UpdateBar(protocol, sent, left);
}

// Why a transfer ended, in the sysop's words.
Text EndingText(uint16_t status) {
    if (callerHadToGo) return "the caller's time is used up";
    switch (status) {
        case STATUS_TRANSFER_CANCELLED: return "cancelled";
        case STATUS_NO_PROGRESS: return "the receiver made no progress";
        case STATUS_NO_RECEIVER: return "no receiver answered";
        case STATUS_BUFFER_FULL: return "the line would not take the data";
        case STATUS_TIMED_OUT: return "time-out waiting for the receiver";
        case STATUS_NO_FILE_SENT: return "no file matched";
        default: return Text("error ") + DecimalText(status);
    }
}

void ShowEnding(uint16_t status) {
    const Text line = Text(" Transfer ended: ") + EndingText(status) + " (" + DecimalText(status) + ")";
    UseColours(window.highlightColour, window.backColour);
    pc::GotoXY(1, TRANSFER_WINDOW_ROWS);
    pc::ClearToEndOfLine();
    WritePlain(line);
    Timer shown;
    NewTimer(shown, ENDING_SHOWN_TICKS);
    while (!TimerExpired(shown)) platform::YieldTimeSlice();
}

}  // namespace

void TransferWindow(ProtocolRecord& protocol, bool starting, bool ending) {
    if (starting) {
        SaveScreen();
        HideTheCursor();
        LastBarBytes = 0;
        DrawFrame();
    } else if (ending) {
        if (PortStatus != 0) ShowEnding(PortStatus);
        RestoreScreen();
    } else {
        UpdateValues(protocol);
    }
}

namespace {

// Esc, or the session's word that the caller must go.
bool DownloadAbortCheck() {
    if (LocalEscPressed()) return true;
    if (window.callerMustGo == nullptr || !TimerExpired(sessionCheck)) return false;
    NewTimer(sessionCheck, SESSION_CHECK_TICKS);
    callerHadToGo = window.callerMustGo();
    return callerHadToGo;
}

}  // namespace

bool LocalEscPressed() {
    bool esc = false;
    while (pc::KeyPressed()) {
        const uint8_t key = pc::ReadKey();
        // An extended key arrives as 0 followed by its scan code. Both are read together so that a
        // scan code of 27 is not taken for Esc.
        if (key == 0 && pc::KeyPressed()) {
            pc::ReadKey();   // the scan code of an extended key
            continue;
        }
        // The loop goes on after an Esc until the keyboard buffer is empty, and keys that follow
        // do not cancel it.
        esc = esc || key == ESC_KEY;
    }
    return esc;
}

void SetDownloadSessionSource(DownloadSessionSource source) { sessionSource = source; }

bool SendFileZmodem(const Text& name) {
    window = sessionSource != nullptr ? sessionSource() : DownloadSession{};
    const Port port = window.port;
    if (window.localMode || port == nullptr) return false;
    Zmodem z = nullptr;
    CreateZmodem(z, port, 0);
    if (PortStatus != 0 || z == nullptr) return false;
    TransferTitle = "DownLoading";
    const PortAbortCheck previousCheck = port->AbortCheck;
    callerHadToGo = false;
    NewTimer(sessionCheck, 0);
    SetAbortCheck(port, DownloadAbortCheck);
    SetShowStatus(*z->Base, TransferWindow);
    SetFileMask(*z->Base, name);
    ZmodemTransmit(*z);
    const uint16_t outcome = PortStatus;
    FreeZmodem(z);
    SetAbortCheck(port, previousCheck);
    return outcome == 0;
}
