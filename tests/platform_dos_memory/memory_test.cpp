/*
 * Exercises the DOS memory block chain inside the emulated megabyte. Tests allocate, resize and
 * free blocks through the dos calls, then check the outcome by walking the chain or by reading raw
 * bytes with pc::ReadMemory. The fixture rebuilds the machine before each test, and sizes are
 * compared with what Largest reports rather than with fixed totals. Segments and sizes count
 * 16-byte paragraphs, and each block has a one-paragraph header in front, so taking n paragraphs
 * costs n + 1.
 */
#include "platform/dos/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dos/environment.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {

uint16_t Word(uint16_t segment, uint16_t offset) {
    uint8_t bytes[2];
    pc::ReadMemory(segment, offset, bytes, 2);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The loop condition reads a byte and then tests it, so the closing zero is not added. The offset
// is a copy: callers step past the string themselves, by its length plus one.
std::string Asciiz(uint16_t segment, uint16_t offset) {
    std::string text;
    for (char c = 0; pc::ReadMemory(segment, offset++, &c, 1), c != 0;) text += c;
    return text;
}

class DosMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout is written into the machine's memory, so the reset has to come first.
        pc::ResetMachine(pc::DefaultMachine());
        dos::LayOutConventionalMemory();
    }
    std::vector<dos::MemoryBlock> Chain() {
        std::vector<dos::MemoryBlock> blocks;
        // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(dos::WalkMemoryChain(blocks));
        return blocks;
    }
    // Asks for more than conventional memory can hold (0xFFFF paragraphs against 0xA000), so the
    // call must fail, and the failure reports the largest free block. Nothing is allocated by it.
    uint16_t Largest() {
        uint16_t segment = 0, largest = 0;
        EXPECT_EQ(dos::AllocateMemory(0xFFFF, segment, largest), dos::DOS_NOT_ENOUGH_MEMORY);
        return largest;
    }
};

TEST_F(DosMemory, TheChainFromTheListOfListsHoldsTheDoorsBlocks) {
    uint16_t segment = 0, offset = 0;
    dos::GetListOfLists(segment, offset);
    // The word just before the list of lists holds the segment of the first block's header.
    const uint16_t first = Word(segment, static_cast<uint16_t>(offset - 2));
    const auto blocks = Chain();
    ASSERT_EQ(blocks.front().header, first);
    EXPECT_EQ(blocks.back().kind, dos::BLOCK_LAST);
    // Header plus one plus size is the first segment after a block. For the last one that is
    // 0xA000, the 640 KB line.
    EXPECT_EQ(blocks.back().header + 1 + blocks.back().paragraphs, 0xA000);
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].kind, dos::BLOCK_MIDDLE);
        EXPECT_EQ(blocks[i + 1].header, blocks[i].header + 1 + blocks[i].paragraphs);
    }

    const uint16_t psp = dos::CurrentPsp();
    EXPECT_EQ(psp, dos::DoorPsp());
    const uint16_t environment = Word(psp, dos::PSP_ENVIRONMENT);
    int owned = 0;
    for (const dos::MemoryBlock& block : blocks) {
        if (block.owner != psp) continue;
        ++owned;
        if (block.Segment() == psp) {
            EXPECT_EQ(block.paragraphs, dos::DOOR_MAIN_BLOCK_PARAGRAPHS);
            EXPECT_EQ(block.name, "PLATFORM");   // platform_dos_memory_tests
            EXPECT_EQ(Word(psp, dos::PSP_MEMORY_TOP), psp + block.paragraphs);
        } else {
            EXPECT_EQ(block.Segment(), environment);
        }
    }
    // Exactly two blocks belong to the program: its main block and its environment.
    EXPECT_EQ(owned, 2);
    // In memory these are the bytes CD 20, the INT 20h instruction that opens a PSP.
    EXPECT_EQ(Word(psp, 0), 0x20CD);
    EXPECT_EQ(Word(psp, dos::PSP_HANDLE_COUNT), 20);
    // A far pointer, offset word first and then segment, aimed at the table inside this same PSP.
    EXPECT_EQ(Word(psp, dos::PSP_HANDLE_POINTER), dos::PSP_HANDLE_TABLE);
    EXPECT_EQ(Word(psp, dos::PSP_HANDLE_POINTER + 2), psp);
}

TEST_F(DosMemory, TheEnvironmentBlockHoldsTheDosEnvironmentAndTheProgramPath) {
    setenv("DOS_PATH", "C:\\BIN;C:\\UTIL", 1);
    // SetUp has already laid memory out without the variable, so it is done again while DOS_PATH
    // is set.
    dos::LayOutConventionalMemory();
    unsetenv("DOS_PATH");
    const uint16_t environment = Word(dos::DoorPsp(), dos::PSP_ENVIRONMENT);
    uint16_t offset = 0;
    bool sawPath = false;
    // An empty string ends the list, which leaves offset on that string's zero byte. The count
    // word therefore starts at offset + 1 and the program path at offset + 3.
    for (std::string entry; !(entry = Asciiz(environment, offset)).empty(); offset += entry.size() + 1) {
        EXPECT_NE(entry.rfind("DOS_", 0), 0u) << entry;
        if (entry.rfind("PATH=", 0) == 0) sawPath = entry == "PATH=C:\\BIN;C:\\UTIL";
    }
    EXPECT_TRUE(sawPath);
    EXPECT_EQ(Word(environment, offset + 1), 1);
    EXPECT_NE(Asciiz(environment, offset + 3).find("platform_dos_memory_tests"), std::string::npos);
}

TEST_F(DosMemory, AllocationTakesTheFirstFitAndReportsTheLargestBlock) {
    const uint16_t free = Largest();
    EXPECT_GT(free, 0x3000);
    uint16_t first = 0, second = 0, largest = 0;
    ASSERT_EQ(dos::AllocateMemory(0x100, first, largest), 0);
    ASSERT_EQ(dos::AllocateMemory(0x100, second, largest), 0);
    EXPECT_EQ(second, first + 0x101);
    // Two blocks of 0x100 with their headers take 0x202 paragraphs from the free block.
    EXPECT_EQ(Largest(), free - 2 * 0x101);

    // A freed hole is used again before the free memory behind it.
    ASSERT_EQ(dos::FreeMemory(first), 0);
    uint16_t again = 0;
    ASSERT_EQ(dos::AllocateMemory(0x80, again, largest), 0);
    EXPECT_EQ(again, first);

    // Everything: the rest is taken exactly, and then nothing is left.
    uint16_t all = 0;
    const uint16_t rest = Largest();
    ASSERT_EQ(dos::AllocateMemory(rest, all, largest), 0);
    const uint16_t hole = Largest();
    // The 0x100 hole gave 0x80 to the new block and one paragraph to the header of what remains,
    // leaving 0x7F.
    EXPECT_EQ(hole, 0x100 - 0x80 - 1);
    EXPECT_EQ(dos::AllocateMemory(hole + 1, all, largest), dos::DOS_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(largest, hole);
    for (const dos::MemoryBlock& block : Chain()) {
        if (block.owner != dos::OWNER_FREE && block.owner != dos::OWNER_DOS && block.Segment() >= first) {
            EXPECT_EQ(block.owner, dos::DoorPsp());
        }
    }
}

TEST_F(DosMemory, ResizeShrinksGrowsAndReportsWhatTheBlockCanHave) {
    const uint16_t psp = dos::DoorPsp();
    const uint16_t free = Largest();
    uint16_t largest = 0;
    ASSERT_EQ(dos::ResizeMemory(psp, 88, largest), 0);
    // The paragraphs cut off join the free block behind, so no extra header is lost.
    EXPECT_EQ(Largest(), free + dos::DOOR_MAIN_BLOCK_PARAGRAPHS - 88);

    EXPECT_EQ(dos::ResizeMemory(psp, 0xFFFF, largest), dos::DOS_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(largest, free + dos::DOOR_MAIN_BLOCK_PARAGRAPHS + 1);   // the free block's header too
    ASSERT_EQ(dos::ResizeMemory(psp, dos::DOOR_MAIN_BLOCK_PARAGRAPHS, largest), 0);
    EXPECT_EQ(Largest(), free);

    // A block in the way: growing stops at it.
    uint16_t blocker = 0;
    ASSERT_EQ(dos::ResizeMemory(psp, 88, largest), 0);
    ASSERT_EQ(dos::AllocateMemory(0x10, blocker, largest), 0);
    // The main block ends at psp + 88, where the new header sits; the block itself starts one
    // later.
    EXPECT_EQ(blocker, psp + 89);
    EXPECT_EQ(dos::ResizeMemory(psp, 89, largest), dos::DOS_NOT_ENOUGH_MEMORY);
    // With no free block behind it, the most the block can have is its present size.
    EXPECT_EQ(largest, 88);
}

TEST_F(DosMemory, BadAddressesAndADamagedChainAreRefused) {
    uint16_t largest = 0, segment = 0;
    EXPECT_EQ(dos::FreeMemory(dos::DoorPsp() + 1), dos::DOS_BAD_BLOCK_ADDRESS);
    EXPECT_EQ(dos::ResizeMemory(0x1234, 1, largest), dos::DOS_BAD_BLOCK_ADDRESS);

    const uint8_t garbage = 'X';
    // Overwrites the kind byte at the start of the header, one paragraph before the block.
    pc::WriteMemory(dos::DoorPsp() - 1, 0, &garbage, 1);
    std::vector<dos::MemoryBlock> blocks;
    EXPECT_FALSE(dos::WalkMemoryChain(blocks));
    EXPECT_EQ(dos::AllocateMemory(1, segment, largest), dos::DOS_MEMORY_BLOCKS_DAMAGED);
    // The same address would be a good one in a sound chain; the damage is reported instead.
    EXPECT_EQ(dos::FreeMemory(dos::DoorPsp()), dos::DOS_MEMORY_BLOCKS_DAMAGED);
}

// The emulated megabyte's own pages, not the process's: the rest of the
// process (a sanitizer's shadow and quarantine among it) moves on its own.
long ResidentKilobytes() { return static_cast<long>(pc::ResidentMemoryBytes() / 1024); }

TEST_F(DosMemory, FreedAndCutOffMemoryGoesBackToLinux) {
    uint16_t block = 0, largest = 0;
    ASSERT_EQ(dos::AllocateMemory(0x3000, block, largest), 0);   // 192 KB
    const std::vector<uint8_t> bytes(0x8000, 0x5A);
    // Six pieces of 0x8000 bytes fill the 192 KB. Writing them is what makes the pages resident;
    // 0x800 paragraphs are 0x8000 bytes.
    for (uint16_t piece = 0; piece < 6; ++piece)
        pc::WriteMemory(static_cast<uint16_t>(block + piece * 0x800), 0, bytes.data(), 0x8000);
    const long filled = ResidentKilobytes();
    ASSERT_EQ(dos::ResizeMemory(block, 0x1800, largest), 0);
    const long cut = ResidentKilobytes();
    EXPECT_LT(cut, filled - 80);   // 96 KB cut off, less the pages it shares
    uint8_t kept = 0;
    // The last byte kept: the final paragraph of 0x1800, at offset 15.
    pc::ReadMemory(static_cast<uint16_t>(block + 0x17FF), 0xF, &kept, 1);
    EXPECT_EQ(kept, 0x5A);   // what the block keeps stays
    ASSERT_EQ(dos::FreeMemory(block), 0);
    EXPECT_LT(ResidentKilobytes(), cut - 80);
    uint8_t freed = 0xFF;
    pc::ReadMemory(static_cast<uint16_t>(block + 0x100), 0, &freed, 1);
    EXPECT_EQ(freed, 0);
}

TEST_F(DosMemory, ARebuiltMachineLoadsDosAgain) {
    uint16_t segment = 0, largest = 0;
    ASSERT_EQ(dos::AllocateMemory(0x100, segment, largest), 0);
    // No layout call follows, so the allocation itself must find DOS loaded again.
    pc::ResetMachine(pc::DefaultMachine());
    EXPECT_EQ(dos::AllocateMemory(0x100, segment, largest), 0);
    EXPECT_EQ(segment, dos::DoorPsp() + dos::DOOR_MAIN_BLOCK_PARAGRAPHS + 1);
}

}  // namespace
