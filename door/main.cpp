// vemo_rx: shows the last ten callers of the BBS over an ANSI template, then
// waits for one key.
#include "door/door_main.h"
#include "platform/program.h"

int main(int argc, char** argv) { return dos::RunProgram(argc, argv, RunDoor); }
