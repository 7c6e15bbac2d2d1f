// The UART driver: the driver operations for ports on 8250, 16450 and
// 16550-family UARTs, programmed register by register, with the 8259
// interrupt controllers and an interrupt handler of its own.
//
// The module owns the COM address tables (base address, IRQ and vector of
// COM1..COM8, with the two alternative COM3/COM4 sets chosen by Com34Mode),
// the eight interrupt entry points (entry k serves OpenPortsTable entry k)
// with their in-use flags, and the handler that fills the receive ring,
// drains the transmit ring one byte per transmit-empty interrupt, applies
// RTS/CTS-style and XON/XOFF flow control, and keeps the line and modem
// status images of the Port record up to date.
//
// The handler runs with interrupts disabled; caller-side code disables them
// around every multi-step change of a field the handler also writes and
// restores the previous flag afterwards.
//
// Waits on the hardware are bounded so a stalled line cannot hang the
// program: a wait for the transmit holding register gives up after 100,000
// line status reads and writes the byte anyway (the UART queues it); one
// interrupt serves at most UART_MAX_PASSES_PER_INTERRUPT sources before it
// ends and lets the still-pending source raise a fresh interrupt. See
// docs/serial-drivers.md.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/pc_bus.h"

// One COM number's entry in the address tables.
struct ComAddress {
    uint16_t BaseAddress = 0;
    uint8_t Irq = 0;      // 0..15
    uint8_t Vector = 0;   // interrupt vector number of that IRQ
    bool operator==(const ComAddress&) const = default;
};

inline constexpr int COM_PORT_COUNT = pc::COM_PORT_COUNT;   // the PC's COM1..COM8
inline constexpr std::array<ComAddress, COM_PORT_COUNT> DEFAULT_COM_ADDRESSES = {{
    {0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
}};
// The COM3 and COM4 entries of the two alternative sets.
inline constexpr std::array<ComAddress, 2> PS2_COM34_ADDRESSES = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
inline constexpr std::array<ComAddress, 2> STANDARD_COM34_ADDRESSES = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};

// The address tables, index 0 = COM1; changeable before a port is opened.
extern std::array<ComAddress, COM_PORT_COUNT> ComAddresses;

// Which COM3/COM4 set an open copies into the tables.
inline constexpr uint8_t COM34_PS2_SET = 0;
inline constexpr uint8_t COM34_STANDARD_SET = 1;
inline constexpr uint8_t COM34_BY_MACHINE = 2;   // the PS/2 set on a PS/2, else the standard set
inline constexpr uint8_t COM34_LEAVE_TABLES = 3; // set by SetPortAddress for COM3 or COM4
extern uint8_t Com34Mode;                        // COM34_BY_MACHINE at start-up
// Both back to their start values, dropping what a SetPortAddress changed.
void ResetComAddresses();

// UART types as UartType numbers them, with their names for callers.
inline constexpr uint8_t UART_NONE = 0;
inline constexpr uint8_t UART_8250B = 1;       // no scratch register
inline constexpr uint8_t UART_16450 = 2;       // scratch register, no FIFO
inline constexpr uint8_t UART_16550 = 3;       // FIFO that does not work
inline constexpr uint8_t UART_16550A = 4;      // working FIFO
inline constexpr std::array<const char*, 5> UART_TYPE_NAMES = {"No UART", "8250B", "8250A/16450", "16550",
                                                              "16550A"};

// Upper bound on the interrupt sources one interrupt serves (see above).
inline constexpr int UART_MAX_PASSES_PER_INTERRUPT = 4096;

// Fills the 29 driver operations with this driver's; clears the interrupt
// slot flags. The COM tables and Com34Mode are left as they are.
void InstallUartDriver();

// Both presence tests pass for a UART at base.
bool UartPresent(uint16_t base);
// 0..4 (UART_NONE..UART_16550A). With checkPresence, a failed presence test
// gives UART_NONE. A FIFO found on is left on at the 14-byte trigger level.
uint8_t UartType(uint16_t base, bool checkPresence);
// Programs the FIFO control register: off, or on at the trigger level
// (1, 4, 8 or 14 bytes: below 4, below 8, below 14, else 14).
void SetFifo(uint16_t base, bool enable, uint8_t triggerLevel);
// Interrupt identification bits 7 and 6 both set.
bool FifoEnabled(uint16_t base);
// The BIOS says the machine is a PS/2 (model byte and configuration table).
bool IsPs2Machine();

// The interrupt entry of slot 1..8 (what ActivatePort points a vector at).
pc::InterruptHandler UartInterruptEntry(int slot);
