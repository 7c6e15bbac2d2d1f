// The files of the existing host's launch: the node's binary drop file and
// host configuration as that host writes them, and the call booked in the
// host's caller log (LASTCALL.DAT) afterwards, so that the next caller
// sees this one.
#pragma once

#include <string>

#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"
#include "tools/host_standin/standin_options.h"

namespace standin {

SessionRecord MakeDropFile(const Options& options, const std::string& name, int node);

// The text-file path is the host directory itself, so TIMEOUT.ANS and its
// kin are put there.
HostConfig MakeHostConfig(const Options& options);

// Appends one call to LASTCALL.DAT while no door reads it, waiting while
// another node holds it; false (reported) when the call could not be booked.
bool AppendCall(const Options& options, const SessionRecord& drop, int node);

}  // namespace standin
