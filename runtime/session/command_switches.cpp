#include "runtime/session/command_switches.h"

#include "base/ascii_case.h"
#include "base/exit_levels.h"
#include "base/text.h"
#include "platform/pc/text_screen.h"
#include "platform/program.h"
#include "runtime/output/local_console.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"

namespace {

constexpr std::size_t LONGEST_NODE_SWITCH = 3;   // prefix, N, one digit
constexpr std::size_t RULE_LENGTH = 25;
constexpr char HORIZONTAL_LINE = '\xC4';
constexpr const char* LINE_END = "\r\n";

constexpr const char* HELP_LINES[] = {
    " -A  Force no ANSI color switch",
    " -C  Force no carrier checking switch",
    " -D  Force no direct screen writes switch",
    " -L  Force local mode switch",
    " -N  Node number switch",
    " -T  Time limit override switch",
    " -Q  Local quiet mode switch",
    " -?  This help screen switch",
};

enum class Pass { First, Second };

void WriteLine(const Text& text) {
    LocalWrite(text);
    LocalWrite(LINE_END);
}

Text HorizontalRule() {
    Text rule;
    for (std::size_t i = 0; i < RULE_LENGTH; ++i) rule += HORIZONTAL_LINE;
    return rule;
}

[[noreturn]] void ShowHelpAndExit() {
    WriteLine("");
    WriteLine(" Valid command line switches for all doors written with MORVAK Version 2.66");
    WriteLine("");
    for (const char* line : HELP_LINES) WriteLine(line);
    WriteLine("");
    WriteLine(" " + HorizontalRule() + "[ MORVAK 2.66 door runtime ]" + HorizontalRule());
    dos::Halt(EXIT_DONE);
}

bool IsSwitchPrefix(char c) { return c == '/' || c == '-'; }

char SwitchLetter(const Text& parameter) {
    return AsciiUpper(parameter.At(2));
}

// -N takes at most one character after the letter; a digit is the node,
// anything else (or nothing) node 0.
void TakeNodeNumber(const Text& parameter) {
    if (parameter.Length() > LONGEST_NODE_SWITCH) SwitchErrorExit(EXIT_BAD_OPTION, parameter);
    const char value = parameter.At(3);
    Session.NodeNumber = (value >= '0' && value <= '9') ? static_cast<uint8_t>(value - '0') : 0;
}

void ActOnFirstPass(char letter, const Text& parameter) {
    switch (letter) {
        case 'D':
            Session.DirectVideo = false;
            pc::SetDirectVideo(false);
            break;
        case 'N': TakeNodeNumber(parameter); break;
        case 'Q': Session.QuietMode = true; break;
        case '?': ShowHelpAndExit();
        default: break;
    }
}

void ActOnSecondPass(char letter) {
    switch (letter) {
        case 'A': Session.AnsiMode = false; break;
        case 'C': Session.CarrierCheck = false; break;
        case 'L': Session.LocalMode = true; break;
        case 'T': Session.TimeLimitCheck = false; break;
        default: break;
    }
}

// Both passes check every parameter the same way, so the second never meets
// a malformed one; letters a pass does not handle are skipped.
void ParseSwitches(Pass pass) {
    const int last = dos::ParamCount();
    for (int index = Session.FirstSwitchIndex; index <= last; ++index) {
        const Text parameter = dos::ParamStr(index);
        if (parameter.Length() < 2 || !IsSwitchPrefix(parameter.At(1)))
            SwitchErrorExit(EXIT_BAD_OPTION, parameter);
        const char letter = SwitchLetter(parameter);
        if (pass == Pass::First) {
            ActOnFirstPass(letter, parameter);
        } else {
            ActOnSecondPass(letter);
        }
    }
}

}  // namespace

void ParseSwitchesFirstPass() { ParseSwitches(Pass::First); }
void ParseSwitchesSecondPass() { ParseSwitches(Pass::Second); }

void SwitchErrorExit(uint8_t code, const Text& parameter) {
    const Text title = "MORVAK 2.66: Abnormal termination.";
    const Text error = "ERROR #" + DecimalText(code) + " ";
    const Text text = code == EXIT_BAD_OPTION ? "Invalid or missing value in -N:x. \"x\" should be 0..9" : "";
    WriteLine("");
    WriteLine(title);
    LocalWrite(error);
    LocalWrite(text);
    LocalWrite(LINE_END);
    WriteLine("");
    WriteLine("Use /? or -? for help with command line switches...");
    WriteLine("");
    const Text named = parameter.Length() > 0 ? " (parameter \"" + parameter + "\")" : Text();
    ReportEnding(title + " " + error + text + named, code);
    dos::Halt(code);
}
