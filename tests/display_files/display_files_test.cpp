// Display files: which version is shown, the raw bytes and line ends that go
// out, the More prompt and its answers, and a file another process holds.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dos/dos_files.h"
#include "runtime/output/display_files.h"
#include "tests/supervision/key_fixture.h"

namespace {

const std::string PROMPT = std::string("\x1b[s") + MORE_PROMPT;
const std::string PROMPT_CLEARED = "\x1b[u";

class DisplayFileTest : public KeyTest {
protected:
    void SetUp() override {
        KeyTest::SetUp();
        SetClock("2026-03-02 10:00:00*20");  // a prompt left without its key ends in 9 s
        directory_ = std::filesystem::temp_directory_path() /
                     ("display-files-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(directory_);
        GoRemote();
    }
    void TearDown() override {
        std::filesystem::remove_all(directory_);
        KeyTest::TearDown();
    }

    void WriteFile(const std::string& name, const std::string& contents) const {
        std::ofstream(directory_ / name, std::ios::binary) << contents;
    }
    Text PathOf(const std::string& name) const { return Text((directory_ / name).string()); }
    static void SetScreenLength(uint16_t lines) { Session.Record.SetWord(drop_file::SCREEN_LENGTH, lines); }
    static std::string Lines(int count) {
        std::string text;
        for (int line = 1; line <= count; ++line) text += "L" + std::to_string(line) + "\r\n";
        return text;
    }

    std::filesystem::path directory_;
    static inline int counter_ = 0;
};

TEST_F(DisplayFileTest, TheVersionShownFollowsTheNameAndAnsiMode) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        const char* name;
        bool ansi;
        const char* shown;  // the file's contents are its name; "" for none
    };
    const Case cases[] = {
        {"only .ASC, ANSI on", {"LOCKOUT.ASC"}, "LOCKOUT", true, "LOCKOUT.ASC"},
        {"only .ANS, ANSI off", {"LOCKOUT.ANS"}, "LOCKOUT", false, ""},
        {"both, ANSI on", {"LOCKOUT.ANS", "LOCKOUT.ASC"}, "LOCKOUT", true, "LOCKOUT.ANS"},
        {"both, ANSI off", {"LOCKOUT.ANS", "LOCKOUT.ASC"}, "LOCKOUT", false, "LOCKOUT.ASC"},
        {"the exact name first", {"LOCKOUT", "LOCKOUT.ANS"}, "LOCKOUT", true, "LOCKOUT"},
        {"a name with its own extension", {"NEWS.TXT"}, "NEWS.TXT", false, "NEWS.TXT"},
        {"letters in another case", {"chatend.ans"}, "CHATEND", true, "chatend.ans"},
        {"nothing there", {}, "LOCKOUT", true, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        Session.AnsiMode = c.ansi;
        for (const std::string& file : c.files) WriteFile(file, file);
        DisplayFile(PathOf(c.name), false);
        EXPECT_EQ(callerLine.sent, *c.shown ? std::string(c.shown) + "\r\n" : "") << c.what;
        TearDown();
    }
}

TEST_F(DisplayFileTest, TheFileGoesOutRawWithNewLineForEachLineEnd) {
    struct Case {
        const char* what;
        std::string contents;
        std::string sent;
    };
    const Case cases[] = {
        {"codes are not expanded", "|12Hi @USER@ \x1b[1;31mred\r\n", "|12Hi @USER@ \x1b[1;31mred\r\n"},
        {"no final line end", "one\r\ntwo", "one\r\ntwo\r\n"},
        {"an empty line's CR LF go as they are", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
        {"a bare LF is an ordinary character", "a\nb\r\n", "a\nb\r\n"},
        {"a lone CR ends a line", "a\rb\r\n", "a\r\nb\r\n"},
        {"Ctrl-Z ends the file", "seen\x1ahidden\r\n", "seen\r\n"},
        {"an empty file", "", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        WriteFile("SCREEN.ANS", c.contents);
        DisplayFile(PathOf("SCREEN"), false);
        EXPECT_EQ(callerLine.sent, c.sent) << c.what;
        TearDown();
    }
}

TEST_F(DisplayFileTest, TheLocalScreenShowsTheFileThroughItsInterpreter) {
    Session.LocalMode = true;
    Session.CarrierCheck = false;
    WriteFile("SCREEN.ANS", "\x1b[2;5Hthere|07\r\n");
    DisplayFile(PathOf("SCREEN"), false);
    EXPECT_EQ(callerLine.sent, "") << "local mode sends nothing";
    EXPECT_EQ(RowText(2, 5, 10), "there|07  ");
    EXPECT_EQ(LocalWhereY(), 3);
}

TEST_F(DisplayFileTest, LostCarrierStopsTheFileQuietly) {
    WriteFile("SCREEN.ANS", "abcdef");
    DriverOperations.ReadModemStatus = [](Port) -> uint8_t { return callerLine.sent.size() < 3 ? MODEM_DCD : 0; };
    EXPECT_FALSE(EndLevelOf([this] { DisplayFile(PathOf("SCREEN"), false); }).has_value());
    EXPECT_EQ(callerLine.sent, "abc");
}

TEST_F(DisplayFileTest, TheMorePromptComesAfterScreenLengthLessOne) {
    struct Case {
        const char* what;
        uint16_t screenLength;
        int lines;
        const char* answers;
        int promptsAfterLines;  // the first prompt comes after this many lines; 0: none
        int prompts;
    };
    const Case cases[] = {
        {"24 lines", 24, 30, "Y", 23, 1},
        {"24 lines, exactly one page", 24, 23, "y", 23, 1},
        {"length 1: after every line", 1, 3, "\r y", 1, 3},
        {"length 2: after every line", 2, 3, "yyy", 1, 3},
        {"length 0: never", 0, 300, "", 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        SetScreenLength(c.screenLength);
        WriteFile("NEWS.ASC", Lines(c.lines));
        PushLocal(c.answers);
        DisplayFile(PathOf("NEWS"), true);
        const std::string& sent = callerLine.sent;
        EXPECT_EQ(CountOf(sent, PROMPT), c.prompts) << c.what;
        EXPECT_EQ(CountOf(sent, PROMPT_CLEARED), c.prompts) << c.what << ": each answer puts the cursor back";
        if (c.promptsAfterLines > 0) {
            EXPECT_EQ(sent.find(PROMPT), Lines(c.promptsAfterLines).size()) << c.what;
        }
        EXPECT_NE(sent.find("L" + std::to_string(c.lines) + "\r\n"), std::string::npos) << c.what << ": all shown";
        EXPECT_FALSE(pc::KeyPressed()) << c.what << ": every answer was read";
        TearDown();
    }
}

TEST_F(DisplayFileTest, AnsweringNoStopsTheFileAndDropsTypeAhead) {
    for (const char* answer : {"n", "N"}) {
        SetUp();
        SetScreenLength(3);
        WriteFile("NEWS.ASC", Lines(6));
        PushLocal(answer);
        PushLocal("typed ahead");
        DisplayFile(PathOf("NEWS"), true);
        EXPECT_EQ(callerLine.sent, Lines(2) + PROMPT + "\r\n") << answer;
        EXPECT_FALSE(pc::KeyPressed()) << answer << ": local keys typed ahead are gone";
        EXPECT_EQ(callerLine.inputFlushes, 1) << answer << ": and the caller's";
        TearDown();
    }
}

TEST_F(DisplayFileTest, TheCallerCanAnswerThePromptToo) {
    SetScreenLength(3);
    WriteFile("NEWS.ASC", Lines(6));
    Receive("N");
    DisplayFile(PathOf("NEWS"), true);
    EXPECT_EQ(callerLine.sent, Lines(2) + PROMPT + "\r\n");
}

// Opens `name` in another process with `mode` and keeps it open until the
// returned pipe end is closed; the child reports its open result first.
struct HeldFile {
    pid_t child = -1;
    int release = -1;
    uint16_t openResult = 0xFFFF;
};

HeldFile HoldInAnotherProcess(const std::string& name, uint8_t mode) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        dos::Handle handle = dos::NO_HANDLE;
        const uint16_t result = dos::Open(name, mode, handle);
        (void)!write(ready[1], &result, sizeof result);
        char ignored;
        (void)!read(release[0], &ignored, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    HeldFile held{child, release[1]};
    if (read(ready[0], &held.openResult, sizeof held.openResult) != sizeof held.openResult) held.openResult = 0xFFFF;
    close(ready[0]);
    return held;
}

void Release(HeldFile& held) {
    close(held.release);
    waitpid(held.child, nullptr, 0);
}

TEST_F(DisplayFileTest, AFileAnotherProcessHoldsWithDenyNoneIsShown) {
    WriteFile("CHATSTART.ANS", "shared");
    struct Case {
        uint8_t mode;
        const char* sent;
    };
    const Case cases[] = {
        {dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_NONE), "shared\r\n"},
        {dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), ""},  // every attempt fails
    };
    for (const Case& c : cases) {
        callerLine.sent.clear();
        HeldFile held = HoldInAnotherProcess(PathOf("CHATSTART.ANS").Str(), c.mode);
        ASSERT_EQ(held.openResult, dos::DOS_OK);
        DisplayFile(PathOf("CHATSTART"), false);
        EXPECT_EQ(callerLine.sent, c.sent) << "mode " << int(c.mode);
        Release(held);
    }
}

}  // namespace
