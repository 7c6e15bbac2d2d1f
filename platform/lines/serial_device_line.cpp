#include "platform/lines/serial_device_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

struct StandardSpeed {
    long baud;
    speed_t code;
};

constexpr StandardSpeed STANDARD_SPEEDS[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

speed_t NearestSpeed(long baud) {
    const StandardSpeed* best = std::begin(STANDARD_SPEEDS);
    for (const StandardSpeed& speed : STANDARD_SPEEDS) {
        if (std::labs(speed.baud - baud) < std::labs(best->baud - baud)) {
            best = &speed;
        }
    }
    return best->code;
}

tcflag_t DataBitsFlag(int dataBits) {
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// Parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
tcflag_t ParityFlags(int parity) {
    switch (parity) {
    case 1: return PARENB | PARODD;
    case 2: return PARENB;
    case 3: return PARENB | CMSPAR | PARODD;
    case 4: return PARENB | CMSPAR;
    default: return 0;
    }
}

}  // namespace

void ApplyLineFormat(termios& mode, long baud, int dataBits, int parity, int stopBits) {
    if (baud > 0) {
        cfsetispeed(&mode, NearestSpeed(baud));
        cfsetospeed(&mode, NearestSpeed(baud));
    }
    mode.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    mode.c_cflag |= DataBitsFlag(dataBits) | ParityFlags(parity) | (stopBits >= 2 ? CSTOPB : 0);
}

std::unique_ptr<SerialDeviceLine> SerialDeviceLine::Open(const std::string& path, bool paced, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios mode{};
    if (!::isatty(fd) || ::tcgetattr(fd, &mode) != 0) {
        error = path + ": not a serial device";
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SerialDeviceLine> line(new SerialDeviceLine(paced));
    line->path_ = path;
    line->TakeDevice(fd, mode);
    return line;
}

std::unique_ptr<SerialDeviceLine> SerialDeviceLine::Adopt(int fd, bool paced, bool keepOpen, std::string& error) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        return nullptr;
    }
    termios mode{};
    if (!::isatty(fd) || ::tcgetattr(fd, &mode) != 0) {
        error = "descriptor " + std::to_string(fd) + " is not a serial device (a tty)";
        return nullptr;
    }
    std::unique_ptr<SerialDeviceLine> line(new SerialDeviceLine(paced));
    line->inherited_ = true;
    line->keepOpen_ = keepOpen;
    line->originalFlags_ = flags;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    line->TakeDevice(fd, mode);
    return line;
}

void SerialDeviceLine::TakeDevice(int fd, const termios& found) {
    fd_ = fd;
    original_ = found;
    termios mode = found;
    cfmakeraw(&mode);
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_cflag &= ~(HUPCL | CRTSCTS);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &mode);
    hasModemLines_ = ModemLines() >= 0;
    ConnectionUp(fd, fd);
}

int SerialDeviceLine::ModemLines() const {
    int lines = 0;
    return fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &lines) == 0 ? lines : -1;
}

void SerialDeviceLine::SetModemLine(int line, bool on) {
    if (hasModemLines_) {
        ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
    }
}

// On a serial line DTR is a wire: the modem hangs up when it falls. A line
// kept open for its host leaves the wire alone and only stops using it,
// once what it queued has gone (DescriptorLine's drain, then EndConnection).
void SerialDeviceLine::DtrDropped() {
    if (keepOpen_) {
        DescriptorLine::DtrDropped();
        return;
    }
    SetModemLine(TIOCM_DTR, false);
}

void SerialDeviceLine::DtrRaised() {
    if (!keepOpen_) SetModemLine(TIOCM_DTR, true);
}

// Reached only with keep-open: the descriptor goes back to the host as it
// was handed over, and stays open.
void SerialDeviceLine::EndConnection() {
    RestoreInherited();
    hungUp_ = true;
    input_.Clear();
    output_.Clear();
    link_ = Link::Closed;
}

bool SerialDeviceLine::CarrierDetect() {
    DescriptorLine::CarrierDetect();    // notices a hang-up of a tty without lines
    if (hungUp_ || fd_ < 0) {
        return false;
    }
    if (hasModemLines_) {
        const int lines = ModemLines();
        return lines >= 0 && (lines & TIOCM_CD) != 0;
    }
    return !inputEnded_;
}

bool SerialDeviceLine::ClearToSend() {
    const bool room = DescriptorLine::ClearToSend();
    if (hasModemLines_ && hardwareFlow_) {
        const int lines = ModemLines();
        return room && lines >= 0 && (lines & TIOCM_CTS) != 0;
    }
    return room;
}

void SerialDeviceLine::SetRequestToSend(bool on) {
    DescriptorLine::SetRequestToSend(on);
    if (!hardwareFlow_) {
        SetModemLine(TIOCM_RTS, on);    // with CRTSCTS the driver drives RTS
    }
}

void SerialDeviceLine::SetLineFormat(long baud, int dataBits, int parity, int stopBits) {
    DescriptorLine::SetLineFormat(baud, dataBits, parity, stopBits);
    termios mode{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &mode) == 0) {
        ApplyLineFormat(mode, baud, dataBits, parity, stopBits);
        ::tcsetattr(fd_, TCSANOW, &mode);
    }
}

void SerialDeviceLine::SetHardwareFlowControl(bool on) {
    hardwareFlow_ = on;
    termios mode{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &mode) == 0) {
        mode.c_cflag = on ? (mode.c_cflag | CRTSCTS) : (mode.c_cflag & ~CRTSCTS);
        ::tcsetattr(fd_, TCSANOW, &mode);
    }
}

speed_t SerialDeviceLine::Speed() const {
    termios mode{};
    return fd_ >= 0 && ::tcgetattr(fd_, &mode) == 0 ? cfgetospeed(&mode) : B0;
}

// tcsendbreak would block for the whole break; the break is raised here and
// lowered by a later call once BREAK_MS have passed.
void SerialDeviceLine::SendBreak() {
    if (fd_ >= 0 && breakEndsNs_ == 0 && ::ioctl(fd_, TIOCSBRK) == 0) {
        breakEndsNs_ = LineClockNanoseconds() + BREAK_MS * 1'000'000LL;
    }
}

void SerialDeviceLine::EndBreakWhenDue() {
    if (breakEndsNs_ != 0 && LineClockNanoseconds() >= breakEndsNs_) {
        ::ioctl(fd_, TIOCCBRK);
        breakEndsNs_ = 0;
    }
}

void SerialDeviceLine::Service() {
    EndBreakWhenDue();
    DescriptorLine::Service();
}

long SerialDeviceLine::WakeAfterMicroseconds() const {
    long wake = DescriptorLine::WakeAfterMicroseconds();
    if (breakEndsNs_ != 0) {
        const long left = static_cast<long>((breakEndsNs_ - LineClockNanoseconds()) / 1000);
        const long breakWake = left < 0 ? 0 : left;
        wake = wake < 0 || breakWake < wake ? breakWake : wake;
    }
    return wake;
}

// The other end of a tty without modem lines went away (read failed).
void SerialDeviceLine::ConnectionLost() {
    hungUp_ = true;
    output_.Clear();
    link_ = Link::Closed;
}

SerialDeviceLine::~SerialDeviceLine() {
    if (fd_ < 0) {
        return;
    }
    if (link_ == Link::Up) {
        DrainFor(HANGUP_DRAIN_MS);
        for (int waited = 0; waited < HANGUP_DRAIN_MS; waited += 5) {
            int unsent = 0;
            if (::ioctl(fd_, TIOCOUTQ, &unsent) != 0 || unsent == 0) {
                break;
            }
            ::usleep(5000);
        }
    }
    if (breakEndsNs_ != 0) {
        ::ioctl(fd_, TIOCCBRK);
    }
    if (inherited_) {
        RestoreInherited();
    } else {
        termios restored = original_;
        restored.c_cflag &= ~HUPCL;     // the host keeps the call
        ::tcsetattr(fd_, TCSANOW, &restored);
        ::close(fd_);
    }
    inFd_ = outFd_ = fd_ = -1;
}

void SerialDeviceLine::RestoreInherited() {
    ::tcsetattr(fd_, TCSANOW, &original_);
    ::fcntl(fd_, F_SETFL, originalFlags_);
}

// An inherited tty gets the modes it was handed over with (its flags stay
// non-blocking while output may still be on its way, as an fd line's do).
void SerialDeviceLine::GiveBackInheritedModes() {
    if (inherited_ && fd_ >= 0) ::tcsetattr(fd_, TCSADRAIN, &original_);
}

std::string SerialDeviceLine::Describe() const {
    if (inherited_) return "serial-fd:" + std::to_string(fd_) + (keepOpen_ ? ",keep-open" : "");
    return "serial:" + path_;
}

}  // namespace platform

