#include "platform/lines/telnet_codec.h"

#include <algorithm>
#include <cstring>

namespace platform {

using namespace telnet;

namespace {

bool WeSupport(uint8_t option) {
    return option == OPTION_ECHO || option == OPTION_SUPPRESS_GO_AHEAD || option == OPTION_BINARY;
}

bool PeerMaySupport(uint8_t option) {
    return option == OPTION_SUPPRESS_GO_AHEAD || option == OPTION_BINARY;
}

void Reply(std::vector<uint8_t>& replies, uint8_t verb, uint8_t option) {
    replies.insert(replies.end(), {IAC, verb, option});
}

}  // namespace

void TelnetCodec::Start(std::vector<uint8_t>& wire) {
    for (uint8_t option : {OPTION_ECHO, OPTION_SUPPRESS_GO_AHEAD, OPTION_BINARY}) {
        us_[option] = State::WantYes;
        Reply(wire, WILL, option);
    }
    for (uint8_t option : {OPTION_BINARY, OPTION_SUPPRESS_GO_AHEAD}) {
        him_[option] = State::WantYes;
        Reply(wire, DO, option);
    }
}

void TelnetCodec::TakeOverNegotiated() {
    for (uint8_t option : {OPTION_ECHO, OPTION_SUPPRESS_GO_AHEAD, OPTION_BINARY}) us_[option] = State::Yes;
    for (uint8_t option : {OPTION_BINARY, OPTION_SUPPRESS_GO_AHEAD}) him_[option] = State::Yes;
}

void TelnetCodec::Decode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& data,
                         std::vector<uint8_t>& replies) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        switch (phase_) {
        case Phase::AfterCr:
            phase_ = Phase::Data;
            if (byte == 0) {
                break;                      // CR NUL is a bare CR
            }
            [[fallthrough]];
        case Phase::Data:
            if (byte == IAC) {
                phase_ = Phase::Command;
            } else {
                data.push_back(byte);
                if (byte == '\r' && him_[OPTION_BINARY] != State::Yes) {
                    phase_ = Phase::AfterCr;
                }
            }
            break;
        case Phase::Command:
            Command(byte);
            if (phase_ == Phase::Command) {
                phase_ = Phase::Data;
            }
            if (byte == IAC) {
                data.push_back(IAC);
            }
            break;
        case Phase::Option:
            Negotiate(verb_, byte, replies);
            phase_ = Phase::Data;
            break;
        case Phase::Sub:
            if (byte == IAC) {
                phase_ = Phase::SubCommand;
            } else {
                SubByte(byte);
            }
            break;
        case Phase::SubCommand:
            if (byte == IAC) {
                SubByte(IAC);
                phase_ = Phase::Sub;
            } else if (byte == SE) {
                subDone_ = subSize_ < SUBNEGOTIATION_LIMIT ? subSize_ : SUBNEGOTIATION_LIMIT;
                phase_ = Phase::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the
                // command itself is obeyed.
                phase_ = Phase::Command;
                Command(byte);
                if (phase_ == Phase::Command) {
                    phase_ = Phase::Data;
                }
            }
            break;
        }
    }
}

// IAC followed by `command`; IAC IAC (the data byte 255) is left to Decode.
void TelnetCodec::Command(uint8_t command) {
    if (command == WILL || command == WONT || command == DO || command == DONT) {
        verb_ = command;
        phase_ = Phase::Option;
    } else if (command == SB) {
        subSize_ = 0;
        phase_ = Phase::Sub;
    }
    // NOP, GA, DM, BRK, IP, AO, AYT, EC, EL and unassigned codes carry no
    // data for the door and are dropped.
}

void TelnetCodec::SubByte(uint8_t byte) {
    if (subSize_ < SUBNEGOTIATION_LIMIT) {
        sub_[subSize_] = byte;
    }
    if (subSize_ <= SUBNEGOTIATION_LIMIT) {
        ++subSize_;                         // stops counting past the cap
    }
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies) {
    if (verb == DO || verb == DONT) {
        // The peer asks us to perform an option or to stop.
        Answer(us_[option], verb == DO, WeSupport(option), WILL, WONT, option, replies);
    } else {
        // The peer offers to perform an option or stops.
        Answer(him_[option], verb == WILL, PeerMaySupport(option), DO, DONT, option, replies);
    }
}

// One side of one option. A request to enable it completes our own request,
// or is agreed to when the option is supported and refused otherwise; a
// request to disable it is always followed, and acknowledged only when the
// option was on, so two sides never answer each other for ever.
void TelnetCodec::Answer(State& state, bool enable, bool supported, uint8_t agree, uint8_t refuse, uint8_t option,
                         std::vector<uint8_t>& replies) {
    if (enable) {
        if (state == State::WantYes) {
            state = State::Yes;             // the answer to our own request
        } else if (state == State::No) {
            if (supported) state = State::Yes;
            Reply(replies, supported ? agree : refuse, option);
        }
    } else {
        if (state == State::Yes) {
            Reply(replies, refuse, option);
        }
        state = State::No;                  // refused or withdrawn
    }
}

namespace {

// The next byte from `from` that the wire needs more than itself for: IAC,
// and a carriage return outside binary mode; `end` when there is none.
const uint8_t* NextToEscape(const uint8_t* from, const uint8_t* end, bool binary) {
    if (binary) {
        const void* found = std::memchr(from, IAC, static_cast<std::size_t>(end - from));
        return found != nullptr ? static_cast<const uint8_t*>(found) : end;
    }
    return std::find_if(from, end, [](uint8_t byte) { return byte == IAC || byte == '\r'; });
}

}  // namespace

// A whole download goes through here, so the bytes between two that need
// escaping are copied as one run, not pushed one by one.
void TelnetCodec::Encode(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& wire) const {
    const bool binary = us_[OPTION_BINARY] == State::Yes;
    const uint8_t* next = bytes;
    const uint8_t* const end = bytes + count;
    while (next != end) {
        const uint8_t* const special = NextToEscape(next, end, binary);
        wire.insert(wire.end(), next, special);
        if (special == end) return;
        wire.push_back(*special);
        if (*special == IAC) {
            wire.push_back(IAC);
        } else if (special + 1 == end || special[1] != '\n') {   // a carriage return on its own
            wire.push_back(0);
        }
        next = special + 1;
    }
}

}  // namespace platform
