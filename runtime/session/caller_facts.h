// CallerFacts: what a text drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)
// tells the door about the caller and the line, decoded from its lines and
// held for the whole run. These files are read-only: the host never reads
// them back, so nothing here is written anywhere at exit.
#pragma once

#include <cstdint>

#include "base/text.h"

// Texts taken from a drop file keep at most this many characters, the room
// the host's own records give a name or a town.
inline constexpr std::size_t FACT_TEXT_LENGTH = 30;
// The most minutes the runtime's time base holds; more are taken as this.
inline constexpr uint16_t MOST_MINUTES_LEFT = 32767;

// How the host left the caller connected.
enum class CallerConnection : uint8_t {
    Local,             // a local log-on: no line at all
    InheritedSocket,   // a TCP socket the host passed as descriptor Handle
    InheritedSerial,   // a tty the host passed as descriptor Handle
    ComPort,           // a COM port by number (ComPort); on Linux the caller is on standard I/O
};

struct CallerFacts {
    Text RealName;
    Text Alias;              // empty where the format has no alias
    Text City;               // empty where the format has no town
    uint16_t SecurityLevel = 0;
    uint16_t MinutesLeft = 0;   // at start, at most MOST_MINUTES_LEFT
    bool Ansi = false;
    uint16_t Node = 0;
    int32_t BaudRate = 0;
    Text BoardName;          // empty where the format has none
    Text SysopName;          // empty where the format has none
    uint16_t ScreenRows = 0; // 0: the format does not say

    CallerConnection Connection = CallerConnection::Local;
    int Handle = -1;         // the inherited descriptor, for the two inherited kinds
    int ComPort = 0;         // for ComPort: as the file names it, 1.. (COM0 is Local)
    // The emulated PC's port the door opens for this caller: COM1, wired to
    // the connection above, unless the machine setting wires the ports
    // itself and the file names another (set by the line derivation).
    int DoorComPort = 1;

    bool Local() const { return Connection == CallerConnection::Local; }
    // The name the host shows for the caller: the alias where there is one.
    const Text& ShownName() const { return Alias.Empty() ? RealName : Alias; }
};
