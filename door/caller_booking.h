// The door's own caller log. A host that writes a text drop file keeps no
// caller log of the door's record format, so a run started with --drop-file
// books its caller itself, in the same 124-byte records (LASTCALL.DAT in the
// door's directory, or the log --caller-log names, which may be a host's
// own), before the list is read: the caller sees themselves, and the next
// caller sees them. Nodes share the log by the DOS sharing rules: an append
// holds the log against other writers while it writes one whole record at
// a record-multiple position, so two nodes starting at once are both booked,
// whole, one after the other.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "door/caller_log_record.h"
#include "platform/pc/clock.h"
#include "runtime/session/caller_facts.h"

using CallerLogEntry = std::array<uint8_t, caller_log::RECORD_SIZE>;

// The record of this call: the node, the name as the host shows it, the
// town, the time, the date and time, the speed ("Local" for a local
// log-on), all flags clear.
CallerLogEntry MakeCallerLogEntry(const CallerFacts& caller, const dos::Date& date, const dos::TimeOfDay& time);

// Appends this run's caller to the log (created when missing; a part-record
// at its end is written over). A log that cannot be written is reported on
// standard error and the run goes on.
void BookCaller();

// Runs `attempt` (one open, its DOS error code) the host files' OPEN_ATTEMPTS
// times in a row, and while another node holds the file (a sharing or lock
// violation), again after a short pause, for a few seconds at most: on the
// door's own log every node is a writer, and one may hold it at any moment.
uint16_t OpenSharedLog(const std::function<uint16_t()>& attempt);
