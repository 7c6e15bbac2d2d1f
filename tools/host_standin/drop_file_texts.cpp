#include "tools/host_standin/drop_file_texts.h"

#include <time.h>

#include <ctime>
#include <utility>

namespace standin {

namespace {

constexpr const char* BOARD_NAME = "VEMO Test BBS";
constexpr const char* SYSOP_NAME = "The Sysop";
constexpr const char* CALLER_CITY = "Telnet caller";
// Written where DOOR.SYS has the caller's password, which a door must never
// show or keep; the tests look for it.
constexpr const char* CALLER_PASSWORD = "STANDIN-SECRET";
constexpr long DROP_FILE_BAUD = 38400;

std::string Now(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The caller's name split as DORINFO keeps it: first word, then the rest.
std::pair<std::string, std::string> FirstAndLastName(const std::string& name) {
    const auto space = name.find(' ');
    if (space == std::string::npos) return {name, ""};
    const auto rest = name.find_first_not_of(' ', space);
    return {name.substr(0, space), rest == std::string::npos ? "" : name.substr(rest)};
}

// DOOR32.SYS: comm type, handle, baud, BBS id, user record, real name,
// alias, security level, minutes left, emulation (1 ANSI), node.
std::vector<std::string> Door32Lines(const DropFileCall& call) {
    return {"2", std::to_string(call.handle), std::to_string(DROP_FILE_BAUD), std::string(BOARD_NAME) + " stand-in",
            "1", call.name, call.name, "10", std::to_string(call.minutes), "1", std::to_string(call.node)};
}

// DOOR.SYS in its 52-line form, one field a line.
std::vector<std::string> DoorSysLines(const DropFileCall& call) {
    const std::string today = Now("%m/%d/%y"), now = Now("%H:%M"), baud = std::to_string(DROP_FILE_BAUD);
    return {"COM1:", baud, "8", std::to_string(call.node), baud, "Y", "N", "Y", "Y",
            call.name, CALLER_CITY, "000 000-0000", "000 000-0000", CALLER_PASSWORD, "10", "1", today,
            std::to_string(call.minutes * 60), std::to_string(call.minutes), "GR", "24", "N", "", "", "12/31/99",
            "1", "Z", "0", "0", "0", "9999",                                // lines 23 to 31
            "01/01/80", call.nodeDir, call.nodeDir, SYSOP_NAME, call.name, "00:00", "Y", "N", "Y", "7", "0",
            today, now, now, "32768", "0", "0", "0", "", "0", "0"};        // lines 32 to 52
}

// DORINFO1.DEF: board, sysop's first and last name, port, line settings,
// reserved, caller's first and last name, city, graphics (1 ANSI), security
// level, minutes left, FOSSIL (-1: none).
std::vector<std::string> DorInfoLines(const DropFileCall& call) {
    const auto [first, last] = FirstAndLastName(call.name);
    return {BOARD_NAME, "The", "Sysop", "COM1", std::to_string(DROP_FILE_BAUD) + " BAUD,N,8,1", "0",
            first, last, CALLER_CITY, "1", "10", std::to_string(call.minutes), "-1"};
}

constexpr DropFileKind DROP_FILE_KINDS[] = {
    {Launch::Door32, "door32.sys", Door32Lines},   // lower case, as hosts on Linux write it
    {Launch::DoorSys, "DOOR.SYS", DoorSysLines},
    {Launch::DorInfo, "DORINFO1.DEF", DorInfoLines},
};

}  // namespace

const DropFileKind& DropFileKindOf(Launch launch) {
    for (const DropFileKind& kind : DROP_FILE_KINDS)
        if (kind.launch == launch) return kind;
    return DROP_FILE_KINDS[0];
}

}  // namespace standin
