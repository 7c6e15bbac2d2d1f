// Writing a whole buffer to a descriptor that may be non-blocking.
#pragma once

#include <cstddef>

namespace platform {

// Writes all `length` bytes to `descriptor`, going on after EINTR and waiting
// in poll() for room after EAGAIN. False when the descriptor has gone (hung
// up, closed, any other error). Async-signal-safe: it only calls write() and
// poll(), so a fatal-signal handler may use it to give the terminal back.
bool WriteAll(int descriptor, const char* bytes, std::size_t length);

}  // namespace platform
