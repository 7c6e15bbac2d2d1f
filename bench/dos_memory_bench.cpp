// The door's memory while a child program runs, against its memory before
// the shell, at the platform's level: the door's emulated main block holds
// a written image (192 KB), then the block is swapped the way the shell
// does it (the image from PSP + 88 paragraphs written to the medium, the
// block shrunk to 88 paragraphs), a Linux child runs through EXEC, and the
// image comes back.
//
//   BM_ChildWithoutSwap      the image stays in the block
//   BM_ChildSwappedToFile    the image goes to a file; the freed pages go back to Linux
//   BM_ChildSwappedToXms     the image goes to XMS, which is the door's own memory too
//
// Counters: rss_before_kb (resident set before the shell), rss_child_kb (while
// the child runs, read from inside the child output sink), their difference.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_interrupt.h"
#include "platform/dos/exec.h"
#include "platform/dos/memory.h"
#include "platform/pc/far_call.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {

constexpr uint16_t RESIDENT_PARAGRAPHS = 88;
constexpr uint32_t PIECE_BYTES = 32768;

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long rssWhileChildRuns = 0;
void MeasureFromTheChildsOutput(const uint8_t*, std::size_t) {
    if (rssWhileChildRuns == 0) rssWhileChildRuns = ResidentKilobytes();
}

enum class Medium { None, File, Xms };

struct Scene {
    std::string directory;
    std::string child;
    uint16_t psp = 0;
    uint16_t scratch = 0;
    uint16_t xmsHandle = 0;
    pc::Registers xmsEntry;
};

Scene MakeScene() {
    Scene scene;
    char pattern[] = "/tmp/dos_memory_bench_XXXXXX";
    scene.directory = mkdtemp(pattern);
    scene.child = scene.directory + "/CHILD.SH";
    std::ofstream(scene.child) << "#!/bin/sh\necho running\n";
    chmod(scene.child.c_str(), 0755);
    pc::ResetMachine(pc::DefaultMachine());
    dos::LoadDos();
    dos::LayOutConventionalMemory();
    scene.psp = dos::DoorPsp();
    uint16_t largest = 0;
    dos::AllocateMemory(0x10, scene.scratch, largest);
    // Parameter block: the parent's environment, an empty tail.
    const uint16_t block[7] = {0, 0x20, scene.scratch, 0x30, scene.scratch, 0x40, scene.scratch};
    pc::WriteMemory(scene.scratch, 0, block, sizeof block);
    const uint8_t tail[2] = {0, '\r'};
    pc::WriteMemory(scene.scratch, 0x20, tail, sizeof tail);
    pc::Registers find;
    find.ax = 0x4310;
    pc::Interrupt(0x2F, find);
    scene.xmsEntry.es = find.es;
    scene.xmsEntry.bx = find.bx;
    dos::SetChildOutputSink(MeasureFromTheChildsOutput);
    return scene;
}

uint16_t ImageSegment(const Scene& scene) { return static_cast<uint16_t>(scene.psp + RESIDENT_PARAGRAPHS); }
uint32_t ImageBytes() { return (dos::DOOR_MAIN_BLOCK_PARAGRAPHS - RESIDENT_PARAGRAPHS) * 16u; }

void WriteImage(const Scene& scene) {
    std::vector<uint8_t> piece(PIECE_BYTES);
    for (uint32_t done = 0; done < ImageBytes(); done += PIECE_BYTES) {
        for (uint32_t i = 0; i < PIECE_BYTES; ++i) piece[i] = static_cast<uint8_t>(done / 7 + i * 13);
        pc::WriteMemory(static_cast<uint16_t>(ImageSegment(scene) + done / 16), 0, piece.data(),
                        static_cast<uint16_t>(std::min(PIECE_BYTES, ImageBytes() - done)));
    }
}

// Moves the image between the block and XMS (toXms) through the driver's move function.
void XmsMove(const Scene& scene, bool toXms) {
    uint8_t record[16] = {};
    const uint32_t length = ImageBytes();
    const uint32_t conventional = static_cast<uint32_t>(ImageSegment(scene)) << 16;
    auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
    auto put16 = [&](int at, uint16_t v) { record[at] = static_cast<uint8_t>(v); record[at + 1] = static_cast<uint8_t>(v >> 8); };
    put32(0, length);
    put16(4, toXms ? 0 : scene.xmsHandle);
    put32(6, toXms ? conventional : 0);
    put16(10, toXms ? scene.xmsHandle : 0);
    put32(12, toXms ? 0 : conventional);
    pc::WriteMemory(scene.scratch, 0x80, record, sizeof record);
    pc::Registers r = scene.xmsEntry;
    r.ax = 0x0B00;
    r.ds = scene.scratch;
    r.si = 0x80;
    pc::FarCall(scene.xmsEntry.es, scene.xmsEntry.bx, r);
}

void SwapOut(Scene& scene, Medium medium, int& file) {
    if (medium == Medium::File) {
        file = open((scene.directory + "/SWAP.$$$").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<uint8_t> piece(PIECE_BYTES);
        for (uint32_t done = 0; done < ImageBytes(); done += PIECE_BYTES) {
            const uint32_t count = std::min(PIECE_BYTES, ImageBytes() - done);
            pc::ReadMemory(static_cast<uint16_t>(ImageSegment(scene) + done / 16), 0, piece.data(),
                           static_cast<uint16_t>(count));
            if (write(file, piece.data(), count) != static_cast<ssize_t>(count)) std::abort();
        }
    } else if (medium == Medium::Xms) {
        pc::Registers r = scene.xmsEntry;
        r.ax = 0x0900;
        r.dx = static_cast<uint16_t>((ImageBytes() + 1023) / 1024);
        pc::FarCall(scene.xmsEntry.es, scene.xmsEntry.bx, r);
        scene.xmsHandle = r.dx;
        XmsMove(scene, true);
    }
    if (medium != Medium::None) {
        uint16_t largest = 0;
        dos::ResizeMemory(scene.psp, RESIDENT_PARAGRAPHS, largest);
    }
}

void SwapIn(Scene& scene, Medium medium, int file) {
    if (medium == Medium::None) return;
    uint16_t largest = 0;
    dos::ResizeMemory(scene.psp, dos::DOOR_MAIN_BLOCK_PARAGRAPHS, largest);
    if (medium == Medium::File) {
        std::vector<uint8_t> piece(PIECE_BYTES);
        lseek(file, 0, SEEK_SET);
        for (uint32_t done = 0; done < ImageBytes(); done += PIECE_BYTES) {
            const uint32_t count = std::min(PIECE_BYTES, ImageBytes() - done);
            if (read(file, piece.data(), count) != static_cast<ssize_t>(count)) std::abort();
            pc::WriteMemory(static_cast<uint16_t>(ImageSegment(scene) + done / 16), 0, piece.data(),
                            static_cast<uint16_t>(count));
        }
        close(file);
    } else {
        XmsMove(scene, false);
        pc::Registers r = scene.xmsEntry;
        r.ax = 0x0A00;
        r.dx = scene.xmsHandle;
        pc::FarCall(scene.xmsEntry.es, scene.xmsEntry.bx, r);
    }
}

void RunShell(benchmark::State& state, Medium medium) {
    Scene scene = MakeScene();
    WriteImage(scene);
    long before = 0, during = 0;
    for (auto _ : state) {
        before = ResidentKilobytes();
        int file = -1;
        SwapOut(scene, medium, file);
        rssWhileChildRuns = 0;
        if (dos::Exec(scene.child, scene.scratch, 0) != 0) state.SkipWithError("EXEC failed");
        during = rssWhileChildRuns;
        SwapIn(scene, medium, file);
    }
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_child_kb"] = static_cast<double>(during);
    state.counters["child_minus_before_kb"] = static_cast<double>(during - before);
    dos::SetChildOutputSink(nullptr);
    std::system(("rm -rf " + scene.directory).c_str());
}

void BM_ChildWithoutSwap(benchmark::State& state) { RunShell(state, Medium::None); }
void BM_ChildSwappedToFile(benchmark::State& state) { RunShell(state, Medium::File); }
void BM_ChildSwappedToXms(benchmark::State& state) { RunShell(state, Medium::Xms); }

BENCHMARK(BM_ChildWithoutSwap)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ChildSwappedToFile)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ChildSwappedToXms)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
