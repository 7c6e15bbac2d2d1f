/*
 * Calls INT 21h functions through the register interface and checks what comes back in registers,
 * in DOS memory and on disk. Each test starts on a freshly reset machine whose drives C: and D:
 * are a temporary Linux directory and its TMP subdirectory. Dos issues the interrupt, while Text
 * puts a path at 0050:0000 and aims DS:DX at it. That one buffer serves both input and output, so
 * a later Text call overwrites an earlier name or result.
 */
#include "platform/dos/dos_interrupt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/memory.h"
#include "platform/pc/ems.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {

// Carry is set before the interrupt, so a function that succeeds has to clear it itself; a handler
// that forgets the flag shows up as a failure.
pc::Registers Dos(uint16_t ax, pc::Registers r = {}) {
    r.ax = ax;
    r.SetCarry(true);
    pc::Interrupt(0x21, r);
    return r;
}

class DosInterrupt : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dos_int21_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        mkdir((directory_ + "/TMP").c_str(), 0755);
        // D: lies inside C:, so C:\TMP and the root of D: are the same Linux directory.
        setenv("MORVAK_DRIVES", ("C=" + directory_ + ";D=" + directory_ + "/TMP").c_str(), 1);
        Machine("");
        dos::LoadDos();
    }
    void TearDown() override {
        unsetenv("MORVAK_DRIVES");
        unsetenv("MORVAK_REMOTE_DRIVES");
        std::system(("rm -rf " + directory_).c_str());
    }
    // Tests also call this midway to change the machine. The reset comes first and memory is laid
    // out again after it, so segments and handles from before the call no longer count.
    static void Machine(const std::string& setting) {
        pc::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(pc::ParseMachineDescription(setting, machine, error)) << error;
        pc::ResetMachine(machine);
        dos::LayOutConventionalMemory();
    }
    // An ASCIIZ text at 0050:0000.
    static pc::Registers Text(const std::string& text) {
        // The extra byte is the terminating zero that DOS needs to find the end of the path.
        pc::WriteMemory(0x0050, 0, text.c_str(), static_cast<uint16_t>(text.size() + 1));
        pc::Registers r;
        r.ds = 0x0050;
        r.dx = 0;
        return r;
    }
    std::string directory_;
};

TEST_F(DosInterrupt, VersionListOfListsAndPspComeFromTheMachine) {
    pc::Registers version = Dos(0x3000);
    EXPECT_EQ(version.AL(), 6);
    EXPECT_EQ(version.AH(), 22);
    Machine("dos=3.30");
    version = Dos(0x3000);
    EXPECT_EQ(version.AL(), 3);
    // The minor version is a plain number, not BCD: 3.30 gives 30, which is 1Eh.
    EXPECT_EQ(version.AH(), 30);
    uint8_t pspVersion[2];
    pc::ReadMemory(dos::DoorPsp(), dos::PSP_DOS_VERSION, pspVersion, 2);
    EXPECT_EQ(pspVersion[0], 3);

    const pc::Registers list = Dos(0x5200);
    uint16_t first = 0;
    // The word just below the list of lists holds the segment of the first memory block, hence BX
    // minus 2.
    pc::ReadMemory(list.es, static_cast<uint16_t>(list.bx - 2), &first, 2);
    EXPECT_EQ(first, dos::FIRST_BLOCK_SEGMENT);
    EXPECT_EQ(Dos(0x6200).bx, dos::DoorPsp());
    EXPECT_EQ(Dos(0x5100).bx, dos::DoorPsp());

    // The EMS driver's vector, as programs look it up.
    pc::Registers vector;
    vector.SetAL(0x67);
    vector = Dos(0x3567, vector);
    EXPECT_EQ(vector.es, pc::EMS_DRIVER_SEGMENT);
    Machine("ems=none");
    EXPECT_EQ(Dos(0x3567).es, 0);
}

TEST_F(DosInterrupt, MemoryFunctionsAnswerInRegisters) {
    pc::Registers ask;
    // FFFFh paragraphs are more than conventional memory can hold, so the call must fail and
    // report the largest free block in BX.
    ask.bx = 0xFFFF;
    const pc::Registers refused = Dos(0x4800, ask);
    EXPECT_TRUE(refused.Carry());
    EXPECT_EQ(refused.ax, dos::DOS_NOT_ENOUGH_MEMORY);
    const uint16_t largest = refused.bx;

    ask.bx = 0x100;
    const pc::Registers block = Dos(0x4800, ask);
    ASSERT_FALSE(block.Carry());
    pc::Registers grow;
    grow.es = block.ax;
    grow.bx = 0xFFFF;
    const pc::Registers cannot = Dos(0x4A00, grow);
    EXPECT_TRUE(cannot.Carry());
    // With 100h paragraphs taken and one for the next header, largest - 101h remain free behind
    // the block; joined again they make 100h + 1 + (largest - 101h) = largest.
    EXPECT_EQ(cannot.bx, largest);   // the block and the free memory behind it
    pc::Registers free;
    free.es = block.ax;
    EXPECT_FALSE(Dos(0x4900, free).Carry());
    const pc::Registers again = Dos(0x4900, free);
    EXPECT_FALSE(again.Carry());     // a free block may be freed again, as on DOS
    free.es = 0x1234;
    EXPECT_EQ(Dos(0x4900, free).ax, dos::DOS_BAD_BLOCK_ADDRESS);
}

TEST_F(DosInterrupt, UniqueFilesAreCreatedInTheDirectoryAndNamedInTheBuffer) {
    pc::Registers first = Dos(0x5A00, Text("C:\\TMP\\"));
    ASSERT_FALSE(first.Carry()) << first.ax;
    char name[80] = {};
    pc::ReadMemory(0x0050, 0, name, sizeof name - 1);
    const std::string full = name;
    ASSERT_EQ(full.rfind("C:\\TMP\\", 0), 0u) << full;
    // Seven characters of directory and an eight-character name, without an extension.
    EXPECT_EQ(full.size(), 7u + 8u);
    struct stat status;
    EXPECT_EQ(stat((directory_ + "/TMP/" + full.substr(7)).c_str(), &status), 0);

    // Without the trailing backslash DOS has to add the separator itself.
    const pc::Registers second = Dos(0x5A00, Text("C:\\TMP"));
    ASSERT_FALSE(second.Carry());
    pc::ReadMemory(0x0050, 0, name, sizeof name - 1);
    EXPECT_NE(std::string(name), full);
    EXPECT_EQ(Dos(0x5A00, Text("C:\\NONE\\")).ax, dos::DOS_PATH_NOT_FOUND);

    pc::Registers close;
    close.bx = first.ax;
    EXPECT_FALSE(Dos(0x3E00, close).Carry());
    close.bx = second.ax;
    EXPECT_FALSE(Dos(0x3E00, close).Carry());
}

TEST_F(DosInterrupt, DrivesAndHandlesTellWhetherTheyAreRemote) {
    setenv("MORVAK_REMOTE_DRIVES", "D", 1);
    dos::Handle local = dos::NO_HANDLE, remote = dos::NO_HANDLE;
    ASSERT_EQ(dos::Create("C:\\LOCAL.DAT", 0, local), dos::DOS_OK);
    ASSERT_EQ(dos::Create("D:\\REMOTE.DAT", 0, remote), dos::DOS_OK);
    // Function 4409h takes a drive number counted from A = 1, so 3 is C: and 4 is D:, and answers
    // in bit 12 of DX. Function 440Ah takes a handle and answers in bit 15.
    const struct {
        uint16_t ax, bx, bit;
        bool set;
    } cases[] = {
        {0x4409, 3, 0x1000, false}, {0x4409, 4, 0x1000, true},
        {0x440A, static_cast<uint16_t>(local), 0x8000, false}, {0x440A, static_cast<uint16_t>(remote), 0x8000, true},
    };
    for (const auto& c : cases) {
        pc::Registers r;
        r.bx = c.bx;
        r = Dos(c.ax, r);
        ASSERT_FALSE(r.Carry()) << std::hex << c.ax << " " << c.bx;
        EXPECT_EQ((r.dx & c.bit) != 0, c.set) << std::hex << c.ax << " " << c.bx;
    }
    pc::Registers bad;
    bad.bx = 200;
    EXPECT_EQ(Dos(0x440A, bad).ax, dos::DOS_BAD_HANDLE);
    dos::Close(local);
    dos::Close(remote);
}

TEST_F(DosInterrupt, ExecAndTheReturnCodeGoThroughTheRegisters) {
    std::ofstream(directory_ + "/EXIT5.SH") << "#!/bin/sh\nexit 5\n";
    chmod((directory_ + "/EXIT5.SH").c_str(), 0755);
    // Parameter block at 0060:0000: inherited environment, an empty tail at 0060:0020.
    const uint16_t block[7] = {0, 0x20, 0x0060, 0x30, 0x0060, 0x40, 0x0060};
    pc::WriteMemory(0x0060, 0, block, sizeof block);
    const uint8_t tail[2] = {0, '\r'};
    pc::WriteMemory(0x0060, 0x20, tail, sizeof tail);
    pc::Registers exec = Text("C:\\EXIT5.SH");
    exec.es = 0x0060;
    exec.bx = 0;
    const pc::Registers ran = Dos(0x4B00, exec);
    ASSERT_FALSE(ran.Carry()) << ran.ax;
    // AL holds the exit code 5, and AH is 0 for a normal end.
    EXPECT_EQ(Dos(0x4D00).ax, 5);
    EXPECT_EQ(Dos(0x4B00, Text("C:\\NOTHERE.COM")).ax, dos::DOS_FILE_NOT_FOUND);
    // DS:DX still points at 0050:0000, which now names the missing file. Error 1 instead of file
    // not found shows that the subfunction is refused before the name is looked up.
    EXPECT_EQ(Dos(0x4B03, exec).ax, 1);   // only load-and-execute
}

}  // namespace
