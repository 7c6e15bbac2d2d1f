#include "runtime/output/local_console.h"

#include <algorithm>
#include <array>

#include "platform/pc/keyboard.h"
#include "platform/pc/speaker.h"
#include "platform/pc/text_screen.h"

namespace {

constexpr uint8_t ESC = 27;
constexpr uint8_t LF = 10;
constexpr uint8_t FF = 12;
constexpr uint8_t BEL = 7;

constexpr int MAX_PENDING = 10;
constexpr int MAX_PARAMETERS = 5;
constexpr int MAX_DIGITS = 5;
// Five digits can exceed a 16-bit value; such a parameter is taken as the
// largest one, which puts any cursor target outside the window.
constexpr int MAX_PARAMETER_VALUE = 32767;

enum ParserStates : uint8_t { TEXT = 0, AFTER_ESC = 1, AFTER_BRACKET = 2, AFTER_SEMICOLON = 3, IN_NUMBER = 4 };

struct ParameterText {
    std::array<char, MAX_DIGITS> digits{};
    uint8_t length = 0;
};

// The one interpreter. Fixed-size buffers only: nothing grows with input.
struct Interpreter {
    uint8_t ParserState = TEXT;
    std::array<uint8_t, MAX_PENDING> PendingChars{};
    uint8_t PendingCount = 0;
    std::array<ParameterText, MAX_PARAMETERS> ParamTexts{};
    uint8_t ParamCount = 1;
    std::array<int16_t, MAX_PARAMETERS> ParamValues{};
    std::array<bool, MAX_PARAMETERS> ParamEmpty{};
    bool ReverseOn = false;
    bool BrightOn = false;
    bool BlinkOn = false;
    uint8_t SavedColumn = 0;
    uint8_t SavedRow = 0;
};

Interpreter parser;
BeepProcedure beepProcedure = nullptr;

struct CursorSlot {
    int column = 1;
    int row = 1;
    uint8_t colour = 0x07;
};
CursorSlot cursorSlot;

constexpr int SAVED_CELLS = EMULATOR_COLUMNS * EMULATOR_ROWS;
std::array<pc::Cell, SAVED_CELLS> screenSaveBuffer{};

// ---- Cursor and erase helpers -------------------------------------------

int WindowWidth() { return pc::WindowRight() - pc::WindowLeft() + 1; }
int WindowHeight() { return pc::WindowBottom() - pc::WindowTop() + 1; }

// Targets below 1 are raised to 1; a target outside the window is ignored.
void GoToRaised(int column, int row) { pc::GotoXY(std::max(column, 1), std::max(row, 1)); }

// Blanks columns first..last of one window row in the current colour. Rows
// and columns outside the window are left alone, so an erase aimed at row 25
// of a shorter window stops at its bottom.
void EraseColumns(int first, int last, int row) {
    if (row < 1 || row > WindowHeight()) return;
    first = std::max(first, 1);
    if (first > last || first > WindowWidth()) return;
    pc::GotoXY(first, row);
    if (last >= EMULATOR_COLUMNS || last >= WindowWidth()) {
        pc::ClearToEndOfLine();
        return;
    }
    for (int column = first; column <= last; ++column) pc::WriteChar(' ');
}

// Erases from (x1, y1) to (x2, y2) in reading order; the cursor stays put.
void EraseStretch(int x1, int y1, int x2, int y2) {
    const int column = pc::WhereX(), row = pc::WhereY();
    if (y1 == y2) {
        EraseColumns(x1, x2, y1);
    } else {
        EraseColumns(x1, EMULATOR_COLUMNS, y1);
        for (int middle = y1 + 1; middle < y2; ++middle) EraseColumns(1, EMULATOR_COLUMNS, middle);
        EraseColumns(1, x2, y2);
    }
    pc::GotoXY(column, row);
}

// ---- Rendition -----------------------------------------------------------

// PC colour of ANSI colours 0..7 (black, red, green, yellow, blue, magenta,
// cyan, white).
constexpr uint8_t PC_COLOUR_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t SwapHalves(uint8_t attribute) { return static_cast<uint8_t>((attribute << 4) | (attribute >> 4)); }

void ApplyRendition(int value) {
    uint8_t a = pc::TextAttr();
    if (parser.ReverseOn) a = SwapHalves(a);
    const uint8_t foreground = a & 0x0F, background = a & 0xF0;
    if (value == 0) {
        a = 0x07;
        parser.ReverseOn = parser.BrightOn = parser.BlinkOn = false;
    } else if (value == 1 || value == 4) {
        parser.BrightOn = true;
    } else if (value == 5 || value == 6) {
        parser.BlinkOn = true;
    } else if (value == 7) {
        parser.ReverseOn = true;
    } else if (value == 8) {
        a = 0x00;
    } else if (value == 27) {
        parser.ReverseOn = false;
    } else if (value >= 30 && value <= 37) {
        a = static_cast<uint8_t>(background + PC_COLOUR_OF_ANSI[value - 30]);
    } else if (value >= 40 && value <= 47) {
        a = static_cast<uint8_t>(foreground + 16 * PC_COLOUR_OF_ANSI[value - 40]);
    }
    if (parser.ReverseOn) a = SwapHalves(a);
    if (parser.BrightOn) a |= 0x08;
    if (parser.BlinkOn) a |= 0x80;
    pc::SetTextAttr(a);
}

// ---- Commands, by final character ------------------------------------------

int P1() { return parser.ParamValues[0]; }
int P2() { return parser.ParamValues[1]; }

void WritePendingAsText();

void CursorPosition() { GoToRaised(P2(), P1()); }                           // H, f
void CursorUp() { GoToRaised(pc::WhereX(), pc::WhereY() - P1()); }         // A
void CursorDown() { GoToRaised(pc::WhereX(), pc::WhereY() + P1()); }       // B
void CursorForward() { GoToRaised(pc::WhereX() + P1(), pc::WhereY()); }    // C
void CursorBack() { GoToRaised(pc::WhereX() - P1(), pc::WhereY()); }       // D

// J: 0 cursor to the end of the emulated screen, 1 its start to the
// cursor, 2 the whole window; other values nothing.
void EraseInDisplay() {
    switch (P1()) {
        case 0: EraseStretch(pc::WhereX(), pc::WhereY(), EMULATOR_COLUMNS, EMULATOR_ROWS); break;
        case 1: EraseStretch(1, 1, pc::WhereX(), pc::WhereY()); break;
        case 2: pc::ClearWindow(); break;
        default: break;
    }
}

// K: 0 cursor to the end of the row, 1 row start to the cursor, 2 the row.
void EraseInLine() {
    const int row = pc::WhereY();
    switch (P1()) {
        case 0: pc::ClearToEndOfLine(); break;
        case 1: EraseStretch(1, row, pc::WhereX(), row); break;
        case 2: EraseStretch(1, row, EMULATOR_COLUMNS, row); break;
        default: break;
    }
}

void SelectRendition() {                                                    // m
    for (int i = 0; i < parser.ParamCount; ++i) ApplyRendition(parser.ParamValues[i]);
}
void IgnoreMode() {}                                                        // h, l
void SavePosition() {                                                       // s
    parser.SavedColumn = static_cast<uint8_t>(pc::WhereX());
    parser.SavedRow = static_cast<uint8_t>(pc::WhereY());
}
// u: not raised, so before any ESC [s the target (0, 0) is ignored.
void RestorePosition() { pc::GotoXY(parser.SavedColumn, parser.SavedRow); }

using CommandHandler = void (*)();
struct Command {
    char final;
    CommandHandler run;
};

constexpr Command COMMANDS[] = {
    {'H', CursorPosition}, {'f', CursorPosition}, {'A', CursorUp},      {'B', CursorDown},
    {'C', CursorForward},  {'D', CursorBack},     {'J', EraseInDisplay}, {'K', EraseInLine},
    {'m', SelectRendition}, {'h', IgnoreMode},    {'l', IgnoreMode},     {'s', SavePosition},
    {'u', RestorePosition},
};

// Handler by final byte; a final without a command shows the sequence.
constexpr auto COMMAND_BY_FINAL = [] {
    std::array<CommandHandler, 256> table{};
    table.fill(WritePendingAsText);
    for (const Command& command : COMMANDS) table[static_cast<uint8_t>(command.final)] = command.run;
    return table;
}();

// ---- The state machine -------------------------------------------------------

void PlayBeep() {
    if (beepProcedure != nullptr) {
        beepProcedure();
    } else {
        LocalBeep();
    }
}

// The row a line feed scrolls in is blank in black: the background and blink
// bits are dropped for the feed only.
void WriteLineFeed() {
    const uint8_t colour = pc::TextAttr();
    pc::SetTextAttr(colour & 0x0F);
    pc::WriteChar(LF);
    pc::SetTextAttr(colour);
}

void WritePendingAsText() {
    for (int i = 0; i < parser.PendingCount; ++i) {
        const uint8_t c = parser.PendingChars[i];
        if (c == FF) {
            pc::ClearWindow();
        } else if (c == BEL) {
            PlayBeep();
        } else {
            pc::WriteChar(c);
        }
    }
}

void Abort() {
    for (int i = 0; i < parser.PendingCount; ++i) pc::WriteChar(parser.PendingChars[i]);
    ResetAnsiParser();
}

int ParameterValue(const ParameterText& text) {
    int value = 0;
    for (int i = 0; i < text.length; ++i) value = value * 10 + (text.digits[i] - '0');
    return std::min(value, MAX_PARAMETER_VALUE);
}

void ComputeParameters(uint8_t final) {
    for (int i = 0; i < MAX_PARAMETERS; ++i) {
        const ParameterText& text = parser.ParamTexts[i];
        parser.ParamEmpty[i] = text.length == 0;
        parser.ParamValues[i] = static_cast<int16_t>(text.length == 0 ? 1 : ParameterValue(text));
    }
    if (parser.ParamEmpty[0] && (final == 'J' || final == 'K')) parser.ParamValues[0] = 2;
    if (parser.ParamValues[0] == 0 && final >= 'A' && final <= 'D') parser.ParamValues[0] = 1;
}

void RunCommand(uint8_t final) {
    ComputeParameters(final);
    COMMAND_BY_FINAL[final]();
    ResetAnsiParser();
}

void TextState(uint8_t c) {
    switch (c) {
        case ESC: parser.ParserState = AFTER_ESC; break;
        case LF: WriteLineFeed(); break;
        case FF: pc::ClearWindow(); break;
        case BEL: PlayBeep(); break;
        default: pc::WriteChar(c); break;
    }
    parser.PendingCount = 0;  // the ESC itself is never kept
}

void AppendDigit(uint8_t digit) {
    ParameterText& text = parser.ParamTexts[parser.ParamCount - 1];
    if (text.length < MAX_DIGITS) text.digits[text.length++] = static_cast<char>(digit);
    parser.ParserState = IN_NUMBER;
}

void NextParameter() {
    if (parser.ParserState == AFTER_SEMICOLON || parser.ParamCount == MAX_PARAMETERS) {
        Abort();
        return;
    }
    parser.ParserState = AFTER_SEMICOLON;
    ++parser.ParamCount;
}

void SequenceState(uint8_t c) {
    if (c >= '0' && c <= '9') {
        AppendDigit(c);
    } else if (c == '=' || c == '?') {
        // private-mode markers: ignored
    } else if (c == ';') {
        NextParameter();
    } else {
        RunCommand(c);
    }
}

}  // namespace

void LocalWriteBytes(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) LocalWriteChar(bytes[i]);
}

void LocalWriteChar(uint8_t character) {
    if (parser.PendingCount < MAX_PENDING) parser.PendingChars[parser.PendingCount++] = character;
    switch (parser.ParserState) {
        case TEXT: TextState(character); break;
        case AFTER_ESC:
            if (character == '[') {
                parser.ParserState = AFTER_BRACKET;
            } else {
                Abort();
            }
            break;
        default: SequenceState(character); break;
    }
}

void LocalWrite(const Text& text) {
    for (char c : text.View()) LocalWriteChar(static_cast<uint8_t>(c));
}

void ResetAnsiParser() {
    parser.ParserState = TEXT;
    parser.PendingCount = 0;
    parser.ParamCount = 1;
    for (ParameterText& text : parser.ParamTexts) text.length = 0;
    parser.ParamEmpty.fill(false);
}

void ResetLocalConsole() {
    parser = Interpreter{};
    ResetAnsiParser();
}

int AnsiParserState() { return parser.ParserState; }

void LocalBeep() {
    pc::Sound(400);
    pc::Delay(150);
    pc::Sound(300);
    pc::Delay(100);
    pc::NoSound();
}

void SetBeepProcedure(BeepProcedure procedure) { beepProcedure = procedure; }

void SaveLocalCursor() { cursorSlot = {pc::WhereX(), pc::WhereY(), pc::TextAttr()}; }

void RestoreLocalCursor() {
    pc::GotoXY(cursorSlot.column, cursorSlot.row);
    pc::SetTextAttr(cursorSlot.colour);
}

void MoveSavedCursorRow(int rows) { cursorSlot.row += rows; }

void BiosSetCursor(int column, int row) { pc::SetCursorPosition(column, row); }

void HideCursor() { pc::SetCursorShape(0x20, 0); }
void ShowCursor() { pc::SetCursorShape(6, 7); }

// In the 43- and 50-row modes only the first 25 rows are kept.
void SaveLocalScreen() {
    SaveLocalCursor();
    const pc::Cell* cells = pc::VideoMemory();
    std::copy(cells, cells + SAVED_CELLS, screenSaveBuffer.begin());
}

void RestoreLocalScreen() {
    std::copy(screenSaveBuffer.begin(), screenSaveBuffer.end(), pc::VideoMemory());
    RestoreLocalCursor();
}

bool ShiftHeld() { return (pc::KeyboardFlags() & 0x03) != 0; }

uint8_t LocalColour() { return pc::TextAttr(); }
void SetLocalColour(uint8_t attribute) { pc::SetTextAttr(attribute); }

void SetLocalForeground(uint8_t colour) {
    uint8_t attribute = static_cast<uint8_t>((pc::TextAttr() & 0x70) | (colour & 0x0F));
    if (colour > 15) attribute |= 0x80;
    pc::SetTextAttr(attribute);
}

void SetLocalBackground(uint8_t colour) {
    pc::SetTextAttr(static_cast<uint8_t>((pc::TextAttr() & 0x8F) | ((colour & 0x07) << 4)));
}

void ClearLocalWindow() { pc::ClearWindow(); }
void ClearLocalToEndOfLine() { pc::ClearToEndOfLine(); }
void LocalGotoXY(int column, int row) { pc::GotoXY(column, row); }
int LocalWhereX() { return pc::WhereX(); }
int LocalWhereY() { return pc::WhereY(); }
