// The system board: port space, interrupt flag, vector table, the delivery of
// hardware interrupts through the two controllers, software-interrupt
// dispatch and the emulated memory.
#include "platform/pc/pc_bus.h"

#include <algorithm>
#include <new>
#include <array>
#include <cstring>
#include <memory>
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
constexpr std::size_t PORT_SPACE_SIZE = 1u << 16;
// Outside a handler the devices get a quick service pass once in this many
// port accesses (see UartDevice::Service); the delivery points service them
// thoroughly.
constexpr int ACCESSES_PER_QUICK_SERVICE = 8;
// A software interrupt is a delivery point, but a driver that makes one call
// per byte (the resident FOSSIL driver's sends) would have every device
// serviced for every byte: the devices are serviced at one software
// interrupt in this many; the others deliver what is already requested. A
// call takes well under a microsecond, so a program polling through
// software interrupts still has its devices serviced every few
// microseconds, far more often than a UART's FIFO fills; a thorough pass
// costs about 150 instructions, so one in 256 calls is under one a call.
constexpr int SOFTWARE_INTERRUPTS_PER_SERVICE = 256;

class ControllerPorts : public board::PortDevice {
public:
    // A read may be a poll that takes a request, so both count as changes.
    uint8_t ReadPort(uint16_t address) override {
        bus_detail::quietPorts.maybeRequest = true;
        return controllers.Read(address);
    }
    void WritePort(uint16_t address, uint8_t value) override {
        controllers.Write(address, value);
        bus_detail::quietPorts.maybeRequest = true;
    }
    InterruptControllerPair controllers;
};

// What answers where no device is: reads float high, writes vanish.
class EmptyBus final : public board::PortHandler {
public:
    uint8_t ReadPort(uint16_t) override { return 0xFF; }
    void WritePort(uint16_t, uint8_t) override {}
};
EmptyBus emptyBus;

uint8_t ReadThroughHandler(void* handler, uint16_t address) {
    return static_cast<board::PortHandler*>(handler)->ReadPort(address);
}
void WriteThroughHandler(void* handler, uint16_t address, uint8_t value) {
    static_cast<board::PortHandler*>(handler)->WritePort(address, value);
}

// Whether `entry` reaches `handler` (through its virtual functions or not).
bool Reaches(const board::PortEntry& entry, const board::PortHandler& handler) {
    return entry.context == static_cast<const void*>(&handler);
}

HostMemory MakeMemory() {
    HostMemory memory;
    if (!memory.Allocate(MEMORY_SIZE)) throw std::bad_alloc();
    return memory;
}

// What answers at each port address (the empty bus where nothing is), in
// pages of 256 addresses: every page no device is mapped in is the one
// empty page, so the table takes memory only where devices are. The first
// device mapped at an address keeps it.
class PortTable {
public:
    PortTable() {
        empty_.fill(board::EntryOf(emptyBus));
        Clear();
    }
    board::PortEntry* const* Pages() const { return pages_.data(); }
    const board::PortEntry& At(uint16_t address) const { return pages_[address >> PAGE_BITS][address & PAGE_MASK]; }
    // For a change: the address's own page, made when it was the empty one.
    board::PortEntry& Writable(uint16_t address) {
        board::PortEntry*& page = pages_[address >> PAGE_BITS];
        if (page == empty_.data()) {
            owned_.push_back(std::make_unique<Page>(empty_));
            page = owned_.back()->data();
        }
        return page[address & PAGE_MASK];
    }
    void Clear() {
        pages_.fill(empty_.data());
        owned_.clear();
    }

private:
    static constexpr unsigned PAGE_BITS = 8;
    static constexpr unsigned PAGE_MASK = (1u << PAGE_BITS) - 1;
    using Page = std::array<board::PortEntry, 1u << PAGE_BITS>;
    Page empty_;
    std::array<board::PortEntry*, PORT_SPACE_SIZE / (1u << PAGE_BITS)> pages_;
    std::vector<std::unique_ptr<Page>> owned_;
};

struct Board {
    PortTable portTable;
    std::vector<board::PortDevice*> devices;   // what ServiceDevices serves: every mapped device but the controllers
    int accessesUntilService = ACCESSES_PER_QUICK_SERVICE;
    ControllerPorts controllerPorts;
    std::array<InterruptHandler, 256> vectors{};
    std::array<int, 16> irqDrivers{};   // devices driving each line high
    bool& interruptFlag = bus_detail::quietPorts.interruptFlag;   // where the inline accesses see it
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

[[gnu::noinline]] Board& MakeBoard();

inline Board& TheBoard() {
    if (theBoard == nullptr) [[unlikely]]
        return MakeBoard();
    return *theBoard;
}

Board& MakeBoard() {
    theBoard = new Board;
    bus_detail::quietPorts.pages = theBoard->portTable.Pages();
    return *theBoard;
}

// Kept in step with the flag, the handler depth and the machine.
inline void UpdateQuiet(const Board& board) {
    bus_detail::QuietPorts& quiet = bus_detail::quietPorts;
    quiet.inHandler = board.handlerDepth > 0 && board.machineBuilt;
    quiet.quiet = quiet.inHandler && !quiet.interruptFlag;
}

inline void BuildMachineOnce(Board& board) {
    if (board.machineBuilt) return;
    board::BuildMachineIfNeeded();
    board.machineBuilt = true;
    UpdateQuiet(board);
}

InterruptControllerPair& Controllers() { return TheBoard().controllerPorts.controllers; }

// An interrupt nobody serves leaves the registers as they were.
void NobodyServes(Registers&) {}

// Devices exchange data with the outside world between instructions of the
// main program, never while a handler runs: one interrupt deals with what the
// device held when it was raised, as a real handler deals with the few bytes
// that arrive during its microseconds.
[[gnu::noinline]] std::size_t ServiceDevices(bool thorough) {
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
    UpdateQuiet(board);
    ++board.delivered;
    if (InterruptHandler handler = board.vectors[taken.vector])
        handler();
    else
        Controllers().EndInterrupt(taken.irq);   // nobody owns the vector: end it so the line is not stuck
    bus_detail::quietPorts.maybeRequest = true;
    --board.handlerDepth;
    board.interruptFlag = flagBefore;   // as the return from interrupt restores the flags
    UpdateQuiet(board);
}

// Takes every request the controllers offer while the flag is set; the
// controllers offer only what outranks everything in service, so a handler
// that sets the flag is interrupted only by higher priorities.
[[gnu::noinline]] void DeliverRequestsNow(Board& board) {
    for (int delivered = 0; delivered < MAX_DELIVERIES_PER_POINT && board.interruptFlag; ++delivered) {
        const auto taken = Controllers().AcknowledgeNext();
        if (!taken) return;
        RunHandler(*taken);
    }
}

// Every port access comes here twice: the common case, nothing requested at
// the master (the slave reaches it through the cascade input), stays inline.
inline void DeliverRequests() {
    if (!bus_detail::quietPorts.maybeRequest) return;
    Board& board = TheBoard();
    if (!board.interruptFlag || board.handlerDepth >= MAX_HANDLER_NESTING) return;
    const InterruptController& master = board.controllerPorts.controllers.Master();
    if ((master.RequestRegister() & ~master.MaskRegister()) == 0) {
        bus_detail::quietPorts.maybeRequest = false;
        return;
    }
    DeliverRequestsNow(board);
}

uint32_t LinearAddress(uint16_t segment, uint16_t offset) {
    return ((static_cast<uint32_t>(segment) << 4) + offset) & (MEMORY_SIZE - 1);
}

}  // namespace

// ---- Board side ----------------------------------------------------------------------------

namespace board {

PortEntry EntryOf(PortHandler& handler) { return {&ReadThroughHandler, &WriteThroughHandler, &handler}; }

void MapPorts(uint16_t first, uint16_t count, PortDevice& device) {
    Board& board = TheBoard();
    ++bus_detail::quietPorts.mapChanges;
    for (uint32_t address = first; address < uint32_t{first} + count && address < PORT_SPACE_SIZE; ++address)
        if (Reaches(board.portTable.At(static_cast<uint16_t>(address)), emptyBus))
            board.portTable.Writable(static_cast<uint16_t>(address)) = EntryOf(device);
    if (&device != &board.controllerPorts &&
        std::find(board.devices.begin(), board.devices.end(), &device) == board.devices.end())
        board.devices.push_back(&device);
}

void MapPortHandler(uint16_t address, const PortDevice& device, PortHandler& handler) {
    MapPortEntry(address, device, EntryOf(handler));
}

void MapPortEntry(uint16_t address, const PortDevice& device, const PortEntry& entry) {
    PortTable& table = TheBoard().portTable;
    ++bus_detail::quietPorts.mapChanges;
    if (Reaches(table.At(address), device)) table.Writable(address) = entry;
}

void DriveIrqLine(int irq, bool high) {
    if (irq < 0 || irq > 15) return;
    int& drivers = TheBoard().irqDrivers[static_cast<std::size_t>(irq)];
    const bool wasHigh = drivers > 0;
    drivers += high ? 1 : -1;
    if (drivers < 0) drivers = 0;
    if ((drivers > 0) != wasHigh) {
        Controllers().SetIrqLevel(irq, drivers > 0);
        bus_detail::quietPorts.maybeRequest = true;
    }
}

void ResetBoard() {
    Board& board = TheBoard();
    board.portTable.Clear();
    ++bus_detail::quietPorts.mapChanges;
    board.devices.clear();
    board.accessesUntilService = ACCESSES_PER_QUICK_SERVICE;
    bus_detail::softwareInterrupts.untilService = 0;
    board.controllerPorts.controllers = InterruptControllerPair();
    bus_detail::quietPorts.maybeRequest = true;
    board.vectors.fill(nullptr);
    board.irqDrivers.fill(0);
    board.interruptFlag = true;
    board.handlerDepth = 0;
    UpdateQuiet(board);
    board.servicing = false;
    board.memory.Discard(0, MEMORY_SIZE);
    MapPorts(InterruptControllerPair::MASTER_COMMAND, 2, board.controllerPorts);
    MapPorts(InterruptControllerPair::SLAVE_COMMAND, 2, board.controllerPorts);
}

}  // namespace board

// ---- I/O port space ------------------------------------------------------------------------

namespace {

// Inside a handler devices are not serviced, and outside one only every few
// accesses. A handler's accesses (the flag clear, the machine built) take the
// short road: the device, and a delivery only if the handler set the flag.
[[gnu::noinline]] void BeforeAccessOutsideHandler(Board& board) {
    BuildMachineOnce(board);
    if (board.handlerDepth == 0 && --board.accessesUntilService <= 0) {
        board.accessesUntilService = ACCESSES_PER_QUICK_SERVICE;
        ServiceDevices(false);
    }
    DeliverRequests();
}

inline Board& BeforeAccess() {
    Board& board = TheBoard();
    if (board.handlerDepth == 0 || board.interruptFlag || !board.machineBuilt) [[unlikely]]
        BeforeAccessOutsideHandler(board);
    return board;
}

inline void AfterAccess(Board& board) {
    if (board.interruptFlag) [[unlikely]]
        DeliverRequests();
}

}  // namespace

namespace bus_detail {

QuietPorts quietPorts;

uint8_t InPortAround(uint16_t address) {
    Board& board = BeforeAccess();
    const board::PortEntry& entry = board.portTable.At(address);
    const uint8_t value = entry.read(entry.context, address);
    AfterAccess(board);
    return value;
}

void OutPortAround(uint16_t address, uint8_t value) {
    Board& board = BeforeAccess();
    const board::PortEntry& entry = board.portTable.At(address);
    entry.write(entry.context, address, value);
    AfterAccess(board);
}

}  // namespace bus_detail

// ---- Interrupt flag ------------------------------------------------------------------------

namespace bus_detail {

void DeliverAfterEnable() {
    if (theBoard != nullptr) DeliverRequests();
}

}  // namespace bus_detail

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

// Filled by whoever serves a number: the machine installs the BIOS's own
// services when it is first built, resident drivers theirs when loaded.
namespace bus_detail {
// Filled before any constructor runs, so a service registered from a static
// initialiser elsewhere is not overwritten.
constinit SoftwareInterrupts softwareInterrupts = [] {
    SoftwareInterrupts calls{};
    std::fill(std::begin(calls.services), std::end(calls.services), &NobodyServes);
    return calls;
}();
}  // namespace bus_detail

// Both build the machine first, so the BIOS's own services are in place
// before anyone takes a number over or asks what serves it.
void RegisterSoftwareInterrupt(uint8_t number, SoftwareInterruptService service) {
    board::BuildMachineIfNeeded();
    bus_detail::softwareInterrupts.services[number] = service != nullptr ? service : &NobodyServes;
}

SoftwareInterruptService SoftwareInterruptServiceOf(uint8_t number) {
    board::BuildMachineIfNeeded();
    const SoftwareInterruptService service = bus_detail::softwareInterrupts.services[number];
    return service == &NobodyServes ? nullptr : service;
}

// A software interrupt as a delivery point, when something is due: the
// devices serviced once in SOFTWARE_INTERRUPTS_PER_SERVICE, or what the
// controllers request delivered.
void bus_detail::InterruptAsDeliveryPoint(uint8_t number, Registers& registers) {
    Board& board = TheBoard();
    BuildMachineOnce(board);   // resident drivers come with the machine
    int& untilService = softwareInterrupts.untilService;
    if (untilService < 0) {
        untilService = SOFTWARE_INTERRUPTS_PER_SERVICE - 1;
        DeliverPendingInterrupts();
    } else {
        DeliverRequests();
        platform::NoteBusyPoll();   // as a delivery point that finds nothing
    }
    softwareInterrupts.services[number](registers);
}

// ---- Memory ----------------------------------------------------------------------------------

// A copy that runs past the top of the address space wraps to its bottom,
// as with A20 off; the two pieces are copied whole.
void ReadMemory(uint16_t segment, uint16_t offset, void* destination, uint16_t count) {
    board::BuildMachineIfNeeded();
    const uint8_t* memory = TheBoard().memory.Data();
    auto* bytes = static_cast<uint8_t*>(destination);
    const uint32_t start = LinearAddress(segment, offset);
    const uint32_t belowTop = std::min<uint32_t>(count, MEMORY_SIZE - start);
    std::memcpy(bytes, memory + start, belowTop);
    std::memcpy(bytes + belowTop, memory, count - belowTop);
}

void WriteMemory(uint16_t segment, uint16_t offset, const void* source, uint16_t count) {
    board::BuildMachineIfNeeded();
    uint8_t* memory = TheBoard().memory.Data();
    const auto* bytes = static_cast<const uint8_t*>(source);
    const uint32_t start = LinearAddress(segment, offset);
    const uint32_t belowTop = std::min<uint32_t>(count, MEMORY_SIZE - start);
    std::memcpy(memory + start, bytes, belowTop);
    std::memcpy(memory, bytes + belowTop, count - belowTop);
}

void DiscardMemory(uint16_t segment, uint32_t paragraphs) {
    board::BuildMachineIfNeeded();
    const uint32_t start = static_cast<uint32_t>(segment) << 4;
    if (start >= MEMORY_SIZE) return;
    TheBoard().memory.Discard(start, std::min<uint32_t>(paragraphs * 16, MEMORY_SIZE - start));
}

std::size_t ResidentMemoryBytes() {
    board::BuildMachineIfNeeded();
    return TheBoard().memory.ResidentBytes();
}

uint8_t MachineModelByte() {
    uint8_t model = 0;
    ReadMemory(0xF000, 0xFFFE, &model, 1);
    return model;
}

}  // namespace pc
