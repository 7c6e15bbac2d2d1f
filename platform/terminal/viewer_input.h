// What a console viewer sends: its keys as an xterm sends them, and now and
// then its size. Pure: bytes in, keys and sizes out; the caller owns the clock.
//
// Keys are decoded by TerminalKeyDecoder (terminal_keys.h): F1-F10, Alt+letter
// as ESC letter, Shift with the cursor block and Insert/Delete/Home/End/
// PgUp/PgDn in xterm's modifier form (ESC [1;2A, ESC [5;2~) give the PC's
// extended key with the Shift bit in its flags.
//
// The size message is the report an xterm gives when asked for its text
// area: ESC [ 8 ; ROWS ; COLUMNS t (at most four digits each). A viewer
// sends it when it attaches and whenever its window changes; a viewer that
// never sends it is taken to be 80 columns by 50 rows. The bytes of the
// report never become keys; anything that only starts like one goes on to
// the key decoder unchanged, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/terminal_keys.h"

namespace platform {

struct ViewerSize {
    int columns = 0;
    int rows = 0;
    bool operator==(const ViewerSize&) const = default;
};

class ViewerInputDecoder {
public:
    // Takes bytes from the viewer; appends the keys they complete and keeps
    // the last size reported.
    void Feed(const uint8_t* bytes, size_t count, std::vector<PcKey>& keys);
    // The input paused (ESCAPE_TIMEOUT_MS without a byte): takes what is
    // pending as typed.
    void Flush(std::vector<PcKey>& keys);
    bool Pending() const { return !held_.empty() || keys_.Pending(); }

    // The size reported since the last call, if any.
    bool TakeSize(ViewerSize& size);

private:
    static constexpr size_t MAX_DIGITS = 4;

    void FeedByte(uint8_t byte, std::vector<PcKey>& keys);
    bool Continues(uint8_t byte) const;
    void Release(std::vector<PcKey>& keys);

    TerminalKeyDecoder keys_;
    std::string held_;        // bytes that may still be a size report
    ViewerSize reported_;
    bool sizeNew_ = false;
};

}  // namespace platform
