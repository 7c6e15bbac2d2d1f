// The session: the drop-file and host-configuration records and the session
// variables that say how this run talks to the caller. Module-level state that
// lives for the whole run; any part of the runtime reads it directly, and only
// the switch parser, the host-file readers, start-up and exit, the sysop keys
// and the door's ANSI override write it.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "runtime/session/caller_facts.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

struct PortRecord;
struct ModemRecord;

struct SessionState {
    SessionRecord Record;        // all zero until the drop file is read
    HostConfig Host;             // all zero until the host configuration is read
    // Set when a text drop file (--drop-file) told this run about the caller:
    // the runtime then reads Caller, and Record and Host stay zero and are
    // never written back. Readers go through runtime/session/caller_session.
    bool FromTextDropFile = false;
    CallerFacts Caller;

    bool LocalMode = true;
    bool AnsiMode = false;
    bool CarrierCheck = true;
    bool TimeLimitCheck = true;
    bool QuietMode = false;
    bool MonoDisplay = false;
    bool DirectVideo = true;     // -D clears it
    bool DropFileLoaded = false;
    bool HostConfigLoaded = false;
    bool UseUart = false;
    PortRecord* Port = nullptr;  // the open serial port; none in local mode
    ModemRecord* Modem = nullptr; // hangs up the caller on Port; none in local mode
    bool ErrorReportOn = true;
    uint8_t NodeNumber = 0;
    uint8_t FirstSwitchIndex = 1;
    Text HostPath;               // up to 79 characters, ends in a backslash once set
    Text MessageBasePath;        // up to 79 characters
    int16_t MinutesAtStart = 0;
    uint16_t StartHour = 0;
    uint16_t StartMinute = 0;
    uint8_t SavedTextAttr = 0x07;
    uint8_t SavedVideoMode = 3;
    uint8_t SavedScreenRows = 25;
    uint8_t BarTextColour = 0;
    uint8_t BarHighlightColour = 4;
    uint8_t BarBackColour = 15;
};

inline constexpr std::size_t PATH_TEXT_LIMIT = 79;

// The one session of this run.
extern SessionState Session;

// Back to the start values (program start; tests).
void ResetSession();
