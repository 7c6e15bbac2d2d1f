// TCP lines: "tcp:HOST:PORT[:telnet]" connects to a caller's endpoint,
// "tcp-listen:HOST:PORT[:telnet]" waits for one caller and takes it (DCD
// rises when the caller is accepted; the listening socket is then closed).
// A listener waits for its caller when the machine first connects it
// (AwaitCaller): at most its answer time, ANSWER_WAIT_MS unless the line's
// option answer=SECONDS says otherwise (0: not at all); a caller who comes
// later is still taken while DTR is up.
// With ":telnet" the bytes pass through the telnet codec (negotiation as a
// BBS server does it, IAC doubled both ways, commands stripped).
//
// Hanging up (DTR falling) and the end of the line are orderly: queued output
// is written out, our side is shut down, and the caller's last bytes are read
// and dropped until it closes (at most HANGUP_DRAIN_MS), so the kernel never
// answers with a reset that could destroy output the caller has not read yet.
#pragma once

#include <memory>
#include <string>

#include "platform/lines/fd_line.h"
#include "platform/lines/telnet_codec.h"

namespace platform {

class TcpLine : public DescriptorLine {
public:
    struct Endpoint {
        std::string host;
        std::string port;
        bool telnet = false;
    };

    // Connects, waiting at most CONNECT_TIMEOUT_MS. nullptr and `error` when
    // the caller cannot be reached.
    static constexpr int CONNECT_TIMEOUT_MS = 10000;
    static std::unique_ptr<TcpLine> Connect(const Endpoint& endpoint, bool paced, std::string& error);
    // Binds and listens; port "0" picks a free one (see LocalPort()).
    static std::unique_ptr<TcpLine> Listen(const Endpoint& endpoint, bool paced, std::string& error);
    static constexpr int ANSWER_WAIT_MS = 60000;
    // Parses "HOST:PORT[:telnet]" ("[v6-address]:PORT" for IPv6).
    static bool ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error);

    ~TcpLine() override;

    int WaitDescriptor() const override;
    bool WantsReadable() const override;
    std::string Describe() const override;
    void AwaitCaller() override;
    void SetAnswerWait(int milliseconds) { answerWaitMs_ = milliseconds; }

    int LocalPort() const { return localPort_; }
    const TelnetCodec* Telnet() const { return endpoint_.telnet ? &codec_ : nullptr; }

private:
    TcpLine(const Endpoint& endpoint, bool paced) : DescriptorLine(paced), endpoint_(endpoint) {}

    void Advance() override;
    void Decode(const uint8_t* wire, std::size_t count) override;
    void Encode(const uint8_t* data, std::size_t count) override;
    std::size_t Expansion() const override { return endpoint_.telnet ? 2 : 1; }
    void EndConnection() override { BeginLingering(); }
    void Connected(int socket);

    Endpoint endpoint_;
    bool listener_ = false;         // made by Listen (Describe says so)
    bool listening_ = false;        // still waiting for the caller
    int listenFd_ = -1;
    int localPort_ = 0;
    int answerWaitMs_ = ANSWER_WAIT_MS;
    TelnetCodec codec_;
};

}  // namespace platform
