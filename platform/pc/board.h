// The board the devices plug into: the bus's side of the machine. Devices
// map their port ranges and drive IRQ lines here; the machine (pc_machine)
// builds itself on the board.
//
// The bus builds the machine on first use: it calls BuildMachineIfNeeded
// before the first port access, memory access, software interrupt or
// software-interrupt registration. The bus owns that entry point and the
// machine supplies it, so the bus never needs to know what a machine is
// made of.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// ---- The board the devices plug into -----------------------------------------------------

namespace board {

// What the bus calls for an access to one port address.
class PortHandler {
public:
    virtual uint8_t ReadPort(uint16_t address) = 0;
    virtual void WritePort(uint16_t address, uint8_t value) = 0;

protected:
    ~PortHandler() = default;
};

// A device answers every address it is mapped at, unless it gives one of
// them a handler of its own (a register it serves on a shorter road).
class PortDevice : public PortHandler {
public:
    virtual ~PortDevice() = default;
    // Moves data between the device and the outside world before interrupts
    // are delivered (see UartDevice::Service); returns the bytes it moved.
    virtual std::size_t Service(bool thorough) { return (void)thorough, 0; }
    // The program was stopped for a while (see pc::CatchUpDevices): the
    // device does what its hardware would have done on its own meanwhile.
    virtual void CatchUp() {}
};

// How the bus reaches one port address: two plain functions and the context
// they are handed, so an access loads the function and its context and calls
// (a virtual call through a handler would load the handler, its table and the
// function, and the handler its device).
struct PortEntry {
    uint8_t (*read)(void* context, uint16_t address);
    void (*write)(void* context, uint16_t address, uint8_t value);
    void* context;
};
// The entry that calls `handler`'s ReadPort and WritePort.
PortEntry EntryOf(PortHandler& handler);

// Puts `device` at `count` addresses from `first` (the caller keeps owning it).
void MapPorts(uint16_t first, uint16_t count, PortDevice& device);
// Where `device` answers at `address`, `handler` answers instead.
void MapPortHandler(uint16_t address, const PortDevice& device, PortHandler& handler);
// The same with the functions of `entry` (a register with a direct road).
void MapPortEntry(uint16_t address, const PortDevice& device, const PortEntry& entry);
// A device's interrupt output changed. Several devices may drive one IRQ;
// the line is high while any of them drives it high. Each device reports
// only changes of its own output.
void DriveIrqLine(int irq, bool high);
// Empties the port space, restarts both controllers as the BIOS leaves them,
// clears the vector table and memory, and sets the interrupt flag.
void ResetBoard();
// Builds the machine from its description unless that has happened; the bus
// calls it before the first port or memory access.
void BuildMachineIfNeeded();

}  // namespace board

}  // namespace pc
