#include "runtime/session/door_sys.h"

namespace {

constexpr uint32_t WORD = 65535;
constexpr uint32_t LONGEST = 2147483647;
constexpr int SHORT_FORM_LINES = 31;

// Lines not listed are not read; a listed line must be there.
// clang-format off
constexpr DropLine LINES[] = {
    {1,  "COM port",       LineForm::ComPortName,  DropFact::ComPort},   // COM0: a local log-on
    {2,  "baud rate",      LineForm::Number,       DropFact::BaudRate, LONGEST},
    {4,  "node",           LineForm::Number,       DropFact::Node, WORD},
    {10, "caller's name",  LineForm::Words,        DropFact::RealName},
    {11, "calling from",   LineForm::Words,        DropFact::City},
    {14, "password",       LineForm::Secret},
    {15, "security level", LineForm::Number,       DropFact::SecurityLevel, WORD},
    {19, "minutes left",   LineForm::Number,       DropFact::MinutesLeft, LONGEST},
    {20, "graphics mode",  LineForm::GraphicsWord, DropFact::Ansi},
    {21, "page length",    LineForm::Number,       DropFact::ScreenRows, WORD},
    {31, "download limit", LineForm::Unread},      // the short form's last line
    {35, "sysop's name",   LineForm::Words,        DropFact::SysopName},
    {36, "alias",          LineForm::Words,        DropFact::Alias},
    {52, "last line",      LineForm::Unread},
};
// clang-format on

}  // namespace

const DropFormat DOOR_SYS{"doorsys", "DOOR.SYS", "door.sys", LINES, SHORT_FORM_LINES};
