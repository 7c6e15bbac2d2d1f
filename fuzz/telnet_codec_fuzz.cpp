// Feeds arbitrary wire bytes to the telnet codec, split where the input's
// first byte says, as a server that has sent its opening negotiation. Checks
// that the data is never longer than the wire, replies never outgrow the
// requests, and the encoded data decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/lines/telnet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + bytes[0] % 17;
    bytes += 1;
    size -= 1;

    platform::TelnetCodec server;
    std::vector<uint8_t> opening, data, replies;
    server.Start(opening);
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t count = size - at < piece ? size - at : piece;
        server.Decode(bytes + at, count, data, replies);
    }
    if (data.size() > size || replies.size() > size) {
        std::abort();
    }

    std::vector<uint8_t> wire, back, ignored;
    server.Encode(data.data(), data.size(), wire);
    if (wire.size() > 2 * data.size()) {
        std::abort();
    }
    platform::TelnetCodec reader;
    const uint8_t binary[] = {platform::telnet::IAC, platform::telnet::WILL, platform::telnet::OPTION_BINARY};
    reader.Decode(binary, sizeof binary, back, ignored);
    reader.Decode(wire.data(), wire.size(), back, ignored);
    if (server.WeWill(platform::telnet::OPTION_BINARY) && back != data) {
        std::abort();
    }
    return 0;
}
