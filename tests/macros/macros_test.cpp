// @-macro expansion: every name and its value, the stop-at-unknown rule,
// the 255-character cut, CLS@, BBS.DAT and CONFER.CFG as read at the moment
// of use, and hostile field contents that must not make expansion run away.
#include "runtime/output/macros.h"

#include <gtest/gtest.h>

#include "macro_fixture.h"
#include "platform/dos/dos_files.h"
#include "runtime/session/conference_record.h"

namespace {

using namespace drop_file;

std::vector<uint8_t> StatisticsRecord(int32_t total, uint16_t today, std::size_t size = 131) {
    std::vector<uint8_t> record(size, 0);
    for (int i = 0; i < 4; ++i) record[static_cast<std::size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(total) >> (8 * i));
    if (size > 18) {
        record[17] = static_cast<uint8_t>(today & 0xFF);
        record[18] = static_cast<uint8_t>(today >> 8);
    }
    return record;
}

std::vector<uint8_t> ConferenceFile(const std::vector<std::string>& names) {
    std::vector<uint8_t> file;
    for (const std::string& name : names) {
        std::vector<uint8_t> record(conference_file::RECORD_SIZE, 0);
        record[0] = static_cast<uint8_t>(name.size());
        std::copy(name.begin(), name.end(), record.begin() + 1);
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

class Macros : public MacroTest {
protected:
    void SetUp() override {
        MacroTest::SetUp();
        SetCallerText(USER_NAME, "Ann Lee");
        SetCallerText(LOCATION, "Oslo");
        SetCallerText(PHONE_NUMBER, "555-0100");
        SetCallerText(LAST_CALL_TIME, "22:10");
        SetCallerText(LAST_CALL_DATE, "03-05-95");
        Session.Record.SetWord(SECURITY_LEVEL, 65535);
        Session.Record.SetWord(LAST_CONFERENCE, 7);
        Session.Record.SetWord(MESSAGES_POSTED, 12);
        Session.Record.SetWord(MESSAGES_RECEIVED, 34);
        Session.Record.SetWord(UPLOAD_COUNT, 5);
        Session.Record.SetWord(DOWNLOAD_COUNT, 6);
        Session.Record.SetWord(RATIO, 10);
        Session.Record.SetWord(RATIO_TYPE, 2);
        Session.Record.SetWord(COMPUTER_TYPE, 1);
        Session.Record.SetWord(TIME_PER_DAY, 90);
        Session.Record.SetWord(TOP_UPLOAD_CPS, 1600);
        Session.Record.SetWord(TOP_DOWNLOAD_CPS, 1700);
        Session.Record.SetLong(DOWNLOAD_BYTES_PER_DAY, 2000000);
        Session.Record.SetLong(UPLOAD_BYTES, -1);
        Session.Record.SetLong(DOWNLOAD_BYTES, 2147483647);
        Session.Record.SetWord(CALL_COUNT, 321);
        Session.Record.SetWord(TIME_LEFT, 0xFFFB);          // -5 as the host wrote it
        Session.Record.SetByte(NODE, 3);
        Session.Record.SetByte(CONFERENCE, 2);
        Session.Record.SetLong(BAUD_RATE, 14400);
        SetHostText(host_config::BOARD_NAME.offset, "Night Owl");
        SetHostText(host_config::SYSOP_NAME.offset, "Bo");
        SetHostText(host_config::BBS_LOCATION.offset, "Bergen");
        SetHostText(host_config::ComputerTypeNameField(1).offset, "IBM AT");
        WriteHostFile("BBS.DAT", StatisticsRecord(123456, 42));
        WriteHostFile("CONFER.CFG", ConferenceFile({"Main", "Amiga"}));
    }
};

TEST_F(Macros, EveryNameGivesItsValue) {
    Session.LocalMode = false;
    const struct {
        const char* macro;
        const char* value;
    } cases[] = {
        {"@USERNAME@", "Ann Lee"}, {"@LOCATION@", "Oslo"}, {"@BOARDNAME@", "Night Owl"},
        {"@SYSOP@", "Bo"}, {"@BBSLOCATION@", "Bergen"}, {"@KITVERSION@", "2.66"},
        {"@SECLEVELS@", "65535"}, {"@PHONENR@", "555-0100"}, {"@LASTTIME@", "22:10"},
        {"@LASTDATE@", "03-05-95"}, {"@LASTCONF@", "7"}, {"@MPOSTED@", "12"}, {"@MRECIVED@", "34"},
        {"@UPS@", "5"}, {"@DOWNS@", "6"}, {"@RATIO@", "10"}, {"@RATIOTYPE@", "bytes only"},
        {"@COMPUTERTYPE@", "IBM AT"}, {"@TIMEDAY@", "90"}, {"@TOPUPCPS@", "1600"},
        {"@TOPDOWNCPS@", "1700"}, {"@DOWNBDAY@", "2000000"}, {"@UPK@", "-1"},
        {"@DOWNK@", "2147483647"}, {"@CONFNAME@", "Amiga"}, {"@CALLS@", "321"},
        {"@TIMELEFT@", "-5"}, {"@DATE@", "Mon 1995-03-06"}, {"@TIME@", "9:05:07"}, {"@NODENR@", "3"},
        {"@TOTALSCALLS@", "123456"}, {"@TODAYCALLS@", "42"}, {"@BAUD@", "14400"},
        {"@MOREOFF@", ""}, {"@MOREON@", ""}, {"@CLS@", ""},
        {"@username@", "Ann Lee"}, {"@BaUd@", "14400"}, {"@totalscalls@", "123456"},
    };
    for (const auto& c : cases) EXPECT_EQ(Expanded(std::string("<") + c.macro + ">"), std::string("<") + c.value + ">") << c.macro;
}

TEST_F(Macros, TextsAroundAndBetweenMacros) {
    const struct {
        std::string text;
        std::string expanded;
    } cases[] = {
        {"Hello @username@!", "Hello Ann Lee!"},
        {"@USERNAME@ from @LOCATION@", "Ann Lee from Oslo"},
        {"Speed: @BAUD@", "Speed: Local"},
        {"@MOREON@Text", "Text"},
        {"no macros here", "no macros here"},
        {"@X0FHello @USERNAME@", "@X0FHello @USERNAME@"},          // stops at the first unknown name
        {"@USERNAME@ @X1F @LOCATION@", "Ann Lee @X1F @LOCATION@"},
        {"mail ann@example.com @USERNAME@", "mail ann@example.com @USERNAME@"},
        {"ends in @", "ends in @"},
        {"@", "@"},
        {"@@", "@@"},
        {"@USERNAME", "@USERNAME"},                                // no closing "@"
        {"@USERNAME@@LOCATION@", "Ann LeeOslo"},
        {"@" + std::string(30, 'A') + "@USERNAME@", "@" + std::string(30, 'A') + "@USERNAME@"},
        {"@USER NAME@ @USERNAME@", "@USER NAME@ @USERNAME@"},
        {"@USERNAME@\x1B[2J\x07", "Ann Lee\x1B[2J\x07"},
    };
    for (const auto& c : cases) EXPECT_EQ(Expanded(c.text), c.expanded) << c.text;
}

TEST_F(Macros, UndefinedRatioTypesAndComputerTypesGiveAFixedText) {
    const struct {
        WordField field;
        uint16_t value;
        const char* text;
        const char* macro;
    } cases[] = {
        {RATIO_TYPE, 0, "files+bytes", "@RATIOTYPE@"}, {RATIO_TYPE, 1, "files only", "@RATIOTYPE@"},
        {RATIO_TYPE, 3, "disabled", "@RATIOTYPE@"},    {RATIO_TYPE, 4, "unknown", "@RATIOTYPE@"},
        {RATIO_TYPE, 65535, "unknown", "@RATIOTYPE@"}, {COMPUTER_TYPE, 0, "", "@COMPUTERTYPE@"},
        {COMPUTER_TYPE, 34, "last one", "@COMPUTERTYPE@"}, {COMPUTER_TYPE, 35, "unknown", "@COMPUTERTYPE@"},
        {COMPUTER_TYPE, 65535, "unknown", "@COMPUTERTYPE@"},
    };
    SetHostText(host_config::ComputerTypeNameField(34).offset, "last one");
    for (const auto& c : cases) {
        Session.Record.SetWord(c.field, c.value);
        EXPECT_EQ(Expanded(c.macro), c.text) << c.macro << " " << c.value;
    }
}

TEST_F(Macros, ResultsAreCutAt255AndTheRestOfTheTextIsKept) {
    SetCallerText(USER_NAME, std::string(30, 'n'));
    const std::string tail(30, 't');
    EXPECT_EQ(Expanded("@USERNAME@" + tail), std::string(30, 'n') + tail);

    const std::string front(240, 'f');
    EXPECT_EQ(Expanded(front + "@USERNAME@xyz"), front + std::string(15, 'n'));
    EXPECT_EQ(Expanded(std::string(245, 'f') + "@MOREON@!!"), std::string(245, 'f') + "!!");
}

TEST_F(Macros, ClsClearsTheLocalScreenBeforeTheTextIsShown) {
    LocalWrite("old text");
    EXPECT_EQ(pc::VideoMemory()[0].character, 'o');
    EXPECT_EQ(Expanded("Top @CLS@Bottom"), "Top Bottom");
    EXPECT_EQ(pc::VideoMemory()[0].character, ' ');
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(pc::WhereY(), 1);
}

TEST_F(Macros, StatisticsAreReadAtEachUse) {
    EXPECT_EQ(Expanded("@TOTALSCALLS@/@TODAYCALLS@"), "123456/42");
    WriteHostFile("BBS.DAT", StatisticsRecord(-2, 65535, 131 * 3));
    EXPECT_EQ(Expanded("@TOTALSCALLS@/@TODAYCALLS@"), "-2/65535");
}

TEST_F(Macros, UnreadableStatisticsGiveAnEmptyValue) {
    EXPECT_EQ(Expanded("a@TOTALSCALLS@b"), "a123456b");
    WriteHostFile("BBS.DAT", StatisticsRecord(1, 1, 130));               // one byte short of a record
    EXPECT_EQ(Expanded("a@TOTALSCALLS@b@TODAYCALLS@c"), "abc");
    WriteHostFile("BBS.DAT", {});
    EXPECT_EQ(Expanded("a@TODAYCALLS@b"), "ab");

    WriteHostFile("BBS.DAT", StatisticsRecord(9, 9));
    dos::Handle holder = dos::NO_HANDLE;
    const uint8_t denyAll = static_cast<uint8_t>(dos::ACCESS_READ_WRITE) | static_cast<uint8_t>(dos::SHARE_DENY_ALL);
    ASSERT_EQ(dos::Open(HostFilePath("BBS.DAT"), denyAll, holder), dos::DOS_OK);
    EXPECT_EQ(Expanded("a@TOTALSCALLS@b"), "ab");
    dos::Close(holder);

    std::filesystem::remove(HostFilePath("BBS.DAT"));
    EXPECT_EQ(Expanded("a@TOTALSCALLS@b@USERNAME@"), "abAnn Lee");
    EXPECT_FALSE(dos::RunErrorPending());
}

TEST_F(Macros, ConferenceNameFollowsTheCallersConference) {
    const struct {
        uint8_t conference;
        const char* name;
    } cases[] = {{0, "Main"}, {1, "Main"}, {2, "Amiga"}, {3, ""}, {201, ""}};
    for (const auto& c : cases) {
        CurrentConference = ConferenceRecord{};
        Session.Record.SetByte(CONFERENCE, c.conference);
        EXPECT_EQ(Expanded("[@CONFNAME@]"), std::string("[") + c.name + "]") << int(c.conference);
    }
    std::filesystem::remove(HostFilePath("CONFER.CFG"));
    Session.Record.SetByte(CONFERENCE, 1);
    EXPECT_EQ(Expanded("[@CONFNAME@]"), "[]");
}

TEST_F(Macros, DamagedLengthBytesReadOnlyTheirField) {
    Session.Record.bytes[USER_NAME.offset] = 255;
    for (std::size_t i = 1; i < USER_NAME.size; ++i) Session.Record.bytes[i] = 'u';
    EXPECT_EQ(Expanded("@USERNAME@"), std::string(30, 'u'));
    Session.Host.bytes[host_config::BOARD_NAME.offset] = 200;
    EXPECT_EQ(Expanded("@BOARDNAME@").size(), 30u);
}

// Field contents come from callers and the host; whatever they hold, every
// expansion ends, stays within 255 characters and keeps their bytes as text.
TEST_F(Macros, HostileFieldContentsCannotMakeExpansionRunAway) {
    const struct {
        std::string userName;
        std::string location;
        std::string text;
        std::string expanded;   // empty: only bounded and finished
    } cases[] = {
        {"|04Bob", "Oslo", "@USERNAME@", "|04Bob"},
        {"\x1B[2J\x1B[31mBob\x07\r\n", "Oslo", "@USERNAME@!", "\x1B[2J\x1B[31mBob\x07\r\n!"},
        {"@X1FBob", "Oslo", "@USERNAME@ @LOCATION@", "@X1FBob @LOCATION@"},
        {"@LOCATION@", "Oslo", "@USERNAME@", "Oslo"},
        {"@CLS@Bob", "Oslo", "@USERNAME@", "Bob"},
        {"Bob", "@LOCATION@", "@LOCATION@ tail", "@LOCATION@ tail"},
        {"Bob", "@LOCATION@@LOCATION@", "@LOCATION@", ""},
        {"@LOCATION@", "@USERNAME@", "@USERNAME@ and @LOCATION@", ""},
        {"@LOCATION@x", "@USERNAME@y", "@USERNAME@", ""},
        {"@CLS@@USERNAME@", "Oslo", "@USERNAME@", ""},
        {std::string(30, '@'), "Oslo", "@USERNAME@", std::string(30, '@')},
    };
    for (const auto& c : cases) {
        SetCallerText(USER_NAME, c.userName);
        SetCallerText(LOCATION, c.location);
        Text text(c.text);
        ExpandMacros(text);
        EXPECT_LE(text.Length(), Text::kMaxLength);
        if (!c.expanded.empty()) {
            EXPECT_EQ(text.Str(), c.expanded) << c.userName << " / " << c.location;
        }
    }
}

TEST_F(Macros, AGrowingSelfReferenceStopsAtTheLimit) {
    SetCallerText(LOCATION, "@LOCATION@@LOCATION@");
    Text text("@LOCATION@");
    ExpandMacros(text);
    EXPECT_EQ(text.Length(), Text::kMaxLength);
    EXPECT_EQ(text.Str().substr(0, 20), "@LOCATION@@LOCATION@");
}

}  // namespace
