#include "platform/lines/serial_device_line.h"

#include <fcntl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/platform_lines/line_test_support.h"

namespace {

using namespace line_test;

// The serial line runs on a pty slave; the test holds the master, which
// plays the modem and the caller behind it.
class SerialDeviceLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ::grantpt(master_);
        ::unlockpt(master_);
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

TEST(SerialDeviceLineOpen, ANonTtyIsRefused) {
    std::string error;
    EXPECT_EQ(platform::MakeLineBackend("serial:/dev/null", error), nullptr);
    EXPECT_NE(error.find("not a serial device"), std::string::npos);
    EXPECT_EQ(platform::MakeLineBackend("serial:/dev/no-such-port", error), nullptr);
}

}  // namespace
