#include "runtime/session/caller_line.h"

std::string CallerLineDescription(const CallerFacts& facts, SocketSpeech speech) {
    const std::string handle = std::to_string(facts.Handle);
    switch (facts.Connection) {
        case CallerConnection::Local: return {};
        case CallerConnection::InheritedSocket:
            return "fd:" + handle + "," + handle + (speech == SocketSpeech::Telnet ? ",telnet-negotiated" : "") +
                   ",keep-open";
        case CallerConnection::InheritedSerial: return "serial-fd:" + handle + ",keep-open";
        case CallerConnection::ComPort: return "fd:0,1,keep-open";
    }
    return {};
}
