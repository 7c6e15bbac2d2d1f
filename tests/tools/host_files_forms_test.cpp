// host_files create and dump: fixtures that use every named field read back
// through the runtime's and the door's own record readers, byte-exact round
// trips of arbitrary files, the shown form of texts, the bundled samples, and
// text forms that must be refused without writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "door/caller_log.h"
#include "door/caller_log_record.h"
#include "runtime/session/conference_record.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"
#include "tool_runner.h"

namespace {

// ---- fixtures: every named field, in the order dump writes them ----------

const std::string DROP_FILE_FIXTURE = R"(UserName=Örjan Blomqvist-Nyström
Location=Göteborg, Sweden
Bytes@62=0102030405060708090A0B0C0D0E0F10
PhoneNumber=031-555 01 23
LastCallTime=21:47
LastCallDate=03-14-94
FirstCallDate=11-02-91
BirthDate=07-30-66
MessagesPosted=412
MessagesReceived=388
SecurityLevel=100
LastConference=3
CallCount=1203
UploadCount=57
DownloadCount=311
Ratio=10
RatioType=1
ScreenLength=24
ComputerType=2
TimePerDay=90
DownloadBytesPerDay=2000000
UploadBytes=15340000
DownloadBytes=48100000
KillUser=1
Vip=1
Comment=Pays his dues in cinnamon buns
UploadsWeek=4
DownloadsWeek=12
TopUploadCps=3300
TopDownloadCps=3480
ByteCredit=-250000
FileCredit=40
UploadsMonth=19
DownloadsMonth=77
ChatFlag=1
ComPort=2
BaudRate=28800
LockRate=57600
Conference=3
Node=1
TimeLeft=45
AnsiFlag=1
LocalFlag=0
PortDriver=3
Bytes@1400=FFEE
Bytes@1703=5A
)";

void CheckDropFile(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(bytes.size(), drop_file::RECORD_SIZE);
    SessionRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    EXPECT_EQ(record.UserName(), Text("\x99rjan Blomqvist-Nystr\x94m"));
    EXPECT_EQ(record.GetText(drop_file::COMMENT), "Pays his dues in cinnamon buns");
    EXPECT_EQ(record.GetWord(drop_file::SECURITY_LEVEL), 100);
    EXPECT_EQ(record.GetWord(drop_file::COMPUTER_TYPE), 2);
    EXPECT_EQ(record.GetLong(drop_file::BYTE_CREDIT), -250000);
    EXPECT_EQ(record.GetLong(drop_file::LOCK_RATE), 57600);
    EXPECT_EQ(record.GetByte(drop_file::NODE), 1);
    EXPECT_EQ(record.TimeLeft(), 45);
    EXPECT_EQ(record.ComPort(), 2);
    EXPECT_EQ(record.PortDriver(), 3);
    EXPECT_TRUE(record.AnsiFlag());
    EXPECT_FALSE(record.LocalFlag());
    EXPECT_EQ(bytes[62], 0x01);
    EXPECT_EQ(bytes[77], 0x10);
    EXPECT_EQ(bytes[1400], 0xFF);
    EXPECT_EQ(bytes[1703], 0x5A);
}

const std::string HOST_CONFIG_FIXTURE = R"(Bytes@0=4558
BoardName=The Rusty Anchor
SysopName=Vera Lindqvist
ComputerTypeNames0=IBM PC/XT
ComputerTypeNames1=AT 286
ComputerTypeNames34=Amiga
Bytes@1792=AABBCCDDEEFF
TextFilePath=C:\\PCE\\TEXT\\
HostColours1=|11
HostColours2=|03
HostColours3=|15
HostColours4=|09
SysopChatColour=|14
CallerChatColour=|10
UartIrq=3
UartBase=0x02E8
BbsLocation=Turku, Finland
Bytes@15210=7F
)";

void CheckHostConfig(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(bytes.size(), host_config::RECORD_SIZE);
    HostConfig config;
    std::copy(bytes.begin(), bytes.end(), config.bytes.begin());
    EXPECT_EQ(config.BoardName(), "The Rusty Anchor");
    EXPECT_EQ(config.SysopName(), "Vera Lindqvist");
    EXPECT_EQ(config.ComputerTypeName(0), "IBM PC/XT");
    EXPECT_EQ(config.ComputerTypeName(1), "AT 286");
    EXPECT_EQ(config.ComputerTypeName(34), "Amiga");
    EXPECT_EQ(config.TextFilePath(), "C:\\PCE\\TEXT\\");
    EXPECT_EQ(config.HostColour(1), "|11");
    EXPECT_EQ(config.HostColour(4), "|09");
    EXPECT_EQ(config.SysopChatColour(), "|14");
    EXPECT_EQ(config.CallerChatColour(), "|10");
    EXPECT_EQ(config.UartIrq(), 3);
    EXPECT_EQ(config.UartBase(), 0x2E8);
    EXPECT_EQ(config.BbsLocation(), "Turku, Finland");
    EXPECT_EQ(bytes[0], 0x45);
    EXPECT_EQ(bytes[1797], 0xFF);
    EXPECT_EQ(bytes[15210], 0x7F);
}

const std::string CALLER_LOG_FIXTURE = R"(NumberByte=7
CallerName=Bartholomew Featherstonehaugh
SecondText=Reykjavík
UnshownText1=21:02
ThirdText=03/14/94 21:02
UnshownText2=14400
FlagD=1
FlagU=0
FlagP=2
FlagR=1
FlagW=1
FlagC=0
Bytes@105=0909090909
FlagL=1
Bytes@111=01020304050607080910111213
--
NumberByte=0
CallerName=Ann
SecondText=
UnshownText1=
ThirdText=
UnshownText2=
FlagD=0
FlagU=1
FlagP=1
FlagR=0
FlagW=0
FlagC=1
FlagL=0
--
PartialRecord=DEADBEEF
)";

void CheckCallerLog(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(bytes.size(), 2 * caller_log::RECORD_SIZE + 4);
    const CallerRow first = MakeCallerRow(ConstBytes(bytes).subspan(0, caller_log::RECORD_SIZE));
    EXPECT_EQ(first.NumberText, "7");
    EXPECT_EQ(first.NameText, "Bartholomew Feathers");  // cut to 20 by the door
    EXPECT_EQ(first.SecondText, "Reykjav\xA1k");
    EXPECT_EQ(first.ThirdText, "03/14/94 21:02");
    const std::array<Text, FLAG_COLUMNS> firstFlags = {"|08d", "|08_", "|08_", "|07R", "|08_", "|05W", "|05L"};
    EXPECT_EQ(first.FlagTexts, firstFlags);
    const CallerRow second = MakeCallerRow(ConstBytes(bytes).subspan(caller_log::RECORD_SIZE, caller_log::RECORD_SIZE));
    EXPECT_EQ(second.NameText, "Ann");
    EXPECT_EQ(second.NumberText, "0");
    const std::array<Text, FLAG_COLUMNS> secondFlags = {"|08_", "|13U", "|13p", "|08_", "|05c", "|08_", "|15!"};
    EXPECT_EQ(second.FlagTexts, secondFlags);
    EXPECT_EQ(ReadTextField(bytes, caller_log::UNSHOWN_TEXT_2.offset, caller_log::UNSHOWN_TEXT_2.size), "14400");
    EXPECT_EQ(bytes[2 * caller_log::RECORD_SIZE + 3], 0xEF);
}

const std::string CONFERENCE_FIXTURE = R"(ConferenceName=Main Board
MessageBaseDir=D:\\MSG\\MAIN\\
HasMessageBase=1
--
ConferenceName=Sysop Lounge
MessageBaseDir=
Bytes@300=0102
HasMessageBase=0
)";

void CheckConferences(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(bytes.size(), 2 * conference_file::RECORD_SIZE);
    ConferenceRecord main, lounge;
    std::copy_n(bytes.begin(), conference_file::RECORD_SIZE, main.bytes.begin());
    std::copy_n(bytes.begin() + conference_file::RECORD_SIZE, conference_file::RECORD_SIZE, lounge.bytes.begin());
    EXPECT_EQ(main.ConferenceName(), "Main Board");
    EXPECT_EQ(main.MessageBaseDir(), "D:\\MSG\\MAIN\\");
    EXPECT_TRUE(main.HasMessageBase());
    EXPECT_EQ(lounge.ConferenceName(), "Sysop Lounge");
    EXPECT_FALSE(lounge.HasMessageBase());
}

struct FixtureCase {
    std::string kind;
    const std::string* text;
    std::function<void(const std::vector<uint8_t>&)> check;
};

using HostFilesForms = ToolDirectory;

// The fixtures are written as dump writes them, so showing the built file
// must give the fixture back line for line.
TEST_F(HostFilesForms, EveryNamedFieldLandsWhereTheReadersLookAndDumpsBackUnchanged) {
    const std::vector<FixtureCase> cases = {
        {"dropfile", &DROP_FILE_FIXTURE, CheckDropFile},
        {"hostconfig", &HOST_CONFIG_FIXTURE, CheckHostConfig},
        {"callerlog", &CALLER_LOG_FIXTURE, CheckCallerLog},
        {"conferences", &CONFERENCE_FIXTURE, CheckConferences},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::vector<uint8_t> bytes = Create(c.kind, *c.text);
        c.check(bytes);
        EXPECT_EQ(Dump(c.kind, bytes), *c.text);
    }
}

// ---- any file survives dump and create -----------------------------------

enum class Filling { RANDOM, SPARSE };

// Uniform bytes exercise raw stretches and over-long length bytes; sparse
// ones (mostly zero, small values) give short texts with leftovers after them.
std::vector<uint8_t> SomeBytes(std::size_t size, Filling filling, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) {
        const unsigned value = random();
        if (filling == Filling::RANDOM) byte = static_cast<uint8_t>(value);
        else byte = (value % 4 == 0) ? static_cast<uint8_t>((value >> 8) % 12) : 0;
    }
    return bytes;
}

TEST_F(HostFilesForms, AnyFileDumpedAndCreatedAgainGivesTheSameBytes) {
    struct SizeCase {
        std::string kind;
        std::size_t size;
    };
    const std::vector<SizeCase> cases = {
        {"dropfile", drop_file::RECORD_SIZE},
        {"dropfile", 100},                        // cut short
        {"dropfile", drop_file::RECORD_SIZE + 9},  // longer than the record
        {"hostconfig", host_config::RECORD_SIZE},
        {"hostconfig", 0},
        {"callerlog", 7 * caller_log::RECORD_SIZE + 50},  // a part-record at the end
        {"callerlog", 3 * caller_log::RECORD_SIZE},
        {"conferences", 2 * conference_file::RECORD_SIZE + 5},
    };
    unsigned seed = 1;
    for (const SizeCase& c : cases) {
        for (const Filling filling : {Filling::RANDOM, Filling::SPARSE}) {
            SCOPED_TRACE(c.kind + " of " + std::to_string(c.size) + " bytes, seed " + std::to_string(seed));
            const std::vector<uint8_t> original = SomeBytes(c.size, filling, seed++);
            EXPECT_EQ(Create(c.kind, Dump(c.kind, original)), original);
        }
    }
}

// ---- the shown form of texts ---------------------------------------------

TEST_F(HostFilesForms, TextsShowAsUtf8WithEscapesBothWays) {
    struct TextCase {
        std::string bytes;  // CP437
        std::string shown;
    };
    const std::vector<TextCase> cases = {
        {"\x8E\x94\x81 \x9B", "Äöü ¢"},
        {"\xB0\xB1\xB2\xDB\xC4\xCD", "░▒▓█─═"},
        {"|15Hi @USER@", "|15Hi @USER@"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1B[0m\x7F", "\\x01\\x1B[0m\\x7F"},
        {"\xFF", "\\xFF"},                   // the no-break space would be invisible
        {"C:\\PCE\\", "C:\\\\PCE\\\\"},
        {" two ends ", "\\x20two ends\\x20"},  // blanks at the ends would be lost by editors
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::vector<uint8_t> bytes = Create("callerlog", "CallerName=" + c.shown + "\n");
        ASSERT_EQ(bytes.size(), caller_log::RECORD_SIZE);
        EXPECT_EQ(ReadTextField(bytes, caller_log::CALLER_NAME.offset, caller_log::CALLER_NAME.size), Text(c.bytes));
        EXPECT_NE(Dump("callerlog", bytes).find("\nCallerName=" + c.shown + "\n"), std::string::npos);
    }
}

// ---- the bundled sample board --------------------------------------------

TEST_F(HostFilesForms, SampleHostFilesMatchTheirSources) {
    const std::string host = std::string(MORVAK_SOURCE_DIR) + "/samples/host/";
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"dropfile", "PCEDOOR.DA0"},
        {"dropfile", "PCEDOOR.DA1"},
        {"hostconfig", "EXPRESS.CF0"},
        {"hostconfig", "EXPRESS.CF1"},
        {"callerlog", "LASTCALL.DAT"},
        {"conferences", "CONFER.CFG"},
    };
    for (const auto& [kind, name] : samples) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> binary = ReadBytes(host + name);
        const std::string source = ReadAll(host + "src/" + name + ".txt");
        ASSERT_FALSE(binary.empty());
        EXPECT_EQ(Create(kind, source), binary);
        EXPECT_EQ(Dump(kind, binary), source);
    }
}

// ---- refused text forms --------------------------------------------------

TEST_F(HostFilesForms, BadTextFormsExitTwoNameTheLineAndWriteNothing) {
    struct BadCase {
        std::string kind;
        std::string text;
        int line;
        std::string reason;
    };
    const std::vector<BadCase> cases = {
        {"dropfile", "# comment\nUserName=A\nNoSuchField=1\n", 3, "unknown field 'NoSuchField'"},
        {"dropfile", "TimeLeft=4x\n", 1, "bad number"},
        {"dropfile", "ComPort=256\n", 1, "bad number"},
        {"dropfile", "SecurityLevel=-5\n", 1, "bad number"},
        {"dropfile", "BaudRate=2147483648\n", 1, "bad number"},
        {"dropfile", "UserName=" + std::string(31, 'x') + "\n", 1, "at most 30"},
        {"hostconfig", "TextFilePath=" + std::string(122, 'x') + "\n", 1, "at most 121"},
        {"callerlog", "CallerName=A\n--\nThirdText=" + std::string(18, '9') + "\n", 3, "at most 17"},
        {"callerlog", "Bytes@120=0102030405\n", 1, "past the end"},
        {"dropfile", "UserName=bad \\q escape\n", 1, "escape"},
        {"dropfile", "UserName=50 €\n", 1, "no CP437 form"},
        {"dropfile", "TimeLeft=1\nTimeLeft=2\n", 2, "twice"},
        {"dropfile", "UserName=A\n--\nUserName=B\n", 3, "one record"},
        {"callerlog", "PartialRecord=00\n--\nCallerName=x\n", 1, "last block"},
        {"dropfile", "just some words\n", 1, "Name=value"},
        {"dropfile", "Bytes@12=ABC\n", 1, "odd number"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        WriteAll(Path("form.txt"), c.text);
        WriteAll(Path("out.bin"), std::string("previous contents"));
        const ToolResult result = Run("create " + c.kind + " " + Path("form.txt").string() + " " + Path("out.bin").string());
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("form.txt:" + std::to_string(c.line) + ":"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(ReadAll(Path("out.bin")), "previous contents");
    }
    std::size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        if (entry.path().filename().string().find(".tmp") != std::string::npos) ++leftovers;
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(HostFilesForms, BadCommandLinesExitTwo) {
    WriteAll(Path("form.txt"), std::string("UserName=A\n"));
    const std::vector<std::string> badArgs = {
        "", "frobnicate", "create modemfile " + Path("form.txt").string() + " x",
        "dump dropfile", "hold f read denyall", "hold f read sometimes 1",
    };
    for (const std::string& args : badArgs) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Run(args).status, 2);
    }
    EXPECT_EQ(Run("dump dropfile " + Path("missing.bin").string()).status, 1);
    EXPECT_EQ(Run("help").status, 0);
}

}  // namespace
