// The whole Z-modem sender against a receiver that answers with arbitrary
// bytes: the input is everything the receiver ever sends, split into
// arrivals by its first byte. A port of the harness's own carries it (the
// timer ticks move on with every reading, so every wait runs out quickly,
// and its transmitter is always empty, so no drain waits). The PC's clock
// runs a million times fast, so a yield the sender still makes sleeps in the
// kernel for a microsecond rather than a tick: thousands of inputs a second.
// Checks that the sender always ends, and that every data subpacket it puts
// on the line holds the file's own bytes at the position its ZDATA named,
// never the read-ahead fill or a byte past the end.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/timers.h"
#include "platform/pc/clock.h"
#include "tests/transfer/fake_receiver.h"
#include "transfer/zmodem_sender.h"

namespace {

constexpr std::size_t FILE_SIZE = 5000;
constexpr long PASS_LIMIT = 3'000'000;

struct Line {
    const uint8_t* input = nullptr;
    std::size_t size = 0;
    std::size_t next = 0;
    std::size_t arrived = 0;     // bytes the receiver has sent so far
    std::size_t piece = 1;
    std::vector<uint8_t> output;
};

Line line;
uint32_t ticks = 0;

uint32_t Ticks() { return ticks++; }

bool LineByteReady(Port) { return line.next < line.arrived; }
void LineGetByte(Port, uint8_t& byte) {
    PortStatus = 0;
    if (line.next >= line.arrived) {
        PortStatus = STATUS_BUFFER_EMPTY;
        return;
    }
    byte = line.input[line.next++];
}
void LinePutByte(Port, uint8_t byte) {
    PortStatus = 0;
    line.output.push_back(byte);
}
void LineBufferStatus(Port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    inUsed = static_cast<uint16_t>(line.arrived - line.next);
    inFree = 1000;
    outFree = 60000;
    outUsed = 0;
}
void LineFlush(Port, bool, bool) {}
void LineReport(Port port, uint16_t code) {
    PortStatus = port->ErrorsWithoutClass ? BaseStatus(code) : code;
}
uint8_t LineModemStatus(Port) { return MODEM_DCD | MODEM_CTS | MODEM_DSR; }
// The line takes every byte at once, so its transmitter is always empty.
uint8_t LineStatus(Port) { return LINE_HOLDING_EMPTY | LINE_TRANSMITTER_EMPTY; }

std::string& FileName() {
    static std::string name;
    return name;
}

void RemoveTheFile() { unlink(FileName().c_str()); }

std::string TheFile() {
    std::string& name = FileName();
    if (!name.empty()) return name;
    char pattern[] = "/tmp/zfuzzXXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    std::ofstream out(pattern, std::ios::binary);
    for (std::size_t i = 0; i < FILE_SIZE; ++i) out.put(static_cast<char>(i * 7 % 256));
    name = pattern;
    std::atexit(RemoveTheFile);
    return name;
}

// Every good data subpacket after a ZDATA must be the file's bytes there.
void CheckOutput() {
    fake_zmodem::WireDecoder decoder;
    decoder.Feed(line.output.data(), line.output.size());
    bool inData = false;
    std::size_t position = 0;
    for (const auto& frame : decoder.frames) {
        if (frame.kind == fake_zmodem::Frame::BinaryHeader) {
            inData = frame.type == ZDATA;
            position = frame.position;
            continue;
        }
        // A header the sender put after a ZCRCG subpacket (a new position)
        // reads as data to this offline decoder, which cannot hunt for it as
        // a receiver would: the bad subpacket it makes ends what is known of
        // the position until the next ZDATA header that is seen.
        if (frame.kind == fake_zmodem::Frame::Data && !frame.good) inData = false;
        if (frame.kind != fake_zmodem::Frame::Data || !inData || !frame.good) continue;
        if (position + frame.data.size() > FILE_SIZE) std::abort();
        for (std::size_t i = 0; i < frame.data.size(); ++i)
            if (frame.data[i] != static_cast<uint8_t>((position + i) * 7 % 256)) std::abort();
        position += frame.data.size();
        if (frame.end == ZCRCE || frame.end == ZCRCW) inData = false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A BIOS tick every 0.05 microseconds: the yield's kernel wait is cut to
    // its floor of one microsecond, and the kernel's timer slack (50
    // microseconds by default) is taken off so that is what it lasts.
    setenv("MORVAK_CLOCK", "2027-01-01 00:00:00*1000000", 1);
    platform::ResetClock();
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    line = Line{};
    line.piece = 1 + bytes[0] % 64;
    line.input = bytes + 1;
    line.size = size - 1;
    ticks = 0;
    SetTickSource(Ticks);
    DriverOperationTable table = NullDriverOperations();
    table.ByteReady = LineByteReady;
    table.GetByte = LineGetByte;
    table.PutByte = LinePutByte;
    table.BufferStatus = LineBufferStatus;
    table.FlushBuffers = LineFlush;
    table.ReportPortError = LineReport;
    table.ReadModemStatus = LineModemStatus;
    table.ReadLineStatus = LineStatus;
    DriverOperations = table;
    PortRecord record;
    record.Baud = 38400;
    record.Options = DEFAULT_UART_OPTIONS;
    Zmodem z = nullptr;
    CreateZmodem(z, &record, 0);
    if (z == nullptr) std::abort();
    SetFileMask(*z->Base, Text(TheFile()));
    StartZmodemTransmit(*z);
    long passes = 0;
    while (ZmodemPass(*z)) {
        // The receiver's next piece arrives once the sender has read the last.
        if (line.next == line.arrived) line.arrived = std::min(line.size, line.arrived + line.piece);
        if (++passes > PASS_LIMIT) std::abort();   // the sender is stuck
    }
    FreeZmodem(z);
    SetTickSource(nullptr);
    InstallNullDriver();
    CheckOutput();
    return 0;
}
