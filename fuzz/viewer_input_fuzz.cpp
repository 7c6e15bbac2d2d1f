// Feeds what a garbled or hostile console viewer could send to the viewer's
// input decoder, split into pieces the first byte chooses, with a pause (the
// lone-ESC timeout) after every piece when its low bit says so. Checks that
// no byte turns into more than one key, every key is a PC key (an extended
// key has a scan code; only Shift, Ctrl and Alt flags), a reported size is
// within four digits, and nothing is left pending after a final pause.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/terminal/viewer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + (bytes[0] >> 1) % 23;
    const bool pauses = (bytes[0] & 1) != 0;
    bytes += 1;
    size -= 1;

    platform::ViewerInputDecoder decoder;
    std::vector<platform::PcKey> keys;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t count = size - at < piece ? size - at : piece;
        decoder.Feed(bytes + at, count, keys);
        if (pauses) {
            decoder.Flush(keys);
        }
        platform::ViewerSize reported;
        if (decoder.TakeSize(reported) &&
            (reported.rows < 0 || reported.rows > 9999 || reported.columns < 0 || reported.columns > 9999)) {
            std::abort();
        }
    }
    decoder.Flush(keys);
    if (decoder.Pending() || keys.size() > size) {
        std::abort();
    }
    constexpr uint8_t KNOWN_FLAGS = platform::KEY_FLAG_LEFT_SHIFT | platform::KEY_FLAG_RIGHT_SHIFT |
                                    platform::KEY_FLAG_CTRL | platform::KEY_FLAG_ALT;
    for (const platform::PcKey& key : keys) {
        if ((key.character == 0 && key.scanCode == 0) ||
            (key.flags & ~KNOWN_FLAGS) != 0) {
            std::abort();
        }
    }
    return 0;
}
