// The machine description: the MORVAK_MACHINE setting, its defaults and
// errors, and how the UARTs reach their real connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc_test_support.h"
#include "platform/idle.h"
#include "platform/lines/line_backend.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace {

const char* TypeName(pc::UartType type) {
    switch (type) {
    case pc::UartType::Uart8250B: return "8250B";
    case pc::UartType::Uart16450: return "16450";
    case pc::UartType::Uart16550: return "16550";
    case pc::UartType::Uart16550A: return "16550A";
    }
    return "?";
}

// One line per port, then the FOSSIL ports and the model, e.g.
// "COM1 3F8 4 16550A [fd:0,1] 38400 8N1 fifo=off dtr rts".
std::string Summary(const pc::MachineDescription& machine) {
    std::ostringstream out;
    for (const pc::ComPortDescription& port : machine.comPorts) {
        const pc::UartLineState& line = port.line;
        char text[160];
        std::snprintf(text, sizeof text, "COM%d %X %d %s [%s] %ld %d%c%d fifo=%s%s%s; ", port.comNumber,
                      port.baseAddress, port.irq, TypeName(port.type), port.lineDescription.c_str(), line.baud,
                      line.dataBits, "NOEMS"[line.parity], line.stopBits,
                      line.fifoOn ? std::to_string(line.fifoTrigger).c_str() : "off", line.dtr ? " dtr" : "",
                      line.rts ? " rts" : "");
        out << text;
    }
    out << "fossil=";
    for (int com : machine.fossilPorts) out << "COM" << com << ' ';
    char model[32];
    std::snprintf(model, sizeof model, "model=%02X", machine.modelByte);
    out << model;
    if (machine.hasSubmodel) {
        std::snprintf(model, sizeof model, "/%02X", machine.submodelByte);
        out << model;
    }
    return out.str();
}

constexpr const char* DEFAULT_SUMMARY = "COM1 3F8 4 16550A [fd:0,1] 38400 8N1 fifo=off dtr rts; fossil=model=FC";

TEST(MachineDescription, SettingsChangeTheDefaultMachine) {
    struct Case {
        const char* setting;
        const char* summary;
    };
    const Case cases[] = {
        {"", DEFAULT_SUMMARY},
        {"COM1=3F8,4,16550A,line=fd:0,1,baud=38400,fifo=off,dtr=on;COM2=2F8,3,8250B,line=pty;fossil=COM1;model=FC",
         "COM1 3F8 4 16550A [fd:0,1] 38400 8N1 fifo=off dtr rts; COM2 2F8 3 8250B [pty] 38400 8N1 fifo=off dtr rts; "
         "fossil=COM1 model=FC"},
        {" com1 = none ; COM3=3e8h,4,16550,format=7E2,fifo=8,baud=2400,rts=off ",
         "COM3 3E8 4 16550 [] 2400 7E2 fifo=8 dtr; fossil=model=FC"},
        {"COM2=0x2F8,3,8250A/16450",
         "COM1 3F8 4 16550A [fd:0,1] 38400 8N1 fifo=off dtr rts; COM2 2F8 3 16450 [] 38400 8N1 fifo=off dtr rts; "
         "fossil=model=FC"},
        {"COM1=3F8,4,16450,line=tcp-listen:127.0.0.1:2323:telnet,dtr=off",
         "COM1 3F8 4 16450 [tcp-listen:127.0.0.1:2323:telnet] 38400 8N1 fifo=off rts; fossil=model=FC"},
        {"COM1=3F8,4,16550A,line=tcp-listen:127.0.0.1:2323,answer=5,baud=2400",
         "COM1 3F8 4 16550A [tcp-listen:127.0.0.1:2323,answer=5] 2400 8N1 fifo=off dtr rts; fossil=model=FC"},
        {"COM1=3F8,4,16550A,line=none;COM4=2E8,11,16550A,fifo=on,line=serial:/dev/ttyS3,paced;fossil=COM4,COM1;model=f8;"
         "submodel=0",
         "COM1 3F8 4 16550A [] 38400 8N1 fifo=off dtr rts; COM4 2E8 11 16550A [serial:/dev/ttyS3,paced] 38400 8N1 "
         "fifo=14 dtr rts; fossil=COM4 COM1 model=F8/00"},
    };
    for (const Case& c : cases) {
        pc::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(pc::ParseMachineDescription(c.setting, machine, error)) << c.setting << ": " << error;
        EXPECT_EQ(Summary(machine), c.summary) << c.setting;
    }
}

TEST(MachineDescription, AnUnreadableSettingIsRefusedWithAReason) {
    struct Case {
        const char* setting;
        const char* reason;
    };
    const Case cases[] = {
        {"COM1=3F8,2,16550A", "IRQ"},
        {"COM1=3F8,16,16550A", "IRQ"},
        {"COM1=XYZ,4,16550A", "base address"},
        {"COM1=3F8,4,82C50", "type"},
        {"COM1=3F8,4", "BASE,IRQ,TYPE"},
        {"COM1=3F8,4,16450,fifo=on", "fifo"},
        {"COM1=3F8,4,16550A,fifo=2", "fifo"},
        {"COM1=3F8,4,16550A,baud=20", "baud"},
        {"COM1=3F8,4,16550A,baud=921600", "faster than the UART's 115200"},
        {"COM1=3F8,4,16550A,baud=76800", "cannot be programmed (115200 / 2 is 57600)"},
        {"COM1=3F8,4,16550A,line=modem:COM1", "unknown line kind"},
        {"COM1=3F8,4,16550A,line=fd:3,3,fast", "unknown line option"},
        {"COM1=3F8,4,16550A,line=fd:x", "descriptor numbers"},
        {"COM1=3F8,4,16550A,line=tcp:localhost", "no port"},
        {"COM1=3F8,4,16550A,format=9N1", "format"},
        {"COM1=3F8,4,16550A,dtr=maybe", "dtr"},
        {"COM1=3F8,4,16550A,colour=red", "unknown option"},
        {"COM2=3FC,3,16450", "overlap"},
        {"COM1=A0,4,16450", "interrupt controller"},
        {"fossil=COM2", "no UART"},
        {"fossil=LPT1", "COM1..COM8"},
        {"COM9=2F8,3,16450", "unknown entry"},
        {"model=XYZ", "hex byte"},
        {"speed", "NAME=VALUE"},
    };
    for (const Case& c : cases) {
        pc::MachineDescription machine;
        std::string error;
        EXPECT_FALSE(pc::ParseMachineDescription(c.setting, machine, error)) << c.setting;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.setting << " gave: " << error;
    }
}

TEST(MachineDescription, EverySpeedTheDivisorReachesIsTaken) {
    for (long baud : {50L, 110L, 300L, 1200L, 2400L, 9600L, 14400L, 19200L, 38400L, 57600L, 115200L}) {
        pc::MachineDescription machine;
        std::string error;
        EXPECT_TRUE(pc::ParseMachineDescription("COM1=3F8,4,16550A,baud=" + std::to_string(baud), machine, error))
            << baud << ": " << error;
        EXPECT_EQ(machine.comPorts.at(0).line.baud, baud);
    }
}

TEST(MachineDescription, MemoryDriversAndTheDosVersionAreSetOrLeftOut) {
    struct Case {
        const char* setting;
        uint32_t ems, xms;
        int major, minor;
    };
    const Case cases[] = {
        {"", 4096, 15360, 6, 22},
        {"ems=none;xms=none;dos=3.30", 0, 0, 3, 30},
        {"ems=8M;xms=1024K;dos=2.11", 8192, 1024, 2, 11},
        {"ems= 512 ;dos=5.0", 512, 15360, 5, 0},
    };
    for (const Case& c : cases) {
        pc::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(pc::ParseMachineDescription(c.setting, machine, error)) << c.setting << ": " << error;
        EXPECT_EQ(machine.emsKilobytes, c.ems) << c.setting;
        EXPECT_EQ(machine.xmsKilobytes, c.xms) << c.setting;
        EXPECT_EQ(machine.dosMajor, c.major) << c.setting;
        EXPECT_EQ(machine.dosMinor, c.minor) << c.setting;
    }
    for (const char* bad : {"ems=33M", "xms=64M", "ems=lots", "dos=1.0", "dos=6", "dos=6.220", "dos=x.y"}) {
        pc::MachineDescription machine;
        std::string error;
        EXPECT_FALSE(pc::ParseMachineDescription(bad, machine, error)) << bad;
    }
}

class MachineSetting : public ::testing::Test {
protected:
    void Use(const std::string& value) {
        setenv("MORVAK_MACHINE", value.c_str(), 1);
        testing::internal::CaptureStderr();
        pc::ResetMachine();
        complaint = testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        unsetenv("MORVAK_MACHINE");
        pc::ResetMachine(pc::DefaultMachine());
        if (!file.empty()) std::remove(file.c_str());
    }
    std::string complaint;
    std::string file;
};

TEST_F(MachineSetting, ABadSettingIsReportedAndTheDefaultMachineUsed) {
    Use("COM1=3F8,4,16550A;COM2=2F8,2,16450;fossil=COM1");
    EXPECT_NE(complaint.find("MORVAK_MACHINE"), std::string::npos) << complaint;
    EXPECT_NE(complaint.find("IRQ"), std::string::npos) << complaint;
    EXPECT_EQ(Summary(pc::Machine()), DEFAULT_SUMMARY);
    EXPECT_FALSE(pc::FossilResident());
}

TEST_F(MachineSetting, TheSettingMayNameAFileOfEntries) {
    char name[] = "/tmp/machine_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    file = name;
    std::ofstream(file) << "# the node's ports\nCOM1=none\nCOM2=2F8,3,16550A,line=pty  # caller\nfossil=COM2\n";
    Use("@" + file);
    EXPECT_EQ(complaint, "");
    EXPECT_EQ(Summary(pc::Machine()), "COM2 2F8 3 16550A [pty] 38400 8N1 fifo=off dtr rts; fossil=COM2 model=FC");
    EXPECT_TRUE(pc::FossilResident());
    EXPECT_TRUE(pc::FossilServesPort(1));
    EXPECT_FALSE(pc::FossilServesPort(0));
    EXPECT_EQ(pc::InPort(0x3FD), 0xFF);   // COM1 is gone
}

// A real connection (a socket pair through an "fd:" line) is made only when
// the program first touches the UART, and then carries its bytes.
TEST_F(MachineSetting, TheConnectionIsMadeWhenTheUartIsFirstTouched) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Use("COM1=3F8,4,16550A,line=fd:" + std::to_string(pair[0]) + "," + std::to_string(pair[0]));
    const std::size_t before = platform::LiveLineBackends().size();
    pc::DeliverPendingInterrupts();
    (void)bios::TickCount();
    EXPECT_EQ(platform::LiveLineBackends().size(), before);

    EXPECT_EQ(pc::InPort(0x3FD) & 0x60, 0x60);
    EXPECT_EQ(platform::LiveLineBackends().size(), before + 1);
    EXPECT_NE(pc::ComLine(0), nullptr);
    EXPECT_EQ(pc::ComLine(1), nullptr);

    pc::OutPort(0x3F8, 'A');
    pollfd peer{pair[1], POLLIN, 0};
    for (int i = 0; i < 1000 && poll(&peer, 1, 0) == 0; ++i) {
        platform::YieldTimeSlice();
        pc::DeliverPendingInterrupts();
    }
    char received = 0;
    ASSERT_EQ(poll(&peer, 1, 0), 1);
    EXPECT_EQ(read(pair[1], &received, 1), 1);
    EXPECT_EQ(received, 'A');

    ASSERT_EQ(write(pair[1], "z", 1), 1);
    bool arrived = false;
    for (int i = 0; i < 1000 && !arrived; ++i) {
        platform::YieldTimeSlice();
        pc::DeliverPendingInterrupts();
        arrived = (pc::InPort(0x3FD) & 0x01) != 0;
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(pc::InPort(0x3F8), 'z');
    pc::ResetMachine(pc::DefaultMachine());   // closes the line before the descriptors go
    close(pair[1]);
}

// The utf8 line option translates what COM1 sends; the binary switch a
// transfer uses turns that off and on again.
TEST_F(MachineSetting, AUtf8LineTranslatesUntilATransferSwitchesItOff) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Use("COM1=3F8,4,16550A,line=fd:" + std::to_string(pair[0]) + "," + std::to_string(pair[0]) + ",utf8");
    EXPECT_EQ(complaint, "");
    auto sendAndRead = [&](uint8_t byte) {
        pc::OutPort(0x3F8, byte);
        std::string got;
        pollfd peer{pair[1], POLLIN, 0};
        for (int i = 0; i < 1000 && got.size() < 2; ++i) {
            platform::YieldTimeSlice();
            pc::DeliverPendingInterrupts();
            char buffer[8];
            if (poll(&peer, 1, 0) == 1) {
                const ssize_t n = read(pair[1], buffer, sizeof buffer);
                if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
                if (got.size() == 1 && static_cast<uint8_t>(got[0]) < 0xC0) break;
            }
        }
        return got;
    };
    (void)pc::InPort(0x3FD);
    ASSERT_NE(pc::ComLine(0), nullptr);
    EXPECT_NE(pc::ComLine(0)->Describe().find(",utf8"), std::string::npos);
    EXPECT_EQ(sendAndRead(0x81), "\xC3\xBC");
    pc::SetComLineBinary(0, true);
    EXPECT_EQ(sendAndRead(0x81), "\x81");
    pc::SetComLineBinary(0, false);
    EXPECT_EQ(sendAndRead(0x81), "\xC3\xBC");
    pc::SetComLineBinary(5, true);   // no such port: nothing happens
    pc::ResetMachine(pc::DefaultMachine());
    close(pair[1]);
}

}  // namespace
