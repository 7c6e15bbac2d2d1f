// Which file a batch sends and under what name: every entry the mask finds
// is sent as itself whatever its Linux name holds, under a name the
// receiver can use and that no other file of the batch gets; an entry that
// cannot be opened is reported and left out while the batch goes on.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/transfer/sender_fixture.h"
#include "transfer/receiver_names.h"

namespace {

struct LogEntry {
    std::string path;
    uint8_t event;
    uint16_t status;
};
std::vector<LogEntry> logged;

void RecordLog(ProtocolRecord& protocol, uint8_t event) {
    logged.push_back({protocol.PathName.Str(), event, PortStatus});
}

class BatchNamesTest : public SenderFixture {
protected:
    uint16_t SendLogged(const std::string& mask) {
        logged.clear();
        Zmodem z = nullptr;
        CreateZmodem(z, port, 0);
        if (z == nullptr) return PortStatus;
        SetFileMask(*z->Base, Text(DosName(mask)));
        z->Base->LogFile = RecordLog;
        ZmodemTransmit(*z);
        const uint16_t outcome = PortStatus;
        FreeZmodem(z);
        return outcome;
    }
    std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
};

TEST_F(BatchNamesTest, EveryEntryIsSentAsItselfUnderAUsableName) {
    const std::string folder = dir + "/a/b/dl";
    std::filesystem::create_directories(folder);
    Write("a/secret.txt", Bytes("outside the folder"));
    // What the display keeps of a long name: the path cut at 79 characters.
    const std::size_t cutLength = TRANSFER_NAME_LIMIT - (DosName(folder) + "\\").size();
    const std::string longName = std::string(196, 'L') + ".TXT";
    // In the order the search finds them (byte order), with what the
    // receiver must get; the FIFO is left out.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"..\\..\\secret.txt", "..%5C..%5Csecret.txt"},
        {std::string(cutLength, 'L'), std::string(cutLength, 'l')},
        {longName, std::string(196, 'l') + ".txt"},
        {"Twin.TXT", "Twin.TXT"},   // case twins keep their spelling
        {"bad\xff\xfe.txt", "bad%FF%FE.txt"},
        {"bell\a\x1b[1m.txt", "bell%07%1B[1m.txt"},
        {"caf\xc3\xa9.TXT", "caf\xc3\xa9.txt"},
        {"pct%41.txt", "pct%2541.txt"},
        {"pctA.txt", "pcta.txt"},
        {"twin.txt", "twin.txt"},
        {"zzz.txt", "zzz.txt"},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) Write("a/b/dl/" + entries[i].first, RandomFile(300 + i, static_cast<unsigned>(i)));
    ASSERT_EQ(mkfifo((folder + "/PIPE").c_str(), 0644), 0);
    StartReceiver({});

    EXPECT_EQ(SendLogged(folder + "/*.*"), dos::DOS_ACCESS_DENIED);   // the FIFO's, after the whole batch
    ASSERT_EQ(names.size(), entries.size());
    ASSERT_EQ(files.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(names[i], entries[i].second) << i;
        EXPECT_EQ(files[i], RandomFile(300 + i, static_cast<unsigned>(i))) << entries[i].second;
    }
    // The FIFO started and failed with its reason; every other file was sent.
    std::vector<std::pair<uint8_t, uint16_t>> pipeEvents;
    int sent = 0;
    for (const LogEntry& entry : logged) {
        if (entry.path.ends_with("\\PIPE")) pipeEvents.emplace_back(entry.event, entry.status);
        if (entry.event == LOG_FILE_SENT) ++sent;
    }
    EXPECT_EQ(pipeEvents, (std::vector<std::pair<uint8_t, uint16_t>>{{LOG_FILE_STARTED, 0},
                                                                      {LOG_FILE_FAILED, dos::DOS_ACCESS_DENIED}}));
    EXPECT_EQ(sent, static_cast<int>(entries.size()));
}

// A batch whose only file cannot be opened offers nothing and ends with the
// file's error, not with a cancel.
TEST_F(BatchNamesTest, AnUnopenableOnlyFileEndsTheBatchWithItsError) {
    ASSERT_EQ(mkfifo((dir + "/PIPE").c_str(), 0644), 0);
    StartReceiver({});
    EXPECT_EQ(SendLogged(dir + "/PIPE"), dos::DOS_ACCESS_DENIED);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(Headers(T_ZFIN).size(), 1u);
    const auto raw = receiver.Raw();
    EXPECT_EQ(std::string(raw.begin(), raw.end()).find("\x18\x18\x18\x18\x18\x18\x18\x18"), std::string::npos);
}

// ZCRC of one of two case twins checks that twin's bytes.
TEST_F(BatchNamesTest, FileCheckReadsTheEntryBeingSent) {
    Write("Twin.TXT", Bytes("123456789"));
    Write("twin.txt", Bytes("something else"));
    std::vector<uint32_t> answers;
    ReceiverPlan plan;
    bool asked = false;
    plan.hook = [&](fake_zmodem::FakeReceiver& r, const fake_zmodem::Frame& f) {
        if (f.kind == fake_zmodem::Frame::Data && !asked) {
            asked = true;
            r.Send(fake_zmodem::HexHeader(T_ZCRC, 0));
            return true;
        }
        if (f.kind == fake_zmodem::Frame::HexHeader && f.type == T_ZCRC) {
            answers.push_back(f.position);
            r.Send(fake_zmodem::HexHeader(T_ZSKIP, 0));
            return true;
        }
        return false;
    };
    StartReceiver(plan);
    ASSERT_EQ(SendLogged(dir + "/Twin.TXT"), 0);
    EXPECT_EQ(answers, std::vector<uint32_t>{0xCBF43926u});
}

TEST(ReceiverNames, ComponentsAreEscapedOnlyWhereNeeded) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "plain.txt"},
        {"100%.txt", "100%.txt"},             // "%" before no hex pair stays
        {"a%4", "a%4"},
        {"a%4g", "a%4g"},
        {"a%41", "a%2541"},
        {"tab\there", "tab%09here"},
        {"del\x7f", "del%7F"},
        {"back\\slash", "back%5Cslash"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},             // valid UTF-8 as it is
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xc0\x80", "%C0%80"},               // an overlong NUL
        {"\xe0\x80\xaf", "%E0%80%AF"},        // an overlong "/"
        {"\xed\xa0\x80", "%ED%A0%80"},        // a surrogate
        {"\xf4\x90\x80\x80", "%F4%90%80%80"}, // past 10FFFFh
        {"cut\xe2\x82", "cut%E2%82"},         // a sequence cut by the end
        {"\x80x", "%80x"},                    // a stray continuation byte
    };
    for (const auto& [component, expected] : cases) EXPECT_EQ(EscapedNameComponent(component), expected) << expected;
}

TEST(ReceiverNames, NamesNotFromASearchAndTheFullPathForm) {
    ProtocolRecord protocol;
    protocol.PathName = "C:\\DL\\GAME.ZIP";
    EXPECT_EQ(ReceiverFileName(protocol, 100), "game.zip");
    protocol.ProtocolOptions = PROTOCOL_SEND_FULL_PATH;
    EXPECT_EQ(ReceiverFileName(protocol, 100), "c:/dl/game.zip");
    protocol.FromSearch = true;
    protocol.FileMask = "C:\\DL\\*.*";
    protocol.SearchState.name = "A\\B";
    EXPECT_EQ(ReceiverFileName(protocol, 100), "c:/dl/a%5Cb");
    // Cut before an escape, never through one.
    EXPECT_EQ(ReceiverFileName(protocol, 8), "c:/dl/a");
    EXPECT_EQ(ReceiverFileName(protocol, 11), "c:/dl/a%5Cb");
}

}  // namespace
