// vemo_rx: shows the last ten callers of the BBS over an ANSI template, then
// waits for one key.
#include <cstdio>
#include <string>

#include "base/exit_levels.h"
#include "door/door_main.h"
#include "door/help_and_version.h"
#include "platform/program.h"
#include "runtime/session/door_options.h"

int main(int argc, char** argv) {
    if (const auto answered = AnswerHelpOrVersion(argc, argv)) return *answered;
    std::string problem;
    if (!TakeDoorOptions(argc, argv, TheDoorOptions, problem)) {
        std::fprintf(stderr, "vemo_rx: %s (vemo_rx --help lists the options)\n", problem.c_str());
        return EXIT_BAD_OPTION;  // before anything starts
    }
    return dos::RunProgram(argc, argv, RunDoor);
}
