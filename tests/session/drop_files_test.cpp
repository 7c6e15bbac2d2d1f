// Text drop files: the line splitter, the three formats' line tables, the
// faults a bad file gives, the door's options and the line each caller's
// connection becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/session/caller_line.h"
#include "runtime/session/door32_sys.h"
#include "runtime/session/door_options.h"
#include "runtime/session/door_sys.h"
#include "runtime/session/dorinfo_def.h"
#include "runtime/session/drop_file_lines.h"
#include "runtime/session/drop_formats.h"

namespace {

DropFileLines Split(const std::string& bytes, int wanted, uint64_t secret = 0, std::size_t chunk = 0) {
    DropFileLines lines(wanted, secret);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t step = chunk == 0 ? bytes.size() : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += step) lines.Feed(data + at, std::min(step, bytes.size() - at));
    lines.Finish();
    return lines;
}

std::vector<std::string> Kept(const DropFileLines& lines) {
    std::vector<std::string> kept;
    for (int n = 1; n <= lines.Count(); ++n) kept.push_back(lines.Line(n).Str());
    return kept;
}

std::string Lines(const std::vector<std::string>& lines, const char* ending = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + ending;
    return text;
}

std::vector<std::string> Door32(int commType = 2, const std::string& handle = "5") {
    return {std::to_string(commType), handle, "38400", "Mystic BBS 1.12", "7", "Ann Lee", "Annie", "50", "45", "1", "3"};
}

std::vector<std::string> DoorSys(int count = 52) {
    std::vector<std::string> lines(static_cast<std::size_t>(count), "0");
    auto set = [&](int n, const char* value) {
        if (n <= count) lines[static_cast<std::size_t>(n - 1)] = value;
    };
    set(1, "COM1:");
    set(2, "19200");
    set(4, "2");
    set(10, "Bob Dole");
    set(11, "Springfield");
    set(14, "Sesame42");
    set(15, "30");
    set(19, "60");
    set(20, "GR");
    set(21, "24");
    set(35, "Sid Sysop");
    set(36, "Bobby");
    return lines;
}

std::vector<std::string> Dorinfo() {
    return {"Dark Star", "Sid", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", "Cy", "Young", "Mudville", "1", "20", "99", "-1"};
}

bool Decode(const DropFormat& format, const std::vector<std::string>& lines, CallerFacts& facts, DropFault& fault,
            uint16_t node = 0) {
    const DropFileLines split = Split(Lines(lines), LastLine(format.lines), SecretLines(format.lines));
    return DecodeDropFile(format, split, node, facts, fault);
}

}  // namespace

TEST(DropFileLinesTest, EveryLineEndingSplitsAndTheLastLineNeedsNone) {
    EXPECT_EQ(Kept(Split("a\r\nb\nc\rd", 10)), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(Kept(Split("a\r\n\r\nb\r\n", 10)), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Kept(Split("a\r\nb\x1A" "c\r\nd\r\n", 10)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Split("", 10).Count(), 0);
}

TEST(DropFileLinesTest, FedByteByByteItSplitsAsWhole) {
    const std::string text = "one\r\ntwo\r\n\r\nthree\rfour\n";
    EXPECT_EQ(Kept(Split(text, 10, 0, 1)), Kept(Split(text, 10)));
}

TEST(DropFileLinesTest, LongLinesAreCutAndLinesPastTheWantedOnesNotKept) {
    const DropFileLines lines = Split(std::string(1000, 'x') + "\r\nnext\r\nthird\r\n", 2);
    EXPECT_EQ(lines.Line(1).Str(), std::string(255, 'x'));
    EXPECT_EQ(lines.Line(2).Str(), "next");
    EXPECT_EQ(lines.Count(), 2);
    EXPECT_TRUE(lines.Complete());
}

TEST(DropFileLinesTest, ASecretLineIsCountedButNeverKept) {
    const DropFileLines lines = Split("a\r\nSesame42\r\nc\r\n", 3, uint64_t{1} << 1, 3);
    EXPECT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines.Line(2).Str(), "");
    EXPECT_EQ(lines.Line(3).Str(), "c");
}

TEST(DropFormatsTest, EachFormatIsKnownFromItsFileNameInAnyCase) {
    const struct {
        const char* path;
        const DropFormat* format;
    } cases[] = {
        {"door32.sys", &DOOR32_SYS},       {"/sbbs/node1/DOOR32.SYS", &DOOR32_SYS}, {"C:\\BBS\\Door.Sys", &DOOR_SYS},
        {"DORINFO1.DEF", &DORINFO_DEF},    {"temp/dorinfo.def", &DORINFO_DEF},     {"door32.sys.bak", nullptr},
        {"mydoor.sys", nullptr},           {"chain.txt", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(DropFormatOfFile(c.path), c.format) << c.path;
    EXPECT_EQ(FindDropFormat("doorsys"), &DOOR_SYS);
    EXPECT_EQ(FindDropFormat("DOOR32"), nullptr);
    EXPECT_EQ(DropFormatNames(), "door32|doorsys|dorinfo");
}

TEST(DropFormatsTest, Door32GivesTheCallerAndTheInheritedSocket) {
    CallerFacts facts;
    DropFault fault;
    ASSERT_TRUE(Decode(DOOR32_SYS, Door32(), facts, fault)) << fault.text;
    EXPECT_EQ(facts.RealName.Str(), "Ann Lee");
    EXPECT_EQ(facts.ShownName().Str(), "Annie");
    EXPECT_EQ(facts.BoardName.Str(), "Mystic BBS 1.12");
    EXPECT_EQ(facts.SecurityLevel, 50);
    EXPECT_EQ(facts.MinutesLeft, 45);
    EXPECT_TRUE(facts.Ansi);
    EXPECT_EQ(facts.Node, 3);
    EXPECT_EQ(facts.BaudRate, 38400);
    EXPECT_EQ(facts.Connection, CallerConnection::InheritedSocket);
    EXPECT_EQ(facts.Handle, 5);
    EXPECT_EQ(facts.ScreenRows, 0);
}

TEST(DropFormatsTest, Door32CommTypesGiveTheirConnections) {
    const struct {
        int commType;
        CallerConnection connection;
    } cases[] = {{0, CallerConnection::Local}, {1, CallerConnection::InheritedSerial}, {2, CallerConnection::InheritedSocket}};
    for (const auto& c : cases) {
        CallerFacts facts;
        DropFault fault;
        ASSERT_TRUE(Decode(DOOR32_SYS, Door32(c.commType), facts, fault));
        EXPECT_EQ(facts.Connection, c.connection) << c.commType;
    }
}

TEST(DropFormatsTest, DoorSysLongAndShortForms) {
    CallerFacts facts;
    DropFault fault;
    ASSERT_TRUE(Decode(DOOR_SYS, DoorSys(52), facts, fault)) << fault.text;
    EXPECT_EQ(facts.RealName.Str(), "Bob Dole");
    EXPECT_EQ(facts.ShownName().Str(), "Bobby");
    EXPECT_EQ(facts.City.Str(), "Springfield");
    EXPECT_EQ(facts.SysopName.Str(), "Sid Sysop");
    EXPECT_EQ(facts.Node, 2);
    EXPECT_EQ(facts.SecurityLevel, 30);
    EXPECT_EQ(facts.MinutesLeft, 60);
    EXPECT_EQ(facts.ScreenRows, 24);
    EXPECT_EQ(facts.BaudRate, 19200);
    EXPECT_TRUE(facts.Ansi);
    EXPECT_EQ(facts.Connection, CallerConnection::ComPort);
    EXPECT_EQ(facts.ComPort, 1);

    ASSERT_TRUE(Decode(DOOR_SYS, DoorSys(31), facts, fault)) << fault.text;
    EXPECT_EQ(facts.ShownName().Str(), "Bob Dole");   // the short form has no alias
    EXPECT_EQ(facts.SysopName.Str(), "");
}

TEST(DropFormatsTest, DorinfoJoinsTheNamesAndTakesTheNodeFromTheSwitch) {
    CallerFacts facts;
    DropFault fault;
    ASSERT_TRUE(Decode(DORINFO_DEF, Dorinfo(), facts, fault, 4)) << fault.text;
    EXPECT_EQ(facts.ShownName().Str(), "Cy Young");
    EXPECT_EQ(facts.SysopName.Str(), "Sid Sysop");
    EXPECT_EQ(facts.BoardName.Str(), "Dark Star");
    EXPECT_EQ(facts.City.Str(), "Mudville");
    EXPECT_EQ(facts.BaudRate, 2400);
    EXPECT_EQ(facts.SecurityLevel, 20);
    EXPECT_EQ(facts.MinutesLeft, 99);
    EXPECT_EQ(facts.Node, 4);
    EXPECT_EQ(facts.Connection, CallerConnection::ComPort);
}

TEST(DropFormatsTest, TextsAreCleanedAndCutAndMinutesHeldToTheTimeBase) {
    std::vector<std::string> lines = Door32();
    lines[5] = "  \x1b[2JMallory " + std::string(40, 'm') + "  ";
    lines[8] = "100000";
    CallerFacts facts;
    DropFault fault;
    ASSERT_TRUE(Decode(DOOR32_SYS, lines, facts, fault));
    EXPECT_EQ(facts.RealName.Str(), ("[2JMallory " + std::string(40, 'm')).substr(0, 30));
    EXPECT_EQ(facts.MinutesLeft, MOST_MINUTES_LEFT);
}

TEST(DropFormatsTest, ABadFileNamesItsFirstBadLine) {
    auto with = [](std::vector<std::string> lines, int number, const std::string& value) {
        lines[static_cast<std::size_t>(number - 1)] = value;
        return lines;
    };
    auto first = [](std::vector<std::string> lines, int count) {
        lines.resize(static_cast<std::size_t>(count));
        return lines;
    };
    const struct {
        const char* name;
        const DropFormat* format;
        std::vector<std::string> lines;
        int line;
        const char* says;
    } cases[] = {
        {"empty", &DOOR32_SYS, {}, 1, "missing (the file has 0 lines)"},
        {"short door32", &DOOR32_SYS, first(Door32(), 10), 11, "missing (the file has 10 lines)"},
        {"word for a number", &DOOR32_SYS, with(Door32(), 8, "fifty"), 8, "\"fifty\" is not a number"},
        {"negative minutes", &DOOR32_SYS, with(Door32(), 9, "-5"), 9, "is not a number"},
        {"comm type 3", &DOOR32_SYS, with(Door32(), 1, "3"), 1, "out of range (0 to 2)"},
        {"huge level", &DOOR32_SYS, with(Door32(), 8, "99999999999999"), 8, "out of range"},
        {"door.sys of 40 lines", &DOOR_SYS, first(DoorSys(), 40), 52, "missing (the file has 40 lines)"},
        {"door.sys of 20 lines", &DOOR_SYS, first(DoorSys(), 20), 21, "missing"},
        {"not a COM port", &DOOR_SYS, with(DoorSys(), 1, "TCP"), 1, "is not a COM port"},
        {"graphics word", &DOOR_SYS, with(DoorSys(), 20, "COLOUR"), 20, "is not a graphics mode"},
        {"bad level after the password", &DOOR_SYS, with(DoorSys(), 15, "x"), 15, "\"x\" is not a number"},
        {"baud without number", &DORINFO_DEF, with(Dorinfo(), 5, "FAST,N,8,1"), 5, "does not start with a number"},
    };
    for (const auto& c : cases) {
        CallerFacts facts;
        DropFault fault;
        EXPECT_FALSE(Decode(*c.format, c.lines, facts, fault)) << c.name;
        EXPECT_EQ(fault.line, c.line) << c.name;
        EXPECT_NE(fault.text.find(c.says), std::string::npos) << c.name << ": " << fault.text;
        EXPECT_EQ(fault.text.find("Sesame42"), std::string::npos) << c.name;
    }
}

TEST(DoorOptionsTest, OptionsAreTakenOffTheCommandLine) {
    const struct {
        std::vector<std::string> words;
        bool taken;
        std::vector<std::string> rest;
        const char* problem;
    } cases[] = {
        {{"-N1", "-L"}, true, {"-N1", "-L"}, ""},
        {{"--drop-file", "/n1/DOOR32.SYS", "-L"}, true, {"-L"}, ""},
        {{"-T", "--drop-file=x.dat", "--drop-format=doorsys", "--socket", "raw"}, true, {"-T"}, ""},
        {{"--drop-file"}, false, {}, "--drop-file wants a value"},
        {{"--drop-file="}, false, {}, "--drop-file wants a value"},
        {{"--drop-file", "a.def"}, false, {}, "is not named as a known format"},
        {{"--drop-file", "door.sys", "--drop-format", "pcboard"}, false, {}, "is not one of door32|doorsys|dorinfo"},
        {{"--drop-file", "door.sys", "--socket", "ssh"}, false, {}, "is not telnet or raw"},
        {{"--drop-file", "door.sys", "--drop-file", "door32.sys"}, false, {}, "given twice"},
        {{"--caller-log", "x.dat"}, false, {}, "need --drop-file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "vemo_rx");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(words.size());
        DoorOptions options;
        std::string problem;
        const std::string shown = c.words.empty() ? "" : c.words.front();
        ASSERT_EQ(TakeDoorOptions(argc, argv.data(), options, problem), c.taken) << shown << ": " << problem;
        if (!c.taken) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            continue;
        }
        std::vector<std::string> rest(argv.begin() + 1, argv.begin() + argc);
        EXPECT_EQ(rest, c.rest) << shown;
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

TEST(DoorOptionsTest, TheDefaultsGoWithADropFile) {
    std::string words[] = {"vemo_rx", "--drop-file", "DORINFO3.DEF"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
    int argc = 3;
    DoorOptions options;
    std::string problem;
    ASSERT_TRUE(TakeDoorOptions(argc, argv, options, problem));
    EXPECT_EQ(options.format, &DORINFO_DEF);
    EXPECT_EQ(options.callerLog, "LASTCALL.DAT");
    EXPECT_EQ(options.socket, SocketSpeech::Telnet);
    EXPECT_EQ(argc, 1);
}

TEST(CallerLineTest, EachConnectionGetsItsLine) {
    auto facts = [](CallerConnection connection, int handle) {
        CallerFacts f;
        f.Connection = connection;
        f.Handle = handle;
        f.ComPort = 2;
        return f;
    };
    EXPECT_EQ(CallerLineDescription(facts(CallerConnection::InheritedSocket, 7), SocketSpeech::Telnet),
              "fd:7,7,telnet-negotiated,keep-open");
    EXPECT_EQ(CallerLineDescription(facts(CallerConnection::InheritedSocket, 7), SocketSpeech::Raw), "fd:7,7,keep-open");
    EXPECT_EQ(CallerLineDescription(facts(CallerConnection::InheritedSerial, 4), SocketSpeech::Telnet),
              "serial-fd:4,keep-open");
    EXPECT_EQ(CallerLineDescription(facts(CallerConnection::ComPort, -1), SocketSpeech::Raw), "fd:0,1,keep-open");
    EXPECT_EQ(CallerLineDescription(facts(CallerConnection::Local, 7), SocketSpeech::Telnet), "");
}
