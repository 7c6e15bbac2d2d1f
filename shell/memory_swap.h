// Swapping the door out of conventional memory while a child runs: the swap
// medium is chosen and reserved (PrepareSwap), the door's memory above its
// resident piece is written to it, the memory is given back to DOS, the
// child runs, and everything is read back into the same places
// (SwapAndExec).
//
// The resident piece is the first 88 paragraphs of the program prefix. Its
// part from offset 5Ch (1,316 bytes, saved first and put back last) holds
// what the resident step works with while the rest of the door is out: a
// header naming the common part and the medium's read-back routine, the
// swap state, the transfer descriptor, the EXEC parameter block with the
// command tail, the two file control blocks and the program name, and the
// rest as the resident step's stack. The resident
// step's instructions are the runtime's own code, which is not part of the
// emulated memory.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text.h"
#include "shell/swap_media.h"

// Swap method flags (ExecProgram's swapMethods).
inline constexpr uint16_t SWAP_EMS = 0x0001;
inline constexpr uint16_t SWAP_XMS = 0x0002;
inline constexpr uint16_t SWAP_FILE = 0x0004;
inline constexpr uint16_t XMS_FIRST = 0x0010;
inline constexpr uint16_t HIDE_SWAP_FILE = 0x0040;
inline constexpr uint16_t DOS_TEMP_NAME = 0x0080;
inline constexpr uint16_t NO_PREALLOCATE = 0x0100;
inline constexpr uint16_t CHECK_NETWORK = 0x0200;
inline constexpr uint16_t KEEP_ENVIRONMENT = 0x4000;

inline constexpr uint16_t RESIDENT_PARAGRAPHS = 88;
inline constexpr uint16_t SAVED_PREFIX_OFFSET = 0x5C;
inline constexpr uint16_t SAVED_PREFIX_BYTES = 1316;
static_assert(SAVED_PREFIX_OFFSET + SAVED_PREFIX_BYTES == RESIDENT_PARAGRAPHS * 16);

// The swap of one execution.
struct SwapState {
    SwapMedium medium;
    uint16_t psp = 0;
    uint16_t mainBlockSize = 0;      // paragraphs after the main block's header
    uint16_t environment = 0;        // the program's environment segment (prefix offset 2Ch)
    bool keepEnvironment = false;
    uint32_t totalParagraphs = 0;    // T
    uint16_t furtherBlocks = 0;
};

// Results of PrepareSwap besides the methods 1, 2 and 4.
inline constexpr int SWAP_NO_MEDIUM = -1;
inline constexpr int SWAP_BAD_LAYOUT = -2;

// The directory the swap file goes to: the first of TMP, TEMP, ".\" and "\"
// that is an existing directory (or drive root) and not read-only; its full
// name ends in "\". False when none is.
bool FindSwapDirectory(Text& directory);

// The swap file name before DOS 3: `directory` + "MORVAK.$$$", changed
// while a file of that name exists. False when no free name is found.
bool MakePreDos3SwapName(const Text& directory, Text& name);

// Chooses and reserves the medium; `swapFileName` is the file (or, with
// DOS_TEMP_NAME, its directory).
int PrepareSwap(uint16_t methods, const Text& swapFileName, SwapState& state);

// Redirections of the child's standard handles; a leading ">" appends.
struct Redirections {
    Text input, output, error;
    bool Any() const { return !input.Empty() || !output.Empty() || !error.Empty(); }
};

// Runs the child with the prepared swap (state.medium.method 0: no swap)
// and returns ExecProgram's result code. The medium stays reserved; release
// it with ReleaseSwap.
uint16_t SwapAndExec(SwapState& state, const Text& program, const Text& parameters,
                     const std::vector<uint8_t>& environment, const Redirections& redirections);

void ReleaseSwap(SwapState& state);

// The layout of the runtime's memory: the prefix, its main block and the
// environment segment, for the swap decision. False when DOS does not show
// a layout that can be swapped (no prefix, a main block of 88 paragraphs or
// less, a damaged chain).
bool ReadMemoryLayout(SwapState& state);
