// The session as the runtime's parts read it: the caller, the line and the
// board, whichever host file told the door. With the host's own drop file
// and configuration (the default) every value is read live from
// Session.Record and Session.Host, so what the sysop keys change there is
// what the exit procedure writes back; with a text drop file (--drop-file)
// the values come from Session.Caller, and a change acts for this run only.
//
// Fields only the host's own drop file has (counts, dates, the comment, the
// VIP and kill marks) are read from Session.Record directly; for a text drop
// file that record is all zero.
#pragma once

#include <cstdint>

#include "base/text.h"

// The caller's name as the host shows it: the alias where the format has
// one, else the real name.
Text CallerName();
Text CallerCity();
uint16_t CallerSecurityLevel();
// The sysop's level keys; kept in the host's record for write-back, or for
// this run only with a text drop file.
void SetCallerSecurityLevel(uint16_t level);
// The minutes left as the host file delivered them at start (signed, as the
// host's record holds them); they do not count down.
int16_t CallerMinutesAtStart();
uint16_t CallerNode();
int32_t CallerBaudRate();
Text BoardName();
Text SysopName();
// Lines per page for the More prompt; 0 when not known (no paging).
uint16_t CallerScreenRows();

// The COM port (1..8 and beyond, as the file names it) and driver the door
// opens for a remote run.
int DoorComPort();
bool DoorPortUsesFossil();
