/*
 * Builds one prefixed line per report, without control characters, and either writes it to
 * standard error or appends it to a buffer, as the holding state decides at that moment. Until
 * HoldErrorLines sets that state, each report asks isatty afresh. The buffer is written in arrival
 * order when holding is turned off, or by an exit handler that the first held line registers.
 */
#include "platform/terminal/standard_error.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/cp437.h"

namespace platform {
namespace {

enum class Holding { WhileATerminal, Yes, No };
Holding holding = Holding::WhileATerminal;
bool flushAtExit = false;
std::string held;

std::string ProgramName() {
    const char* name = program_invocation_short_name;
    return name != nullptr && *name != '\0' ? name : "door";
}

void WriteOut(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        // A signal that arrives before any byte was taken only repeats the write; a short write
        // goes on after the bytes already taken.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;   // nowhere to report to
        done += static_cast<std::size_t>(wrote);
    }
}

void WriteHeld() {
    WriteOut(held);
    held.clear();
}

bool Holds() {
    if (holding == Holding::WhileATerminal) return ::isatty(STDERR_FILENO) != 0;
    return holding == Holding::Yes;
}

void Hold(const std::string& line) {
    if (!flushAtExit) {
        flushAtExit = true;
        std::atexit(WriteHeld);   // for a program that never gives the terminal back
    }
    held += line;
}

}  // namespace

void WriteErrorLine(std::string_view text) {
    std::string line = ProgramName() + ": ";
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        // Line ends inside the text fall out here too, which keeps a report to one line.
        if (byte < 32 || byte == 127) continue;
        cp437::AppendCp437Glyph(line, byte);
    }
    line += '\n';
    if (Holds()) {
        Hold(line);
    } else {
        WriteOut(line);
    }
}

void HoldErrorLines(bool hold) {
    holding = hold ? Holding::Yes : Holding::No;
    if (!hold) WriteHeld();
}

}  // namespace platform
