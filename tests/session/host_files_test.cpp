// The host directory, the drop file and host configuration of a node, and
// the conference records: names, whole and damaged files, locks.
#include "runtime/session/host_files.h"

#include <gtest/gtest.h>

#include "platform/dos/dos_files.h"
#include "runtime/session/conference_record.h"
#include "session_fixture.h"

namespace {

using HostFiles = HostDirectory;

TEST(HostPath, BackslashIsAddedWhateverTheValueEndsWith) {
    const struct {
        const char* value;     // nullptr: unset
        std::string path;
    } cases[] = {
        {"C:\\BBS", "C:\\BBS\\"},
        {"C:\\BBS\\", "C:\\BBS\\\\"},
        {"", "\\"},
        {nullptr, "\\"},
        {"/srv/bbs", "/srv/bbs\\"},
    };
    for (const auto& c : cases) {
        ResetSession();
        if (c.value) setenv("PCEXPRESS", c.value, 1); else unsetenv("PCEXPRESS");
        SetUpHostPath();
        EXPECT_EQ(Session.HostPath, c.path) << (c.value ? c.value : "(unset)");
    }
    unsetenv("PCEXPRESS");
}

TEST(HostPath, LongValuesAreCutTo79Characters) {
    const std::string value(100, 'd');
    setenv("PCEXPRESS", value.c_str(), 1);
    SetUpHostPath();
    EXPECT_EQ(Session.HostPath, value.substr(0, 79));
    setenv("PCEXPRESS", value.substr(0, 78).c_str(), 1);
    SetUpHostPath();
    EXPECT_EQ(Session.HostPath, value.substr(0, 78) + "\\");
    unsetenv("PCEXPRESS");
}

TEST(HostPath, FileNamesEndInTheNodeDigit) {
    ResetSession();
    setenv("PCEXPRESS", "C:\\BBS", 1);
    SetUpHostPath();
    EXPECT_EQ(DropFileName(), "C:\\BBS\\PCEDOOR.DA0");
    EXPECT_EQ(HostConfigName(), "C:\\BBS\\EXPRESS.CF0");
    Session.NodeNumber = 3;
    EXPECT_EQ(DropFileName(), "C:\\BBS\\PCEDOOR.DA3");
    EXPECT_EQ(HostConfigName(), "C:\\BBS\\EXPRESS.CF3");
    EXPECT_EQ(ConferenceFileName(), "C:\\BBS\\CONFER.CFG");
    setenv("PCEXPRESS", "C:\\BBS\\", 1);
    SetUpHostPath();
    Session.NodeNumber = 0;
    EXPECT_EQ(DropFileName(), "C:\\BBS\\\\PCEDOOR.DA0");
    unsetenv("PCEXPRESS");
}

// ---- drop file and host configuration ---------------------------------------

std::vector<uint8_t> DropRecord(std::size_t size, const std::string& name) {
    return Bytes(size, 0x5A, [&](std::vector<uint8_t>& b) {
        if (size < drop_file::RECORD_SIZE) return;
        PutText(b, drop_file::USER_NAME.offset, name);
        b[drop_file::TIME_LEFT.offset] = 45;
        b[drop_file::TIME_LEFT.offset + 1] = 0;
        b[drop_file::ANSI_FLAG.offset] = 1;
        b[drop_file::LOCAL_FLAG.offset] = 0;
    });
}

TEST_F(HostFiles, DropFileOfOneRecordOrMoreIsReadWithItsFlags) {
    for (const std::size_t size : {drop_file::RECORD_SIZE, drop_file::RECORD_SIZE + 1, 3 * drop_file::RECORD_SIZE}) {
        SetUp();
        SetClock("2024-05-01 13:05:00*0.0001");
        WriteBytes("PCEDOOR.DA0", DropRecord(size, "Ann Lee"));
        SetUpHostPath();
        Session.TimeLimitCheck = false;
        ReadDropFile();
        EXPECT_TRUE(Session.DropFileLoaded) << size;
        EXPECT_EQ(Session.Record.UserName(), "Ann Lee");
        EXPECT_TRUE(Session.AnsiMode);
        EXPECT_FALSE(Session.LocalMode);
        EXPECT_EQ(Session.MinutesAtStart, 45);
        EXPECT_TRUE(Session.TimeLimitCheck);
        EXPECT_EQ(Session.StartHour, 13);
        EXPECT_EQ(Session.StartMinute, 5);
        EXPECT_EQ(Session.Record.bytes[62], 0x5A);          // unused bytes kept as read
        EXPECT_EQ(Session.Record.bytes.back(), 0x5A);
        TearDown();
    }
}

TEST_F(HostFiles, TheNodeNumberPicksTheFiles) {
    WriteBytes("PCEDOOR.DA0", DropRecord(drop_file::RECORD_SIZE, "Node zero"));
    WriteBytes("PCEDOOR.DA3", DropRecord(drop_file::RECORD_SIZE, "Node three"));
    WriteBytes("EXPRESS.CF3", std::vector<uint8_t>(host_config::RECORD_SIZE, 3));
    SetUpHostPath();
    Session.NodeNumber = 3;
    ReadDropFile();
    ReadHostConfig();
    EXPECT_EQ(Session.Record.UserName(), "Node three");
    EXPECT_TRUE(Session.HostConfigLoaded);
    EXPECT_EQ(Session.Host.bytes[0], 3);
}

TEST_F(HostFiles, MissingFileLeavesEverythingAsItWas) {
    SetUpHostPath();
    WriteBytes("PCEDOOR.DA1", DropRecord(drop_file::RECORD_SIZE, "Other node"));
    ReadDropFile();
    ReadHostConfig();
    EXPECT_FALSE(Session.DropFileLoaded);
    EXPECT_FALSE(Session.HostConfigLoaded);
    EXPECT_TRUE(Session.LocalMode);
    EXPECT_FALSE(Session.AnsiMode);
    EXPECT_EQ(Session.Record.bytes, SessionRecord{}.bytes);
}

// A file shorter than a record is run-time error 100; the record read so far
// never reaches the session.
TEST_F(HostFiles, FilesShorterThanARecordAreRunTimeError100) {
    const struct {
        const char* name;
        std::size_t size;
        void (*read)();
    } cases[] = {
        {"PCEDOOR.DA0", 0, ReadDropFile},
        {"PCEDOOR.DA0", 1, ReadDropFile},
        {"PCEDOOR.DA0", drop_file::RECORD_SIZE - 1, ReadDropFile},
        {"EXPRESS.CF0", 0, ReadHostConfig},
        {"EXPRESS.CF0", host_config::RECORD_SIZE - 1, ReadHostConfig},
    };
    for (const auto& c : cases) {
        SetUp();
        WriteBytes(c.name, std::vector<uint8_t>(c.size, 0x41));
        SetUpHostPath();
        EXPECT_THROW(c.read(), dos::ProgramEnd) << c.name << " " << c.size;
        EXPECT_TRUE(dos::RunErrorPending());
        EXPECT_EQ(dos::RunErrorCode(), 100);
        EXPECT_FALSE(Session.DropFileLoaded);
        EXPECT_FALSE(Session.HostConfigLoaded);
        EXPECT_EQ(Session.Record.bytes, SessionRecord{}.bytes);
        EXPECT_EQ(Session.Host.bytes, HostConfig{}.bytes);
        TearDown();
    }
}

TEST_F(HostFiles, HostConfigurationOfOneRecordOrMoreIsReadWhole) {
    for (const std::size_t size : {host_config::RECORD_SIZE, host_config::RECORD_SIZE + 700}) {
        SetUp();
        auto bytes = Bytes(size, 0, [](std::vector<uint8_t>& b) {
            PutText(b, host_config::BOARD_NAME.offset, "The Board");
            b[host_config::RECORD_SIZE - 1] = 0xEE;
        });
        WriteBytes("EXPRESS.CF0", bytes);
        SetUpHostPath();
        ReadHostConfig();
        EXPECT_TRUE(Session.HostConfigLoaded);
        EXPECT_FALSE(Session.DropFileLoaded);
        EXPECT_EQ(Session.Host.BoardName(), "The Board");
        EXPECT_EQ(Session.Host.bytes.back(), 0xEE);
        TearDown();
    }
}

TEST_F(HostFiles, LengthBytesBeyondTheFieldReadOnlyTheField) {
    WriteBytes("PCEDOOR.DA0", Bytes(drop_file::RECORD_SIZE, 'x', [](std::vector<uint8_t>& b) { b[0] = 200; }));
    SetUpHostPath();
    ReadDropFile();
    EXPECT_EQ(Session.Record.UserName(), std::string(30, 'x'));
}

TEST_F(HostFiles, LockedThroughEveryAttemptTheFileIsNotRead) {
    WriteBytes("PCEDOOR.DA0", DropRecord(drop_file::RECORD_SIZE, "Locked"));
    SetUpHostPath();
    dos::Handle holder = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(DropFileName().View(), OpenModeOf(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), holder), dos::DOS_OK);
    ReadDropFile();
    EXPECT_FALSE(Session.DropFileLoaded);
    EXPECT_EQ(Session.Record.UserName(), "");
    dos::Close(holder);
    ReadDropFile();
    EXPECT_TRUE(Session.DropFileLoaded);
}

TEST_F(HostFiles, AReaderThatAllowsOthersDoesNotBlockTheRead) {
    WriteBytes("EXPRESS.CF0", std::vector<uint8_t>(host_config::RECORD_SIZE, 1));
    SetUpHostPath();
    dos::Handle reader = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(HostConfigName().View(), OpenModeOf(dos::ACCESS_READ, dos::SHARE_DENY_NONE), reader), dos::DOS_OK);
    ReadHostConfig();
    EXPECT_TRUE(Session.HostConfigLoaded);
    dos::Close(reader);
}

// ---- CONFER.CFG -------------------------------------------------------------

struct ConferenceFixture {
    const char* name;
    const char* directory;
    uint8_t hasMessageBase;
};

std::vector<uint8_t> Conferences(std::initializer_list<ConferenceFixture> list, std::size_t strayBytes = 0) {
    std::vector<uint8_t> file;
    for (const ConferenceFixture& c : list) {
        std::vector<uint8_t> record(conference_file::RECORD_SIZE, 0);
        PutText(record, conference_file::CONFERENCE_NAME.offset, c.name);
        PutText(record, conference_file::MESSAGE_BASE_DIR.offset, c.directory);
        record[conference_file::HAS_MESSAGE_BASE.offset] = c.hasMessageBase;
        file.insert(file.end(), record.begin(), record.end());
    }
    file.insert(file.end(), strayBytes, 'z');
    return file;
}

class Conference : public HostDirectory {
protected:
    void SetUp() override {
        HostDirectory::SetUp();
        SetUpHostPath();
        CurrentConference = ConferenceRecord{};
        CurrentConference.bytes[0] = 4;
        for (int i = 1; i <= 4; ++i) CurrentConference.bytes[static_cast<std::size_t>(i)] = 'O';
        Session.MessageBasePath = "before";
    }
    void TearDown() override {
        CurrentConference = ConferenceRecord{};
        HostDirectory::TearDown();
    }
};

TEST_F(Conference, NumbersPickTheirRecord) {
    WriteBytes("CONFER.CFG", Conferences({{"Main", "D:\\MSG\\", 1}, {"Chat", "E:\\CHAT\\", 0}, {"Files", "", 1}}));
    const struct {
        uint8_t number;
        const char* name;
        const char* path;
    } cases[] = {
        {0, "Main", "D:\\MSG\\MSGBASE\\"},
        {1, "Main", "D:\\MSG\\MSGBASE\\"},
        {2, "Chat", "NODIR"},          // a directory but no message base
        {3, "Files", "NODIR"},         // a message base but no directory
        {4, "", "NODIR"},              // past the last record
        {200, "", "NODIR"},
        {201, "OOOO", "before"},       // above 200 nothing changes
        {255, "OOOO", "before"},
    };
    for (const auto& c : cases) {
        SetUp();
        WriteBytes("CONFER.CFG", Conferences({{"Main", "D:\\MSG\\", 1}, {"Chat", "E:\\CHAT\\", 0}, {"Files", "", 1}}));
        LookUpConference(c.number);
        EXPECT_EQ(CurrentConference.ConferenceName(), c.name) << int(c.number);
        EXPECT_EQ(Session.MessageBasePath, c.path) << int(c.number);
        TearDown();
    }
}

TEST_F(Conference, MissingFileGivesNodirAndKeepsTheRecord) {
    LookUpConference(1);
    EXPECT_EQ(Session.MessageBasePath, "NODIR");
    EXPECT_EQ(CurrentConference.ConferenceName(), "OOOO");
}

TEST_F(Conference, EmptyFileAndPartialRecordsAreNeverReadPast) {
    const struct {
        std::vector<uint8_t> file;
        uint8_t number;
        const char* name;
        const char* path;
    } cases[] = {
        {{}, 0, "", "NODIR"},
        {{}, 1, "", "NODIR"},
        {Conferences({}, 300), 1, "", "NODIR"},
        {Conferences({{"One", "C:\\ONE\\", 1}}, 300), 1, "One", "C:\\ONE\\MSGBASE\\"},
        {Conferences({{"One", "C:\\ONE\\", 1}}, 300), 2, "", "NODIR"},
        {Conferences({{"One", "C:\\ONE\\", 1}}, conference_file::RECORD_SIZE - 1), 2, "", "NODIR"},
    };
    for (const auto& c : cases) {
        SetUp();
        WriteBytes("CONFER.CFG", c.file);
        LookUpConference(c.number);
        EXPECT_FALSE(dos::RunErrorPending());
        EXPECT_EQ(CurrentConference.ConferenceName(), c.name) << c.file.size() << " bytes, number " << int(c.number);
        EXPECT_EQ(Session.MessageBasePath, c.path) << c.file.size() << " bytes, number " << int(c.number);
        TearDown();
    }
}

TEST_F(Conference, OverlongTextsAreBounded) {
    auto file = Conferences({{"x", "x", 1}});
    file[conference_file::CONFERENCE_NAME.offset] = 255;                  // far beyond the 16 the field holds
    file[conference_file::MESSAGE_BASE_DIR.offset] = 255;                        // an open text: 255 characters
    for (std::size_t i = 1; i <= 255; ++i) file[conference_file::MESSAGE_BASE_DIR.offset + i] = 'd';
    WriteBytes("CONFER.CFG", file);
    LookUpConference(1);
    EXPECT_EQ(CurrentConference.ConferenceName().Length(), 16u);
    EXPECT_EQ(Session.MessageBasePath, std::string(79, 'd'));
}

TEST_F(Conference, LockedFileGivesNodir) {
    WriteBytes("CONFER.CFG", Conferences({{"Main", "D:\\MSG\\", 1}}));
    dos::Handle holder = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(ConferenceFileName().View(), OpenModeOf(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), holder), dos::DOS_OK);
    LookUpConference(1);
    dos::Close(holder);
    EXPECT_EQ(Session.MessageBasePath, "NODIR");
    EXPECT_EQ(CurrentConference.ConferenceName(), "OOOO");
}

}  // namespace
