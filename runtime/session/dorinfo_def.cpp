#include "runtime/session/dorinfo_def.h"

namespace {

constexpr uint32_t WORD = 65535;
constexpr uint32_t LONGEST = 2147483647;

// clang-format off
constexpr DropLine LINES[] = {
    {1,  "BBS name",            LineForm::Words,         DropFact::BoardName},
    {2,  "sysop's first name",  LineForm::Words,         DropFact::SysopName},
    {3,  "sysop's last name",   LineForm::Words,         DropFact::SysopLastName},
    {4,  "COM port",            LineForm::ComPortName,   DropFact::ComPort},    // COM0: a local log-on
    {5,  "baud rate",           LineForm::LeadingNumber, DropFact::BaudRate, LONGEST},   // "19200 BAUD,N,8,1"
    {6,  "reserved",            LineForm::Unread},
    {7,  "caller's first name", LineForm::Words,         DropFact::RealName},
    {8,  "caller's last name",  LineForm::Words,         DropFact::RealLastName},
    {9,  "calling from",        LineForm::Words,         DropFact::City},
    {10, "graphics",            LineForm::Number,        DropFact::Ansi, 255},  // 0 none; 1 or 2 ANSI
    {11, "security level",      LineForm::Number,        DropFact::SecurityLevel, WORD},
    {12, "minutes left",        LineForm::Number,        DropFact::MinutesLeft, LONGEST},
    {13, "end mark",            LineForm::Unread},
};
// clang-format on

}  // namespace

const DropFormat DORINFO_DEF{"dorinfo", "DORINFOn.DEF", "dorinfo*.def", LINES};
