// The expanded-memory driver of the emulated PC (LIM EMS 4.0 subset) behind
// interrupt 67h, present when the machine description gives it a size
// ("ems=SIZE", default 4096 KB; "ems=none" leaves it out).
//
// As on a PC with an EMS driver loaded: the interrupt 67h vector in the
// emulated vector table points into the driver's segment, which starts with
// a character-device header carrying the name "EMMXXXX0" at offset 0Ah (how
// programs tell that a driver is there); the page frame is four physical
// pages of 16 KB at E000h. Functions (AH; AH answers 0 on success):
//   40h status; 41h page frame (BX); 42h pages (BX free, DX total);
//   43h allocate BX pages (DX handle; 85h no handle, 87h more than the total,
//       88h more than is free, 89h zero pages);
//   44h map logical page BX of handle DX at physical page AL (BX=FFFFh
//       unmaps; 83h bad handle, 8Ah bad logical page, 8Bh bad physical page);
//   45h free handle DX (83h bad handle); 46h version (AL=40h);
//   4Bh handle count (BX); 4Ch a handle's pages (BX);
//   anything else 84h.
// Each handle's pages are real memory of their own, taken from Linux when
// allocated (touched only when used) and given back when freed. A mapped
// page's bytes live in the frame while it is mapped and go back to the page
// when another page takes its place. A page mapped at a second physical
// page starts there with the bytes the first one shows; from then on the
// two are separate copies until one leaves the frame.
#pragma once

#include <cstdint>

#include "platform/pc/pc_bus.h"

namespace pc {

inline constexpr uint8_t EMS_INTERRUPT = 0x67;
inline constexpr uint16_t EMS_DRIVER_SEGMENT = 0x02C0;   // inside DOS's system data, as a loaded driver
inline constexpr uint16_t EMS_ENTRY_OFFSET = 0x0012;     // the interrupt handler, behind the device header
inline constexpr uint16_t EMS_DEVICE_NAME_OFFSET = 0x000A;
inline constexpr uint16_t EMS_PAGE_FRAME_SEGMENT = 0xE000;
inline constexpr uint32_t EMS_PAGE_BYTES = 16384;
inline constexpr int EMS_PHYSICAL_PAGES = 4;
inline constexpr int EMS_HANDLES = 64;                    // handle 0 is the system's
inline constexpr uint32_t DEFAULT_EMS_KILOBYTES = 4096;

// Installs the driver with `kilobytes` of expanded memory (rounded down to
// whole pages) on the current machine, after freeing whatever an earlier
// load held; 0 removes it (vector, header and service). Called when the
// machine is built.
void LoadEms(uint32_t kilobytes);

void EmsService(Registers& registers);

// How much of the pages handed out Linux holds in memory now, in bytes: the
// pages of a freed handle hold none.
std::size_t EmsResidentBytes();

}  // namespace pc
