// The Z-modem sender against a scripted receiver over the emulated UART:
// frames, CRC kinds, windows, repositioning, skipping, file checks, the
// cancel paths and the wait that costs no processor time.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "platform/pc/keyboard.h"
#include "tests/transfer/sender_fixture.h"
#include "transfer/transfer_window.h"

namespace {

using fake_zmodem::Frame;
using fake_zmodem::FakeReceiver;

std::vector<std::size_t> Lengths(const std::vector<Frame>& frames) {
    std::vector<std::size_t> lengths;
    for (const Frame& f : frames) lengths.push_back(f.data.size());
    return lengths;
}

std::string Ends(const std::vector<Frame>& frames) {
    std::string ends;
    for (const Frame& f : frames) ends += static_cast<char>(f.end);
    return ends;
}

bool AllGood(const std::vector<Frame>& frames) {
    return std::all_of(frames.begin(), frames.end(), [](const Frame& f) { return f.good; });
}

// 5000 timer ticks a second from now: a minute's wait passes in about 0.2 s.
void RunTicksFast() {
    static std::chrono::steady_clock::time_point origin;
    origin = std::chrono::steady_clock::now();
    SetTickSource([] {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count() / 200);
    });
}

using SenderTest = SenderFixture;

// Subpacket lengths and ends for the sizes around the block and buffer
// edges; the ZFILE information names the file, its size and its date.
TEST_F(SenderTest, SendsEveryFileSizeWithItsInformationAndExactBytes) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> lengths;
        std::string ends;
    };
    const std::vector<Case> cases = {
        {0, {0}, "h"},
        {1, {1}, "h"},
        {1024, {1024, 0}, "ih"},
        {1025, {1024, 1}, "ih"},
        {8192, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 0}, "iiiiiiiih"},
    };
    StartReceiver({});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto bytes = RandomFile(cases[i].size, static_cast<unsigned>(i));
        Write("F" + std::to_string(i) + ".BIN", bytes);
    }
    const std::string stamp = dir + "/F0.BIN";
    utimbuf times{1700000000, 1700000000};   // an even second: DOS keeps two-second steps
    utime(stamp.c_str(), &times);
    ASSERT_EQ(Send(dir + "/F?.BIN"), 0);
    ASSERT_EQ(files.size(), cases.size());
    ASSERT_EQ(names.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(files[i], RandomFile(cases[i].size, static_cast<unsigned>(i))) << cases[i].size;
        EXPECT_EQ(names[i], "f" + std::to_string(i) + ".bin");
    }
    // Name, NUL, size, space, twelve octal digits of the date, NUL.
    const auto zfile = receiver.Frames();
    auto info = std::find_if(zfile.begin(), zfile.end(), [](const Frame& f) { return f.kind == Frame::Data; });
    ASSERT_NE(info, zfile.end());
    // 1700000000 is 014524770400 in octal.
    EXPECT_EQ(std::string(info->data.begin(), info->data.end()), std::string("f0.bin") + '\0' + "0 014524770400" + '\0');
    EXPECT_EQ(info->end, 'k');
    const auto data = DataAfter(0);   // the last file's (8192 bytes)
    EXPECT_EQ(Lengths(data), cases.back().lengths);
    EXPECT_EQ(Ends(data), cases.back().ends);
    EXPECT_TRUE(AllGood(receiver.Frames()));
    const auto eofs = Headers(T_ZEOF);
    ASSERT_EQ(eofs.size(), cases.size());
    EXPECT_EQ(eofs.back().position, 8192u);
    // "rz" CR opens the batch and "OO" closes it (the receiver's thread may
    // still be reading the last bytes when the sender returns).
    std::string text;
    for (int wait = 0; wait < 200; ++wait) {
        const auto raw = receiver.Raw();
        text.assign(raw.begin(), raw.end());
        if (text.size() >= 2 && text.substr(text.size() - 2) == "OO") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(text.rfind("rz\r", 0), 0u);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "OO");
}

// The ZFILE date is the file's own UTC time, whatever the host's zone, to
// the second (a DOS stamp would be local time in two-second steps).
TEST_F(SenderTest, ZfileDateIsTheFilesUtcTimeInEveryZone) {
    const std::string path = Write("STAMP.BIN", RandomFile(10, 3));
    utimbuf times{1700000001, 1700000001};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    const char* saved = std::getenv("TZ");
    const std::string savedZone = saved != nullptr ? saved : "";
    StartReceiver({});
    for (const char* zone : {"UTC0", "EST5", "JST-9", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        setenv("TZ", zone, 1);
        tzset();
        ASSERT_EQ(Send(path), 0) << zone;
    }
    if (saved != nullptr) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();
    std::vector<std::string> infos;
    uint8_t header = 0xFF;
    for (const Frame& f : receiver.Frames()) {
        if (f.kind != Frame::Data) header = f.type;
        else if (header == T_ZFILE) infos.emplace_back(f.data.begin(), f.data.end());
    }
    // 1700000001 is 014524770401 in octal.
    const std::string expected = std::string("stamp.bin") + '\0' + "10 014524770401" + '\0';
    EXPECT_EQ(infos, std::vector<std::string>(4, expected));
}

TEST_F(SenderTest, ReceiverWithoutCrc32GetsCrc16HeadersAndData) {
    ReceiverPlan plan;
    plan.flags = fake_zmodem::CAN_FULL_DUPLEX;
    StartReceiver(plan);
    const auto bytes = RandomFile(3000, 7);
    Write("A.BIN", bytes);
    ASSERT_EQ(Send(dir + "/A.BIN"), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], bytes);
    for (const Frame& f : receiver.Frames()) {
        if (f.kind != Frame::HexHeader) {
            EXPECT_FALSE(f.crc32);
        }
        EXPECT_TRUE(f.good);
    }
}

// Every byte that must be escaped, alone and after "@".
TEST_F(SenderTest, EscapedBytesArriveIntact) {
    std::vector<uint8_t> dense;
    for (int round = 0; round < 300; ++round)
        for (uint8_t b : {24, 17, 19, 145, 147, 16, 144, 13, 141, 255, 127, 152, 0})
            dense.insert(dense.end(), {'@', b, b});
    StartReceiver({});
    Write("DENSE.BIN", dense);
    ASSERT_EQ(Send(dir + "/DENSE.BIN"), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], dense);
}

TEST_F(SenderTest, EscapeAllLeavesNoBareControlCharacterInData) {
    ReceiverPlan plan;
    plan.flags = 0x23 | fake_zmodem::ESCAPE_CONTROLS;
    StartReceiver(plan);
    std::vector<uint8_t> controls;
    for (int i = 0; i < 2048; ++i) controls.push_back(static_cast<uint8_t>(i % 256));
    Write("CTRL.BIN", controls);
    ASSERT_EQ(Send(dir + "/CTRL.BIN"), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], controls);
}

// With a receive buffer of 4096 every fourth 1024-byte subpacket ends ZCRCW
// and nothing more is sent before the receiver's ZACK.
TEST_F(SenderTest, ReceiverBufferSizeGivesZcrcwWindows) {
    ReceiverPlan plan;
    plan.bufferSize = 4096;
    StartReceiver(plan);
    const auto bytes = RandomFile(10000, 3);
    Write("W.BIN", bytes);
    ASSERT_EQ(Send(dir + "/W.BIN"), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], bytes);
    EXPECT_EQ(Ends(DataAfter(0)), "iiik");
    EXPECT_EQ(Ends(DataAfter(4096)), "iiik");
    EXPECT_EQ(Ends(DataAfter(8192)), "ih");
    // A ZDATA header follows every ZCRCW: positions 0, 4096, 8192.
    std::vector<uint32_t> positions;
    for (const Frame& f : Headers(T_ZDATA)) positions.push_back(f.position);
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 4096, 8192}));
}

// A ZRPOS back to 0 in the middle of the file: sent again from the start,
// four blocks of 512, then 1024 again.
TEST_F(SenderTest, RepositionHalvesTheBlockAndRecovers) {
    ReceiverPlan plan;
    bool asked = false;
    plan.hook = [&asked](FakeReceiver& r, const Frame& f) {
        if (!asked && f.kind == Frame::Data && r.filePosition >= 3072) {
            asked = true;
            r.SendAndResync(fake_zmodem::HexHeader(T_ZRPOS, 0));
            return true;
        }
        return false;
    };
    StartReceiver(plan);
    const auto bytes = RandomFile(20000, 5);
    Write("R.BIN", bytes);
    ASSERT_EQ(Send(dir + "/R.BIN"), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], bytes);
    // The first subpacket of the new stream waits for the receiver's ZACK.
    const auto again = DataFromLast(0);
    ASSERT_GE(again.size(), 6u);
    EXPECT_EQ(again[0].end, 'k');
    const auto lengths = Lengths(again);
    EXPECT_EQ(std::vector<std::size_t>(lengths.begin(), lengths.begin() + 6),
              (std::vector<std::size_t>{512, 512, 512, 512, 1024, 1024}));
}

// A receiver that found an error asks for the position again and again
// until it sees the sender's answer (each time its header hunt meets more
// of the data already on its way). Those repeats cross the answer: taking
// each one as a new request would rewind the stream the receiver has just
// taken up. Only the first is answered, with a ZCRCW subpacket whose ZACK
// shows the receiver follows; then streaming goes on.
TEST_F(SenderTest, RepeatsOfTheSameZrposCrossingTheAnswerAreAnsweredOnce) {
    ReceiverPlan plan;
    bool asked = false;
    plan.hook = [&asked](FakeReceiver& r, const Frame& f) {
        if (!asked && f.kind == Frame::Data && r.filePosition >= 8192) {
            asked = true;
            std::vector<uint8_t> repeats;
            for (int i = 0; i < 5; ++i) {
                const auto header = fake_zmodem::HexHeader(T_ZRPOS, 4096);
                repeats.insert(repeats.end(), header.begin(), header.end());
            }
            r.SendAndResync(repeats);
            return true;
        }
        return false;
    };
    StartReceiver(plan);
    const auto bytes = RandomFile(60000, 21);
    Write("S.BIN", bytes);
    ASSERT_EQ(Send(dir + "/S.BIN"), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], bytes);
    std::vector<uint32_t> positions;
    for (const Frame& f : Headers(T_ZDATA)) positions.push_back(f.position);
    EXPECT_EQ(std::count(positions.begin(), positions.end(), 4096u), 1) << ::testing::PrintToString(positions);
    EXPECT_EQ(DataAfter(4096).size(), 1u);
    EXPECT_EQ(DataAfter(4096)[0].end, 'k');
}

// Positions outside the file are taken as its nearest end; nothing but the
// file's bytes is ever sent.
TEST_F(SenderTest, RepositionOutsideTheFileStaysInsideIt) {
    ReceiverPlan plan;
    int asks = 0;
    plan.hook = [&asks](FakeReceiver& r, const Frame& f) {
        if (asks == 0 && f.kind == Frame::Data && r.filePosition >= 2048) {
            ++asks;
            r.SendAndResync(fake_zmodem::HexHeader(T_ZRPOS, 0xFFFFFFF0u));   // "negative"
            return true;
        }
        if (asks == 1 && f.kind == Frame::Data && r.filePosition >= 4096) {
            ++asks;
            r.SendAndResync(fake_zmodem::HexHeader(T_ZRPOS, 50000));          // past the end
            return true;
        }
        return false;
    };
    StartReceiver(plan);
    const auto bytes = RandomFile(5000, 9);
    Write("P.BIN", bytes);
    ASSERT_EQ(Send(dir + "/P.BIN"), 0);
    std::vector<uint32_t> positions;
    for (const Frame& f : Headers(T_ZDATA)) positions.push_back(f.position);
    ASSERT_GE(positions.size(), 3u);
    EXPECT_EQ(positions[0], 0u);
    EXPECT_EQ(positions[1], 0u);
    EXPECT_EQ(positions.back(), 5000u);
    EXPECT_LE(*std::max_element(positions.begin(), positions.end()), 5000u);
    for (const Frame& f : DataAfter(5000)) {
        EXPECT_TRUE(f.data.empty());
    }
    EXPECT_EQ(Headers(T_ZEOF).back().position, 5000u);
}

TEST_F(SenderTest, SkippedFileIsLeftOutAndTheBatchGoesOn) {
    ReceiverPlan plan;
    plan.skip = {"b.bin"};
    StartReceiver(plan);
    Write("A.BIN", RandomFile(100, 1));
    Write("B.BIN", RandomFile(100, 2));
    Write("C.BIN", RandomFile(100, 3));
    ASSERT_EQ(Send(dir + "/*.BIN"), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1], RandomFile(100, 3));
}

// ZCRC asks for the file's CRC-32; the answer is what a receiver computes
// over its own copy.
TEST_F(SenderTest, FileCheckAnswersTheStandardCrc32) {
    ReceiverPlan plan;
    uint32_t answered = 0;
    bool asked = false;
    plan.hook = [&](FakeReceiver& r, const Frame& f) {
        if (f.kind == Frame::Data && !asked) {
            asked = true;
            r.Send(fake_zmodem::HexHeader(T_ZCRC, 0));
            return true;
        }
        if (f.kind == Frame::HexHeader && f.type == T_ZCRC) {
            answered = f.position;
            r.Send(fake_zmodem::HexHeader(T_ZSKIP, 0));
            return true;
        }
        return false;
    };
    StartReceiver(plan);
    Write("CHECK.TXT", std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    ASSERT_EQ(Send(dir + "/CHECK.TXT"), 0);
    EXPECT_EQ(answered, 0xCBF43926u);
}

TEST_F(SenderTest, BatchStatusesForMasksThatFindNothing) {
    StartReceiver({});
    EXPECT_EQ(Send(dir + "/*.NONE"), STATUS_NO_FILE_SENT);
}

// The receiver's cancel sequence and a hang-up, mid-file, both end the
// transfer at once, as cancelled, with nothing stuck.
struct EndingCase {
    const char* what;
    std::size_t fileSize;
    void (*end)(FakeReceiver&);
};

class ReceiverEndsTest : public SenderFixture, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ReceiverEndsTest, MidFileEndsTheTransferAsCancelled) {
    ReceiverPlan plan;
    plan.hook = [end = GetParam().end](FakeReceiver& r, const Frame& f) {
        if (f.kind == Frame::Data && r.filePosition >= 8192) {
            end(r);
            return true;
        }
        return false;
    };
    StartReceiver(plan);
    Write("BIG.BIN", RandomFile(GetParam().fileSize, 4));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(dir + "/BIG.BIN"), STATUS_TRANSFER_CANCELLED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ReceiverEndsTest,
    ::testing::Values(EndingCase{"ReceiverCancels", 400000,
                                 [](FakeReceiver& r) {
                                     r.StopReading();
                                     r.Send(std::vector<uint8_t>(8, 24));
                                 }},
                      EndingCase{"ReceiverHangsUp", 300000, [](FakeReceiver& r) { r.HangUp(); }}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.what); });

// The sysop's Esc: the receiver gets eight CAN and ten backspaces.
TEST_F(SenderTest, EscAtTheLocalKeyboardSendsTheCancelSequence) {
    StartReceiver({});
    Write("BIG.BIN", RandomFile(200000, 4));
    Zmodem z = nullptr;
    CreateZmodem(z, port, 0);
    ASSERT_NE(z, nullptr);
    SetFileMask(*z->Base, Text(DosName(dir + "/BIG.BIN")));
    SetAbortCheck(port, LocalEscPressed);
    static bool pressed;
    pressed = false;
    z->Base->UserBack = [](ProtocolRecord& p) {
        if (BytesSent(p) > 20000 && !pressed) {
            pressed = true;
            pc::PushKey('x');    // other keys are read and dropped
            pc::PushKey(27);
        }
    };
    ZmodemTransmit(*z);
    EXPECT_EQ(PortStatus, STATUS_TRANSFER_CANCELLED);
    FreeZmodem(z);
    SetAbortCheck(port, nullptr);
    std::vector<uint8_t> sequence(8, 24);
    sequence.insert(sequence.end(), 10, 8);
    std::vector<uint8_t> wire;
    for (int wait = 0; wait < 1000; ++wait) {   // 10 s at most; on time it takes a few ms
        wire = receiver.Wire();
        if (wire.size() >= sequence.size() && std::equal(sequence.begin(), sequence.end(), wire.end() - 18)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(wire.size(), sequence.size());
    EXPECT_TRUE(std::equal(sequence.begin(), sequence.end(), wire.end() - 18));
}

// A receiver that stops reading: the sender waits for room without using
// the processor (under 1 % of a core over two seconds).
TEST_F(SenderTest, StalledReceiverCostsNoProcessorTime) {
    ReceiverPlan plan;
    plan.hook = [](FakeReceiver& r, const Frame& f) {
        if (f.kind == Frame::Data && r.filePosition >= 4096) r.StopReading();
        return false;
    };
    StartReceiver(plan);
    Write("BIG.BIN", RandomFile(2000000, 4));
    Zmodem z = nullptr;
    CreateZmodem(z, port, 0);
    ASSERT_NE(z, nullptr);
    SetFileMask(*z->Base, Text(DosName(dir + "/BIG.BIN")));
    static std::chrono::steady_clock::time_point stallSeen, lastMove;
    static int32_t lastBytes;
    static rusage cpuAtStall;
    static bool stalled;
    stalled = false;
    lastBytes = -1;
    z->Base->UserBack = [](ProtocolRecord& p) {
        // The stall starts once nothing more has been queued for 300 ms.
        const auto now = std::chrono::steady_clock::now();
        if (p.BytesTransferred != lastBytes) {
            lastBytes = p.BytesTransferred;
            lastMove = now;
        } else if (!stalled && now - lastMove > std::chrono::milliseconds(300)) {
            stalled = true;
            stallSeen = now;
            getrusage(RUSAGE_THREAD, &cpuAtStall);
        }
    };
    SetAbortCheck(port, [] { return stalled && std::chrono::steady_clock::now() - stallSeen > std::chrono::seconds(2); });
    ZmodemTransmit(*z);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - stallSeen).count();
    FreeZmodem(z);
    SetAbortCheck(port, nullptr);
    ASSERT_TRUE(stalled);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(cpuAtStall.ru_utime) + seconds(after.ru_stime) -
                       seconds(cpuAtStall.ru_stime);
    EXPECT_LT(cpu, 0.01 * wall) << cpu << " s of processor time in " << wall << " s";
}

// Time-outs, with the timer ticks running fast: no ZRINIT ever is eleven
// ZRQINIT, then 9934; a ZFILE never answered is sent eleven times, then
// 2923; a transmit buffer that stays full, 2921.
constexpr uint8_t NOT_COUNTED = 0xFF;

struct WaitCase {
    const char* what;
    std::function<bool(FakeReceiver&, const Frame&)> hook;
    std::size_t fileSize;
    unsigned seed;
    uint16_t status;
    uint8_t triedElevenTimes;     // the header sent again and again; NOT_COUNTED
};

class RunsOutTest : public SenderFixture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RunsOutTest, TheWaitEndsWithItsStatus) {
    const WaitCase& c = GetParam();
    RunTicksFast();
    ReceiverPlan plan;
    plan.hook = c.hook;
    StartReceiver(plan);
    Write("A.BIN", RandomFile(c.fileSize, c.seed));
    EXPECT_EQ(Send(dir + "/A.BIN"), c.status);
    if (c.triedElevenTimes != NOT_COUNTED) {
        EXPECT_EQ(Headers(c.triedElevenTimes).size(), 11u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, RunsOutTest,
    ::testing::Values(
        WaitCase{"SilentReceiverEndsWithNoReceiver", [](FakeReceiver&, const Frame&) { return true; }, 10, 1,
                 STATUS_NO_RECEIVER, T_ZRQINIT},
        WaitCase{"UnansweredFileHeaderEndsAfterElevenTries",
                 [](FakeReceiver& r, const Frame& f) {
                     return f.kind == Frame::Data && f.end == 'k' && r.filePosition == 0;   // the file information
                 },
                 100, 1, STATUS_TIMED_OUT, T_ZFILE},
        WaitCase{"FullTransmitBufferForTheWholeWaitEnds",
                 [](FakeReceiver& r, const Frame& f) {
                     if (f.kind == Frame::Data && r.filePosition >= 4096) r.StopReading();
                     return false;
                 },
                 3000000, 4, STATUS_BUFFER_FULL, NOT_COUNTED}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.what); });

// A receiver that sends nothing but noise is no receiver: the waits run
// out all the same.
TEST_F(SenderTest, EndlessNoiseIsNoAnswer) {
    ReceiverPlan plan;
    bool flooding = false;
    plan.hook = [&flooding](FakeReceiver& r, const Frame& f) {
        if (!flooding && f.kind == Frame::HexHeader && f.type == T_ZRQINIT) {
            flooding = true;
            r.Flood(std::chrono::seconds(30));
        }
        return true;
    };
    StartReceiver(plan);
    Write("A.BIN", RandomFile(10, 1));
    RunTicksFast();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(dir + "/A.BIN"), STATUS_NO_RECEIVER);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace

namespace {

// Receivers that keep the file from moving on, with the timer ticks running
// fast: each must end the transfer with 9940, the receiver told by the
// cancel sequence.
struct HostileCase {
    const char* what;
    uint16_t bufferSize;
    // Answers in place of the standard receiver (true) or leaves the frame
    // to it.
    std::function<bool(FakeReceiver&, const Frame&, struct HostileState&)> answer;
};

struct HostileState {
    bool afterData = false;   // a ZDATA header came since the last ZFILE
    int windows = 0;          // ZCRCW subpackets seen
};

class HostileReceiverTest : public SenderFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileReceiverTest, EndsTheTransferWithNoProgress) {
    const HostileCase& c = GetParam();
    RunTicksFast();
    ReceiverPlan plan;
    plan.bufferSize = c.bufferSize;
    HostileState state;
    plan.hook = [&c, &state](FakeReceiver& r, const Frame& f) {
        if (f.kind == Frame::BinaryHeader && f.type == T_ZFILE) state.afterData = false;
        if (f.kind == Frame::BinaryHeader && f.type == T_ZDATA) state.afterData = true;
        return c.answer(r, f, state);
    };
    StartReceiver(plan);
    Write("H.BIN", RandomFile(30000, 8));
    EXPECT_EQ(Send(dir + "/H.BIN"), STATUS_NO_PROGRESS);
    EXPECT_TRUE(CancelSequenceArrived());
    EXPECT_LE(Headers(T_ZEOF).size(), 12u);
}

bool IsData(const Frame& f, const HostileState& s) { return f.kind == Frame::Data && s.afterData; }
bool IsEof(const Frame& f) { return f.kind == Frame::BinaryHeader && f.type == T_ZEOF; }

INSTANTIATE_TEST_SUITE_P(
    NoProgress, HostileReceiverTest,
    ::testing::Values(
        HostileCase{"ZrposZeroAfterEverySubpacket", 0,
                    [](FakeReceiver& r, const Frame& f, HostileState& s) {
                        if (!IsData(f, s)) return false;
                        r.Send(fake_zmodem::HexHeader(T_ZRPOS, 0));
                        return true;
                    }},
        HostileCase{"ZrposZeroAnsweringEveryZeof", 0,
                    [](FakeReceiver& r, const Frame& f, HostileState&) {
                        if (!IsEof(f)) return false;
                        r.Send(fake_zmodem::HexHeader(T_ZRPOS, 0));
                        return true;
                    }},
        HostileCase{"FirstZrposPastTheEndAndAgainAtEveryZeof", 0,
                    [](FakeReceiver& r, const Frame& f, HostileState& s) {
                        const bool fileInformation = f.kind == Frame::Data && !s.afterData;
                        if (!fileInformation && !IsEof(f)) return false;
                        r.Send(fake_zmodem::HexHeader(T_ZRPOS, 0x7FFFFFF0u));
                        return true;
                    }},
        HostileCase{"WindowAcknowledgedOnceThenSilence", 4096,
                    [](FakeReceiver&, const Frame& f, HostileState& s) {
                        if (!IsData(f, s) || f.end != 'k') return false;
                        return ++s.windows > 1;   // only the first ZCRCW gets its ZACK
                    }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// A line with a fault after every good subpacket, as with many flipped
// bytes: the receiver keeps the first subpacket of each new stream, drops the
// next and asks again from the end of what it holds. It asks far more often
// than the bound on repositions without progress allows, and each time the
// sender's own stream is already further on, but the receiver is always
// further on than before: the transfer must end with the whole file.
TEST_F(SenderFixture, AReceiverAskingAgainFromFurtherOnEachTimeGetsTheWholeFile) {
    RunTicksFast();
    ReceiverPlan plan;
    int sinceResync = 0;
    int asked = 0;
    plan.hook = [&sinceResync, &asked](FakeReceiver& r, const Frame& f) {
        if (f.kind == Frame::BinaryHeader && f.type == T_ZDATA) sinceResync = 0;
        if (f.kind != Frame::Data || f.data.empty() || ++sinceResync != 2) return false;
        const std::size_t held = r.filePosition - f.data.size();
        r.file.resize(held);
        ++asked;
        r.SendAndResync(fake_zmodem::HexHeader(T_ZRPOS, static_cast<uint32_t>(held)));
        return true;
    };
    StartReceiver(plan);
    const std::vector<uint8_t> data = RandomFile(60000, 9);
    Write("M.BIN", data);
    EXPECT_EQ(Send(dir + "/M.BIN"), 0);
    EXPECT_GT(asked, 20);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], data);
}

}  // namespace
