#include "runtime/output/print.h"

#include "base/exit_levels.h"
#include "comm/port.h"
#include "platform/program.h"
#include "runtime/output/colour_codes.h"
#include "runtime/output/local_console.h"
#include "runtime/output/macros.h"
#include "runtime/output/output_primitives.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"

bool PipeCodesOn = true;
bool MacrosOn = true;
bool AtCodesOn = true;

void ResetPrintSwitches() { PipeCodesOn = MacrosOn = AtCodesOn = true; }

namespace {

constexpr char BEL = '\x07';

// Without an open port there is no carrier to lose, so the check needs one.
void EndIfCarrierLost() {
    if (!Session.CarrierCheck || Session.Port == nullptr) return;
    if (CarrierDetect(Session.Port)) return;
    LocalWrite(Text(NO_CARRIER_MESSAGE) + "\r\n");
    ReportEnding("the caller's carrier was lost while the door sent: No carrier...", EXIT_NO_CARRIER);
    dos::Halt(EXIT_NO_CARRIER);
}

// Pipe codes first, then @-macros, then @X codes (a macro's value is thus
// searched for @X codes but never for pipe codes).
void ExpandCodes(Text& text) {
    if (PipeCodesOn && text.Pos('|') != 0) ExpandPipeCodes(text);
    if (MacrosOn && text.Pos('@') != 0) ExpandMacros(text);
    if (AtCodesOn && text.Pos('@') != 0) ExpandAtCodes(text);
}

void SendText(const Text& text) {
    for (char c : text.View()) SendByte(static_cast<uint8_t>(c));
}

Text WithoutBells(const Text& text) {
    Text out;
    for (char c : text.View()) {
        if (c != BEL) out += c;
    }
    return out;
}

// The caller still hears a bell that QuietMode keeps off the local speaker.
void Show(const Text& text) {
    if (!Session.LocalMode) SendText(text);
    LocalWrite(Session.QuietMode ? WithoutBells(text) : text);
}

void PrintExpanded(Text text, bool lineEnd) {
    EndIfCarrierLost();
    ExpandCodes(text);
    if (lineEnd) text += "\r\n";  // a full text keeps what fits
    Show(text);
}

}  // namespace

void Print(const Text& text) { PrintExpanded(text, false); }
void PrintLine(const Text& text) { PrintExpanded(text, true); }
