#include "platform/terminal/standard_error.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "base/cp437.h"

namespace platform {
namespace {

bool holding = false;
std::string held;

std::string ProgramName() {
    const char* name = program_invocation_short_name;
    return name != nullptr && *name != '\0' ? name : "door";
}

void WriteOut(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;   // nowhere to report to
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

void WriteErrorLine(std::string_view text) {
    std::string line = ProgramName() + ": ";
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 32 || byte == 127) continue;
        cp437::AppendCp437Glyph(line, byte);
    }
    line += '\n';
    if (holding) {
        held += line;
    } else {
        WriteOut(line);
    }
}

void HoldErrorLines(bool hold) {
    holding = hold;
    if (hold || held.empty()) return;
    WriteOut(held);
    held.clear();
}

}  // namespace platform
