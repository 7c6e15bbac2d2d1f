// The resident FOSSIL serial driver of the emulated PC: the service behind
// software interrupt 14h for the COM ports the machine description gives it
// ("fossil=COM1,..."). It keeps its own input and output buffers per port
// and moves bytes between them and the port's connection (the same
// platform::LineBackend the port's UART would use); the UART itself is never
// touched. The machine hands it, at every build, which ports it serves, the
// line each port was left with and each port's connection.
//
// Functions served (AH; DX = port, 0 = COM1): 00h set line, 01h send with
// wait, 02h receive with wait, 03h status, 04h initialise (AX = 1954h),
// 05h de-initialise (hands over what is still buffered first), 06h DTR,
// 09h/0Ah purge output/input, 0Bh send without wait, 0Ch peek, 0Fh flow
// control (bit 0 obey XON/XOFF, bit 1 CTS/RTS, bit 3 send XON/XOFF), 1Bh
// driver information. A call for a port the driver does not serve, or an
// unknown function, goes to whatever served 14h before (normally nobody,
// which leaves the registers unchanged).
//
// Status words: AH = line status (bit 0 input waiting, bit 5 room to send,
// bit 6 output empty, bit 7 time-out), AL = modem status (10h CTS, 20h DSR,
// 80h carrier). The waiting functions wait while carrier
// is up for at most FOSSIL_WAIT_TICKS, yielding meanwhile; a receive that
// times out answers AH = 87h.
//
// The driver's information block lives in emulated memory at
// FOSSIL_RESIDENT_SEGMENT:0000 (its identification text follows it) and is
// copied to the caller's ES:DI by function 1Bh.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/lines/kernel_wait.h"
#include "platform/lines/line_backend.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/uart_device.h"

namespace platform {

inline constexpr uint16_t FOSSIL_INPUT_BUFFER_SIZE = 4096;
inline constexpr uint16_t FOSSIL_OUTPUT_BUFFER_SIZE = 4096;
inline constexpr uint32_t FOSSIL_WAIT_TICKS = 182;        // about ten seconds
inline constexpr uint32_t FOSSIL_CLOSE_DRAIN_TICKS = 36;  // de-initialise hands over for up to two seconds
inline constexpr uint16_t FOSSIL_RESIDENT_SEGMENT = 0x9E00;
inline constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;

// What the machine tells the driver about its COM ports (ComIndex 0 = COM1).
struct FossilWiring {
    bool (*serves)(int comIndex);
    pc::UartLineState (*lineStateOf)(int comIndex);   // as the host left the line
    LineBackend* (*lineOf)(int comIndex);             // nullptr: nothing connected
};

// Puts the driver behind interrupt 14h (once; later calls only take the new
// wiring). It answers only for the ports the wiring says it serves.
void LoadFossilResident(const FossilWiring& wiring);
// Forgets every port's buffers and settings (for a rebuilt machine).
void ResetFossilResident();
// Gives each port's line what the driver still holds for it, as far as the
// line takes it; the machine calls it before its lines close.
void HandOverFossilOutput();

namespace fossil_detail {
inline constexpr uint8_t INTERRUPT_NUMBER = 0x14;
inline constexpr uint8_t SEND_WAITING_FUNCTION = 0x01;   // AH of a send that waits for room

// The sends of function 01h that may take the quick road (SentQuickly): a
// free stretch of one port's output buffer, opened by a full send, that the
// next sends fill until a run or a modem look is due. Every other call, and
// every hand-over, first closes it, so the buffer counts those bytes.
struct QuickSends {
    uint16_t port = NONE;       // DX of the port, NONE while closed
    uint16_t answer = 0;        // AX a quick send answers with
    uint8_t* start = nullptr;   // where the stretch began
    uint8_t* next = nullptr;    // where the next byte goes
    uint8_t* end = nullptr;
    static constexpr uint16_t NONE = 0xFFFF;
};
extern QuickSends quickSends;

// What serves interrupt 14h while the driver is loaded.
void FossilService(pc::Registers& registers);

// The send a program makes for every byte, while the quick sends are open
// for its port: what the full send does then, without the rest of the
// dispatch. It calls nothing, so it costs a few instructions.
inline bool SentQuickly(pc::Registers& registers) {
    // AH tested where it lies, one byte compared in memory, not AX loaded and
    // shifted (a byte within the two the caller just stored is forwarded
    // from that store; a load wider than the store would not be).
    const auto* ax = reinterpret_cast<const uint8_t*>(&registers.ax);
    static_assert(std::endian::native == std::endian::little);   // ax[0] AL, ax[1] AH
    if (ax[1] != SEND_WAITING_FUNCTION || registers.dx != quickSends.port || quickSends.next == quickSends.end) return false;
    *quickSends.next++ = ax[0];
    NoteProgress();
    registers.ax = quickSends.answer;
    return true;
}
}  // namespace fossil_detail

// Interrupt 14h with `registers`, as pc::Interrupt raises it. While this
// driver serves 14h its quick send is taken inline, where a caller's loop
// of sends sees it: the same answer, without the call.
inline void RaiseFossilInterrupt(pc::Registers& registers) {
    pc::InterruptWithQuickRoad(fossil_detail::INTERRUPT_NUMBER, registers, fossil_detail::FossilService, fossil_detail::SentQuickly);
}

}  // namespace platform
