// The shell on the emulated DOS itself (its memory, EXEC and drivers, no
// stand-in): real children, each swap medium, the door's memory back byte
// for byte, and a child that sees only its three standard descriptors.
// Skipped while the emulated DOS does not run programs.

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/dos/dos_interrupt.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "shell/dos_calls.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ReadWhole;
using shell_test::ScopedDirectory;
using shell_test::ScopedSetting;
using shell_test::ScratchDirectory;

constexpr uint16_t ALL_MEDIA = SWAP_EMS | SWAP_XMS | SWAP_FILE | CHECK_NETWORK;

std::vector<uint8_t> Conventional() {
    std::vector<uint8_t> memory(0xA0000);
    for (uint32_t i = 0; i < memory.size(); i += 0x8000) pc::ReadMemory(static_cast<uint16_t>(i >> 4), 0, memory.data() + i, 0x8000);
    return memory;
}

// The door's memory: from its environment block's header to the end of its
// main block (the environment lies below the prefix).
uint32_t DoorStart() {
    const uint16_t psp = dos_calls::CurrentPsp();
    uint16_t environment = 0;
    pc::ReadMemory(psp, 0x2C, &environment, 2);
    return (static_cast<uint32_t>(std::min(environment, psp)) - 1) * 16;
}
uint32_t DoorEnd() {
    const uint16_t psp = dos_calls::CurrentPsp();
    return (psp + static_cast<uint32_t>(dos_calls::ReadBlock(static_cast<uint16_t>(psp - 1)).size)) * 16;
}
uint32_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t start, uint32_t end) {
    while (start < end && a[start] == b[start]) ++start;
    return start;
}

class RealDos : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    std::string door = scratch.MakeDirectory("door");
    std::string tmp = scratch.MakeDirectory("tmp");
    ScopedSetting drives{"MORVAK_DRIVES", "C=" + scratch.Path()};
    ScopedSetting path{"DOS_PATH", "C:\\BIN"};
    ScopedSetting comspec{"DOS_COMSPEC", nullptr};
    ScopedSetting tmpSetting{"DOS_TMP", "C:\\TMP"};
    ScopedDirectory inDoor{door};

    void SetUp() override {
        ResetEnvironmentCopy();
        ResetProgramExecution();
        dos::LoadDos();
        UseMachine("");
        if (dos_calls::FirstMemoryBlock() == 0 || pc::SoftwareInterruptServiceOf(0x21) == nullptr) {
            GTEST_SKIP() << "the emulated DOS does not run programs yet";
        }
    }
    void TearDown() override {
        machine.reset();
        pc::ResetMachine();
        ResetEnvironmentCopy();
        ResetProgramExecution();
    }
    void UseMachine(const std::string& description) {
        machine.reset();
        machine = std::make_unique<ScopedSetting>("MORVAK_MACHINE", description);
        pc::ResetMachine();
    }
    std::string Script(const std::string& relative, const std::string& body) {
        const std::string out = scratch / (relative + ".out");
        const std::string file = scratch.Write(relative, "#!/bin/sh\nOUT='" + out + "'\n" + body + "\n");
        chmod(file.c_str(), 0755);
        return out;
    }
    std::unique_ptr<ScopedSetting> machine;
};

TEST_F(RealDos, EachMediumAndTheChildsResult) {
    const std::string out = Script("bin/PROG.COM", "echo \"$@\" > \"$OUT\"; exit 7");
    struct Case {
        const char* machine;
        uint16_t methods;
        uint8_t used;
    };
    const Case cases[] = {
        {"", ALL_MEDIA, SWAP_TO_EMS},
        {"", ALL_MEDIA | XMS_FIRST, SWAP_TO_XMS},
        {"ems=none", ALL_MEDIA, SWAP_TO_XMS},
        {"ems=none;xms=none", ALL_MEDIA, SWAP_TO_FILE},
        {"ems=none;xms=none;dos=2.11", ALL_MEDIA, SWAP_TO_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        UseMachine(c.machine);
        const uint32_t start = DoorStart(), end = DoorEnd();
        const std::vector<uint8_t> before = Conventional();
        EXPECT_EQ(ExecProgram("PROG", "a b", c.methods, 0xFFFF, true), 0x0007);
        EXPECT_EQ(LastSwapMethod(), c.used);
        EXPECT_EQ(ReadWhole(out), "a b\n");
        const std::vector<uint8_t> after = Conventional();
        EXPECT_EQ(FirstDifference(before, after, start, end), end) << std::hex << start << " " << end;
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
    EXPECT_EQ(LastSwapFileName(), "C:\\TMP\\MORVAK.$$$");
    Script("bin/BREAK.COM", "kill -INT $$");
    EXPECT_EQ(ExecProgram("BREAK", "", ALL_MEDIA, 0xFFFF, true) & 0xFF00, 0x0100);
    scratch.Write("bin/TEXT.COM", "MZ not for Linux");
    EXPECT_EQ(ExecProgram("TEXT", "", ALL_MEDIA, 0xFFFF, true), 0x300 + 11);
}

TEST_F(RealDos, AChildSeesOnlyItsThreeStandardDescriptors) {
    const std::string lister = std::string(MORVAK_BIN_DIR) + "/shell_fd_lister";
    std::filesystem::create_directories(scratch / "bin");
    std::filesystem::create_symlink(lister, scratch / "bin/FDS.COM");
    EXPECT_EQ(ExecProgram("FDS", ">LIST.TXT", ALL_MEDIA, 0xFFFF, true), 0);
    std::istringstream lines(ReadWhole(door + "/LIST.TXT"));
    std::vector<std::string> descriptors;
    for (std::string line; std::getline(lines, line);) descriptors.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << ReadWhole(door + "/LIST.TXT");
}

}  // namespace
