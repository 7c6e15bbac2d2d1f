// The emulated PC's make-up and wiring: which UARTs sit at which base address
// and IRQ, what chip each is, what line state the host left on it and which
// real connection it is wired to; whether a resident FOSSIL driver serves
// ports; the BIOS model byte and configuration table. Also the board-side
// wiring of the devices onto the board (platform/pc/board.h).
//
// The machine comes from one setting, the environment variable
// MORVAK_MACHINE, read when the machine is first used (the first port
// access, memory access or model-byte query). Entries are separated by ';':
//   COMn=BASE,IRQ,TYPE[,line=DESCRIPTION][,baud=N][,format=8N1]
//        [,fifo=off|on|1|4|8|14][,dtr=on|off][,rts=on|off]
//   COMn=none            no UART for COMn
//   fossil=COM1[,COM2..] a resident FOSSIL driver serves these ports
//   fossil=none
//   model=XX             BIOS model byte (hex), default FC (AT)
//   submodel=XX          BIOS submodel byte (hex); see below
//   ems=SIZE|none        expanded memory on interrupt 67h (platform/pc/ems.h)
//   xms=SIZE|none        extended memory through 2Fh/4310h (platform/pc/xms.h)
//   dos=MAJOR.MINOR      the DOS version interrupt 21h AH=30h reports (2.0..9.99)
//   video=vga|ega|cga|mda the display adapter (video_bios.h), default vga
// SIZE is a number of kilobytes, or with K or M after it ("4M" = 4096 KB),
// at most 65535 KB for XMS and 32 MB for EMS.
// n is 1..8, BASE hex, IRQ 0..15 except 2 (the cascade), TYPE one of 8250B,
// 8250A, 16450, 8250A/16450, 16550, 16550A. The line description may hold
// commas ("line=fd:0,1"): fields without '=' continue the one before.
// Without line=, COM1 is connected to "fd:0,1" and other ports to nothing;
// line=none connects nothing. A value starting with '@' names a file holding
// the entries, one or more a line, '#' starting a comment.
// Each entry changes the default machine: COM1 at 3F8h IRQ 4, a 16550A with
// its FIFO off, DTR and RTS up, 38400 bps 8N1, line "fd:0,1"; no FOSSIL
// driver; model byte FCh; a VGA; EMS 4096 KB, XMS 15360 KB; DOS 6.22. A
// setting that cannot be read stops the program before it starts
// (CheckMachineSetting, platform/settings.h); read without that check, it is
// reported on standard error and the default machine is used as a whole.
// baud= takes the speeds 115200 / divisor reaches (within 2 %), nothing
// above 115200.
// The BIOS configuration call (interrupt 15h, AH=C0h) is answered when the
// model byte is below FCh or a submodel is given; otherwise it fails with
// carry set, as on a PC/AT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/line_backend.h"
#include "platform/pc/ems.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/text_screen.h"
#include "platform/pc/uart_device.h"
#include "platform/pc/xms.h"


namespace pc {

// ---- The machine description ---------------------------------------------------------

struct ComPortDescription {
    int comNumber = 1;           // 1..8
    uint16_t baseAddress = 0x3F8;
    int irq = 4;
    UartType type = UartType::Uart16550A;
    UartLineState line;          // as the host left it
    std::string lineDescription; // for platform::MakeLineBackend; empty: nothing connected
};

struct MachineDescription {
    std::vector<ComPortDescription> comPorts;   // in COM order
    std::vector<int> fossilPorts;               // COM numbers a resident FOSSIL driver serves
    uint8_t modelByte = 0xFC;
    bool hasSubmodel = false;
    uint8_t submodelByte = 0;
    uint32_t emsKilobytes = DEFAULT_EMS_KILOBYTES;   // 0: no EMS driver
    uint32_t xmsKilobytes = DEFAULT_XMS_KILOBYTES;   // 0: no XMS driver
    uint8_t dosMajor = 6;
    uint8_t dosMinor = 22;
    VideoAdapter video = VideoAdapter::Vga;

    const ComPortDescription* FindCom(int comNumber) const;
};

MachineDescription DefaultMachine();
// Applies a setting's text to the default machine. False with `error` set
// (and `machine` unspecified) when the text cannot be read.
bool ParseMachineDescription(const std::string& text, MachineDescription& machine, std::string& error);

// Whether MORVAK_MACHINE can be read (true when it is not set): every entry,
// a speed the UART can be programmed to, and a line description of a known
// kind and options (the line is not opened). False with `problem` saying
// what is wrong. The program checks this before it starts, so the fallback
// below (the default machine, said on standard error) is only met by
// programs that do not.
bool CheckMachineSetting(std::string& problem);

// The running machine's description (read from MORVAK_MACHINE on first use).
const MachineDescription& Machine();
// Whether a resident FOSSIL driver is loaded, and whether it serves a port
// (ComIndex 0 = COM1 .. 7 = COM8).
bool FossilResident();
bool FossilServesPort(int comIndex);

// The connection of COMn's UART (ComIndex 0 = COM1), made through
// platform::MakeLineBackend the first time it is asked for; nullptr when the
// port does not exist or has nothing connected. The resident FOSSIL driver
// uses the same connection for its ports.
platform::LineBackend* ComLine(int comIndex);

// A binary transfer (Z-modem) on COMn (ComIndex 0 = COM1, as in the port
// record's ComIndex, UART or FOSSIL): while `binary` is on the connection
// passes every byte as it is both ways, whatever caller-terminal translation
// (the line option utf8) it has; off puts the translation back. The switch
// acts where bytes meet the connection, so text still in the port's
// transmit ring goes out raw: let it drain (DrainOutput) before switching
// on. Does nothing for a port without a connection or without a translation.
void SetComLineBinary(int comIndex, bool binary);

// Rebuilds the whole machine: devices, controllers, vectors, memory and the
// interrupt flag (set) start afresh; connections are closed. The first form
// re-reads MORVAK_MACHINE. Registered software-interrupt services stay.
void ResetMachine();
void ResetMachine(const MachineDescription& machine);
// Wires COMn's UART to `line` in place of the one its description names
// (tests use fakes); call it before the UART is first touched.
void ConnectLine(int comIndex, std::unique_ptr<platform::LineBackend> line);

// How a program that knows its caller's connection (a door told by its
// host's drop file) wires COM1 to it: with MORVAK_MACHINE not set, COM1's
// line becomes `description` instead of the default "fd:0,1" (checked now,
// opened when the port is first used; Refused with `problem` when it cannot
// be used); with the setting there nothing changes, since it always wins.
enum class ComOneWiring { Wired, MachineSettingWins, Refused };
ComOneWiring WireComOneLine(const std::string& description, std::string& problem);

// ---- Built-in software interrupts -------------------------------------------------------

// The built-in services: 15h (AX=1000h gives up the time slice; AH=C0h the
// configuration table; other functions AH=86h with carry set, as an AT BIOS
// answers what it lacks) and 2Fh (AX=1680h gives up the time slice and
// answers AL=0; other functions leave the registers alone).
void SystemServices(Registers& registers);
void MultiplexServices(Registers& registers);

// Where the BIOS configuration table lives (F000h:E6F5h, as on the PC).
constexpr uint16_t CONFIGURATION_TABLE_SEGMENT = 0xF000;
constexpr uint16_t CONFIGURATION_TABLE_OFFSET = 0xE6F5;

// ---- UART test hooks (by base address; false when no UART is there) ----------------------

// The next byte the UART receives carries these line status bits
// (02h overrun, 04h parity, 08h framing, 10h break).
bool InjectLineErrors(uint16_t baseAddress, uint8_t lineStatusBits);
// A byte arrives now, even when the receiver is full (a genuine overrun).
bool ForceReceive(uint16_t baseAddress, uint8_t value);
// The speed the divisor latch now programs, 115200 / divisor.
long ProgrammedBaud(uint16_t baseAddress);


}  // namespace pc
