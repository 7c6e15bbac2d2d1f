// A hardware interrupt handler's road to a device's registers while the
// ports are quiet (pc::PortsAreQuiet): pc::WithQuietRegisters hands the
// handler the registers at a base address reached the quickest way there
// is. For one of the board's UARTs with its quick handlers mapped, the
// steady send state's answers are taken inline, where the handler's loop
// can see them, and everything else goes to the quick handlers as the bus
// would send it. Every access still reaches the device, in the same order
// and with the same effect: only the call is saved.
#pragma once

#include <cstdint>

#include "platform/pc/pc_bus.h"
#include "platform/pc/uart_device.h"
#include "platform/pc/uart_registers.h"

namespace pc {

class QuietUartRegisters {
public:
    QuietUartRegisters(UartDevice& uart, uint16_t base) : uart_(uart), ports_(base) {}
    QuietUartRegisters(const QuietUartRegisters&) = delete;
    QuietUartRegisters& operator=(const QuietUartRegisters&) = delete;

    // `offset` is a constant at every call a handler makes, so only its own
    // test is left once this is inlined.
    uint8_t In(uint16_t offset) const {
        uint8_t value;
        if (offset == uart::LINE_STATUS && uart_.SteadyLineStatus(value)) [[likely]]
            return value;
        if (offset == uart::INTERRUPT_ID && uart_.SteadyInterruptId(value)) [[likely]]
            return value;
        return ports_.In(offset);
    }
    void Out(uint16_t offset, uint8_t value) const {
        if (offset == uart::DATA && uart_.SteadyWrite(value)) [[likely]]
            return;
        if (offset == uart::INTERRUPT_ENABLE && uart_.EnablesUnchanged(value)) [[likely]]
            return;
        ports_.Out(offset, value);
    }

private:
    UartDevice& uart_;
    QuietRegisters ports_;
};

// Calls `serve` with the eight registers from `base` (QuietUartRegisters or
// QuietRegisters) and returns what it returns; only while PortsAreQuiet().
template <typename Serve>
decltype(auto) WithQuietRegisters(uint16_t base, Serve&& serve) {
    if (UartDevice* uart = UartDevice::QuicklyMappedAt(base)) return serve(QuietUartRegisters(*uart, base));
    return serve(QuietRegisters(base));
}

}  // namespace pc
