// Sending files to the caller by Z-modem from the sysop's hotkey, with the
// transfer window on the local screen.
#pragma once

#include "base/text.h"

// Sends the file `name` names, or every file matching it when it is a
// wildcard mask (cut to 79 characters). True when the transfer ended with
// PortStatus 0.
bool SendFileZmodem(const Text& name);
