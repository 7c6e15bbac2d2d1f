// vemo_rx: shows the last ten callers of the BBS over an ANSI template, then
// waits for one key.
#include "door/door_main.h"
#include "door/help_and_version.h"
#include "platform/program.h"

int main(int argc, char** argv) {
    if (const auto answered = AnswerHelpOrVersion(argc, argv)) return *answered;
    return dos::RunProgram(argc, argv, RunDoor);
}
