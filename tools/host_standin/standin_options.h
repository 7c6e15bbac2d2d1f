// The stand-in's command line: what each option sets, its --help and its
// refusals, and the launches it can start a door with. Parsing also settles
// what follows from the options (absolute paths, the console folder, the
// sysop's shell settings), so the rest of the program takes them as they
// are.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// The longest caller's name the host keeps.
constexpr std::size_t NAME_LENGTH = 30;

// How the door is started: as the existing host starts it, or as the hosts
// of a DOOR32.SYS, DOOR.SYS or DORINFO1.DEF drop file do.
enum class Launch { Existing, Door32, DoorSys, DorInfo };

// The launch's name as --launch takes it.
const char* NameOf(Launch launch);

struct Options {
    std::string hostDir;
    std::string doorDir;
    std::string door;
    std::string address = "127.0.0.1";
    int port = 2323;
    std::string name;          // empty: ask the caller
    int timeLeft = 30;
    long calls = -1;           // stop after this many callers; -1: never
    bool usage = false;        // report each door's peak memory and CPU time
    int probeMs = 1000;        // longest wait for the terminal's answers; 0: no probe
    std::string consoleDir;    // where the nodes' console sockets go; empty: none
    Launch launch = Launch::Existing;
    std::string comspec;       // the command processor given; empty: the sample's
    // What every door's environment gets for the sysop's shell.
    std::vector<std::pair<std::string, std::string>> shellSettings;
};

// The options of the command line, checked; exits on --help or a refusal.
Options ParseOptions(int argc, char** argv);

}  // namespace standin
