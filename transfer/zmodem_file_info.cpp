#include "transfer/zmodem_file_info.h"

#include <cstring>
#include <string>

#include "base/ascii_case.h"
#include "transfer/receiver_names.h"
#include "transfer/zmodem_send_line.h"

namespace zmodem_send {

namespace {

// The ZFILE information after the name: a zero, up to ten size digits, and
// the date's space, twelve digits and zero.
constexpr std::size_t FILE_INFO_NAME_LIMIT = ZMODEM_BLOCK_MAX - 25;

}  // namespace

void SetFileHeaderOptions(ZmodemRecord& z) {
    std::memset(z.TxHeaderData, 0, 4);
    z.TxHeaderData[2] = z.MgmtOption;
    if (z.ResumeOption) z.TxHeaderData[3] = 3;
}

// The ZFILE information: name, size and (when known) the date.
void BuildFileInfo(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    std::memset(z.BlockBuf, 0, ZMODEM_BLOCK_MAX);
    p.PathName = Text(AsciiUpper(p.PathName.View()));
    const std::string name = ReceiverFileName(p, FILE_INFO_NAME_LIMIT);
    std::memcpy(z.BlockBuf, name.data(), name.size());
    std::size_t len = name.size();
    z.BlockBuf[len++] = 0;
    const Text size = DecimalText(p.FileSize);
    std::memcpy(z.BlockBuf + len, size.Data(), size.Length());
    len += size.Length();
    // The file's own UTC time: a DOS stamp is local wall-clock time.
    if (p.FileTime != 0) {
        const Text date = Text(" ") + OctalText(p.FileTime);
        std::memcpy(z.BlockBuf + len, date.Data(), date.Length());
        len += date.Length();
        z.BlockBuf[len++] = 0;
    }
    z.DataLen = static_cast<uint16_t>(len);
    p.BytesRemaining = p.FileSize;
    p.BytesTransferred = 0;
    p.BytesConfirmed = 0;
    p.FileConfirmed = false;
    p.ForceStatus = true;
}

void SendFileHeaderAndInfo(ZmodemRecord& z) {
    SendBinaryHeader(z, ZFILE);
    z.FrameEnd = ZCRCW;
    BuildSubpacket(z);
    QueueFrame(z, z.WorkBuf, z.WorkLen);
}

}  // namespace zmodem_send
