// A stand-in DOS for the shell tests: conventional memory with a chain of
// memory control blocks, the door's prefix, environment and main block,
// the memory functions, EXEC running a real Linux program, the unique-name
// create and the remote-handle query on interrupt 21h, over a machine whose
// own EMS and XMS drivers have the sizes asked for. Installed for one test;
// the child's standard handles are what DOS handles 0..2 stand on (the
// console: the test's own descriptors).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_dos {

struct Settings {
    uint8_t dosMajor = 6, dosMinor = 22;
    uint32_t emsKilobytes = 1024;   // 0: no EMS driver
    uint32_t xmsKilobytes = 1024;   // 0: no XMS driver
    uint16_t mainBlockParagraphs = 0x3000;
    uint16_t extraBlockParagraphs = 0x40;   // a further block the door owns (0: none)
    uint16_t childNeedsParagraphs = 0x800;  // EXEC fails with error 8 below this
    bool filesRemote = false;               // 440Ah answers "remote"
};

constexpr uint16_t FIRST_BLOCK = 0x0253;
constexpr uint16_t DOS_OWNER = 0x0008;
constexpr uint16_t MEMORY_END = 0xA000;

// What the last EXEC saw.
struct ExecRecord {
    bool ran = false;
    std::string program;          // DOS name
    std::string tail;
    std::vector<std::string> environment;
    uint16_t mainBlockParagraphs = 0;   // the door's main block while the child ran
    uint16_t largestFree = 0;           // the largest free block then
    int furtherBlocksOwned = 0;         // other blocks the door held then
    uint8_t handleEntries[3] = {};
};

class FakeDos {
public:
    explicit FakeDos(const Settings& settings = Settings());
    ~FakeDos();
    FakeDos(const FakeDos&) = delete;
    FakeDos& operator=(const FakeDos&) = delete;

    uint16_t Psp() const { return psp_; }
    uint16_t EnvironmentSegment() const { return environment_; }
    uint16_t ExtraBlockSegment() const { return extraBlock_; }
    const ExecRecord& LastExec() const { return lastExec_; }
    int EmsPagesInUse() const;
    int XmsKilobytesInUse() const;
    // The conventional memory below A000h (a snapshot).
    std::vector<uint8_t> Conventional() const;
    // Breaks the chain: the kind byte of the block at `header`.
    void Damage(uint16_t header);

    const Settings settings;

    // The services' state.
    uint16_t psp_ = 0, environment_ = 0, extraBlock_ = 0;
    ExecRecord lastExec_;
    uint16_t returnCode_ = 0;
    bool hadMachine_ = false;
    std::string oldMachine_;
};

}  // namespace fake_dos
