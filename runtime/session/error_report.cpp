/*
 * Turns a run-time error code into a class, chosen by number range, and a text, looked up in a
 * table, then shows both in a full-screen report and logs them as one line. ShowRunTimeError
 * drives the rest, and RuntimeExitProc calls it only while an error is pending. It runs before the
 * port is closed and the video mode restored, so the report can still go out to the caller. The
 * pending error must stay set until both reports have read its code, so it is cleared last.
 */
#include "runtime/session/error_report.h"

#include "platform/program.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/print.h"
#include "runtime/session/ending_report.h"

namespace {

struct ErrorEntry {
    uint8_t code;
    const char* text;
};

// Searched from top to bottom, so the order is free and the first match would win if a code were
// listed twice. Codes in the gaps, such as 7 to 11, get the fallback text.
constexpr ErrorEntry ERROR_TEXTS[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

// The single horizontal line of the PC's line-drawing characters (code page 437).
constexpr char HORIZONTAL_LINE = '\xC4';

Text Line(std::size_t count) {
    Text line;
    for (std::size_t i = 0; i < count; ++i) line += HORIZONTAL_LINE;
    return line;
}

}  // namespace

// The ranges do not depend on the table: 110 has no entry but is still classed "I/O ERROR". Code 0
// and codes from 250 up fall through to the last return.
Text ErrorClassText(uint8_t code) {
    if (code >= 1 && code <= 99) return "DOS ERROR";
    if (code >= 100 && code <= 149) return "I/O ERROR";
    if (code >= 150 && code <= 199) return "CRITICAL ERROR";
    if (code >= 200 && code <= 249) return "FATAL ERROR";
    return "UNKNOWN ERROR";
}

Text ErrorText(uint8_t code) {
    for (const ErrorEntry& entry : ERROR_TEXTS)
        if (entry.code == code) return entry.text;
    return "Unkown.";
}

void PrintErrorText(uint8_t code) { PrintLine(Text("  ") + ErrorClassText(code) + ": " + ErrorText(code)); }

void ShowRunTimeError() {
    const Text program = dos::ProgramPath();
    SetColour(7, 0);
    ClearScreen();
    NewLine();
    PrintLine("  MORVAK has intercepted a run-time error!");
    NewLine();
    PrintLine("  Exception: Your computer has attempted to execute an invalid");
    PrintLine("  instruction due to an error in one of your programs,");
    PrintLine(Text("  namely: ") + program);
    NewLine();
    PrintLine("  This is NOT a MORVAK error, but MORVAK is reporting the error so");
    PrintLine("  you will know what program caused the error and so you can take");
    PrintLine("  appropriate steps to prevent this same error from occuring again.");
    NewLine();
    PrintLine("  Please write down the information below and contact the publisher");
    PrintLine(Text("  of ") + program + " so they may correct the problem. ");
    PrintLine("  It might also be a good idea to write down WHEN this error occures,");
    PrintLine("  it may be valuable information for the programmer.");
    NewLine();
    // 7 + 21 characters of title + 37 make 65, the width of the closing line below; a changed
    // title needs a new count here.
    PrintLine(Text("  ") + Line(7) + "[ ERROR INFORMATION ]" + Line(37));
    PrintErrorText(dos::RunErrorCode());
    PrintLine(Text("  ") + Line(65));
    NewLine();
    const uint8_t code = dos::RunErrorCode();
    // The level passed is 0 because the exit code is set to 0 just below; the two must agree for
    // the log to be true.
    ReportEnding("MORVAK has intercepted a run-time error " + DecimalText(code) + " in " + program + ": " +
                     ErrorClassText(code) + ": " + ErrorText(code),
                 0);
    dos::SetExitCode(0);
    dos::ClearRunError();
}
