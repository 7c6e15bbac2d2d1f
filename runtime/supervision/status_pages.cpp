#include "runtime/supervision/status_pages.h"

#include <algorithm>

#include "runtime/output/text_builders.h"
#include "runtime/session/caller_session.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"

Text AboutText;

namespace {

constexpr char UP_ARROW = 24;
constexpr char DOWN_ARROW = 25;
constexpr char RIGHT_ARROW = 26;
constexpr char LEFT_ARROW = 27;
constexpr char TITLE_RULE = '\xC4';
constexpr uint8_t TITLE_WIDTH = 82;   // 78 columns once the four switches are gone
constexpr int32_t BYTES_PER_MB = 1'000'000;

const SessionRecord& Record() { return Session.Record; }

Text FittedText(TextField field, uint8_t width) { return FitText(Record().GetText(field), width, ' '); }
Text WordText(WordField field, uint8_t width) { return NumberText(Record().GetWord(field), width); }
Text SignedWordText(WordField field, uint8_t width) {
    return NumberText(static_cast<int16_t>(Record().GetWord(field)), width);
}
Text LongText(LongField field, uint8_t width) { return NumberText(Record().GetLong(field), width); }
Text MbText(LongField field, uint8_t width) { return NumberText(Record().GetLong(field) / BYTES_PER_MB, width); }
Text DateText(TextField field) { return Record().GetText(field); }

StatusPageText CallerPage() {
    using namespace drop_file;
    return {Text(" User [^") + FitText(CallerName(), 30, ' ') + "^][^" + FitText(CallerCity(), 30, ' ') +
                "^]  Vip [ ]",
            Text(" Comment [^") + FittedText(COMMENT, 45) + "^]  Help F5-F8   Chat [ ]"};
}

StatusPageText CountsPage() {
    using namespace drop_file;
    return {Text(" LvL [^") + SecurityLevelField() + "^] UL(#/Mb) [^" + WordText(UPLOAD_COUNT, 5) + "^/^" +
                MbText(UPLOAD_BYTES, 5) + "^] Posted  [^" + WordText(MESSAGES_POSTED, 5) + "^] Calls [^" +
                WordText(CALL_COUNT, 5) + "^]",
            Text(" Min [^") + MinutesLeftField() + "^] DL(#/Mb) [^" + WordText(DOWNLOAD_COUNT, 5) + "^/^" +
                MbText(DOWNLOAD_BYTES, 5) + "^] Recived [^" + WordText(MESSAGES_RECEIVED, 5) +
                "^] Kill User [ ]"};
}

StatusPageText TransferPage() {
    using namespace drop_file;
    return {Text(" UL Week [^") + LongText(UPLOADS_WEEK, 11) + "^]      UL Month [^" + LongText(UPLOADS_MONTH, 11) +
                "^]      Byte Cred [^" + LongText(BYTE_CREDIT, 11) + "^]",
            Text(" DL Week [^") + LongText(DOWNLOADS_WEEK, 11) + "^]      DL Month [^" +
                LongText(DOWNLOADS_MONTH, 11) + "^]      File Cred [^" + SignedWordText(FILE_CREDIT, 11) + "^]"};
}

StatusPageText LinePage() {
    using namespace drop_file;
    return {Text(" Baud rate  [^") + NumberText(CallerBaudRate(), 5) + "^] Top UL CPS [^" + WordText(TOP_UPLOAD_CPS, 4) +
                "^] Lastdate [^" + DateText(LAST_CALL_DATE) + "^] First date [^" + DateText(FIRST_CALL_DATE) + "^]",
            Text(" Lock rate [^") + LongText(LOCK_RATE, 6) + "^] Top DL CPS [^" + WordText(TOP_DOWNLOAD_CPS, 4) +
                "^] Lasttime [^" + DateText(LAST_CALL_TIME) + "^] Birthdate  [^" + DateText(BIRTH_DATE) + "^]"};
}

StatusPageText AltKeysPage() {
    return {" Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
            "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"};
}

StatusPageText ArrowKeysPage() {
    return {Text(" Shift: [^") + UP_ARROW + "^] Inc Time 1 Min    [^" + RIGHT_ARROW +
                "^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
            Text("        [^") + DOWN_ARROW + "^] Dec Time 1 Min    [^" + LEFT_ARROW +
                "^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"};
}

StatusPageText EditKeysPage() {
    return {" Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
            "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"};
}

StatusPageText FunctionKeysPage() {
    return {" [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
            " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"};
}

StatusPageText AboutPage() { return {AboutText, RuntimeTitleLine()}; }

using PageBuilder = StatusPageText (*)();
constexpr PageBuilder PAGES[LAST_STATUS_PAGE] = {
    CallerPage, CountsPage, TransferPage, LinePage, AltKeysPage, ArrowKeysPage, EditKeysPage, FunctionKeysPage,
    AboutPage,
};

}  // namespace

StatusPageText StatusPageLines(uint8_t page) {
    if (page < FIRST_STATUS_PAGE || page > LAST_STATUS_PAGE) return {};
    return PAGES[page - FIRST_STATUS_PAGE]();
}

Text RuntimeTitleLine() {
    return Text(" ") + CentreText(" ^MORVAK^ door runtime ^[Version 2.66]^ ", TITLE_WIDTH, TITLE_RULE);
}

int VisibleLength(const Text& barLine) {
    const auto text = barLine.View();
    return static_cast<int>(text.size() - std::count(text.begin(), text.end(), BAR_COLOUR_SWITCH));
}

Text SecurityLevelField() { return NumberText(CallerSecurityLevel(), 3); }
Text MinutesLeftField() { return NumberText(MinutesLeft(), 3); }
