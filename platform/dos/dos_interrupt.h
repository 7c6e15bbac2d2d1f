// Interrupt 21h of the emulated PC: the DOS functions as programs call them,
// with the register block, over the services of this room.
//
// Served (AH, or AX where the subfunction matters):
//   25h set / 35h get an interrupt vector in the emulated vector table
//       (the far pointers drivers such as EMS publish; pc::SetVector's
//       hardware handlers are a table of their own);
//   30h version (AL major, AH minor, BX=CX=0);
//   3Ch create, 3Dh open, 3Eh close, 3Fh read, 40h write, 42h seek
//       (dos_files.h; buffers and names in emulated memory);
//   4409h drive remote (BL drive; DX bit 12), 440Ah handle remote (BX; DX bit 15);
//   45h duplicate, 46h force duplicate;
//   48h allocate, 49h free, 4Ah resize (BX the largest block on failure);
//   4B00h EXEC (DS:DX program name, ES:BX parameter block), 4Dh return code;
//   50h set PSP, 51h and 62h get PSP, 52h list of lists;
//   5Ah create a unique file (DS:DX the directory, the name is appended
//       there), 5Bh create a new file.
// Success clears carry; failure sets it with the DOS error in AX. Any other
// function goes to what served 21h before (nobody: AX=1, invalid
// function, with carry set).
#pragma once

#include "platform/pc/pc_bus.h"

namespace dos {

// Puts DOS behind interrupt 21h (once). The program's start-up calls it;
// tools and tests that raise interrupt 21h without it call it first.
void LoadDos();

void DosService(pc::Registers& registers);

}  // namespace dos
