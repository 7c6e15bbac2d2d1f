// "serial:PATH": a real serial device (or any tty). The device is opened
// without becoming the controlling terminal, put in raw mode with CLOCAL (so
// reading never depends on carrier) and without HUPCL (closing it at the end
// leaves DTR as it is, so the host keeps the call). SetLineFormat applies the
// speed (the nearest standard one) and the format; SetHardwareFlowControl
// turns on the driver's RTS/CTS handshake (CRTSCTS).
//
// The modem lines are the device's own (TIOCMGET/TIOCMBIS/TIOCMBIC): DCD from
// TIOCM_CD, CTS from TIOCM_CTS, DTR and RTS set on it. A tty without modem
// lines (a pty slave) fails TIOCMGET: DCD then reads up until the other side
// of the tty hangs up, CTS follows the output queue alone, and DTR/RTS change
// nothing on the device (RTS still stops the reading).
//
// "serial-fd:N": the same for a tty descriptor the process inherited (a host
// that opened the port and hands it over). Nothing is opened and nothing is
// closed: the descriptor is set up as above and gets its flags and terminal
// modes back, exactly as it was handed over, when the line goes. With
// keep-open, DTR falling does not touch the device's DTR: the line lets its
// queued output go and stops using the descriptor (no carrier from then on),
// so the host keeps the call.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "platform/lines/fd_line.h"

namespace platform {

// Sets speed (the nearest standard one to `baud`; 0 keeps it), data bits,
// parity (0 none, 1 odd, 2 even, 3 mark, 4 space) and stop bits in `mode`.
void ApplyLineFormat(termios& mode, long baud, int dataBits, int parity, int stopBits);

class SerialDeviceLine : public DescriptorLine {
public:
    static constexpr int BREAK_MS = 250;

    static std::unique_ptr<SerialDeviceLine> Open(const std::string& path, bool paced, std::string& error);
    // An inherited tty descriptor; nullptr and `error` when `fd` is not an
    // open descriptor or not a terminal.
    static std::unique_ptr<SerialDeviceLine> Adopt(int fd, bool paced, bool keepOpen, std::string& error);
    ~SerialDeviceLine() override;

    bool CarrierDetect() override;
    bool ClearToSend() override;
    void SetRequestToSend(bool on) override;
    void SetLineFormat(long baud, int dataBits, int parity, int stopBits) override;
    void SetHardwareFlowControl(bool on) override;
    void SendBreak() override;
    void Service() override;
    long WakeAfterMicroseconds() const override;
    void GiveBackInheritedModes() override;
    std::string Describe() const override;

    bool HasModemLines() const { return hasModemLines_; }
    // The termios speed constant the device runs at (for tests).
    speed_t Speed() const;

private:
    SerialDeviceLine(bool paced) : DescriptorLine(paced) {}

    // Raw, CLOCAL, no HUPCL, the modem lines looked at; `fd` is non-blocking.
    void TakeDevice(int fd, const termios& mode);
    void DtrDropped() override;
    void EndConnection() override;
    void RestoreInherited();   // serial-fd: flags and modes as handed over
    void DtrRaised() override;
    void ConnectionLost() override;
    void SetModemLine(int line, bool on);
    int ModemLines() const;   // TIOCM_* bits, or -1
    void EndBreakWhenDue();

    int fd_ = -1;
    std::string path_;         // empty for an inherited descriptor
    bool inherited_ = false;   // serial-fd: the host's descriptor, never closed
    bool keepOpen_ = false;
    int originalFlags_ = 0;    // serial-fd: the descriptor's flags as handed over
    termios original_{};
    bool hasModemLines_ = false;
    bool hardwareFlow_ = false;
    bool hungUp_ = false;
    long long breakEndsNs_ = 0;
};

}  // namespace platform
