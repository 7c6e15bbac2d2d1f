#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/ems.h"
#include "platform/pc/far_call.h"
#include "platform/pc/xms.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {


void Fill(uint16_t segment, uint32_t bytes, uint8_t seed) {
    std::vector<uint8_t> data(bytes);
    for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    pc::WriteMemory(segment, 0, data.data(), static_cast<uint16_t>(bytes));
}

std::vector<uint8_t> Read(uint16_t segment, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    pc::ReadMemory(segment, 0, data.data(), static_cast<uint16_t>(bytes));
    return data;
}

std::string DeviceName() {
    uint8_t vector[4];
    pc::ReadMemory(0, pc::EMS_INTERRUPT * 4, vector, 4);
    const uint16_t segment = static_cast<uint16_t>(vector[2] | vector[3] << 8);
    char name[9] = {};
    pc::ReadMemory(segment, pc::EMS_DEVICE_NAME_OFFSET, name, 8);
    return name;
}

class MemoryDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        pc::ResetMachine(pc::DefaultMachine());
        pc::LoadEms(8192);
        pc::LoadXms(16384);
    }
    void TearDown() override {
        pc::LoadEms(0);
        pc::LoadXms(0);
    }
    static pc::Registers Ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
        pc::Registers r;
        r.ax = ax;
        r.bx = bx;
        r.dx = dx;
        pc::Interrupt(pc::EMS_INTERRUPT, r);
        return r;
    }
    static pc::Registers XmsCall(uint16_t ax, uint16_t dx = 0, uint16_t ds = 0, uint16_t si = 0) {
        pc::Registers find;
        find.ax = 0x4310;
        pc::Interrupt(0x2F, find);
        pc::Registers r;
        r.ax = ax;
        r.dx = dx;
        r.ds = ds;
        r.si = si;
        EXPECT_TRUE(pc::FarCall(find.es, find.bx, r));
        return r;
    }
    // A move record at 0050:0000 (below the DOS kernel's data).
    static pc::Registers XmsMove(uint32_t length, uint16_t from, uint32_t fromOffset, uint16_t to, uint32_t toOffset) {
        uint8_t record[16];
        auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
        auto put16 = [&](int at, uint16_t v) { record[at] = static_cast<uint8_t>(v); record[at + 1] = static_cast<uint8_t>(v >> 8); };
        put32(0, length);
        put16(4, from);
        put32(6, fromOffset);
        put16(10, to);
        put32(12, toOffset);
        pc::WriteMemory(0x0050, 0, record, sizeof record);
        return XmsCall(0x0B00, 0, 0x0050, 0);
    }
};

TEST_F(MemoryDrivers, EmsIsFoundByItsDeviceNameAndPagesKeepTheirBytesThroughTheFrame) {
    EXPECT_EQ(DeviceName(), "EMMXXXX0");
    EXPECT_EQ(Ems(0x4000).AH(), 0);
    EXPECT_EQ(Ems(0x4100).bx, pc::EMS_PAGE_FRAME_SEGMENT);
    EXPECT_EQ(Ems(0x4600).AL(), 0x40);
    pc::Registers pages = Ems(0x4200);
    EXPECT_EQ(pages.dx, 512);
    EXPECT_EQ(pages.bx, 512);

    const pc::Registers handle = Ems(0x4300, 3);
    ASSERT_EQ(handle.AH(), 0);
    EXPECT_EQ(Ems(0x4200).bx, 509);
    // Page 0 then page 2 through physical page 0; page 1 through physical 3.
    for (uint16_t page = 0; page < 3; ++page) {
        const uint8_t physical = page == 1 ? 3 : 0;
        ASSERT_EQ(Ems(static_cast<uint16_t>(0x4400 | physical), page, handle.dx).AH(), 0);
        Fill(static_cast<uint16_t>(0xE000 + physical * 0x400), pc::EMS_PAGE_BYTES, static_cast<uint8_t>(page));
    }
    for (uint16_t page = 0; page < 3; ++page) {
        ASSERT_EQ(Ems(0x4401, page, handle.dx).AH(), 0);
        Fill(0x0800, pc::EMS_PAGE_BYTES, static_cast<uint8_t>(page));   // the expected bytes, elsewhere
        EXPECT_EQ(Read(0xE400, pc::EMS_PAGE_BYTES), Read(0x0800, pc::EMS_PAGE_BYTES)) << "page " << page;
    }

    EXPECT_EQ(Ems(0x4400, 3, handle.dx).AH(), 0x8A);
    EXPECT_EQ(Ems(0x4404, 0, handle.dx).AH(), 0x8B);
    EXPECT_EQ(Ems(0x4400, 0, 0x33).AH(), 0x83);
    EXPECT_EQ(Ems(0x4300, 0).AH(), 0x89);
    EXPECT_EQ(Ems(0x4300, 513).AH(), 0x87);
    EXPECT_EQ(Ems(0x4300, 510).AH(), 0x88);
    EXPECT_EQ(Ems(0x4500, 0, handle.dx).AH(), 0);
    EXPECT_EQ(Ems(0x4500, 0, handle.dx).AH(), 0x83);
    EXPECT_EQ(Ems(0x4200).bx, 512);
    EXPECT_EQ(Ems(0x5E00).AH(), 0x84);
}

// What the driver's own memory holds is counted, not the whole process's,
// which other tests' memory and the sanitizer's own pool move.
long EmsKilobytes() { return static_cast<long>(pc::EmsResidentBytes() / 1024); }
long XmsKilobytes() { return static_cast<long>(pc::XmsResidentBytes() / 1024); }

TEST_F(MemoryDrivers, FreedEmsPagesGoBackToLinux) {
    const long before = EmsKilobytes();
    const pc::Registers handle = Ems(0x4300, 256);   // 4 MB
    ASSERT_EQ(handle.AH(), 0);
    for (uint16_t page = 0; page < 256; ++page) {
        ASSERT_EQ(Ems(0x4400, page, handle.dx).AH(), 0);
        Fill(0xE000, pc::EMS_PAGE_BYTES, static_cast<uint8_t>(page));
    }
    ASSERT_EQ(Ems(0x4400, 0xFFFF, handle.dx).AH(), 0);   // the last page leaves the frame too
    const long used = EmsKilobytes();
    EXPECT_GT(used - before, 3500);
    ASSERT_EQ(Ems(0x4500, 0, handle.dx).AH(), 0);
    EXPECT_LT(EmsKilobytes(), used - 3500);
}

TEST_F(MemoryDrivers, XmsIsFoundThroughTheMultiplexAndMovesBytesBothWays) {
    pc::Registers check;
    check.ax = 0x4300;
    pc::Interrupt(0x2F, check);
    EXPECT_EQ(check.AL(), 0x80);
    EXPECT_EQ(XmsCall(0x0000).ax, 0x0300);
    pc::Registers free = XmsCall(0x0800);
    EXPECT_EQ(free.ax, 16384);
    EXPECT_EQ(free.dx, 16384);

    const pc::Registers handle = XmsCall(0x0900, 100);
    ASSERT_EQ(handle.ax, 1);
    EXPECT_EQ(XmsCall(0x0800).dx, 16384 - 100);

    // 40000 bytes from 1000:0000 to offset 1234h of the block and back to 3000:0000.
    Fill(0x1000, 40000, 9);
    ASSERT_EQ(XmsMove(40000, 0, 0x10000000, handle.dx, 0x1234).ax, 1);
    ASSERT_EQ(XmsMove(40000, handle.dx, 0x1234, 0, 0x30000000).ax, 1);
    EXPECT_EQ(Read(0x3000, 40000), Read(0x1000, 40000));

    const struct {
        uint32_t length;
        uint16_t from;
        uint32_t fromOffset;
        uint16_t to;
        uint32_t toOffset;
        uint8_t error;
    } refused[] = {
        {3, 0, 0x10000000, handle.dx, 0, 0xA7},
        {2, 7, 0, 0, 0x10000000, 0xA3},
        {2, handle.dx, 100 * 1024 - 1, 0, 0x10000000, 0xA4},
        {2, 0, 0x10000000, 9, 0, 0xA5},
        {4, 0, 0x10000000, handle.dx, 100 * 1024 - 2, 0xA6},
        {32, handle.dx, 0, 0, 0xFFFF0000 | 0xFFF0, 0xA6},   // past 1 MB
    };
    for (const auto& move : refused) {
        const pc::Registers r = XmsMove(move.length, move.from, move.fromOffset, move.to, move.toOffset);
        EXPECT_EQ(r.ax, 0);
        EXPECT_EQ(r.BL(), move.error) << "length " << move.length << " from " << move.from;
    }

    EXPECT_EQ(XmsCall(0x0900, 16385).BL(), 0xA0);
    EXPECT_EQ(XmsCall(0x0A00, handle.dx).ax, 1);
    EXPECT_EQ(XmsCall(0x0A00, handle.dx).BL(), 0xA2);
    EXPECT_EQ(XmsCall(0x0800).dx, 16384);
}

TEST_F(MemoryDrivers, FreedXmsBlocksGoBackToLinux) {
    const long before = XmsKilobytes();
    const pc::Registers handle = XmsCall(0x0900, 8192);
    ASSERT_EQ(handle.ax, 1);
    Fill(0x1000, 0xFFF0, 1);
    for (uint32_t offset = 0; offset < 8192u * 1024; offset += 0xFFF0 & ~1u)
        ASSERT_EQ(XmsMove(std::min<uint32_t>(0xFFF0, 8192u * 1024 - offset), 0, 0x10000000, handle.dx, offset).ax, 1);
    const long used = XmsKilobytes();
    EXPECT_GT(used - before, 7500);
    ASSERT_EQ(XmsCall(0x0A00, handle.dx).ax, 1);
    EXPECT_LT(XmsKilobytes(), used - 7500);
}

TEST_F(MemoryDrivers, AbsentDriversAreNotFound) {
    pc::LoadEms(0);
    pc::LoadXms(0);
    EXPECT_NE(DeviceName(), "EMMXXXX0");
    pc::Registers check;
    check.ax = 0x4300;
    pc::Interrupt(0x2F, check);
    EXPECT_NE(check.AL(), 0x80);
    pc::Registers r;
    EXPECT_FALSE(pc::FarCall(pc::XMS_ENTRY_SEGMENT, pc::XMS_ENTRY_OFFSET, r));
}

}  // namespace
