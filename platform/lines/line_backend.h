// What an emulated COM port is connected to: one real connection on the Linux
// side (a pty, a TCP connection raw or telnet, an inherited descriptor pair,
// a real serial device). The UART and the resident FOSSIL driver move bytes
// through this interface and read the modem lines from it:
//   DCD  the connection is up (falls when the peer goes away),
//   CTS  the connection can take more output now,
//   DTR  falling hangs up (closes the connection; a serial device drops DTR),
//   RTS  falling stops reading the connection, so back-pressure reaches the peer.
// Every call is non-blocking; the platform's yield waits on WaitDescriptor().
// Every backend that exists is on a list the yield walks (the constructor and
// destructor keep it), so the yield wakes for any line without being told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class LineBackend {
public:
    LineBackend();
    LineBackend(const LineBackend&) = delete;
    LineBackend& operator=(const LineBackend&) = delete;
    virtual ~LineBackend();

    // Bytes received from the peer, at most `capacity`; 0 when none are there.
    virtual std::size_t Receive(uint8_t* buffer, std::size_t capacity) = 0;
    // Bytes accepted for sending (all, some or none); never blocks.
    virtual std::size_t Send(const uint8_t* bytes, std::size_t count) = 0;
    // How many bytes Send would accept now, at least: a UART collects up to
    // that many and hands them over in one Send. With 0 (the default) each
    // byte is offered to Send as it comes, and Send decides.
    virtual std::size_t SendAllowance() { return 0; }
    // Bytes that were already on their way out when the line is about to
    // hang up or go away (the last character in a UART's transmitter): they
    // are taken whatever the pace would allow. The default is Send.
    virtual std::size_t SendFinal(const uint8_t* bytes, std::size_t count) { return Send(bytes, count); }
    // A run of bytes handed over with Send is complete: what is queued
    // should go out now rather than wait for more. Default: nothing to do.
    virtual void Push() {}

    virtual bool CarrierDetect() = 0;   // DCD
    virtual bool ClearToSend() = 0;     // CTS
    virtual bool DataSetReady() { return CarrierDetect(); }
    virtual bool RingIndicator() { return false; }
    virtual void SetDataTerminalReady(bool on) = 0;   // DTR
    virtual void SetRequestToSend(bool on) = 0;       // RTS

    // The line format the UART was programmed with (speed in bits per second,
    // data bits 5..8, parity 0 none 1 odd 2 even 3 mark 4 space, stop bits);
    // a real serial device applies it, a socket may pace by it.
    virtual void SetLineFormat(long baud, int dataBits, int parity, int stopBits) { (void)baud, (void)dataBits, (void)parity, (void)stopBits; }
    virtual void SendBreak() {}
    // RTS/CTS handshake done by the device itself (a real serial port's
    // driver); other lines take CTS from their own output queue.
    virtual void SetHardwareFlowControl(bool on) { (void)on; }

    // A descriptor the yield may wait on for input or a change of line state
    // (-1: none), and whether output is waiting for the descriptor to drain.
    virtual int WaitDescriptor() const = 0;
    virtual bool WantsReadable() const { return true; }
    virtual bool WantsWritable() const { return false; }
    // Where output drains, when that is another descriptor (a pipe pair).
    virtual int WriteWaitDescriptor() const { return WaitDescriptor(); }
    // Microseconds after which the line will have something to do without
    // its descriptor becoming ready (a paced byte due), or -1.
    virtual long WakeAfterMicroseconds() const { return -1; }
    // Called by the yield before and after it waits: moves what the
    // descriptor has ready into or out of the backend's own small buffers.
    virtual void Service() {}

    // Called once, when the emulated machine first connects the line to its
    // UART (having told it DTR and RTS): a line that waits for its caller to
    // come (tcp-listen) waits here for one, at most its answer time, so that
    // the program's start-up finds carrier as it would once a host had
    // answered the call. Every other line returns at once.
    virtual void AwaitCaller() {}

    // A binary transfer runs while `on`: a line with a caller-terminal
    // translation (the utf8 option) passes bytes as they are until it is
    // turned off again. Other lines have nothing to switch.
    virtual void SetBinary(bool on) { (void)on; }

    // The program is ending with the connection still up (the host takes the
    // caller back): descriptors it inherited get their flags and terminal
    // modes back as it found them. Lines that own their connection have
    // nothing to give back.
    virtual void GiveBackInheritedModes() {}

    virtual std::string Describe() const = 0;
};

// Makes a backend from a line description (see docs/serial-lines.md), e.g.
// "pty", "tcp-listen:127.0.0.1:2323:telnet", "tcp:host:port", "fd:0,1",
// "fd:3,3,telnet-negotiated,keep-open", "serial:/dev/ttyS0", "serial-fd:3".
// Returns nullptr and sets `error` when it cannot.
std::unique_ptr<LineBackend> MakeLineBackend(const std::string& description, std::string& error);

// Whether `description` can be read: a known kind, known options, arguments
// of the kind's form, and for fd and serial-fd lines descriptors that are
// open (serial-fd: a tty). Nothing is opened, so a connection can still fail
// later (a refused connect, a missing device). False with `error` set.
bool CheckLineDescription(const std::string& description, std::string& error);

// The inherited descriptors a description's line would use ("fd:0,1" gives
// 0 and 1, "serial-fd:3" gives 3), before it is made; none for other kinds or
// a bad description.
std::vector<int> InheritedDescriptors(const std::string& description);

// The backends that exist now, oldest first (the yield waits on them).
const std::vector<LineBackend*>& LiveLineBackends();

// GiveBackInheritedModes on every line that exists (the program's last step).
void GiveBackInheritedModes();

// Before the program stops for a while (a child program runs and nothing
// services the lines): every line pushes what it holds to the kernel,
// waiting in poll for room for at most `timeoutMs` in all, so a peer that
// reads gets it now and one that does not cannot hold the program up for
// longer. True when no line holds output any more.
bool SendHeldLineOutput(int timeoutMs);

}  // namespace platform
