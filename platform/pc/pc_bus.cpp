// The system board: port space, interrupt flag, vector table, the delivery of
// hardware interrupts through the two controllers, software-interrupt
// dispatch and the emulated memory.
#include "platform/pc/pc_bus.h"

#include <algorithm>
#include <new>
#include <array>
#include <vector>

#include "platform/lines/kernel_wait.h"
#include "platform/pc/board.h"
#include "platform/pc/host_memory.h"
#include "platform/pc/interrupt_controller.h"

namespace pc {

namespace {

// Nested handlers beyond this depth wait; so do deliveries beyond this count
// at one delivery point, so a source that re-raises itself cannot hold the
// program in a loop.
constexpr int MAX_HANDLER_NESTING = 16;
constexpr int MAX_DELIVERIES_PER_POINT = 256;
constexpr std::size_t MAX_BYTES_PER_DELIVERY_POINT = 8192;
constexpr uint32_t MEMORY_SIZE = 1u << 20;   // real-mode address space; wraps as with A20 off

class ControllerPorts : public board::PortDevice {
public:
    uint8_t ReadPort(uint16_t address) override { return controllers.Read(address); }
    void WritePort(uint16_t address, uint8_t value) override { controllers.Write(address, value); }
    InterruptControllerPair controllers;
};

struct PortRange {
    uint16_t first;
    uint16_t count;
    board::PortDevice* device;
};

HostMemory MakeMemory() {
    HostMemory memory;
    if (!memory.Allocate(MEMORY_SIZE)) throw std::bad_alloc();
    return memory;
}

struct Board {
    std::vector<PortRange> ports;
    std::vector<board::PortDevice*> devices;   // what ServiceDevices serves: every mapped device but the controllers
    std::size_t lastRange = 0;                 // the range DeviceAt last found
    ControllerPorts controllerPorts;
    std::array<InterruptHandler, 256> vectors{};
    std::array<int, 16> irqDrivers{};   // devices driving each line high
    bool interruptFlag = true;
    int handlerDepth = 0;
    bool servicing = false;
    uint32_t delivered = 0;
    bool machineBuilt = false;          // BuildMachineIfNeeded has run (a machine, once built, stays built)
    HostMemory memory = MakeMemory();   // the 1 MB address space, in pages of real memory
};

// Made on first use and never destroyed, like the machine it belongs to; a
// plain pointer (zero before any initialiser runs) keeps the accessor small
// enough to inline into every port access.
Board* theBoard = nullptr;

inline Board& TheBoard() {
    if (theBoard == nullptr) theBoard = new Board;
    return *theBoard;
}

inline void BuildMachineOnce(Board& board) {
    if (board.machineBuilt) return;
    board::BuildMachineIfNeeded();
    board.machineBuilt = true;
}

InterruptControllerPair& Controllers() { return TheBoard().controllerPorts.controllers; }

// Filled by whoever serves a number: the machine installs the BIOS's own
// services when it is first built, resident drivers theirs when loaded.
std::array<SoftwareInterruptService, 256> softwareServices{};

inline bool InRange(const PortRange& range, uint16_t address) {
    return address >= range.first && address - range.first < range.count;
}

// A driver works one device at a time: the range it last hit is tried first.
inline board::PortDevice* DeviceAt(uint16_t address) {
    Board& board = TheBoard();
    if (board.lastRange < board.ports.size() && InRange(board.ports[board.lastRange], address))
        return board.ports[board.lastRange].device;
    for (std::size_t i = 0; i < board.ports.size(); ++i) {
        if (!InRange(board.ports[i], address)) continue;
        board.lastRange = i;
        return board.ports[i].device;
    }
    return nullptr;
}

// Devices exchange data with the outside world between instructions of the
// main program, never while a handler runs: one interrupt deals with what the
// device held when it was raised, as a real handler deals with the few bytes
// that arrive during its microseconds.
std::size_t ServiceDevices(bool thorough) {
    Board& board = TheBoard();
    if (board.handlerDepth > 0 || board.servicing) return 0;
    board.servicing = true;
    std::size_t moved = 0;
    for (board::PortDevice* device : board.devices) moved += device->Service(thorough);
    board.servicing = false;
    return moved;
}

void RunHandler(const InterruptControllerPair::Acknowledged& taken) {
    Board& board = TheBoard();
    const bool flagBefore = board.interruptFlag;
    board.interruptFlag = false;
    ++board.handlerDepth;
    ++board.delivered;
    if (InterruptHandler handler = board.vectors[taken.vector])
        handler();
    else
        Controllers().EndInterrupt(taken.irq);   // nobody owns the vector: end it so the line is not stuck
    --board.handlerDepth;
    board.interruptFlag = flagBefore;   // as the return from interrupt restores the flags
}

// Takes every request the controllers offer while the flag is set; the
// controllers offer only what outranks everything in service, so a handler
// that sets the flag is interrupted only by higher priorities.
void DeliverRequestsNow(Board& board) {
    for (int delivered = 0; delivered < MAX_DELIVERIES_PER_POINT && board.interruptFlag; ++delivered) {
        const auto taken = Controllers().AcknowledgeNext();
        if (!taken) return;
        RunHandler(*taken);
    }
}

// Every port access comes here twice: the common case, nothing requested at
// the master (the slave reaches it through the cascade input), stays inline.
inline void DeliverRequests() {
    Board& board = TheBoard();
    if (!board.interruptFlag || board.handlerDepth >= MAX_HANDLER_NESTING) return;
    const InterruptController& master = board.controllerPorts.controllers.Master();
    if ((master.RequestRegister() & ~master.MaskRegister()) == 0) return;
    DeliverRequestsNow(board);
}

uint32_t LinearAddress(uint16_t segment, uint16_t offset) {
    return ((static_cast<uint32_t>(segment) << 4) + offset) & (MEMORY_SIZE - 1);
}

}  // namespace

// ---- Board side ----------------------------------------------------------------------------

namespace board {

void MapPorts(uint16_t first, uint16_t count, PortDevice& device) {
    Board& board = TheBoard();
    board.ports.push_back(PortRange{first, count, &device});
    if (&device != &board.controllerPorts &&
        std::find(board.devices.begin(), board.devices.end(), &device) == board.devices.end())
        board.devices.push_back(&device);
}

void DriveIrqLine(int irq, bool high) {
    if (irq < 0 || irq > 15) return;
    int& drivers = TheBoard().irqDrivers[static_cast<std::size_t>(irq)];
    const bool wasHigh = drivers > 0;
    drivers += high ? 1 : -1;
    if (drivers < 0) drivers = 0;
    if ((drivers > 0) != wasHigh) Controllers().SetIrqLevel(irq, drivers > 0);
}

void ResetBoard() {
    Board& board = TheBoard();
    board.ports.clear();
    board.devices.clear();
    board.controllerPorts.controllers = InterruptControllerPair();
    board.vectors.fill(nullptr);
    board.irqDrivers.fill(0);
    board.interruptFlag = true;
    board.handlerDepth = 0;
    board.servicing = false;
    board.memory.Discard(0, MEMORY_SIZE);
    MapPorts(InterruptControllerPair::MASTER_COMMAND, 2, board.controllerPorts);
    MapPorts(InterruptControllerPair::SLAVE_COMMAND, 2, board.controllerPorts);
}

}  // namespace board

// ---- I/O port space ------------------------------------------------------------------------

namespace {

// Inside a handler devices are not serviced; the test stays inline so a
// handler's register accesses cost little.
inline void BeforeAccess() {
    Board& board = TheBoard();
    BuildMachineOnce(board);
    if (board.handlerDepth == 0) ServiceDevices(false);
    DeliverRequests();
}

}  // namespace

uint8_t InPort(uint16_t address) {
    BeforeAccess();
    board::PortDevice* device = DeviceAt(address);
    const uint8_t value = device != nullptr ? device->ReadPort(address) : 0xFF;
    DeliverRequests();
    return value;
}

void OutPort(uint16_t address, uint8_t value) {
    BeforeAccess();
    if (board::PortDevice* device = DeviceAt(address)) device->WritePort(address, value);
    DeliverRequests();
}

// ---- Interrupt flag ------------------------------------------------------------------------

bool DisableInterrupts() {
    Board& board = TheBoard();
    const bool wasSet = board.interruptFlag;
    board.interruptFlag = false;
    return wasSet;
}

void RestoreInterrupts(bool enabled) {
    TheBoard().interruptFlag = enabled;
    if (enabled) DeliverRequests();
}

void EnableInterrupts() { RestoreInterrupts(true); }

bool InterruptsEnabled() { return TheBoard().interruptFlag; }

// ---- Vectors and delivery --------------------------------------------------------------------

InterruptHandler GetVector(uint8_t number) { return TheBoard().vectors[number]; }

void SetVector(uint8_t number, InterruptHandler handler) { TheBoard().vectors[number] = handler; }

// An unpaced line has as much waiting as its connection holds, but a UART
// takes only what its receiver holds: service and delivery alternate while
// bytes keep moving (the handlers make room each time), up to a bound so the
// main program still runs between floods.
// A delivery point that finds nothing to do counts towards the platform's
// busy-poll throttle, so a wait that only reads the tick count or a ring
// does not spin a processor.
void DeliverPendingInterrupts() {
    const uint32_t deliveredBefore = TheBoard().delivered;
    std::size_t moved = 0;
    for (bool first = true;; first = false) {
        // The first round looks at everything; later ones keep what is
        // flowing moving (see UartDevice::Service).
        const std::size_t round = ServiceDevices(first);
        DeliverRequests();
        moved += round;
        if (round == 0 || moved >= MAX_BYTES_PER_DELIVERY_POINT) break;
    }
    if (moved > 0 || TheBoard().delivered != deliveredBefore)
        platform::NoteProgress();
    else
        platform::NoteBusyPoll();
}

uint32_t DeliveredInterruptCount() { return TheBoard().delivered; }

void CatchUpDevices() {
    for (board::PortDevice* device : TheBoard().devices) device->CatchUp();
}

// ---- Software interrupts ---------------------------------------------------------------------

// Both build the machine first, so the BIOS's own services are in place
// before anyone takes a number over or asks what serves it.
void RegisterSoftwareInterrupt(uint8_t number, SoftwareInterruptService service) {
    board::BuildMachineIfNeeded();
    softwareServices[number] = service;
}

SoftwareInterruptService SoftwareInterruptServiceOf(uint8_t number) {
    board::BuildMachineIfNeeded();
    return softwareServices[number];
}

void Interrupt(uint8_t number, Registers& registers) {
    board::BuildMachineIfNeeded();   // resident drivers come with the machine
    DeliverPendingInterrupts();
    if (SoftwareInterruptService service = softwareServices[number]) service(registers);
}

// ---- Memory ----------------------------------------------------------------------------------

void ReadMemory(uint16_t segment, uint16_t offset, void* destination, uint16_t count) {
    board::BuildMachineIfNeeded();
    const uint8_t* memory = TheBoard().memory.Data();
    auto* bytes = static_cast<uint8_t*>(destination);
    const uint32_t start = LinearAddress(segment, offset);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = memory[(start + i) & (MEMORY_SIZE - 1)];
}

void WriteMemory(uint16_t segment, uint16_t offset, const void* source, uint16_t count) {
    board::BuildMachineIfNeeded();
    uint8_t* memory = TheBoard().memory.Data();
    const auto* bytes = static_cast<const uint8_t*>(source);
    const uint32_t start = LinearAddress(segment, offset);
    for (uint32_t i = 0; i < count; ++i) memory[(start + i) & (MEMORY_SIZE - 1)] = bytes[i];
}

void DiscardMemory(uint16_t segment, uint32_t paragraphs) {
    board::BuildMachineIfNeeded();
    const uint32_t start = static_cast<uint32_t>(segment) << 4;
    if (start >= MEMORY_SIZE) return;
    TheBoard().memory.Discard(start, std::min<uint32_t>(paragraphs * 16, MEMORY_SIZE - start));
}

uint8_t MachineModelByte() {
    uint8_t model = 0;
    ReadMemory(0xF000, 0xFFFE, &model, 1);
    return model;
}

}  // namespace pc
