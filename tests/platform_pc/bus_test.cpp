// The system board: port space, interrupt flag, the two controllers and the
// delivery of their interrupts, software interrupts and memory.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pc_test_support.h"
#include "platform/pc/board.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {

constexpr uint16_t MASTER_COMMAND = 0x20, MASTER_MASK = 0x21, SLAVE_COMMAND = 0xA0, SLAVE_MASK = 0xA1;
constexpr uint8_t EOI = 0x20;
constexpr uint8_t READ_IRR = 0x0A, READ_ISR = 0x0B;

std::vector<std::string> events;
bool flagInHandler = true;

void Note(const std::string& event) { events.push_back(event); }

template <int Irq>
void RecordAndEnd() {
    Note(std::to_string(Irq));
    flagInHandler = pc::InterruptsEnabled();
    if (Irq >= 8) pc::OutPort(SLAVE_COMMAND, EOI);
    pc::OutPort(MASTER_COMMAND, EOI);
}

template <int Irq>
void RecordWithoutEnd() {
    Note(std::to_string(Irq));
}

template <int... Irqs>
void InstallRecorders(std::integer_sequence<int, Irqs...>) {
    (pc::SetVector(pc::IrqVector(Irqs), &RecordAndEnd<Irqs>), ...);
}

void Raise(int irq) { pc::board::DriveIrqLine(irq, true); }
void Lower(int irq) { pc::board::DriveIrqLine(irq, false); }

uint8_t ReadRegister(uint16_t commandPort, uint8_t selection) {
    pc::OutPort(commandPort, selection);
    return pc::InPort(commandPort);
}

// A board with no UARTs, every line unmasked and a recording handler on
// every IRQ vector that ends its interrupt.
class Controllers : public ::testing::Test {
protected:
    void SetUp() override {
        pc::ResetMachine(pc_test::ParsedMachine("COM1=none"));
        InstallRecorders(std::make_integer_sequence<int, 16>{});
        pc::OutPort(MASTER_MASK, 0x00);
        pc::OutPort(SLAVE_MASK, 0x00);
        events.clear();
        flagInHandler = true;
    }
    void TearDown() override { pc::ResetMachine(pc::DefaultMachine()); }
};

TEST_F(Controllers, DeliversOnlyWhileTheFlagIsSetAndRunsTheHandlerWithItClear) {
    EXPECT_TRUE(pc::DisableInterrupts());
    Raise(4);
    pc::DeliverPendingInterrupts();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(pc::DisableInterrupts());   // reports the flag as it was: clear

    pc::RestoreInterrupts(true);
    EXPECT_EQ(events, (std::vector<std::string>{"4"}));
    EXPECT_FALSE(flagInHandler);
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(Controllers, AMaskedLineWaitsInTheRequestRegisterUntilUnmasked) {
    pc::OutPort(MASTER_MASK, 0x10);
    Raise(4);
    pc::DeliverPendingInterrupts();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadRegister(MASTER_COMMAND, READ_IRR) & 0x10, 0x10);
    EXPECT_EQ(pc::InPort(MASTER_MASK), 0x10);

    pc::OutPort(MASTER_MASK, 0x00);   // delivered as the write completes
    EXPECT_EQ(events, (std::vector<std::string>{"4"}));
}

TEST_F(Controllers, PendingInterruptsArriveInPriorityOrderWithTheSlaveAtIrq2) {
    struct Case {
        std::vector<int> raised;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {{4, 3}, {"3", "4"}},
        {{7, 0}, {"0", "7"}},
        {{3, 10}, {"10", "3"}},        // the slave ranks at IRQ 2, above IRQ 3
        {{10, 1}, {"1", "10"}},        // ... and below IRQ 1
        {{15, 8, 12}, {"8", "12", "15"}},
        {{5, 14, 0, 9}, {"0", "9", "14", "5"}},
    };
    for (const Case& c : cases) {
        events.clear();
        pc::DisableInterrupts();
        for (int irq : c.raised) Raise(irq);
        pc::EnableInterrupts();
        EXPECT_EQ(events, c.order) << "raised " << c.raised.size() << " lines, first " << c.raised.front();
        for (int irq : c.raised) Lower(irq);
    }
}

TEST_F(Controllers, WithoutEndOfInterruptOnlyHigherPrioritiesGetThrough) {
    pc::SetVector(pc::IrqVector(4), &RecordWithoutEnd<4>);
    Raise(4);
    pc::DeliverPendingInterrupts();
    Lower(4);
    Raise(4);   // a new request of the level in service
    Raise(5);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"4"}));
    EXPECT_EQ(ReadRegister(MASTER_COMMAND, READ_ISR), 0x10);

    Raise(3);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"4", "3"}));

    pc::SetVector(pc::IrqVector(4), &RecordAndEnd<4>);
    pc::OutPort(MASTER_COMMAND, EOI);   // non-specific: ends IRQ 4, the highest in service
    EXPECT_EQ(events, (std::vector<std::string>{"4", "3", "4", "5"}));
    EXPECT_EQ(ReadRegister(MASTER_COMMAND, READ_ISR), 0x00);
}

TEST_F(Controllers, ALineStillHighAfterItsInterruptAsksAgainOnlyAfterFallingAndRising) {
    Raise(4);
    pc::DeliverPendingInterrupts();
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"4"}));
    Lower(4);
    Raise(4);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"4", "4"}));
}

TEST_F(Controllers, ARequestWithdrawnBeforeItIsTakenIsNotDelivered) {
    pc::DisableInterrupts();
    Raise(4);
    Lower(4);
    pc::EnableInterrupts();
    EXPECT_TRUE(events.empty());
}

TEST_F(Controllers, ASlaveInterruptNeedsTheCascadeUnmaskedAndAnEndAtBothControllers) {
    pc::SetVector(0x72, &RecordWithoutEnd<10>);
    pc::OutPort(MASTER_MASK, 0x04);   // the cascade masked
    Raise(10);
    pc::DeliverPendingInterrupts();
    EXPECT_TRUE(events.empty());
    pc::OutPort(MASTER_MASK, 0x00);
    EXPECT_EQ(events, (std::vector<std::string>{"10"}));

    Lower(10);
    Raise(10);
    pc::OutPort(MASTER_COMMAND, EOI);   // the master alone: the slave still holds IRQ 10 in service
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"10"}));
    pc::OutPort(SLAVE_COMMAND, EOI);
    EXPECT_EQ(events, (std::vector<std::string>{"10", "10"}));

    // Now both hold it in service: the slave's end alone leaves the master's
    // IRQ 2 in service, which blocks IRQ 3 and below.
    pc::OutPort(SLAVE_COMMAND, EOI);
    Raise(3);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"10", "10"}));
    pc::OutPort(MASTER_COMMAND, EOI);
    EXPECT_EQ(events, (std::vector<std::string>{"10", "10", "3"}));
}

void NestingHandler() {
    Note("enter 4");
    pc::EnableInterrupts();
    Raise(5);
    Raise(3);
    pc::DeliverPendingInterrupts();
    Note("leave 4");
    pc::OutPort(MASTER_COMMAND, EOI);
}

TEST_F(Controllers, AHandlerThatSetsTheFlagIsInterruptedOnlyByHigherPriorities) {
    pc::SetVector(pc::IrqVector(4), &NestingHandler);
    Raise(4);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"enter 4", "3", "leave 4", "5"}));
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(Controllers, AVectorWithoutHandlerEndsItsInterrupt) {
    pc::SetVector(pc::IrqVector(5), nullptr);
    Raise(5);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(ReadRegister(MASTER_COMMAND, READ_ISR), 0x00);
    Lower(5);
    pc::SetVector(pc::IrqVector(5), &RecordAndEnd<5>);
    Raise(5);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"5"}));
}

int selfRaisingCalls = 0;
void SelfRaisingHandler() {
    ++selfRaisingCalls;
    Lower(6);
    Raise(6);
    pc::OutPort(MASTER_COMMAND, EOI);
}

TEST_F(Controllers, ASourceThatRaisesItselfForeverDoesNotHoldTheProgram) {
    selfRaisingCalls = 0;
    pc::SetVector(pc::IrqVector(6), &SelfRaisingHandler);
    Raise(6);
    pc::DeliverPendingInterrupts();   // returns
    const int first = selfRaisingCalls;
    EXPECT_GT(first, 1);
    pc::DeliverPendingInterrupts();
    EXPECT_GT(selfRaisingCalls, first);   // and the source is still served
}

TEST_F(Controllers, InitialisationSetsTheVectorBaseAndClearsTheMask) {
    pc::SetVector(0x51, &RecordAndEnd<1>);
    pc::OutPort(MASTER_COMMAND, 0x11);   // ICW1: cascade, ICW4 follows
    pc::OutPort(MASTER_MASK, 0x50);      // ICW2: vectors 50h..57h
    pc::OutPort(MASTER_MASK, 0x04);      // ICW3: slave on input 2
    pc::OutPort(MASTER_MASK, 0x01);      // ICW4: 8086 mode
    EXPECT_EQ(pc::InPort(MASTER_MASK), 0x00);
    Raise(1);
    pc::DeliverPendingInterrupts();
    EXPECT_EQ(events, (std::vector<std::string>{"1"}));
}

TEST_F(Controllers, ReadingTheTickCountDeliversInterrupts) {
    Raise(7);
    EXPECT_TRUE(events.empty());
    (void)bios::TickCount();
    EXPECT_EQ(events, (std::vector<std::string>{"7"}));
}

TEST(PortSpace, AnAddressWithoutDeviceReadsFFAndDropsWrites) {
    pc::ResetMachine(pc::DefaultMachine());   // COM1 only
    for (uint16_t offset = 0; offset < 8; ++offset) {
        pc::OutPort(static_cast<uint16_t>(0x2F8 + offset), 0x00);
        EXPECT_EQ(pc::InPort(static_cast<uint16_t>(0x2F8 + offset)), 0xFF) << offset;
    }
    // So the first presence test fails: interrupt enable bits 7..4 read set.
    EXPECT_NE(pc::InPort(0x2F9) & 0xF0, 0);
}

// Answers with a fixed byte wherever it is reached.
class FixedAnswer final : public pc::board::PortDevice {
public:
    explicit FixedAnswer(uint8_t value) : value_(value) {}
    uint8_t ReadPort(uint16_t) override { return value_; }
    void WritePort(uint16_t, uint8_t) override {}

private:
    uint8_t value_;
};

TEST(PortSpace, ARegisterHandlerTakesOverOnlyWhereItsDeviceAnswers) {
    pc::ResetMachine(pc::DefaultMachine());
    FixedAnswer first(0x11), second(0x22), handler(0x33);
    pc::board::MapPorts(0x300, 4, first);
    pc::board::MapPorts(0x302, 4, second);   // 302h and 303h stay with the first device
    pc::board::MapPortHandler(0x303, second, handler);
    pc::board::MapPortHandler(0x304, second, handler);
    EXPECT_EQ(pc::InPort(0x303), 0x11);
    EXPECT_EQ(pc::InPort(0x304), 0x33);
    EXPECT_EQ(pc::InPort(0x305), 0x22);
    EXPECT_EQ(pc::InPort(0x306), 0xFF);
    pc::ResetMachine(pc::DefaultMachine());   // the devices go with this scope
}

// ---- Software interrupts and memory --------------------------------------------------------

class SoftwareInterrupts : public ::testing::Test {
protected:
    void TearDown() override { pc::ResetMachine(pc::DefaultMachine()); }
};

bool SameRegisters(const pc::Registers& a, const pc::Registers& b) {
    return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si && a.di == b.di &&
           a.bp == b.bp && a.ds == b.ds && a.es == b.es && a.flags == b.flags;
}

pc::Registers Sample() {
    pc::Registers r;
    r.ax = 0x1234, r.bx = 0x2345, r.cx = 0x3456, r.dx = 0x4567, r.si = 5, r.di = 6, r.bp = 7, r.ds = 8, r.es = 9;
    r.flags = 0x0202;
    return r;
}

void AnswerAxPlusOne(pc::Registers& r) { r.bx = static_cast<uint16_t>(r.ax + 1); }

TEST_F(SoftwareInterrupts, AnUnservedNumberLeavesTheRegistersAndAServedOneGetsThem) {
    pc::Registers r = Sample();
    pc::Interrupt(0x60, r);
    EXPECT_TRUE(SameRegisters(r, Sample()));

    pc::RegisterSoftwareInterrupt(0x60, &AnswerAxPlusOne);
    EXPECT_EQ(pc::SoftwareInterruptServiceOf(0x60), &AnswerAxPlusOne);
    pc::Interrupt(0x60, r);
    EXPECT_EQ(r.bx, 0x1235);
    pc::RegisterSoftwareInterrupt(0x60, nullptr);
}

TEST_F(SoftwareInterrupts, TheConfigurationCallAnswersWhereTheMachineHasATable) {
    struct Case {
        const char* setting;
        bool answered;
        uint8_t model, submodel;
    };
    const Case cases[] = {
        {"model=FC", false, 0xFC, 0},
        {"model=F8", true, 0xF8, 0x00},
        {"model=FC;submodel=04", true, 0xFC, 0x04},
        {"model=FA;submodel=81", true, 0xFA, 0x81},
        {"model=FE", false, 0xFE, 0},
    };
    for (const Case& c : cases) {
        pc::ResetMachine(pc_test::ParsedMachine(c.setting));
        EXPECT_EQ(pc::MachineModelByte(), c.model) << c.setting;
        pc::Registers r;
        r.ax = 0xC000;
        pc::Interrupt(0x15, r);
        EXPECT_EQ(!r.Carry(), c.answered) << c.setting;
        if (!c.answered) {
            EXPECT_EQ(r.AH(), 0x86) << c.setting;
            continue;
        }
        EXPECT_EQ(r.AH(), 0) << c.setting;
        uint8_t table[4] = {};
        pc::ReadMemory(r.es, r.bx, table, sizeof table);
        EXPECT_GE(table[0] | (table[1] << 8), 8) << c.setting;
        EXPECT_EQ(table[2], c.model) << c.setting;
        EXPECT_EQ(table[3], c.submodel) << c.setting;
    }
}

TEST_F(SoftwareInterrupts, TheIdleCallsAreAnswered) {
    pc::ResetMachine(pc::DefaultMachine());
    pc::Registers release = Sample();
    release.ax = 0x1680;
    pc::Interrupt(0x2F, release);
    EXPECT_EQ(release.ax, 0x1600);   // AL 0: the call was served

    pc::Registers other = Sample();
    pc::Interrupt(0x2F, other);
    EXPECT_TRUE(SameRegisters(other, Sample()));

    pc::Registers giveUp = Sample();
    giveUp.ax = 0x1000;
    pc::Interrupt(0x15, giveUp);
    EXPECT_EQ(giveUp.ax, 0x1000);
    EXPECT_FALSE(giveUp.Carry());

    pc::Registers unknown = Sample();
    unknown.ax = 0x4F00;
    pc::Interrupt(0x15, unknown);
    EXPECT_TRUE(unknown.Carry());
    EXPECT_EQ(unknown.AH(), 0x86);
}

TEST_F(SoftwareInterrupts, MemoryIsOneRealModeAddressSpaceWithTheBiosDataFilledIn) {
    pc::ResetMachine(pc_test::ParsedMachine("COM2=2F8,3,16450;COM5=4220,3,16450"));
    const uint8_t written[3] = {1, 2, 3};
    pc::WriteMemory(0x1234, 0x0005, written, 3);
    uint8_t read[3] = {};
    pc::ReadMemory(0x1000, 0x2345, read, 3);   // the same linear address
    EXPECT_EQ(read[0], 1);
    EXPECT_EQ(read[2], 3);

    uint8_t bios[18] = {};
    pc::ReadMemory(0x0040, 0x0000, bios, sizeof bios);
    EXPECT_EQ(bios[0] | (bios[1] << 8), 0x3F8);
    EXPECT_EQ(bios[2] | (bios[3] << 8), 0x2F8);
    EXPECT_EQ(bios[4] | (bios[5] << 8), 0);
    EXPECT_EQ(((bios[16] | (bios[17] << 8)) >> 9) & 7, 2);   // two serial ports among COM1..COM4
}

// A copy past the top of the megabyte goes on at its bottom, as with A20 off,
// both ways.
TEST_F(SoftwareInterrupts, MemoryCopiesWrapAtTheTopOfTheMegabyte) {
    pc::ResetMachine(pc::MachineDescription{});
    uint8_t written[16];
    for (uint8_t i = 0; i < sizeof written; ++i) written[i] = static_cast<uint8_t>(0xA0 + i);
    pc::WriteMemory(0xFFFF, 0x0008, written, sizeof written);   // linear FFFF8h: 8 bytes below the top
    uint8_t top[8] = {}, bottom[8] = {};
    pc::ReadMemory(0xF000, 0xFFF8, top, sizeof top);
    pc::ReadMemory(0x0000, 0x0000, bottom, sizeof bottom);
    EXPECT_EQ(std::vector<uint8_t>(top, top + 8), std::vector<uint8_t>(written, written + 8));
    EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 8), std::vector<uint8_t>(written + 8, written + 16));
    uint8_t read[16] = {};
    pc::ReadMemory(0xFFFF, 0x0008, read, sizeof read);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 16), std::vector<uint8_t>(written, written + 16));
}

}  // namespace
