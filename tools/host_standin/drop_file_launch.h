// The launches of the hosts that start a door with a text drop file: the
// file in the node's folder, the door started with --drop-file (and -N for
// DORINFO1.DEF), on the caller's inherited socket (door32) or on its
// standard input and output through the relay (DOOR.SYS, DORINFO1.DEF).
// These hosts keep no caller log and read nothing back.
#pragma once

#include <string>

#include "tools/host_standin/caller_terminal.h"
#include "tools/host_standin/standin_options.h"
#include "tools/host_standin/telnet_caller.h"

namespace standin {

// A host of a text drop file: the file in the node's folder, the door
// started as that host starts it; the host keeps no caller log and reads
// nothing back, and the call goes on with the host afterwards.
void ServeWithDropFile(const Options& options, TelnetCaller& caller, int socket, int node, const std::string& name,
                       CallerTerminal terminal);

}  // namespace standin
