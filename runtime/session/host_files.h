// The host's files: the host directory from PCEXPRESS, the drop file and the
// host configuration of this node (read at start into Session.Record and
// Session.Host), and the conference records of CONFER.CFG, read on demand.
// Every open names a sharing mode and is tried OPEN_ATTEMPTS times, because
// other nodes use the same files at the same time.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "runtime/session/conference_record.h"

inline constexpr int OPEN_ATTEMPTS = 21;
// Conference numbers above this are not looked up at all.
inline constexpr uint8_t MAX_CONFERENCE_NUMBER = 200;
inline constexpr const char* NO_MESSAGE_BASE = "NODIR";

// The conference record LookUpConference read last (all zero before).
extern ConferenceRecord CurrentConference;
// CurrentConference back to all zero, as before the first look-up.
void ResetConference();

// HostPath := PCEXPRESS + "\" (cut to 79 characters).
void SetUpHostPath();
// For the host's log: a line on standard error when PCEXPRESS is not set,
// or names no directory (with its value), since every host file is then
// looked for in the wrong place. Nothing when it names a directory.
void ReportHostDirectoryProblem();
Text DropFileName();        // HostPath + "PCEDOOR.DA" + node digit
Text HostConfigName();      // HostPath + "EXPRESS.CF" + node digit
Text ConferenceFileName();  // HostPath + "CONFER.CFG"

// Read the first record of this node's file into Session.Record / Session.Host
// and set the flags that go with it. A file that is missing or stays locked
// through every attempt leaves everything as it was; a file shorter than one
// record is run-time error 100.
void ReadDropFile();
void ReadHostConfig();

// Reads conference `number` (0 and 1 both mean the first record) into
// CurrentConference and sets Session.MessageBasePath to its message base or
// "NODIR". Above MAX_CONFERENCE_NUMBER nothing changes. When the file cannot
// be opened the record keeps what it held; when the file has no whole record
// for that number the record is cleared. Either way the path is "NODIR".
void LookUpConference(uint8_t number);
