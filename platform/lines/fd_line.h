// Lines over file descriptors. This module owns the machinery every
// descriptor-based backend shares (DescriptorLine: the small input and output
// queues, the RTS gate, pacing at the programmed speed, the orderly hang-up)
// and the simplest backend built on it, FdLine: a descriptor pair the process
// inherited ("fd:IN,OUT", default "fd:0,1") — the caller's socket a host
// passed on, or standard input and output (socket, pipe or tty).
//
// Output: Send copies into a queue of OUT_QUEUE_LIMIT bytes that is written
// when it fills or at the next call that services the line (the yield
// services every line before it sleeps), so a byte-at-a-time caller still
// makes large writes. CTS is down while that queue has no room, which happens
// only when the connection stops taking bytes. Input: bytes are read in
// chunks into a queue of IN_QUEUE_LIMIT; with RTS down nothing more is read,
// so the kernel's buffers fill and the peer is held back.
#pragma once

#include "platform/lines/telnet_codec.h"

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/lines/line_backend.h"

namespace platform {

// A byte queue that hands out its front and appends at its back without
// moving bytes on every take.
class ByteQueue {
public:
    std::size_t Size() const { return bytes_.size() - head_; }
    bool Empty() const { return Size() == 0; }
    const uint8_t* Front() const { return bytes_.data() + head_; }
    std::vector<uint8_t>& Back() { return bytes_; }   // append here
    void Append(const uint8_t* bytes, std::size_t count) { bytes_.insert(bytes_.end(), bytes, bytes + count); }
    void Consume(std::size_t count);
    void Clear() { bytes_.clear(), head_ = 0; }

private:
    std::vector<uint8_t> bytes_;
    std::size_t head_ = 0;
};

// Lets characters through at the rate of a serial line of the programmed
// format, with bursts of up to BURST_CHARACTERS (a 16550's FIFO, twice).
class LinePacer {
public:
    static constexpr double BURST_CHARACTERS = 32;

    void SetFormat(long baud, int dataBits, int parity, int stopBits);
    // How many of `wanted` characters may pass now; they are used up.
    std::size_t Take(std::size_t wanted);
    // How many characters may pass now, without using them up.
    std::size_t Whole() const;
    // Microseconds until a worthwhile batch may pass (a few characters, or
    // one at slow speeds).
    long MicrosecondsUntilBatch() const;
    double CharactersPerSecond() const { return charactersPerSecond_; }

private:
    double Available(long long nowNs) const;

    double charactersPerSecond_ = 115200.0 / 10;   // 115,200 bps 8N1
    double tokens_ = BURST_CHARACTERS;
    long long updatedNs_ = -1;
};

class DescriptorLine : public LineBackend {
public:
    static constexpr std::size_t OUT_QUEUE_LIMIT = 16384;
    static constexpr std::size_t IN_QUEUE_LIMIT = 16384;
    static constexpr std::size_t READ_CHUNK = 16384;
    // Telnet replies may take the output queue this far past its limit
    // before input stops being read.
    static constexpr std::size_t REPLY_RESERVE = 16384;
    static constexpr int HANGUP_DRAIN_MS = 2000;

    ~DescriptorLine() override = default;

    std::size_t Receive(uint8_t* buffer, std::size_t capacity) override;
    std::size_t Send(const uint8_t* bytes, std::size_t count) override;
    std::size_t SendAllowance() override;
    std::size_t SendFinal(const uint8_t* bytes, std::size_t count) override;
    void Push() override { FlushOutput(); }
    bool CarrierDetect() override;
    bool ClearToSend() override;
    void SetDataTerminalReady(bool on) override;
    void SetRequestToSend(bool on) override;
    void SetLineFormat(long baud, int dataBits, int parity, int stopBits) override;
    int WaitDescriptor() const override;
    bool WantsReadable() const override;
    bool WantsWritable() const override;
    int WriteWaitDescriptor() const override;
    long WakeAfterMicroseconds() const override;
    void Service() override;

    bool Paced() const { return paced_; }

protected:
    // Waiting: no connection yet or between callers. Up: connected.
    // Draining: DTR fell, queued output still going out. Lingering: our side
    // is shut, the peer's last bytes are read and dropped until it closes.
    enum class Link { Waiting, Up, Draining, Lingering, Closed };

    explicit DescriptorLine(bool paced) : paced_(paced) {}

    // ---- what a kind of line adds ----
    // Moves a Waiting line on (accept a caller, notice a peer).
    virtual void Advance() {}
    // Wire bytes read from the connection become data (and replies).
    virtual void Decode(const uint8_t* wire, std::size_t count) { input_.Append(wire, count); }
    virtual void Encode(const uint8_t* data, std::size_t count) { output_.Append(data, count); }
    virtual std::size_t Expansion() const { return 1; }   // wire bytes per data byte, at most
    // The connection broke (peer gone, write failed). Default: Closed.
    virtual void ConnectionLost() { output_.Clear(), link_ = Link::Closed; }
    // DTR fell / rose. Default: drain, then EndConnection.
    virtual void DtrDropped();
    virtual void DtrRaised() {}
    // The queue is drained after a hang-up: close (default) or shut down.
    virtual void EndConnection();

    void ConnectionUp(int inFd, int outFd);
    // Writes the queue as far as the kernel takes it, unless it was full
    // moments ago (see fullSinceNs_).
    void FlushOutput(bool moreFollows = false);
    void ReadInput();
    bool PeerGone() const;          // end of input with nothing left unread
    void DrainFor(int timeoutMs);   // blocking, for destructors
    void LingerFor(int timeoutMs);  // blocking: read and drop until the peer closes
    void BeginLingering();          // our side shut; wait for the peer's end
    void CloseDescriptors();
    void ProgressHangUp();

    int inFd_ = -1;
    int outFd_ = -1;
    bool outIsSocket_ = false;
    bool outIsTcp_ = false;
    Link link_ = Link::Waiting;
    bool inputEnded_ = false;
    bool dtr_ = true;
    bool rts_ = true;
    ByteQueue input_;
    ByteQueue output_;
    long long hangUpDeadlineNs_ = 0;

private:
    void WriteQueued(bool moreFollows = false);
    // A write the kernel took only in part, or not at all, means its buffer
    // is full: until the next Service (around every kernel wait, which
    // watches the descriptor for room) or FULL_RETRY_NS later, a flush does
    // not ask again (a sender faster than its receiver would otherwise make
    // a refused write for every run it hands over). -1: not full.
    static constexpr long long FULL_RETRY_NS = 10'000;
    long long fullSinceNs_ = -1;
    bool MayRead() const;
    void Drop(std::size_t count);
    bool TimeToLook();
    // How many of `wanted` bytes the line's speed lets through now (all of
    // them on an unpaced line); `held` tells whether the pace kept some back.
    std::size_t PacedCount(LinePacer& pacer, bool& held, std::size_t wanted) const;

    // Queries (input with an empty queue, carrier) make their system calls
    // at the first query after each Service and after a read that filled
    // its chunk, and otherwise at most every LOOK_INTERVAL_NS (the clock is
    // read once in QUERIES_PER_LOOK queries): a driver that asks on every
    // byte costs no system call per byte.
    static constexpr int QUERIES_PER_LOOK = 32;
    static constexpr long long LOOK_INTERVAL_NS = 200'000;
    bool lookDue_ = true;
    bool carrierNews_ = false;        // the end of input was read since the last Service
    int queriesSinceLook_ = 0;
    long long lookedAtNs_ = 0;

    bool paced_;
    LinePacer receivePacer_;
    LinePacer sendPacer_;
    bool receiveHeldByPace_ = false;
    bool sendHeldByPace_ = false;
    // A Send found the queue too full for all it was offered, before the
    // wait numbered here began. The writer keeps the rest (a resident
    // driver's buffer, a UART's transmitter) and offers it again at its next
    // chance. If the flush before the next wait empties the queue, nothing
    // would wake the writer before the tick, so that one wait is only a
    // look; later waits sleep as usual, so a writer that gave up (a purge,
    // a flow-control hold) does not keep the yield awake.
    unsigned long writerRefusedBeforeWait_ = 0;
    bool writerRefused_ = false;
    // Bytes handed out by Receive, and whether the consumer took any between
    // the last two services: then bytes still queued are worth an immediate
    // return from the yield; a consumer that takes nothing is not woken.
    std::size_t deliveredTotal_ = 0;
    std::size_t deliveredAtService_ = 0;
    bool consumerTaking_ = false;
    bool rtsRaised_ = false;          // counts as taking: the consumer wants more
    static constexpr long long FRESH_INPUT_NS = 2'000'000;
    long long freshInputUntilNs_ = 0; // input read in lately: the yield looks again at once
};

// "fd:IN,OUT": descriptors the process inherited. They are made non-blocking
// and a tty among them raw; flags and tty modes are put back when the line
// goes. The line is not closed at the end (the host owns it afterwards); DTR
// falling hangs up: a socket is shut down, a pipe end or tty is exchanged for
// /dev/null so the peer sees the end. With keep-open (a host that takes the
// caller back after the door, on its own copy of the descriptor) DTR falling
// only ends the line's use of the descriptors: the queued output goes out,
// their flags and modes are put back, and from then on the line reads
// nothing, sends nothing and reports no carrier; the caller stays connected.
class FdLine : public DescriptorLine {
public:
    // How the bytes on the descriptors are framed: as they are, in telnet
    // with the door making the opening negotiation, or in telnet already
    // negotiated by the host that handed the connection over.
    enum class Framing { Raw, Telnet, TelnetNegotiated };

    // Returns false and sets `error` when a descriptor is not open.
    static std::unique_ptr<FdLine> Open(int inFd, int outFd, bool paced, std::string& error,
                                        Framing framing = Framing::Raw, bool keepOpen = false);
    ~FdLine() override;

    void GiveBackInheritedModes() override;
    std::string Describe() const override;

private:
    struct SavedDescriptor {
        int fd = -1;
        int flags = 0;
        bool isTty = false;
        termios mode{};
    };

    FdLine(bool paced) : DescriptorLine(paced) {}
    bool Prepare(SavedDescriptor& saved, int fd, std::string& error);
    void Restore(const SavedDescriptor& saved);
    void EndConnection() override;
    void Decode(const uint8_t* wire, std::size_t count) override;
    void Encode(const uint8_t* data, std::size_t count) override;
    std::size_t Expansion() const override { return telnet_ ? 2 : 1; }

    bool telnet_ = false;
    bool keepOpen_ = false;
    TelnetCodec codec_;

    SavedDescriptor in_;
    SavedDescriptor out_;
    int describedIn_ = -1;
    int describedOut_ = -1;
};

// Monotonic clock in nanoseconds, shared by the line modules.
long long LineClockNanoseconds();

}  // namespace platform
