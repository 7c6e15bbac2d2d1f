// The text drop files of the launches that start a door with one:
// door32.sys, DOOR.SYS in its 52-line form and DORINFO1.DEF, each as the
// lines its host writes for a call, with the board, sysop and caller this
// stand-in plays.
#pragma once

#include <string>
#include <vector>

#include "tools/host_standin/standin_options.h"

namespace standin {

struct DropFileCall {
    std::string name;       // as the caller gave it, code page 437
    int node = 1;
    int handle = -1;        // door32: the caller's socket as the door inherits it
    int minutes = 30;
    std::string nodeDir;
};

struct DropFileKind {
    Launch launch;
    const char* fileName;
    std::vector<std::string> (*lines)(const DropFileCall&);
};

// The kind of drop file a launch writes (one of the drop-file launches).
const DropFileKind& DropFileKindOf(Launch launch);

}  // namespace standin
