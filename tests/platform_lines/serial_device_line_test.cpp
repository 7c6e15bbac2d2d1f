#include "platform/lines/serial_device_line.h"

#include <fcntl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/platform_lines/line_test_support.h"

namespace {

// A new pty's master, its slave ready to be opened; -1 when none is left.
int OpenPtyMaster() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && (::grantpt(master) != 0 || ::unlockpt(master) != 0)) {
        ::close(master);
        return -1;
    }
    return master;
}

using namespace line_test;

// The serial line runs on a pty slave; the test holds the master, which
// plays the modem and the caller behind it.
class SerialDeviceLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = OpenPtyMaster();
        ASSERT_GE(master_, 0);
        std::string error;
        line_ = platform::MakeLineBackend(std::string("serial:") + ::ptsname(master_), error);
        ASSERT_NE(line_, nullptr) << error;
    }
    void TearDown() override {
        line_.reset();
        if (master_ >= 0) ::close(master_);
    }
    platform::SerialDeviceLine& Serial() { return static_cast<platform::SerialDeviceLine&>(*line_); }

    int master_ = -1;
    std::unique_ptr<platform::LineBackend> line_;
};

TEST_F(SerialDeviceLineTest, MegabyteBothWaysAtOnceArrivesUnchanged) {
    const auto toModem = Pattern(1 << 20, 31);
    const auto toLine = Pattern(1 << 20, 32);
    Received atModem;
    std::thread reader([&] { atModem = ReceiveData(master_, toModem.size(), false); });
    std::thread writer([&] { WriteAll(master_, toLine.data(), toLine.size()); });
    const auto got = Exchange(*line_, toModem, toLine.size());
    SendAll(*line_, {});
    reader.join();
    writer.join();
    EXPECT_TRUE(got == toLine);
    EXPECT_EQ(atModem.hash, Hash(toModem.data(), toModem.size()));
}

TEST(SerialLineFormat, FormatBecomesTermiosFlags) {
    struct FormatCase {
        long baud;
        int dataBits, parity, stopBits;
        speed_t speed;
        tcflag_t size, parityFlags;
        bool twoStops;
    };
    const FormatCase cases[] = {
        {9600, 8, 0, 1, B9600, CS8, 0, false},
        {2400, 7, 2, 1, B2400, CS7, PARENB, false},
        {115200, 8, 1, 2, B115200, CS8, PARENB | PARODD, true},
        {16000, 6, 3, 1, B19200, CS6, PARENB | PARODD | CMSPAR, false},   // nearest standard speed
        {0, 5, 4, 1, B2400, CS5, PARENB | CMSPAR, false},                 // 0 keeps the speed
    };
    termios mode{};
    cfsetospeed(&mode, B2400);
    for (const FormatCase& c : cases) {
        mode.c_cflag |= CSTOPB | PARENB;    // leftovers the new format must clear
        if (c.baud == 0) cfsetospeed(&mode, B2400);
        platform::ApplyLineFormat(mode, c.baud, c.dataBits, c.parity, c.stopBits);
        EXPECT_EQ(cfgetospeed(&mode), c.speed) << c.baud;
        EXPECT_EQ(mode.c_cflag & CSIZE, c.size) << c.baud;
        EXPECT_EQ(mode.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags) << c.baud;
        EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, c.twoStops) << c.baud;
    }
}

// The device itself gets raw mode without HUPCL, and the speed programmed.
TEST_F(SerialDeviceLineTest, DeviceIsRawAndTakesTheSpeed) {
    line_->SetLineFormat(9600, 8, 0, 1);
    EXPECT_EQ(Serial().Speed(), B9600);
    termios mode{};
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::tcgetattr(slave, &mode);
    ::close(slave);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(mode.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(mode.c_cflag & HUPCL, 0u);
}

// A pty has no modem lines: carrier reads up until the other side hangs up.
TEST_F(SerialDeviceLineTest, WithoutModemLinesCarrierIsUpUntilTheOtherSideCloses) {
    EXPECT_FALSE(Serial().HasModemLines());
    EXPECT_TRUE(line_->CarrierDetect());
    line_->SetDataTerminalReady(false);     // changes nothing on a pty
    line_->SetDataTerminalReady(true);
    EXPECT_TRUE(line_->CarrierDetect());
    ::close(master_);
    master_ = -1;
    EXPECT_TRUE(YieldUntil([&] { return !line_->CarrierDetect(); }, 1000));
}

// ---- serial-fd: a tty the host opened and hands over ----

// The host's descriptor is a pty slave (its modes cooked, as a host might
// leave them); the test holds the master, the caller's side.
class InheritedSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = OpenPtyMaster();
        ASSERT_GE(master_, 0);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        ::tcgetattr(slave_, &handedOver_);
    }
    void TearDown() override {
        line_.reset();
        ::close(slave_);
        ::close(master_);
    }
    void Open(const std::string& options) {
        std::string error;
        line_ = platform::MakeLineBackend("serial-fd:" + std::to_string(slave_) + options, error);
        ASSERT_NE(line_, nullptr) << error;
    }
    bool HandedBackAsItCame() {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now.c_lflag == handedOver_.c_lflag && now.c_cflag == handedOver_.c_cflag &&
               (::fcntl(slave_, F_GETFL) & O_NONBLOCK) == 0;
    }
    void HostAndCallerStillTalk() {
        WriteAll(slave_, reinterpret_cast<const uint8_t*>("host\n"), 5);
        char got[16] = {};
        ASSERT_EQ(::read(master_, got, sizeof got), 6) << "the host's cooked tty writes CR LF";
        EXPECT_STREQ(got, "host\r\n");
    }

    int master_ = -1, slave_ = -1;
    termios handedOver_{};
    std::unique_ptr<platform::LineBackend> line_;
};

TEST_F(InheritedSerialTest, RunsRawAndGivesTheDescriptorBackAtTheEnd) {
    Open("");
    termios during{};
    ::tcgetattr(slave_, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(line_->Describe(), "serial-fd:" + std::to_string(slave_));
    const std::vector<uint8_t> data{'a', '\n', 0xFF, 'b'};
    std::thread reader([&] { EXPECT_EQ(ReceiveData(master_, data.size(), false).hash, Hash(data.data(), data.size())); });
    SendAll(*line_, data);
    reader.join();
    line_.reset();
    EXPECT_GE(::fcntl(slave_, F_GETFD), 0) << "an inherited descriptor is never closed";
    EXPECT_TRUE(HandedBackAsItCame());
    HostAndCallerStillTalk();
}

TEST_F(InheritedSerialTest, HangUpWithKeepOpenOnlyStopsUsingTheDescriptor) {
    Open(",keep-open");
    ASSERT_TRUE(line_->CarrierDetect());
    line_->SetDataTerminalReady(false);
    EXPECT_TRUE(YieldUntil([&] { return !line_->CarrierDetect(); }, 5000));
    EXPECT_TRUE(HandedBackAsItCame()) << "handed back at the hang-up, not at the end";
    WriteAll(master_, reinterpret_cast<const uint8_t*>("x\n"), 2);
    for (int i = 0; i < 3; ++i) platform::YieldTimeSlice();
    uint8_t byte = 0;
    EXPECT_EQ(line_->Receive(&byte, 1), 0u);
    line_.reset();
    char got[16] = {};
    ASSERT_EQ(::read(master_, got, sizeof got), 3) << "the host's tty echoes the caller's line";
    EXPECT_STREQ(got, "x\r\n");
    std::memset(got, 0, sizeof got);
    ASSERT_EQ(::read(slave_, got, sizeof got), 2) << "the caller's line waits for the host";
    EXPECT_STREQ(got, "x\n");
    HostAndCallerStillTalk();
}

TEST(SerialDeviceLineOpen, ANonTtyIsRefused) {
    std::string error;
    EXPECT_EQ(platform::MakeLineBackend("serial:/dev/null", error), nullptr);
    EXPECT_NE(error.find("not a serial device"), std::string::npos);
    EXPECT_EQ(platform::MakeLineBackend("serial:/dev/no-such-port", error), nullptr);
}

}  // namespace
