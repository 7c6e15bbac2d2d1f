// The Z-modem sender's offer of a file: the ZFILE header with its options
// (the management option, and resume when asked for) and the information
// subpacket after it, which carries the name the receiver gets, the size and,
// when known, the file's time; building it also starts the file's counts
// for the window.
#pragma once

#include "transfer/zmodem_sender.h"

namespace zmodem_send {

void SetFileHeaderOptions(ZmodemRecord& z);
void BuildFileInfo(ZmodemRecord& z);
void SendFileHeaderAndInfo(ZmodemRecord& z);

}  // namespace zmodem_send
