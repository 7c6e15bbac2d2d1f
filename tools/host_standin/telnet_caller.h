// The caller's connection as the host speaks it: telnet, negotiated from the
// first byte, with the host's own text encoded and the caller's typing
// decoded. It reads the caller's name at log-on, and hands what it holds
// over when a relay carries the call to a door.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/lines/telnet_codec.h"

namespace standin {

class TelnetCaller {
public:
    explicit TelnetCaller(int socket);

    void Send(const std::string& text);

    // Reads a line the caller types, echoing it; false when the caller left,
    // typed nothing for `waitMs`, or the host is stopping.
    // With `utf8` a backspace takes a whole UTF-8 character off, as the
    // caller's terminal erases one column for it.
    bool ReadLine(std::string& line, std::size_t limit, int waitMs, bool utf8 = false);

    // The next byte the caller sends before `deadline` (a monotonic time in
    // ms); -1 when none comes.
    int ReadByteBefore(long long deadline) { return NextByte(deadline); }

    // Answers the caller's negotiation for a moment, so that none of it is
    // still on its way when the door takes the line over, and drops what the
    // caller typed after the name (the LF of a CR LF).
    void SettleNegotiation();

    // For a relay that takes the call over: the socket, the codec that
    // speaks telnet on it, and what the caller typed that is not read yet.
    int Socket() const { return socket_; }
    platform::TelnetCodec& Codec() { return codec_; }
    std::vector<uint8_t> TakeTyped();

    // Writes bytes already in telnet form, all of them unless the caller is
    // gone.
    void SendWire(const std::vector<uint8_t>& wire);

private:
    int NextByte(long long deadline);
    ssize_t ReadSome();

    int socket_;
    platform::TelnetCodec codec_;
    std::vector<uint8_t> pending_;
};

}  // namespace standin
