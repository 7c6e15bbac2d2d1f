// The PC's two 8259 programmable interrupt controllers: the master at ports
// 20h/21h (IRQ 0..7) and the slave at A0h/A1h (IRQ 8..15), whose output is
// wired to the master's input 2 (the cascade).
//
// Each controller keeps the request (IRR), in-service (ISR) and mask (IMR)
// registers. Inputs are edge-triggered, as the PC programs them: a rising
// line latches its request bit; a line that falls again before the request is
// acknowledged withdraws it; a line that stays high after acknowledgement
// asks for nothing more until it has fallen and risen again. Priority is
// fixed, input 0 highest, and a request is taken only when no input of the
// same or higher priority is in service, so the slave's lines rank as one at
// the place of IRQ 2.
//
// Port writes understood: the initialisation sequence ICW1..ICW4 (vector
// base, single or cascaded, automatic end of interrupt), the mask register
// (OCW1), non-specific and specific end of interrupt (OCW2; the rotate forms
// act as their plain end-of-interrupt counterparts), and the register-read
// selection of OCW3 (IRR or ISR on the next read of the command port). Not
// emulated: poll mode, special mask mode, special fully nested mode, rotating
// priority and the spurious IRQ 7 of a withdrawn request.
#pragma once

#include <cstdint>
#include <optional>

namespace pc {

class InterruptController {
public:
    InterruptController(uint8_t vectorBase, uint8_t mask);

    // The level of input `line` (0..7).
    void SetInput(int line, bool high);

    // The highest-priority unmasked request not blocked by one in service.
    std::optional<int> HighestDeliverable() const;
    // Takes request `line`: clears its request bit and, unless automatic end
    // of interrupt is on, marks it in service. Returns its vector.
    uint8_t Acknowledge(int line);

    uint8_t ReadCommandPort() const;    // IRR or ISR, as OCW3 selected
    uint8_t ReadDataPort() const;       // IMR
    void WriteCommandPort(uint8_t value);
    void WriteDataPort(uint8_t value);

    uint8_t RequestRegister() const { return requests_; }
    uint8_t InServiceRegister() const { return inService_; }
    uint8_t MaskRegister() const { return mask_; }

private:
    enum class InitStep { Ready, VectorBase, Cascade, Mode };

    void EndOfInterruptHighest();
    void BeginInitialisation(uint8_t icw1);

    uint8_t vectorBase_;
    uint8_t mask_;
    uint8_t requests_ = 0;
    uint8_t inService_ = 0;
    uint8_t inputs_ = 0;            // current line levels, for edge detection
    bool readInService_ = false;    // OCW3: the command port reads ISR
    bool automaticEoi_ = false;
    bool singleMode_ = false;
    bool wantsMode_ = false;        // ICW1 announced an ICW4
    InitStep step_ = InitStep::Ready;
};

// Master and slave together, with the slave's output on master input 2.
class InterruptControllerPair {
public:
    static constexpr uint16_t MASTER_COMMAND = 0x20, MASTER_DATA = 0x21;
    static constexpr uint16_t SLAVE_COMMAND = 0xA0, SLAVE_DATA = 0xA1;
    static constexpr int CASCADE_LINE = 2;

    InterruptControllerPair();

    // The level of IRQ `irq` (0..15); IRQ 2 itself is the cascade and is
    // not a device line.
    void SetIrqLevel(int irq, bool high);

    struct Acknowledged {
        int irq;          // 0..15
        uint8_t vector;
    };
    // Acknowledges the highest-priority deliverable interrupt, if any (as the
    // CPU's interrupt-acknowledge cycle does).
    std::optional<Acknowledged> AcknowledgeNext();
    // Ends the interrupt of `irq` as a handler would: a specific end of
    // interrupt to the slave (for IRQ 8..15) and to the master.
    void EndInterrupt(int irq);

    bool OwnsPort(uint16_t address) const;
    uint8_t Read(uint16_t address) const;
    void Write(uint16_t address, uint8_t value);

    const InterruptController& Master() const { return master_; }
    const InterruptController& Slave() const { return slave_; }

private:
    void UpdateCascade();

    InterruptController master_;
    InterruptController slave_;
};

}  // namespace pc
