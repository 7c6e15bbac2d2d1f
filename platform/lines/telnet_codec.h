// The telnet layer of a TCP line, as a pure byte transformation: wire bytes
// in, the caller's data bytes and the negotiation replies out; data bytes in,
// wire bytes out. It knows no sockets, so it is tested with tables and fuzzed.
//
// The line is kept 8-bit clean: IAC (255) is doubled on the way out and
// undoubled on the way in. Like a BBS server we offer ECHO, SUPPRESS-GO-AHEAD
// and BINARY and ask the peer for BINARY and SUPPRESS-GO-AHEAD; every other
// option is refused. A request is answered only when it changes an option's
// state, so two parties can never talk each other into a loop. Commands and
// subnegotiations never reach the data; a subnegotiation is kept up to
// SUBNEGOTIATION_LIMIT bytes and the rest dropped until IAC SE.
//
// Line ends follow the network virtual terminal until BINARY is in force: CR
// NUL from the peer reads as CR (CR LF stays CR LF), and a CR we send that is
// not followed by LF goes out as CR NUL. Once the peer sends in BINARY its
// bytes are taken as they are (a CR NUL there is two data bytes, as a file
// transfer needs); once it accepts our BINARY we send bytes as they are.
//
// Decoding is linear in its input, keeps a fixed amount of state whatever
// the input, and writes at most one data byte per wire byte and at most three
// reply bytes per three-byte request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

namespace telnet {
inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;
inline constexpr uint8_t OPTION_BINARY = 0;
inline constexpr uint8_t OPTION_ECHO = 1;
inline constexpr uint8_t OPTION_SUPPRESS_GO_AHEAD = 3;
}  // namespace telnet

class TelnetCodec {
public:
    static constexpr std::size_t SUBNEGOTIATION_LIMIT = 64;

    // The opening negotiation a server sends when the connection comes up:
    // WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO BINARY, DO
    // SUPPRESS-GO-AHEAD. Marks those options as asked for.
    void Start(std::vector<uint8_t>& wire);
    // Takes over a connection on which that opening negotiation has already
    // been made and agreed (a host hands its caller's socket to the door):
    // the same options are in force, and nothing is sent.
    void TakeOverNegotiated();

    // Takes `count` wire bytes from the peer; appends the data bytes to `data`
    // and the answers to negotiation to `replies`. State carries over between
    // calls, so a command may be split anywhere.
    void Decode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& data, std::vector<uint8_t>& replies);

    // Appends the wire form of `count` data bytes to `wire`: IAC doubled, and
    // a lone CR padded with NUL while the peer has not accepted BINARY.
    // Never more than twice `count` bytes.
    void Encode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& wire) const;

    // Option states, for the line and for tests.
    bool WeWill(uint8_t option) const { return us_[option] == State::Yes; }
    bool PeerWill(uint8_t option) const { return him_[option] == State::Yes; }
    // The first bytes (at most SUBNEGOTIATION_LIMIT) of the last complete
    // subnegotiation, option byte first; valid until the next one starts.
    const uint8_t* LastSubnegotiation() const { return sub_.data(); }
    std::size_t LastSubnegotiationSize() const { return subDone_; }

private:
    enum class State : uint8_t { No, Yes, WantYes };   // one option, one side
    enum class Phase : uint8_t { Data, AfterCr, Command, Option, Sub, SubCommand };

    void Command(uint8_t command);
    void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies);
    // The answer to one request; `agree`/`refuse` are WILL/WONT for our side, DO/DONT for the peer's.
    static void Answer(State& state, bool enable, bool supported, uint8_t agree, uint8_t refuse, uint8_t option,
                       std::vector<uint8_t>& replies);
    void SubByte(uint8_t byte);

    std::array<State, 256> us_{};    // options we perform (WILL/WONT)
    std::array<State, 256> him_{};   // options the peer performs (DO/DONT)
    Phase phase_ = Phase::Data;
    uint8_t verb_ = 0;               // WILL/WONT/DO/DONT waiting for its option
    std::array<uint8_t, SUBNEGOTIATION_LIMIT> sub_{};
    std::size_t subSize_ = 0;        // bytes seen in the current subnegotiation
    std::size_t subDone_ = 0;
};

}  // namespace platform
