#include "platform/lines/fd_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/lines/kernel_wait.h"

namespace platform {

// The monotonic clock does not jump when the system time is set, so deadlines and pacing stay
// correct.
long long LineClockNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

namespace {

constexpr long long NS_PER_MS = 1'000'000;
// A paced line wakes the yield once this much line time has built up (or one
// character, when a character takes longer), well inside the burst.
constexpr double PACE_BATCH_SECONDS = 0.002;
constexpr double PACE_BATCH_CHARACTERS = 8;

bool IsSocket(int fd) {
    struct stat info{};
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool IsTcpSocket(int fd) {
    int protocol = 0;
    socklen_t length = sizeof protocol;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_TCP;
}

// Rounds up, so 1.5 ms left gives 2. Zero therefore means the deadline has passed, and a poll with
// this value does not wake just short of it.
int RemainingMs(long long deadlineNs) {
    const long long left = deadlineNs - LineClockNanoseconds();
    return left <= 0 ? 0 : static_cast<int>((left + NS_PER_MS - 1) / NS_PER_MS);
}

}  // namespace

// ---- ByteQueue -------------------------------------------------------------

void ByteQueue::Consume(std::size_t count) {
    // Consuming only advances head_, so small takes move no memory. The used front is cut off once
    // it is at least 4096 bytes and half the buffer: with 10000 bytes stored, a head of 4096
    // stays, while 5000 moves the remaining 5000 down.
    head_ += count;
    if (head_ >= bytes_.size()) {
        Clear();
    } else if (head_ >= 4096 && head_ * 2 >= bytes_.size()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

// ---- LinePacer -------------------------------------------------------------

void LinePacer::SetFormat(long baud, int dataBits, int parity, int stopBits) {
    if (baud <= 0) {
        return;
    }
    // One start bit, the data bits, an optional parity bit and the stop bits: 8 data bits, no
    // parity and 1 stop bit make 10, so 9600 baud carries 960 characters a second.
    const int bitsPerCharacter = 1 + std::clamp(dataBits, 5, 8) + (parity != 0 ? 1 : 0) + std::clamp(stopBits, 1, 2);
    // Credit earned so far is settled at the old speed before the new one takes effect; otherwise
    // the elapsed time would be counted at the new speed.
    tokens_ = Available(LineClockNanoseconds());
    updatedNs_ = LineClockNanoseconds();
    charactersPerSecond_ = static_cast<double>(baud) / bitsPerCharacter;
}

// A negative update time marks a pacer not used yet, which starts with a full burst. The cap stops
// a long idle time from building up more than one burst.
double LinePacer::Available(long long nowNs) const {
    if (updatedNs_ < 0) {
        return BURST_CHARACTERS;
    }
    const double earned = static_cast<double>(nowNs - updatedNs_) / 1e9 * charactersPerSecond_;
    return std::min(BURST_CHARACTERS, tokens_ + earned);
}

std::size_t LinePacer::Take(std::size_t wanted) {
    const long long now = LineClockNanoseconds();
    tokens_ = Available(now);
    updatedNs_ = now;
    // Only whole characters are granted and the fraction stays as credit: with 3.7 tokens and 5
    // wanted, 3 go through and 0.7 remains. Dropping the fraction would make the line run slow.
    const auto whole = static_cast<std::size_t>(tokens_);
    const std::size_t granted = std::min(wanted, whole);
    tokens_ -= static_cast<double>(granted);
    return granted;
}

std::size_t LinePacer::Whole() const { return static_cast<std::size_t>(Available(LineClockNanoseconds())); }

long LinePacer::MicrosecondsUntilBatch() const {
    // At 960 characters a second the batch is 1.92 characters, at 11520 it is held to 8, and at 30
    // it is raised to 1, since less than a whole character cannot be taken.
    const double batch = std::max(1.0, std::min(PACE_BATCH_CHARACTERS, PACE_BATCH_SECONDS * charactersPerSecond_));
    const double missing = batch - Available(LineClockNanoseconds());
    if (missing <= 0) {
        return 0;
    }
    // The cast cuts off the fraction, so one microsecond is added to keep the wake from coming
    // before the batch is complete.
    return static_cast<long>(missing / charactersPerSecond_ * 1e6) + 1;
}

// ---- DescriptorLine --------------------------------------------------------

void DescriptorLine::ConnectionUp(int inFd, int outFd) {
    inFd_ = inFd;
    outFd_ = outFd;
    outIsSocket_ = IsSocket(outFd);
    outIsTcp_ = outIsSocket_ && IsTcpSocket(outFd);
    input_.Clear();
    output_.Clear();
    fullSinceNs_ = -1;
    inputEnded_ = false;
    link_ = Link::Up;
}

bool DescriptorLine::MayRead() const {
    // With RTS low or the input queue full, bytes stay in the kernel, which holds the sender back
    // in turn. Output counts as well because decoding can append protocol replies to it; the
    // reserve lets reading go on a little past the limit that Send observes.
    return link_ == Link::Up && !inputEnded_ && rts_ && input_.Size() < IN_QUEUE_LIMIT &&
           output_.Size() < OUT_QUEUE_LIMIT + REPLY_RESERVE;
}

void DescriptorLine::ReadInput() {
    uint8_t chunk[READ_CHUNK];
    while (MayRead()) {
        const std::size_t room = std::min(READ_CHUNK, IN_QUEUE_LIMIT - input_.Size());
        const ssize_t got = ::read(inFd_, chunk, room);
        if (got > 0) {
            Decode(chunk, static_cast<std::size_t>(got));
            freshInputUntilNs_ = LineClockNanoseconds() + FRESH_INPUT_NS;
            // A short read means the descriptor is empty for now, which saves a further call that
            // would only return EAGAIN.
            if (static_cast<std::size_t>(got) < room) {
                return;
            }
            lookDue_ = true;                // a full chunk: more is likely waiting
        } else if (got == 0) {
            inputEnded_ = true;             // the peer has closed its side
            carrierNews_ = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            ConnectionLost();
        }
    }
}

void DescriptorLine::FlushOutput(bool moreFollows) {
    if (fullSinceNs_ >= 0) {
        if (output_.Empty() || LineClockNanoseconds() - fullSinceNs_ < FULL_RETRY_NS) return;
        fullSinceNs_ = -1;
    }
    WriteQueued(moreFollows);
}

// A TCP line flushed in the middle of a stream (the writer is still handing
// over runs) tells the kernel more follows (MSG_MORE), so the segments fill
// up instead of each write sending its own, and keeps its last byte back:
// the next flush that is not in the middle of a stream (a push, a look, the
// wait's service) writes without the flag, which sends on at once whatever
// the kernel held.
void DescriptorLine::WriteQueued(bool moreFollows) {
    const bool withMore = moreFollows && outIsTcp_;
    while (output_.Size() > (withMore ? 1u : 0u) && (link_ == Link::Up || link_ == Link::Draining)) {
        const std::size_t queued = output_.Size() - (withMore ? 1 : 0);
        const ssize_t put = outIsSocket_ ? ::send(outFd_, output_.Front(), queued, MSG_NOSIGNAL | (withMore ? MSG_MORE : 0))
                                         : ::write(outFd_, output_.Front(), queued);
        if (put > 0) {
            output_.Consume(static_cast<std::size_t>(put));
            if (static_cast<std::size_t>(put) < queued) {   // the kernel's buffer is full
                fullSinceNs_ = LineClockNanoseconds();
                return;
            }
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            fullSinceNs_ = LineClockNanoseconds();
            return;
        } else {
            ConnectionLost();
            return;
        }
    }
}

bool DescriptorLine::PeerGone() const {
    if (inFd_ < 0) {
        return true;
    }
    struct pollfd probe{inFd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) <= 0 || (probe.revents & (POLLHUP | POLLRDHUP | POLLERR)) == 0) {
        return false;
    }
    int unread = 0;
    // A peer that hung up is not gone while bytes it sent are still unread, so the program can
    // receive them first. A failing query counts as gone.
    return ::ioctl(inFd_, FIONREAD, &unread) != 0 || unread == 0;
}

// Limits system calls for programs that poll in a tight loop. A look requested through lookDue_ is
// granted at once; otherwise even the clock is read only on every QUERIES_PER_LOOK-th call, and
// the look is granted only if LOOK_INTERVAL_NS has gone by. Receive and CarrierDetect share the
// one counter.
bool DescriptorLine::TimeToLook() {
    if (lookDue_) {
        lookDue_ = false;
        queriesSinceLook_ = 0;
        return true;
    }
    if (++queriesSinceLook_ < QUERIES_PER_LOOK) {
        return false;
    }
    queriesSinceLook_ = 0;
    const long long now = LineClockNanoseconds();
    if (now - lookedAtNs_ < LOOK_INTERVAL_NS) {
        return false;
    }
    lookedAtNs_ = now;
    return true;
}

void DescriptorLine::Service() {
    lookDue_ = true;
    carrierNews_ = false;
    consumerTaking_ = deliveredTotal_ != deliveredAtService_ || rtsRaised_;
    deliveredAtService_ = deliveredTotal_;
    rtsRaised_ = false;
    fullSinceNs_ = -1;   // the wait watched the descriptor for room
    Advance();
    FlushOutput();
    ReadInput();
    ProgressHangUp();
}

std::size_t DescriptorLine::PacedCount(LinePacer& pacer, bool& held, std::size_t wanted) const {
    if (!paced_ || wanted == 0) return wanted;
    const std::size_t allowed = pacer.Take(wanted);
    // Remembers that the pace, not a lack of data or room, cut the transfer short, which makes the
    // wait queries use the pacer's timer. A later request granted in full clears it; a request for
    // nothing leaves it alone.
    held = allowed < wanted;
    return allowed;
}

// Called for every few bytes a UART takes and on every status call of the
// resident FOSSIL driver, so it reads the descriptor only when its queue has
// run dry and it is time to look; output is written by Send, Service and the
// carrier query, not here.
std::size_t DescriptorLine::Receive(uint8_t* buffer, std::size_t capacity) {
    Advance();
    if (input_.Empty() && MayRead() && TimeToLook()) {
        ReadInput();
    }
    const std::size_t count = PacedCount(receivePacer_, receiveHeldByPace_, std::min(capacity, input_.Size()));
    if (count == 0) return 0;
    std::memcpy(buffer, input_.Front(), count);
    input_.Consume(count);
    deliveredTotal_ += count;
    return count;
}

std::size_t DescriptorLine::Send(const uint8_t* bytes, std::size_t count) {
    Advance();
    if (link_ != Link::Up) {
        return count;                       // no connection: the bytes go nowhere
    }
    if (output_.Size() + Expansion() > OUT_QUEUE_LIMIT) {
        FlushOutput();
    }
    const std::size_t room = output_.Size() >= OUT_QUEUE_LIMIT ? 0 : (OUT_QUEUE_LIMIT - output_.Size()) / Expansion();
    const std::size_t accepted = PacedCount(sendPacer_, sendHeldByPace_, std::min(count, room));
    writerRefused_ = room < count;
    writerRefusedBeforeWait_ = LineWaitsBegun();
    Encode(bytes, accepted);
    if (output_.Size() >= OUT_QUEUE_LIMIT / 2) {
        FlushOutput(true);
    }
    return accepted;
}

// What the next Send takes in full: the queue's room and, on a paced line,
// the characters the pace lets through now.
std::size_t DescriptorLine::SendAllowance() {
    Advance();
    if (link_ != Link::Up) {
        return OUT_QUEUE_LIMIT;             // Send takes everything (it goes nowhere)
    }
    if (output_.Size() + Expansion() > OUT_QUEUE_LIMIT) {
        FlushOutput();
    }
    const std::size_t room = output_.Size() >= OUT_QUEUE_LIMIT ? 0 : (OUT_QUEUE_LIMIT - output_.Size()) / Expansion();
    // Whole() only looks at the credit; taking it here would leave too little for the Send that
    // follows.
    return paced_ ? std::min(room, sendPacer_.Whole()) : room;
}

// Not paced and not limited by the queue: a character or two, at hang-up or
// when the line goes, that the transmitter had already started on.
std::size_t DescriptorLine::SendFinal(const uint8_t* bytes, std::size_t count) {
    Advance();
    if (link_ != Link::Up) {
        return count;
    }
    // Encoded without a room check, so the queue may exceed OUT_QUEUE_LIMIT afterwards.
    Encode(bytes, count);
    FlushOutput();
    return count;
}

bool DescriptorLine::CarrierDetect() {
    Advance();
    ProgressHangUp();
    if (link_ != Link::Up) {
        return false;
    }
    // Between looks the last known state is the answer. Once the input has ended, carrier stays
    // off until a new connection comes up.
    if (inputEnded_ || !TimeToLook()) {
        return !inputEnded_;
    }
    FlushOutput();
    if (link_ != Link::Up) {
        return false;
    }
    // With RTS low or the output backed up, ReadInput would return without reading and never see
    // the end of input, so the peer is probed with poll instead.
    if (!inputEnded_ && input_.Empty() && !MayRead() && PeerGone()) {
        inputEnded_ = true;                 // not reading now, yet the peer is gone
    } else if (!inputEnded_ && input_.Empty()) {
        ReadInput();
    }
    return !inputEnded_;
}

bool DescriptorLine::ClearToSend() {
    Advance();
    if (link_ != Link::Up) {
        // Send discards bytes when there is no link, so a program waiting for CTS must not be held
        // up here.
        return true;
    }
    if (output_.Size() + Expansion() > OUT_QUEUE_LIMIT) {
        FlushOutput();
    }
    return output_.Size() + Expansion() <= OUT_QUEUE_LIMIT;
}

void DescriptorLine::SetDataTerminalReady(bool on) {
    // Only a change counts: setting DTR low twice must not start a second hang-up.
    if (on == dtr_) {
        return;
    }
    dtr_ = on;
    if (on) {
        DtrRaised();
    } else {
        DtrDropped();
    }
}

void DescriptorLine::SetRequestToSend(bool on) {
    // A rise is remembered until the next Service, even if RTS drops again before then.
    rtsRaised_ = rtsRaised_ || (on && !rts_);
    rts_ = on;
}

void DescriptorLine::SetLineFormat(long baud, int dataBits, int parity, int stopBits) {
    // Each direction has its own credit, as on a full-duplex line, so sending does not slow
    // receiving.
    receivePacer_.SetFormat(baud, dataBits, parity, stopBits);
    sendPacer_.SetFormat(baud, dataBits, parity, stopBits);
}

void DescriptorLine::DtrDropped() {
    if (link_ != Link::Up) {
        return;
    }
    // From here on Send drops new bytes, while those already queued get up to HANGUP_DRAIN_MS to
    // leave. With an empty queue the call below ends the connection at once.
    link_ = Link::Draining;
    hangUpDeadlineNs_ = LineClockNanoseconds() + HANGUP_DRAIN_MS * NS_PER_MS;
    ProgressHangUp();
}

void DescriptorLine::EndConnection() {
    CloseDescriptors();
}

// Closes only the sending half, so the peer sees the end after the last byte. Closing a TCP socket
// that holds unread input can reset the connection and destroy output still on its way, which is
// why ProgressHangUp reads and discards until the peer closes.
void DescriptorLine::BeginLingering() {
    ::shutdown(outFd_, SHUT_WR);
    link_ = Link::Lingering;
    hangUpDeadlineNs_ = LineClockNanoseconds() + HANGUP_DRAIN_MS * NS_PER_MS;
}

void DescriptorLine::ProgressHangUp() {
    if (link_ == Link::Draining) {
        FlushOutput();
        // The state is tested again because the flush may have found the connection lost. When the
        // time is up, the output left over is thrown away.
        if (link_ == Link::Draining && (output_.Empty() || RemainingMs(hangUpDeadlineNs_) == 0)) {
            output_.Clear();
            EndConnection();
        }
    }
    // Not an else branch: a link that starts lingering in the step above is already handled in
    // this pass.
    if (link_ == Link::Lingering) {
        uint8_t discard[4096];
        for (;;) {
            const ssize_t got = ::read(inFd_, discard, sizeof discard);
            if (got > 0 || (got < 0 && errno == EINTR)) {
                continue;
            }
            // The peer's end, a real error or the deadline closes the line; an empty descriptor
            // before the deadline leaves it lingering for the next pass.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || RemainingMs(hangUpDeadlineNs_) == 0) {
                CloseDescriptors();
            }
            break;
        }
    }
}

void DescriptorLine::CloseDescriptors() {
    if (inFd_ >= 0) {
        ::close(inFd_);
    }
    // One descriptor may serve both directions and must be closed only once, as its number could
    // already belong to another file.
    if (outFd_ >= 0 && outFd_ != inFd_) {
        ::close(outFd_);
    }
    inFd_ = outFd_ = -1;
    input_.Clear();
    output_.Clear();
    link_ = Link::Closed;
}

void DescriptorLine::DrainFor(int timeoutMs) {
    const long long deadline = LineClockNanoseconds() + timeoutMs * NS_PER_MS;
    FlushOutput();
    while (!output_.Empty() && (link_ == Link::Up || link_ == Link::Draining)) {
        const int left = RemainingMs(deadline);
        if (left == 0) {
            return;
        }
        struct pollfd out{outFd_, POLLOUT, 0};
        ::poll(&out, 1, left);
        WriteQueued();
    }
}

void DescriptorLine::LingerFor(int timeoutMs) {
    // Replaces the deadline that BeginLingering set. Once it passes, ProgressHangUp closes the
    // line, and that ends the loop.
    hangUpDeadlineNs_ = LineClockNanoseconds() + timeoutMs * NS_PER_MS;
    while (link_ == Link::Lingering) {
        struct pollfd in{inFd_, POLLIN | POLLRDHUP, 0};
        ::poll(&in, 1, std::max(1, RemainingMs(hangUpDeadlineNs_)));
        ProgressHangUp();
    }
}

int DescriptorLine::WaitDescriptor() const {
    // A draining link no longer reads, so its output descriptor is the one to watch; -1 means
    // there is nothing to wait for.
    return link_ == Link::Up || link_ == Link::Lingering ? inFd_ : link_ == Link::Draining ? outFd_ : -1;
}

int DescriptorLine::WriteWaitDescriptor() const {
    return link_ == Link::Up || link_ == Link::Draining ? outFd_ : -1;
}

bool DescriptorLine::WantsReadable() const {
    if (link_ == Link::Lingering) {
        return true;
    }
    // While the pace holds input back, newly readable bytes are no reason to wake; the pacer's
    // timer in WakeAfterMicroseconds does that instead.
    return MayRead() && !(paced_ && receiveHeldByPace_);
}

bool DescriptorLine::WantsWritable() const {
    return (link_ == Link::Up || link_ == Link::Draining) && !output_.Empty();
}

long DescriptorLine::WakeAfterMicroseconds() const {
    long wake = -1;
    auto consider = [&wake](long microseconds) {
        if (microseconds >= 0 && (wake < 0 || microseconds < wake)) {
            wake = microseconds;
        }
    };
    if (paced_ && receiveHeldByPace_ && !input_.Empty()) {
        consider(receivePacer_.MicrosecondsUntilBatch());
    }
    // Bytes just read in are worth looking at at once, even by a consumer
    // that has been idle (a key after a long wait); a consumer that still
    // takes nothing stops the early returns after FRESH_INPUT_NS.
    const bool fresh = LineClockNanoseconds() < freshInputUntilNs_;
    if ((consumerTaking_ || fresh) && rts_ && !input_.Empty() && !(paced_ && receiveHeldByPace_)) {
        consider(0);
    }
    if (paced_ && sendHeldByPace_) {
        consider(sendPacer_.MicrosecondsUntilBatch());
    }
    if (link_ == Link::Draining || link_ == Link::Lingering) {
        consider(RemainingMs(hangUpDeadlineNs_) * 1000L);
    }
    // The peer's end was just read: the program looks at the carrier before
    // anything sleeps.
    if (carrierNews_) {
        consider(0);
    }
    // A writer refused before this wait: once the queue has gone, there is
    // room for it (writerRefused_).
    if (writerRefused_ && output_.Empty() && LineWaitsBegun() == writerRefusedBeforeWait_ + 1) {
        consider(0);
    }
    return wake;
}

// ---- FdLine ----------------------------------------------------------------

std::unique_ptr<FdLine> FdLine::Open(int inFd, int outFd, bool paced, std::string& error, Framing framing,
                                     bool keepOpen) {
    std::unique_ptr<FdLine> line(new FdLine(paced));
    line->telnet_ = framing != Framing::Raw;
    line->keepOpen_ = keepOpen;
    if (framing == Framing::Telnet) line->codec_.Start(line->output_.Back());
    if (framing == Framing::TelnetNegotiated) line->codec_.TakeOverNegotiated();
    if (!line->Prepare(line->in_, inFd, error)) {
        return nullptr;
    }
    if (outFd != inFd && !line->Prepare(line->out_, outFd, error)) {
        line->Restore(line->in_);
        line->in_.fd = -1;
        return nullptr;
    }
    line->describedIn_ = inFd;
    line->describedOut_ = outFd;
    line->ConnectionUp(inFd, outFd);
    return line;
}

void FdLine::Decode(const uint8_t* wire, std::size_t count) {
    if (telnet_) {
        // The codec gets the output queue too, so answers to the peer's option requests leave with
        // the ordinary output.
        codec_.Decode(wire, count, input_.Back(), output_.Back());
    } else {
        input_.Append(wire, count);
    }
}

void FdLine::Encode(const uint8_t* data, std::size_t count) {
    if (telnet_) {
        codec_.Encode(data, count, output_.Back());
    } else {
        output_.Append(data, count);
    }
}

bool FdLine::Prepare(SavedDescriptor& saved, int fd, std::string& error) {
    // Reading the flags also serves as the test that the descriptor is open. They are saved
    // because O_NONBLOCK acts on the open file itself and so reaches other holders of it; without
    // it, the read and write loops would block instead of stopping at EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        return false;
    }
    saved.fd = fd;
    saved.flags = flags;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::isatty(fd) && ::tcgetattr(fd, &saved.mode) == 0) {
        saved.isTty = true;
        termios raw = saved.mode;
        cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    return true;
}

void FdLine::Restore(const SavedDescriptor& saved) {
    if (saved.fd < 0) {
        return;
    }
    if (saved.isTty) {
        ::tcsetattr(saved.fd, TCSADRAIN, &saved.mode);
    }
    ::fcntl(saved.fd, F_SETFL, saved.flags);
}

// The descriptors stay open under their numbers (so no later open takes
// them), but no longer lead to the caller; with keep-open they still do, for
// the host, and the line merely stops using them.
void FdLine::EndConnection() {
    for (SavedDescriptor* saved : {&out_, &in_}) {   // the reverse of Prepare's order
        if (saved->fd < 0) {
            continue;
        }
        Restore(*saved);
        if (keepOpen_) {
            // left as the host handed it over
        } else if (IsSocket(saved->fd)) {
            ::shutdown(saved->fd, SHUT_RDWR);
        } else {
            const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (nothing >= 0) {
                ::dup2(nothing, saved->fd);
                ::close(nothing);
            }
        }
        saved->fd = -1;
    }
    inFd_ = outFd_ = -1;
    input_.Clear();
    output_.Clear();
    link_ = Link::Closed;
}

FdLine::~FdLine() {
    // An open link is flushed and then only restored, so the caller keeps its connection. A link
    // that was hanging up is ended for good, whether or not its output got out in time.
    if (link_ == Link::Up || link_ == Link::Draining) {
        DrainFor(HANGUP_DRAIN_MS);
    }
    if (link_ == Link::Draining) {
        EndConnection();
    }
    Restore(out_);   // the reverse of Prepare's order
    Restore(in_);
}

// Only the terminal modes: the descriptors stay non-blocking, since what
// the caller has not taken yet may still be on its way out. Output's modes
// first: when both descriptors are the same terminal, output was prepared
// second and saved the raw modes input had just set.
void FdLine::GiveBackInheritedModes() {
    for (const SavedDescriptor* saved : {&out_, &in_}) {
        // The saved entries stay in place, so the destructor still restores the descriptor flags
        // later.
        if (saved->fd >= 0 && saved->isTty) ::tcsetattr(saved->fd, TCSADRAIN, &saved->mode);
    }
}

std::string FdLine::Describe() const {
    return "fd:" + std::to_string(describedIn_) + "," + std::to_string(describedOut_) + (keepOpen_ ? ",keep-open" : "");
}

}  // namespace platform
