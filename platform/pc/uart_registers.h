// The 8250-family UART's registers: offsets from the base address and the
// meaning of their bits. The emulated chip (uart_device) and the driver that
// programs it (comm/uart_driver) both use this one map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::uart {

// Offsets. With the divisor latch bit set, offsets 0 and 1 are the divisor.
constexpr uint16_t DATA = 0, INTERRUPT_ENABLE = 1, INTERRUPT_ID = 2, FIFO_CONTROL = 2, LINE_CONTROL = 3,
                   MODEM_CONTROL = 4, LINE_STATUS = 5, MODEM_STATUS = 6, SCRATCH = 7;
constexpr uint16_t REGISTER_COUNT = 8;

constexpr uint8_t IER_RECEIVED_DATA = 0x01, IER_TRANSMIT_EMPTY = 0x02, IER_LINE_STATUS = 0x04, IER_MODEM_STATUS = 0x08;
constexpr uint8_t IER_ALL = 0x0F;

// Bit 0 set: nothing pending. Bits 3..1 name the source; bits 7..6 the FIFO.
constexpr uint8_t IIR_NONE = 0x01, IIR_LINE_STATUS = 0x06, IIR_RECEIVED_DATA = 0x04, IIR_CHARACTER_TIMEOUT = 0x0C,
                  IIR_TRANSMIT_EMPTY = 0x02, IIR_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_SOURCE_PRIORITY = 0x06;   // the source without the time-out bit
constexpr uint8_t IIR_FIFO_WORKING = 0xC0, IIR_FIFO_BROKEN = 0x80;

constexpr uint8_t FCR_ENABLE = 0x01, FCR_CLEAR_RECEIVE = 0x02, FCR_CLEAR_TRANSMIT = 0x04, FCR_TRIGGER_MASK = 0xC0;
// The receive trigger levels by FCR bits 7..6.
constexpr std::array<std::size_t, 4> FIFO_TRIGGER_LEVELS = {1, 4, 8, 14};
constexpr uint8_t FCR_TRIGGER_SHIFT = 6;

constexpr uint8_t LCR_WORD_LENGTH = 0x03;   // data bits - 5
constexpr uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY_ENABLE = 0x08;
constexpr uint8_t LCR_BREAK = 0x40, LCR_DLAB = 0x80;
// Parity bits by number: none, odd, even, mark, space.
constexpr std::array<uint8_t, 5> LCR_PARITY_BITS = {0x00, 0x08, 0x18, 0x28, 0x38};

constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;

constexpr uint8_t LSR_DATA_READY = 0x01, LSR_OVERRUN = 0x02, LSR_PARITY = 0x04, LSR_FRAMING = 0x08, LSR_BREAK = 0x10,
                  LSR_THR_EMPTY = 0x20, LSR_TRANSMITTER_EMPTY = 0x40, LSR_FIFO_ERROR = 0x80;
constexpr uint8_t LSR_ERRORS = LSR_OVERRUN | LSR_PARITY | LSR_FRAMING | LSR_BREAK;

constexpr uint8_t MSR_DELTA_CTS = 0x01, MSR_DELTA_DSR = 0x02, MSR_TRAILING_RI = 0x04, MSR_DELTA_DCD = 0x08,
                  MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;
constexpr uint8_t MSR_DELTAS = 0x0F;

constexpr long CLOCK_DIVIDEND = 115200;   // speed = 115200 / divisor
constexpr std::size_t FIFO_SIZE = 16;

}  // namespace pc::uart
