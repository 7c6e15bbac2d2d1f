// The host's files: the host directory from PCEXPRESS, the drop file and the
// host configuration of this node (read at start into Session.Record and
// Session.Host), and the conference records of CONFER.CFG, read on demand.
// Every open names a sharing mode and is tried OPEN_ATTEMPTS times, because
// other nodes use the same files at the same time.
#pragma once

#include <cstdint>

#include "base/text.h"

inline constexpr int OPEN_ATTEMPTS = 21;

// HostPath := PCEXPRESS + "\" (cut to 79 characters).
void SetUpHostPath();
Text DropFileName();        // HostPath + "PCEDOOR.DA" + node digit
Text HostConfigName();      // HostPath + "EXPRESS.CF" + node digit

void ReadDropFile();
void ReadHostConfig();
void LookUpConference(uint8_t number);
