// Throughput of the output road: Print with code expansion to a port that
// always has room and to the local screen, the local ANSI interpreter alone
// on a 100 KB ANSI screen file, and the expanders against the number of
// lead characters in a text.
#include <benchmark/benchmark.h>

#include <string>

#include "comm/port.h"
#include "platform/pc/text_screen.h"
#include "runtime/output/colour_codes.h"
#include "runtime/output/local_console.h"
#include "runtime/output/print.h"
#include "runtime/session/session_state.h"

namespace {

std::size_t bytesSent = 0;
void CountByte(Port, uint8_t) { ++bytesSent; }
bool AlwaysRoom(Port) { return true; }
uint8_t CarrierUp(Port) { return MODEM_DCD; }

PortRecord benchPort;

void RemoteSession() {
    ResetSession();
    Session.LocalMode = false;
    Session.AnsiMode = true;
    Session.CarrierCheck = true;
    Session.Port = &benchPort;
    FillDefaultHostColours(Session.Host);
    DriverOperationTable table = NullDriverOperations();
    table.PutByte = CountByte;
    table.TransmitReady = AlwaysRoom;
    table.ReadModemStatus = CarrierUp;
    DriverOperations = table;
    pc::ResetScreen();
    ResetLocalConsole();
}

Text Repeated(const std::string& piece, std::size_t length) {
    std::string s;
    while (s.size() + piece.size() <= length) s += piece;
    return Text(s);
}

void PrintThroughput(benchmark::State& state, const Text& text) {
    RemoteSession();
    bytesSent = 0;
    for (auto _ : state) {
        Print(text);
        if (LocalWhereY() > 20) LocalGotoXY(1, 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.Length()));
    state.counters["sent_per_input_byte"] =
        static_cast<double>(bytesSent) / static_cast<double>(state.iterations() * text.Length());
}

void BM_PrintOrdinaryText(benchmark::State& state) {
    PrintThroughput(state, Repeated("The quick brown fox jumps over the lazy dog. ", 240));
}
BENCHMARK(BM_PrintOrdinaryText);

void BM_PrintDenseCodes(benchmark::State& state) {
    // Four rounds of four codes: the expansion (about 160 bytes) still fits
    // in 255, so nothing is cut away unmeasured.
    PrintThroughput(state, Repeated("|12A@X1FB|44C@X8CD", 72));
}
BENCHMARK(BM_PrintDenseCodes);

// A screen file as a template editor would leave it: colour changes, box
// characters, cursor moves and erases, CR LF lines.
std::string AnsiScreenFile(std::size_t size) {
    std::string file;
    int line = 0;
    while (file.size() < size) {
        file += "\x1b[" + std::to_string(line % 24 + 1) + ";1H\x1b[0;1;3" + std::to_string(line % 8) + ";4" +
                std::to_string((line + 3) % 8) + "m";
        file += "\xc9\xcd\xcd\xcd\xcd\xbb Caller number " + std::to_string(line) + " \xb0\xb1\xb2\xdb";
        file += "\x1b[7m rev \x1b[27m\x1b[K\x1b[5C|\x1b[2D*\r\n";
        ++line;
    }
    file.resize(size);
    return file;
}

void BM_AnsiFileThroughLocalConsole(benchmark::State& state) {
    const std::string file = AnsiScreenFile(100 * 1024);
    pc::ResetScreen();
    ResetLocalConsole();
    for (auto _ : state) {
        for (char c : file) LocalWriteChar(static_cast<uint8_t>(c));
        ResetAnsiParser();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_AnsiFileThroughLocalConsole)->Unit(benchmark::kMillisecond);

// Texts made of n codes (or lone lead characters) and nothing else: the
// expander's work against n. The pipe codes are ones without a colour (|16),
// so the result never reaches the 255-character cut that would end the scan
// early.
Text TextWithCodes(int codes, const char* code) {
    std::string s;
    for (int i = 0; i < codes; ++i) s += code;
    return Text(s);
}

void BM_ExpandPipeCodesByLeadCount(benchmark::State& state) {
    RemoteSession();
    const Text text = TextWithCodes(static_cast<int>(state.range(0)), "|16");
    for (auto _ : state) {
        Text t = text;
        ExpandPipeCodes(t);
        benchmark::DoNotOptimize(t);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpandPipeCodesByLeadCount)->DenseRange(10, 80, 10)->Complexity(benchmark::oN);

void BM_ExpandAtCodesByLeadCount(benchmark::State& state) {
    RemoteSession();
    const Text text = TextWithCodes(static_cast<int>(state.range(0)), "@");
    for (auto _ : state) {
        Text t = text;
        ExpandAtCodes(t);
        benchmark::DoNotOptimize(t);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpandAtCodesByLeadCount)->DenseRange(30, 240, 30)->Complexity(benchmark::oN);

}  // namespace
