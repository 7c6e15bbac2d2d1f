// The emulated PC's bus and processor services that the serial drivers use as
// they would on the real machine: the I/O port space, the CPU interrupt flag,
// the interrupt vector table, hardware interrupts through two 8259
// controllers, and software interrupts with a register block.
//
// One thread of control. A device raises its IRQ line; the interrupt is
// delivered only while the interrupt flag is set, at the platform calls the
// system makes anyway (port I/O, software interrupts, the tick read, the yield),
// and its handler runs with the interrupt flag clear, as on the PC. No other
// thread ever touches the system's data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lines/kernel_wait.h"
#include "platform/pc/board.h"

namespace pc {

// ---- I/O port space -----------------------------------------------------------
// An address with no device reads back 0xFF (an empty bus); writes to it are
// dropped.
namespace bus_detail {
// What a handler's register access needs, where the inline accesses below
// reach it: the device at each address, and whether an access may skip
// servicing and delivery (inside a handler with the interrupt flag clear).
struct QuietPorts {
    // Every address's entry (an empty bus at least), in pages of 256
    // addresses: pages[address >> 8][address & 0xFF].
    board::PortEntry* const* pages = nullptr;
    const board::PortEntry& At(uint16_t address) const { return pages[address >> 8][address & 0xFF]; }
    bool interruptFlag = true;   // the CPU's interrupt flag
    bool inHandler = false;      // a handler runs (and the machine is built)
    // The controllers may have a request to deliver: set by every change of
    // their state, cleared when a look finds nothing requested.
    bool maybeRequest = true;
    bool quiet = false;          // inHandler and the flag clear, kept in step with both
    unsigned mapChanges = 0;     // counts every change of the port map, for what is worked out from it
    bool Quiet() const { return quiet; }
};
extern QuietPorts quietPorts;
uint8_t InPortAround(uint16_t address);
void OutPortAround(uint16_t address, uint8_t value);
void DeliverAfterEnable();
}  // namespace bus_detail

inline uint8_t InPort(uint16_t address) {
    if (!bus_detail::quietPorts.Quiet()) [[unlikely]]
        return bus_detail::InPortAround(address);
    const board::PortEntry& entry = bus_detail::quietPorts.At(address);
    return entry.read(entry.context, address);
}

inline void OutPort(uint16_t address, uint8_t value) {
    if (!bus_detail::quietPorts.Quiet()) [[unlikely]] {
        bus_detail::OutPortAround(address, value);
        return;
    }
    const board::PortEntry& entry = bus_detail::quietPorts.At(address);
    entry.write(entry.context, address, value);
}

// Inside a hardware interrupt handler with the interrupt flag clear, an
// access neither services devices nor delivers interrupts, and the port map
// cannot change: the handler may then find a device's register handlers once
// and reach them directly for the rest of its run. True while that holds.
inline bool PortsAreQuiet() { return bus_detail::quietPorts.Quiet(); }

// The eight registers from `base`, reached straight through their handlers;
// made and used only while PortsAreQuiet(). Every access goes where
// InPort and OutPort would send it, in the same order.
class QuietRegisters {
public:
    static constexpr uint16_t COUNT = 8;
    explicit QuietRegisters(uint16_t base) : base_(base) {
        if ((base & 0xFF) <= 0x100 - COUNT) {   // the eight in one page of the table: point into it
            entries_ = &bus_detail::quietPorts.At(base);
            return;
        }
        for (uint16_t offset = 0; offset < COUNT; ++offset)   // they straddle two pages: a copy
            straddling_[offset] = bus_detail::quietPorts.At(static_cast<uint16_t>(base + offset));
        entries_ = straddling_;
    }
    QuietRegisters(const QuietRegisters&) = delete;
    QuietRegisters& operator=(const QuietRegisters&) = delete;
    uint8_t In(uint16_t offset) const {
        const board::PortEntry& entry = entries_[offset];
        return entry.read(entry.context, static_cast<uint16_t>(base_ + offset));
    }
    void Out(uint16_t offset, uint8_t value) const {
        const board::PortEntry& entry = entries_[offset];
        entry.write(entry.context, static_cast<uint16_t>(base_ + offset), value);
    }

private:
    const board::PortEntry* entries_;
    uint16_t base_;
    board::PortEntry straddling_[COUNT];   // filled only for a base whose eight straddle two pages
};

// ---- CPU interrupt flag -------------------------------------------------------
// Clears the flag and returns whether it was set; RestoreInterrupts puts the
// given state back (delivering what became pending when it sets the flag).
inline void EnableInterrupts() {
    bus_detail::quietPorts.interruptFlag = true;
    bus_detail::quietPorts.quiet = false;
    if (bus_detail::quietPorts.maybeRequest) bus_detail::DeliverAfterEnable();
}

inline bool DisableInterrupts() {
    const bool wasSet = bus_detail::quietPorts.interruptFlag;
    bus_detail::quietPorts.interruptFlag = false;
    bus_detail::quietPorts.quiet = bus_detail::quietPorts.inHandler;
    return wasSet;
}

inline void RestoreInterrupts(bool enabled) {
    if (enabled)
        EnableInterrupts();
    else
        DisableInterrupts();
}

inline bool InterruptsEnabled() { return bus_detail::quietPorts.interruptFlag; }

// ---- Interrupt vectors --------------------------------------------------------
// A hardware interrupt handler; it ends the interrupt itself by writing the
// end-of-interrupt command (20h) to the controller(s), as PC handlers do.
using InterruptHandler = void (*)();
InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);

// The vector of an IRQ line: 08h..0Fh for IRQ 0..7, 70h..77h for IRQ 8..15.
constexpr uint8_t IrqVector(int irq) {
    return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

// Delivers every pending, unmasked hardware interrupt while the flag is set.
// The delivery points above call it; so may the system's own waits.
void DeliverPendingInterrupts();

// A running count of the hardware interrupts delivered. The yield compares it
// around its first delivery: when handlers have just brought data in, the
// program has work and the kernel wait is skipped.
uint32_t DeliveredInterruptCount();

// The program was stopped while the platform ran something else in real
// time (a Linux child of EXEC). The PC's hardware does not stop with the
// program, so every device catches up on what happened meanwhile: a UART
// has shifted out its transmitter and has received what its connection
// delivered, overrunning what no one read. Interrupts this raises are
// delivered at the next delivery point.
void CatchUpDevices();

// ---- Software interrupts --------------------------------------------------------
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0, flags = 0;
    uint8_t AH() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t AL() const { return static_cast<uint8_t>(ax & 0xFF); }
    void SetAH(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void SetAL(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    uint8_t BH() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t BL() const { return static_cast<uint8_t>(bx & 0xFF); }
    uint8_t DL() const { return static_cast<uint8_t>(dx & 0xFF); }
    bool Carry() const { return (flags & 1) != 0; }
    void SetCarry(bool on) { flags = static_cast<uint16_t>(on ? (flags | 1) : (flags & ~1)); }
};

using SoftwareInterruptService = void (*)(Registers&);

namespace bus_detail {
// What a software interrupt needs on its common road, where the inline
// Interrupt below reaches it.
struct SoftwareInterrupts {
    // The service of every number; one that nobody serves has a service that
    // leaves the registers alone, so a call is never tested for a gap.
    SoftwareInterruptService services[256];
    // Software interrupts before the next is a full delivery point (the
    // devices serviced), less one: the call that takes it below zero is the
    // one (a sign test on the decrement). Zero until the machine is built,
    // so the first one builds it.
    int untilService = 0;
};
extern SoftwareInterrupts softwareInterrupts;
void InterruptAsDeliveryPoint(uint8_t number, Registers& registers);
}  // namespace bus_detail

// Interrupt, with one service's common case taken inline by the caller: when
// the call is no full delivery point and `service` serves `number`, `quick`
// answers first (true when it did; false leaves the call to the service,
// which must give the same answer `quick` would have). A call that is no
// full delivery point counts as a delivery point that found nothing (one
// decrement of the busy-poll count).
template <typename Quick>
inline void InterruptWithQuickRoad(uint8_t number, Registers& registers, SoftwareInterruptService service,
                                   Quick quick) {
    bus_detail::SoftwareInterrupts& calls = bus_detail::softwareInterrupts;
    if (--calls.untilService < 0 || bus_detail::quietPorts.maybeRequest) [[unlikely]] {
        bus_detail::InterruptAsDeliveryPoint(number, registers);
        return;
    }
    platform::NoteBusyPoll();
    const SoftwareInterruptService installed = calls.services[number];
    if (installed == service && quick(registers)) [[likely]]
        return;
    installed(registers);
}

// Raises software interrupt `number` with the register block (like an INT
// instruction). An interrupt nobody serves leaves the registers unchanged.
// It is a delivery point: the common case, a driver's call per byte with no
// service due and nothing requested, goes straight to the service (no
// service is nullptr, so no quick road is taken).
inline void Interrupt(uint8_t number, Registers& registers) {
    InterruptWithQuickRoad(number, registers, nullptr, [](Registers&) { return false; });
}

// Serves `number` for pc::Interrupt from now on (nullptr: nobody serves it).
// A service that takes over a number can keep the previous one to chain to.
void RegisterSoftwareInterrupt(uint8_t number, SoftwareInterruptService service);
SoftwareInterruptService SoftwareInterruptServiceOf(uint8_t number);



// Memory that software interrupts hand out by segment:offset (for example a
// driver information block) is copied through these.
void ReadMemory(uint16_t segment, uint16_t offset, void* destination, uint16_t count);
void WriteMemory(uint16_t segment, uint16_t offset, const void* source, uint16_t count);
// Memory nobody uses any more (DOS freed it): the whole 4 KB pages inside the
// `paragraphs` from `segment` go back to Linux and read as zeros afterwards.
void DiscardMemory(uint16_t segment, uint32_t paragraphs);
// How much of the emulated megabyte Linux holds in memory now, in bytes.
std::size_t ResidentMemoryBytes();

// The BIOS machine model byte (F000h:FFFEh): FCh AT, F8h PS/2 model 80, ...
uint8_t MachineModelByte();

}  // namespace pc
