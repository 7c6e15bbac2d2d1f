#include "comm/utilities.h"

#include "comm/crc.h"
#include "comm/memory.h"

uint8_t SendFileMode() { return SEND_FILE_MODE; }

void InitialiseUtilities() {
    Crc32Table = &Crc32TableEntries;
    FailAllocationsAfter(-1);
}
