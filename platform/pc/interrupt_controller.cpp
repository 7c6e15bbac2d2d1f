/*
 * Latches device line levels as requests, offers the strongest one that nothing in service blocks,
 * and decodes the port writes that program this. Acknowledging turns a request into a vector and
 * normally an in-service bit; an end of interrupt clears that bit so that weaker lines can follow.
 * The slave reaches the master only through input 2, so the pair recomputes that input after each
 * step that can change what the slave offers.
 */
#include "platform/pc/interrupt_controller.h"

namespace pc {

namespace {

constexpr uint8_t Bit(int line) { return static_cast<uint8_t>(1u << line); }

// Command-port write kinds, told apart by bits 4 and 3.
constexpr uint8_t ICW1_FLAG = 0x10;
constexpr uint8_t OCW_KIND_MASK = 0x18;
constexpr uint8_t OCW2_KIND = 0x00;
constexpr uint8_t OCW3_KIND = 0x08;

// ICW1 and ICW4 bits.
constexpr uint8_t ICW1_WANTS_ICW4 = 0x01;
constexpr uint8_t ICW1_SINGLE = 0x02;
constexpr uint8_t ICW4_AUTOMATIC_EOI = 0x02;

// OCW2 commands (bits 7..5) and OCW3 register-read bits.
constexpr uint8_t OCW2_NON_SPECIFIC_EOI = 1;
constexpr uint8_t OCW2_SPECIFIC_EOI = 3;
constexpr uint8_t OCW2_ROTATE_NON_SPECIFIC_EOI = 5;
constexpr uint8_t OCW2_ROTATE_SPECIFIC_EOI = 7;
constexpr uint8_t OCW3_READ_REGISTER = 0x02;
constexpr uint8_t OCW3_READ_ISR = 0x01;

// What the BIOS leaves: vectors 08h and 70h; timer, keyboard, cascade and
// floppy unmasked on the master; IRQ 9 and IRQ 14 on the slave.
constexpr uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t SLAVE_VECTOR_BASE = 0x70;
constexpr uint8_t MASTER_BIOS_MASK = 0xB8;
constexpr uint8_t SLAVE_BIOS_MASK = 0xBD;

}  // namespace

InterruptController::InterruptController(uint8_t vectorBase, uint8_t mask) : vectorBase_(vectorBase), mask_(mask) {}

void InterruptController::SetInput(int line, bool high) {
    const uint8_t bit = Bit(line);
    // Compares with the level stored by the previous call, so inputs_ must be updated last;
    // repeating a high level latches nothing new.
    if (high && (inputs_ & bit) == 0) requests_ |= bit;   // rising edge
    if (!high) requests_ &= static_cast<uint8_t>(~bit);    // withdrawn before acknowledge
    inputs_ = high ? (inputs_ | bit) : (inputs_ & static_cast<uint8_t>(~bit));
}

std::optional<int> InterruptController::HighestDeliverable() const {
    if ((requests_ & ~mask_) == 0) return std::nullopt;   // the common case at every port access
    for (int line = 0; line < 8; ++line) {
        if (inService_ & Bit(line)) return std::nullopt;   // it and everything below wait
        if (requests_ & ~mask_ & Bit(line)) return line;
    }
    return std::nullopt;
}

uint8_t InterruptController::Acknowledge(int line) {
    requests_ &= static_cast<uint8_t>(~Bit(line));
    if (!automaticEoi_) inService_ |= Bit(line);
    return static_cast<uint8_t>(vectorBase_ + line);
}

uint8_t InterruptController::ReadCommandPort() const { return readInService_ ? inService_ : requests_; }

uint8_t InterruptController::ReadDataPort() const { return mask_; }

void InterruptController::EndOfInterruptHighest() {
    inService_ &= static_cast<uint8_t>(inService_ - 1);   // clears the lowest set bit
}

void InterruptController::BeginInitialisation(uint8_t icw1) {
    // The edge detectors restart: a line already high must fall and rise
    // again before it asks for service.
    mask_ = 0;
    requests_ = 0;
    inService_ = 0;
    readInService_ = false;
    automaticEoi_ = false;
    singleMode_ = (icw1 & ICW1_SINGLE) != 0;
    wantsMode_ = (icw1 & ICW1_WANTS_ICW4) != 0;
    step_ = InitStep::VectorBase;
}

void InterruptController::WriteCommandPort(uint8_t value) {
    if (value & ICW1_FLAG) {
        BeginInitialisation(value);
        return;
    }
    if ((value & OCW_KIND_MASK) == OCW3_KIND) {
        if (value & OCW3_READ_REGISTER) readInService_ = (value & OCW3_READ_ISR) != 0;
        return;
    }
    if ((value & OCW_KIND_MASK) != OCW2_KIND) return;
    switch (value >> 5) {
    case OCW2_NON_SPECIFIC_EOI:
    case OCW2_ROTATE_NON_SPECIFIC_EOI:
        EndOfInterruptHighest();
        break;
    case OCW2_SPECIFIC_EOI:
    case OCW2_ROTATE_SPECIFIC_EOI:
        inService_ &= static_cast<uint8_t>(~Bit(value & 7));
        break;
    default:
        break;   // priority rotation commands: priority stays fixed
    }
}

// Where a byte goes depends on step_: after ICW1 11h the next three bytes are base, cascade and
// mode, and only the fourth sets the mask. After 12h a single base byte completes the sequence.
void InterruptController::WriteDataPort(uint8_t value) {
    switch (step_) {
    case InitStep::VectorBase:
        vectorBase_ = static_cast<uint8_t>(value & 0xF8);
        step_ = !singleMode_ ? InitStep::Cascade : (wantsMode_ ? InitStep::Mode : InitStep::Ready);
        break;
    case InitStep::Cascade:
        step_ = wantsMode_ ? InitStep::Mode : InitStep::Ready;   // the wiring is fixed
        break;
    case InitStep::Mode:
        automaticEoi_ = (value & ICW4_AUTOMATIC_EOI) != 0;
        step_ = InitStep::Ready;
        break;
    case InitStep::Ready:
        mask_ = value;
        break;
    }
}

InterruptControllerPair::InterruptControllerPair()
    : master_(MASTER_VECTOR_BASE, MASTER_BIOS_MASK), slave_(SLAVE_VECTOR_BASE, SLAVE_BIOS_MASK) {}

void InterruptControllerPair::UpdateCascade() {
    master_.SetInput(CASCADE_LINE, slave_.HighestDeliverable().has_value());
}

void InterruptControllerPair::SetIrqLevel(int irq, bool high) {
    if (irq < 0 || irq > 15 || irq == CASCADE_LINE) return;
    if (irq < 8) {
        master_.SetInput(irq, high);
        return;
    }
    slave_.SetInput(irq - 8, high);
    UpdateCascade();
}

std::optional<InterruptControllerPair::Acknowledged> InterruptControllerPair::AcknowledgeNext() {
    const std::optional<int> line = master_.HighestDeliverable();
    if (!line) return std::nullopt;
    if (*line != CASCADE_LINE) return Acknowledged{*line, master_.Acknowledge(*line)};
    const std::optional<int> slaveLine = slave_.HighestDeliverable();
    if (!slaveLine) return std::nullopt;   // cannot happen: the cascade line follows the slave
    master_.Acknowledge(CASCADE_LINE);
    const uint8_t vector = slave_.Acknowledge(*slaveLine);
    // Unless automatic end of interrupt is on, the acknowledged line now blocks weaker slave lines
    // and input 2 falls. With IRQ 9 and IRQ 14 both waiting, it rises again once IRQ 9 ends, and
    // that new edge requests IRQ 14 at the master.
    UpdateCascade();
    return Acknowledged{8 + *slaveLine, vector};
}

// For IRQ 14 the slave gets 66h and the master 62h, so just those two in-service bits are cleared,
// whatever else is in service.
void InterruptControllerPair::EndInterrupt(int irq) {
    constexpr uint8_t SPECIFIC_EOI = OCW2_SPECIFIC_EOI << 5;
    if (irq >= 8) {
        slave_.WriteCommandPort(static_cast<uint8_t>(SPECIFIC_EOI | (irq - 8)));
        master_.WriteCommandPort(SPECIFIC_EOI | CASCADE_LINE);
    } else {
        master_.WriteCommandPort(static_cast<uint8_t>(SPECIFIC_EOI | irq));
    }
    UpdateCascade();
}

bool InterruptControllerPair::OwnsPort(uint16_t address) const {
    return address == MASTER_COMMAND || address == MASTER_DATA || address == SLAVE_COMMAND || address == SLAVE_DATA;
}

uint8_t InterruptControllerPair::Read(uint16_t address) const {
    switch (address) {
    case MASTER_COMMAND: return master_.ReadCommandPort();
    case MASTER_DATA: return master_.ReadDataPort();
    case SLAVE_COMMAND: return slave_.ReadCommandPort();
    case SLAVE_DATA: return slave_.ReadDataPort();
    default: return 0xFF;
    }
}

void InterruptControllerPair::Write(uint16_t address, uint8_t value) {
    switch (address) {
    case MASTER_COMMAND: master_.WriteCommandPort(value); break;
    case MASTER_DATA: master_.WriteDataPort(value); break;
    case SLAVE_COMMAND: slave_.WriteCommandPort(value); break;
    case SLAVE_DATA: slave_.WriteDataPort(value); break;
    default: return;
    }
    // Mask, end-of-interrupt and initialisation writes can each change what the slave offers;
    // masking its sole waiting line, for one, lowers input 2 and withdraws the master's
    // unacknowledged request.
    UpdateCascade();
}

}  // namespace pc
