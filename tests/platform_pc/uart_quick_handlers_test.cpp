// The UART's quick register handlers, and the inline road an interrupt
// handler takes to them (pc::QuietUartRegisters), against its full register
// logic: the same register sequences, played on UARTs that differ only in
// the road their accesses take, must read the same values at every step,
// raise and drop the interrupt output at the same steps, and hand the line
// the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "pc_test_support.h"
#include "platform/pc/pc_machine.h"
#include "platform/pc/quiet_uart_registers.h"
#include "platform/pc/uart_device.h"

namespace {

using pc::UartDevice;
using pc_test::FakeLine;

// How an access reaches the UART: the full register logic, the bus entries
// with the quick handlers, or the inline road over them.
enum class Road { Full, QuickHandlers, Inline };
constexpr uint16_t BASE = 0x2F8;

constexpr uint16_t RBR = 0, THR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6;

// Time as the UARTs see it: stepped by the script, so deferred pushes and
// quick looks fall at the same steps in both runs whatever the machine's load.
long long fakeNow = 0;
long long FakeClock() { return fakeNow; }

// One UART with its line, played the way a driver plays it; every access
// and every change of the interrupt output goes into the transcript.
class Player {
public:
    Player(Road road, pc::UartType type, bool fifoOn) : road_(road) {
        pc::UartLineState initial;
        initial.fifoOn = fifoOn;
        uart_ = std::make_unique<UartDevice>(
            type, initial, [this] { return &line; },
            [this](bool high) {
                interrupt_ = high;
                transcript.push_back("irq " + std::to_string(high) + " at " + std::to_string(transcript.size()));
            },
            BASE);
        uart_->UseQuickHandlers(road != Road::Full);
        if (road == Road::Inline) {   // on an empty board, alone
            pc::board::ResetBoard();
            uart_->MapOnBoard();
            inline_ = std::make_unique<pc::QuietUartRegisters>(*uart_, BASE);
        }
        uart_->UseClock(FakeClock);
        line.promisesRoom = true;
    }

    ~Player() {
        if (road_ == Road::Inline) pc::ResetMachine(pc::DefaultMachine());
    }

    uint8_t In(uint16_t offset) {
        uint8_t value;
        if (inline_) {
            value = inline_->In(offset);
        } else {
            const pc::board::PortEntry entry = uart_->EntryAt(offset);
            value = entry.read(entry.context, static_cast<uint16_t>(BASE + offset));
        }
        transcript.push_back("in " + std::to_string(offset) + " = " + std::to_string(value));
        return value;
    }
    void Out(uint16_t offset, uint8_t value) {
        if (inline_) {
            inline_->Out(offset, value);
        } else {
            const pc::board::PortEntry entry = uart_->EntryAt(offset);
            entry.write(entry.context, static_cast<uint16_t>(BASE + offset), value);
        }
        transcript.push_back("out " + std::to_string(offset) + " " + std::to_string(value));
    }
    void Service(bool thorough) {
        transcript.push_back("service moved " + std::to_string(uart_->Service(thorough)));
    }
    void Wait() {
        fakeNow += 300'000;
        uart_->PushDeferredRun();
        Service(true);
        DeliverWhileRaised();
    }

    // The driver's open: 115,200 bps 8N1, DTR, RTS and OUT2 up, every source
    // but transmit empty enabled, the pending conditions cleared.
    void Open() {
        Out(LCR, 0x80);
        Out(THR, 1);
        Out(IER, 0);
        Out(LCR, 0x03);
        Out(MCR, 0x0B);
        Out(IER, 0x0D);
        for (uint16_t offset : {LSR, MSR, RBR, IIR}) (void)In(offset);
    }

    // Queues bytes as PutByte does and starts an idle transmitter.
    void Send(const std::vector<uint8_t>& bytes) {
        for (uint8_t byte : bytes) {
            ring_.push_back(byte);
            if (idle_) TransmitNext();
            DeliverWhileRaised();
            fakeNow += 1'000;
        }
    }

    // Queues all of `bytes` at once, so one handler run sends them, with
    // `event` between its passes (pass numbers count across the runs).
    void SendRun(const std::vector<uint8_t>& bytes, std::function<void(int)> event) {
        duringHandler_ = std::move(event);
        ring_.insert(ring_.end(), bytes.begin(), bytes.end());
        if (idle_) TransmitNext();
        Service(false);   // the first byte leaves and raises the interrupt
        DeliverWhileRaised();
        duringHandler_ = {};
    }

    // The handler, while the interrupt output is high (the controller would
    // deliver it then).
    void DeliverWhileRaised() {
        for (int round = 0; interrupt_ && round < 64; ++round) Handler();
    }

    // Polls the line status as a program waiting for the transmitter does.
    void PollLineStatus(int polls) {
        for (int poll = 0; poll < polls; ++poll) (void)In(LSR);
    }

    // A program that writes the holding register itself and reads the
    // identification after each byte, with `enables` in force; with
    // `arriving`, a byte arrives between the write and the read (a source
    // that outranks transmit empty).
    void SendPolled(const std::vector<uint8_t>& bytes, uint8_t enables, bool arriving) {
        Out(IER, enables);
        for (uint8_t byte : bytes) {
            Out(THR, byte);
            if (arriving) uart_->ForceReceive(static_cast<uint8_t>(byte ^ 0x55));
            (void)In(IIR);
            (void)In(LSR);
            if (arriving) (void)In(RBR);
        }
        Out(IER, 0x0D);
        DeliverWhileRaised();
    }

    void InjectErrors(uint8_t lineStatusBits) { uart_->InjectErrorsOnNextByte(lineStatusBits); }
    void ForceReceive(uint8_t value) {
        uart_->ForceReceive(value);
        transcript.push_back("arrival");
    }

    FakeLine line;
    std::vector<std::string> transcript;
    uint8_t sendEnables = 0x0F;   // what the send step writes to the enables

private:
    void TransmitNext() {
        if (ring_.empty()) return;
        Out(IER, sendEnables);
        idle_ = false;
        for (int poll = 0; poll < 8 && (In(LSR) & 0x20) == 0; ++poll) {
        }
        Out(THR, ring_.front());
        ring_.pop_front();
    }

    void Handler() {
        uint8_t id = In(IIR);
        for (int passes = 0; (id & 1) == 0 && passes < 4096; ++passes) {
            switch ((id >> 1) & 3) {
            case 0:
                (void)In(MSR);
                if (!ring_.empty()) TransmitNext();
                break;
            case 1:
                idle_ = true;
                (void)In(LSR);
                if (!ring_.empty())
                    TransmitNext();
                else
                    Out(IER, 0x0D);
                break;
            case 2:
                do (void)In(RBR);
                while ((id & 0xC0) == 0xC0 && (In(LSR) & 0x01) != 0);
                break;
            case 3: (void)In(LSR); break;
            }
            if (duringHandler_) duringHandler_(handlerPasses_++);
            id = In(IIR);
        }
        const uint8_t enables = In(IER);
        Out(IER, 0);
        Out(IER, enables);
    }

    const Road road_;
    std::unique_ptr<UartDevice> uart_;
    std::unique_ptr<pc::QuietUartRegisters> inline_;
    std::deque<uint8_t> ring_;
    std::function<void(int)> duringHandler_;
    int handlerPasses_ = 0;
    bool idle_ = true;
    bool interrupt_ = false;
};

std::vector<uint8_t> Bytes(std::size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The steps every case plays: sending in chunks with waits between, the
// line taking less than it promised, a line that promises nothing,
// receiving with the FIFO on and off, idle line status polls, loopback.
void PlayEverything(Player& p) {
    p.Open();
    p.Send(Bytes(600, 1));
    p.Service(false);
    p.Send(Bytes(5000, 2));   // beyond a hand-over run
    p.Wait();
    p.PollLineStatus(12);

    p.line.sendRoom = 100;   // takes less than the run
    p.Send(Bytes(300, 3));
    p.Wait();
    p.line.sendRoom = std::numeric_limits<std::size_t>::max();
    p.Wait();
    p.line.promisesRoom = false;   // every byte offered on its own
    p.Send(Bytes(40, 4));
    p.Wait();
    p.line.promisesRoom = true;

    p.Out(FCR, 0xC1);   // FIFO on, trigger 14
    p.InjectErrors(0x04);   // a parity error on the first byte
    p.line.Offer(Bytes(40, 5));
    p.Wait();
    p.Wait();
    p.Send(Bytes(20, 6));   // sending while bytes arrive
    p.line.Offer(Bytes(3, 7));
    p.Wait();
    p.Out(FCR, 0x00);   // FIFO off
    p.InjectErrors(0x08);   // framing
    p.line.Offer(Bytes(5, 8));
    for (int i = 0; i < 6; ++i) p.Wait();
    p.PollLineStatus(8);
    (void)p.In(IIR);

    p.SendPolled(Bytes(20, 11), 0x0D, false);   // no transmit-empty interrupt to take
    p.SendPolled(Bytes(20, 12), 0x0F, true);    // received data outranks it
    p.Wait();

    // Events inside a handler's run of sends: reads of the registers the
    // send loop leaves alone, which must not take its shortcuts, then events
    // that must end them at once: an arrival with and without an error (with
    // the received-data interrupt off, so the run goes on), a service pass,
    // a new divisor, a promise that shrinks.
    p.SendRun(Bytes(400, 13), [&p](int pass) {
        if (pass == 5) (void)p.In(MSR);   // the other registers, read mid-run
        if (pass == 6) (void)p.In(LCR);
        if (pass == 10) p.sendEnables = 0x0E;
        if (pass == 50) p.ForceReceive(0x41);
        if (pass == 60) p.In(RBR);
        if (pass == 70) {
            p.InjectErrors(0x02);
            p.ForceReceive(0x42);
        }
        if (pass == 80) p.In(LSR);
        if (pass == 90) p.In(RBR);
        if (pass % 7 == 0) p.Service(false);
        if (pass == 250) p.line.sendRoom = 30;   // the run stalls 30 bytes on
        if (pass == 251) p.Service(true);
        if (pass == 150) {   // the transmitter's byte goes on as the divisor is set
            p.Out(LCR, 0x83);
            (void)p.In(IIR);
            p.Out(THR, 2);
            p.Out(IER, 0);
            p.Out(LCR, 0x03);
            p.Out(IER, 0x0F);
        }
    });
    p.sendEnables = 0x0F;
    p.line.sendRoom = std::numeric_limits<std::size_t>::max();
    p.Wait();

    p.Out(MCR, 0x1B);   // loopback: bytes come back
    p.Send(Bytes(10, 9));
    p.Wait();
    p.Out(MCR, 0x0B);
    p.Send(Bytes(50, 10));
    p.Wait();
    p.Out(MCR, 0x0A);   // DTR falls with the last bytes
}

// The first step where the two transcripts differ, or "" when none does.
std::string FirstDifference(const std::vector<std::string>& quick, const std::vector<std::string>& full) {
    for (std::size_t i = 0; i < quick.size() && i < full.size(); ++i)
        if (quick[i] != full[i])
            return "step " + std::to_string(i) + ": quick \"" + quick[i] + "\", full \"" + full[i] + "\"";
    if (quick.size() != full.size())
        return "lengths " + std::to_string(quick.size()) + " and " + std::to_string(full.size());
    return "";
}

TEST(UartQuickHandlers, AnswerEveryRegisterSequenceAsTheFullLogicDoes) {
    struct Case {
        const char* name;
        pc::UartType type;
        bool fifoOn;
    };
    const Case cases[] = {
        {"16550A", pc::UartType::Uart16550A, false},
        {"16550A, FIFO left on", pc::UartType::Uart16550A, true},
        {"16450", pc::UartType::Uart16450, false},
    };
    for (const Case& c : cases) {
        fakeNow = 0;
        Player full(Road::Full, c.type, c.fifoOn);
        PlayEverything(full);
        for (Road road : {Road::QuickHandlers, Road::Inline}) {
            const std::string name = std::string(c.name) + (road == Road::Inline ? ", inline" : ", quick handlers");
            fakeNow = 0;
            Player quick(road, c.type, c.fifoOn);
            PlayEverything(quick);

            EXPECT_EQ(FirstDifference(quick.transcript, full.transcript), "") << name;
            EXPECT_TRUE(quick.line.sent == full.line.sent)
                << name << ": " << quick.line.sent.size() << " and " << full.line.sent.size() << " bytes sent";
            EXPECT_EQ(quick.line.pushes, full.line.pushes) << name;
            // The run really went out: the sequences are not empty ones.
            EXPECT_GT(quick.line.sent.size(), 5000u) << name;
        }
    }
}

// The inline road is taken only where every one of the eight addresses
// still answers as the UART mapped them: another device over one register,
// the quick handlers off, or a base that is not the UART's, and the handler
// goes through the bus entries instead.
class OneRegister final : public pc::board::PortDevice {
public:
    uint8_t ReadPort(uint16_t) override { return 0x5A; }
    void WritePort(uint16_t, uint8_t) override {}
};

TEST(UartQuickHandlers, TheInlineRoadIsTakenOnlyWhereTheUartAnswersAllEight) {
    struct Case {
        const char* name;
        bool quick;
        int coveredOffset;   // -1: none
        uint16_t askedBase;
        bool inlineRoad;
    };
    const Case cases[] = {
        {"mapped alone", true, -1, BASE, true},
        {"line status covered", true, LSR, BASE, false},
        {"scratch covered", true, 7, BASE, false},
        {"quick handlers off", false, -1, BASE, false},
        {"asked one address on", true, -1, BASE + 1, false},
    };
    for (const Case& c : cases) {
        pc::board::ResetBoard();
        pc::UartLineState initial;
        UartDevice uart(pc::UartType::Uart16550A, initial, nullptr, nullptr, BASE);
        uart.UseQuickHandlers(c.quick);
        OneRegister other;   // mapped first, it keeps its address
        if (c.coveredOffset >= 0) pc::board::MapPorts(static_cast<uint16_t>(BASE + c.coveredOffset), 1, other);
        uart.MapOnBoard();
        EXPECT_EQ(UartDevice::QuicklyMappedAt(c.askedBase) == &uart, c.inlineRoad) << c.name;
        const bool tookInline = pc::WithQuietRegisters(c.askedBase, [](const auto& registers) {
            return std::is_same_v<std::decay_t<decltype(registers)>, pc::QuietUartRegisters>;
        });
        EXPECT_EQ(tookInline, c.inlineRoad) << c.name;
    }
    pc::ResetMachine(pc::DefaultMachine());
}

// The switch itself: off, the four registers are answered by the full logic.
TEST(UartQuickHandlers, TheSwitchPutsTheFullLogicAtEveryRegister) {
    pc::UartLineState initial;
    UartDevice uart(pc::UartType::Uart16550A, initial, nullptr, nullptr);
    const pc::board::PortEntry full = pc::board::EntryOf(uart);
    EXPECT_NE(uart.EntryAt(LSR).read, full.read);
    EXPECT_NE(uart.EntryAt(THR).write, full.write);
    uart.UseQuickHandlers(false);
    for (uint16_t offset = 0; offset < pc::uart::REGISTER_COUNT; ++offset) {
        const pc::board::PortEntry entry = uart.EntryAt(offset);
        EXPECT_TRUE(entry.read == full.read && entry.write == full.write && entry.context == full.context) << offset;
    }
}

}  // namespace
