#include "runtime/output/macros.h"

#include <array>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/shared_files.h"
#include "runtime/output/text_builders.h"
#include "runtime/session/caller_session.h"
#include "runtime/session/host_files.h"
#include "runtime/session/session_state.h"

namespace {

using namespace drop_file;

// A name is read up to and including its closing "@", or 21 characters.
constexpr std::size_t LONGEST_NAME = 21;
// Values are scanned again after they are put in (a location may name the
// board), so a value that holds its own macro would be replaced for ever.
// A 255-character text holds at most 51 macros, so this many replacements
// cover every ordinary text and values nested a few levels deep; past it the
// rest of the text is left as it stands.
constexpr int MAX_REPLACEMENTS = 255;

constexpr const char* KIT_VERSION = "2.66";
constexpr const char* LOCAL_BAUD = "Local";
// What RATIOTYPE@ and COMPUTERTYPE@ give for a value the host's data leaves
// undefined.
constexpr const char* UNKNOWN_VALUE = "unknown";
constexpr std::array<const char*, 4> RATIO_TYPE_NAMES = {"files+bytes", "files only", "bytes only", "disabled"};

// The host's statistics file: only its first record is read.
constexpr const char* BBS_STATISTICS_FILE = "BBS.DAT";
constexpr std::size_t STATISTICS_RECORD_SIZE = 131;
constexpr std::size_t TOTAL_CALLS_OFFSET = 0;
constexpr std::size_t CALLS_TODAY_OFFSET = 17;
constexpr int STATISTICS_OPEN_ATTEMPTS = 101;

const SessionRecord& Caller() { return Session.Record; }

Text Word(WordField field) { return DecimalText(Caller().GetWord(field)); }
Text Long(LongField field) { return DecimalText(Caller().GetLong(field)); }
Text Field(TextField field) { return Caller().GetText(field); }

Text RatioType() {
    const uint16_t type = Caller().GetWord(RATIO_TYPE);
    return type < RATIO_TYPE_NAMES.size() ? RATIO_TYPE_NAMES[type] : UNKNOWN_VALUE;
}

Text ComputerType() {
    const uint16_t index = Caller().GetWord(COMPUTER_TYPE);
    if (index >= host_config::COMPUTER_TYPE_COUNT) return UNKNOWN_VALUE;
    return Session.Host.ComputerTypeName(index);
}

Text ConferenceName() {
    LookUpConference(Caller().GetByte(CONFERENCE));
    return CurrentConference.ConferenceName();
}

// The first record of BBS.DAT, opened for reading only (nothing here writes
// it); others may read it meanwhile, but the host may not change the record
// half-way through the read. False when every attempt fails or the
// file holds less than one record.
bool ReadStatistics(std::array<uint8_t, STATISTICS_RECORD_SIZE>& record) {
    const Text name = Session.HostPath + BBS_STATISTICS_FILE;
    const uint8_t mode = ReadOnlyOpenMode(OTHERS_MAY_READ);
    dos::Handle handle = dos::NO_HANDLE;
    bool opened = false;
    for (int attempt = 0; attempt < STATISTICS_OPEN_ATTEMPTS && !opened; ++attempt)
        opened = dos::Open(name.View(), mode, handle) == dos::DOS_OK;
    if (!opened) return false;
    std::size_t got = 0;
    const uint16_t error = dos::Read(handle, record.data(), record.size(), got);
    dos::Close(handle);
    return error == dos::DOS_OK && got == record.size();
}

// An unreadable statistics file gives an empty value, so the macro still
// leaves the text and printing goes on.
Text TotalCalls() {
    std::array<uint8_t, STATISTICS_RECORD_SIZE> record{};
    if (!ReadStatistics(record)) return {};
    return DecimalText(ReadLongAt(record, TOTAL_CALLS_OFFSET));
}

Text CallsToday() {
    std::array<uint8_t, STATISTICS_RECORD_SIZE> record{};
    if (!ReadStatistics(record)) return {};
    return DecimalText(ReadWordAt(record, CALLS_TODAY_OFFSET));
}

Text Baud() { return Session.LocalMode ? Text(LOCAL_BAUD) : DecimalText(CallerBaudRate()); }

struct Macro {
    std::string_view name;     // upper case, closing "@" included
    Text (*value)();
    bool clearsScreens = false;  // both screens are cleared after the replacement
};

// clang-format off
constexpr Macro MACRO_TABLE[] = {
    {"USERNAME@",     CallerName},
    {"LOCATION@",     CallerCity},
    {"BOARDNAME@",    BoardName},
    {"SYSOP@",        SysopName},
    {"BBSLOCATION@",  [] { return Session.Host.BbsLocation(); }},
    {"KITVERSION@",   [] { return Text(KIT_VERSION); }},
    {"SECLEVELS@",    [] { return DecimalText(CallerSecurityLevel()); }},
    {"PHONENR@",      [] { return Field(PHONE_NUMBER); }},
    {"LASTTIME@",     [] { return Field(LAST_CALL_TIME); }},
    {"LASTDATE@",     [] { return Field(LAST_CALL_DATE); }},
    {"LASTCONF@",     [] { return Word(LAST_CONFERENCE); }},
    {"MPOSTED@",      [] { return Word(MESSAGES_POSTED); }},
    {"MRECIVED@",     [] { return Word(MESSAGES_RECEIVED); }},
    {"UPS@",          [] { return Word(UPLOAD_COUNT); }},
    {"DOWNS@",        [] { return Word(DOWNLOAD_COUNT); }},
    {"RATIO@",        [] { return Word(RATIO); }},
    {"RATIOTYPE@",    RatioType},
    {"COMPUTERTYPE@", ComputerType},
    {"TIMEDAY@",      [] { return Word(TIME_PER_DAY); }},
    {"TOPUPCPS@",     [] { return Word(TOP_UPLOAD_CPS); }},
    {"TOPDOWNCPS@",   [] { return Word(TOP_DOWNLOAD_CPS); }},
    {"DOWNBDAY@",     [] { return Long(DOWNLOAD_BYTES_PER_DAY); }},
    {"UPK@",          [] { return Long(UPLOAD_BYTES); }},
    {"DOWNK@",        [] { return Long(DOWNLOAD_BYTES); }},
    {"CONFNAME@",     ConferenceName},
    {"CALLS@",        [] { return Word(CALL_COUNT); }},
    {"TIMELEFT@",     [] { return DecimalText(CallerMinutesAtStart()); }},
    {"DATE@",         [] { return DateText('M'); }},
    {"TIME@",         [] { return TimeText('E'); }},
    {"NODENR@",       [] { return DecimalText(CallerNode()); }},
    {"TOTALSCALLS@",  TotalCalls},
    {"TODAYCALLS@",   CallsToday},
    {"BAUD@",         Baud},
    {"MOREOFF@",      [] { return Text(); }},
    {"MOREON@",       [] { return Text(); }},
    {"CLS@",          [] { return Text(); }, /*clearsScreens=*/true},
};
// clang-format on

const Macro* FindMacro(const Text& name) {
    const Text upper = UpperCase(name);
    for (const Macro& macro : MACRO_TABLE)
        if (upper == macro.name) return &macro;
    return nullptr;
}

// The name after the "@" at `at`: up to and including the next "@", at most
// LONGEST_NAME characters, or what is left of the text.
Text NameAfter(const Text& text, std::size_t at) {
    const Text rest = text.Copy(at + 1, LONGEST_NAME);
    const std::size_t close = rest.Pos('@');
    return close == 0 ? rest : rest.Copy(1, close);
}

}  // namespace

void ExpandMacros(Text& text) {
    for (int replacements = 0; replacements < MAX_REPLACEMENTS; ++replacements) {
        const std::size_t at = text.Pos('@');
        if (at == 0) return;
        const Text name = NameAfter(text, at);
        const Macro* macro = FindMacro(name);
        if (macro == nullptr) return;   // unknown or unclosed: the rest stays as written
        const Text value = macro->value();
        text = text.Copy(1, at - 1) + value + text.Copy(at + 1 + name.Length(), Text::kMaxLength);
        if (macro->clearsScreens) ClearScreen();
    }
}
