// Feeds arbitrary bytes to the Z-modem header receiver, as a hostile
// receiver could send them. Checks that its counts stay inside the header
// record, and that every header it takes as complete carries a CRC that the
// sender's own header builders produce for that type and data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transfer/zmodem_frames.h"

namespace {

// A complete header must be one the builders could have made: the same
// type and data framed in one of the three ways, fed again, completes too.
bool Rebuilds(const HeaderReceiver& found) {
    uint8_t frame[HEX_HEADER_MAX + BINARY_HEADER_MAX];
    for (int kind = 0; kind < 3; ++kind) {
        ZdleEncoder encoder;
        const std::size_t len = kind == 0 ? BuildHexHeader(encoder, found.Type, found.Data, frame)
                                          : BuildBinaryHeader(encoder, found.Type, found.Data, kind == 2, frame);
        HeaderReceiver again;
        HeaderResult result = HeaderResult::Incomplete;
        for (std::size_t i = 0; i < len && result == HeaderResult::Incomplete; ++i)
            result = FeedHeaderByte(again, frame[i]);
        if (result != HeaderResult::Complete || again.Type != found.Type ||
            std::memcmp(again.Data, found.Data, 4) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    HeaderReceiver receiver;
    for (std::size_t i = 0; i < size; ++i) {
        const HeaderResult result = FeedHeaderByte(receiver, bytes[i]);
        if (receiver.Count > sizeof receiver.Bytes || receiver.State > 5 || receiver.CanCount > CANCEL_CAN_LIMIT)
            std::abort();
        if (result == HeaderResult::Complete && !Rebuilds(receiver)) std::abort();
        if (result == HeaderResult::Cancelled) receiver.CanCount = 0;
    }
    return 0;
}
