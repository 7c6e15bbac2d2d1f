// The launch as the existing host does it: the node's drop file and
// configuration in the host directory, the door started with -N<node> and
// its COM1 wired to the caller's socket in telnet, then the drop file read
// back and the call booked in the host's caller log.
#pragma once

#include <string>

#include "tools/host_standin/caller_terminal.h"
#include "tools/host_standin/standin_options.h"
#include "tools/host_standin/telnet_caller.h"

namespace standin {

// The existing host: its drop file and configuration for the node, the door
// started with -N<node>, the drop file read back and the call booked.
void ServeOnExistingHost(const Options& options, TelnetCaller& caller, int socket, int node, const std::string& name,
                         CallerTerminal terminal);

}  // namespace standin
