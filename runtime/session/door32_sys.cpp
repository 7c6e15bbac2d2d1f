#include "runtime/session/door32_sys.h"

namespace {

constexpr uint32_t WORD = 65535;
constexpr uint32_t LONGEST = 2147483647;

// clang-format off
constexpr DropLine LINES[] = {
    {1,  "comm type",             LineForm::Number, DropFact::CommType, 2},   // 0 local, 1 serial, 2 telnet
    {2,  "comm or socket handle", LineForm::Number, DropFact::Handle, WORD},
    {3,  "baud rate",             LineForm::Number, DropFact::BaudRate, LONGEST},
    {4,  "BBS id",                LineForm::Words,  DropFact::BoardName},
    {5,  "user record",           LineForm::Unread},
    {6,  "real name",             LineForm::Words,  DropFact::RealName},
    {7,  "alias",                 LineForm::Words,  DropFact::Alias},
    {8,  "security level",        LineForm::Number, DropFact::SecurityLevel, WORD},
    {9,  "minutes left",          LineForm::Number, DropFact::MinutesLeft, LONGEST},
    {10, "emulation",             LineForm::Number, DropFact::Ansi, 255},     // 0 ASCII; ANSI and above
    {11, "node",                  LineForm::Number, DropFact::Node, WORD},
};
// clang-format on

}  // namespace

const DropFormat DOOR32_SYS{"door32", "DOOR32.SYS", "door32.sys", LINES};
