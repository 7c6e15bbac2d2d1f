#include "runtime/session/drop_file_start.h"

#include <string>

#include "base/exit_levels.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_machine.h"
#include "runtime/output/local_console.h"
#include "runtime/session/caller_line.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/door_options.h"
#include "runtime/session/drop_format.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"

namespace {

// "PATH: line 9 (minutes left): "x" is not a number", or "PATH: not found".
std::string FaultMessage(const std::string& path, const DropFault& fault) {
    if (fault.line == 0) return path + ": " + fault.text;
    return path + ": line " + std::to_string(fault.line) + " (" + fault.what + "): " + fault.text;
}

[[noreturn]] void DropFileErrorExit(const DropFault& fault) {
    const std::string message = FaultMessage(TheDoorOptions.dropFile, fault);
    LocalWrite(Text(message) + "\r\n");
    ReportEnding(Text(message), EXIT_BAD_DROP_FILE);
    EndDoor(EXIT_BAD_DROP_FILE);
}

// The line of the format's table that gave `fact`, for a fault the line
// check finds in it.
DropFault LineFault(DropFact fact, std::string text) {
    for (const DropLine& row : TheDoorOptions.format->lines)
        if (row.fact == fact) return {row.number, row.what, std::move(text)};
    return {0, "", std::move(text)};
}

// COM1 goes to the caller's connection unless the machine setting wires the
// ports; then the port the file names is opened (COM1 for an inherited
// descriptor).
void WireCallerLine(CallerFacts& facts) {
    const std::string description = CallerLineDescription(facts, TheDoorOptions.socket);
    std::string problem;
    switch (pc::WireComOneLine(description, problem)) {
        case pc::ComOneWiring::Wired: facts.DoorComPort = 1; break;
        case pc::ComOneWiring::MachineSettingWins:
            facts.DoorComPort = facts.Connection == CallerConnection::ComPort ? facts.ComPort : 1;
            break;
        case pc::ComOneWiring::Refused:
            DropFileErrorExit(LineFault(
                facts.Connection == CallerConnection::ComPort ? DropFact::ComPort : DropFact::Handle, problem));
    }
}

}  // namespace

void ReadTextDropFileIntoSession() {
    CallerFacts facts;
    DropFault fault;
    if (!ReadTextDropFile(*TheDoorOptions.format, TheDoorOptions.dropFile, Session.NodeNumber, facts, fault))
        DropFileErrorExit(fault);
    if (!facts.Local()) WireCallerLine(facts);

    Session.FromTextDropFile = true;
    Session.Caller = facts;
    Session.AnsiMode = facts.Ansi;
    Session.LocalMode = facts.Local();
    Session.MinutesAtStart = static_cast<int16_t>(facts.MinutesLeft);
    Session.TimeLimitCheck = true;
    const dos::TimeOfDay now = dos::GetTime();
    Session.StartHour = now.hour;
    Session.StartMinute = now.minute;
}
