// A caller's cursor key is three bytes (ESC [ A) sent in one write. The key
// reader takes the ESC after its wait (ByteReady and a yield per pass) and
// then looks for the rest with quick ByteReady checks that never yield, so
// the whole sequence must be in the receive ring as soon as the ESC is:
// otherwise the caller's Up arrow reads as a lone Esc. Each UART type and
// FIFO setting, over real connections, the bytes arriving while the door
// sleeps in its wait and before it starts waiting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "platform/idle.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "runtime/supervision/key_input.h"

namespace {

constexpr uint8_t ESC = 27;
constexpr uint8_t ARROW_UP[] = {ESC, '[', 'A'};
constexpr int ROUNDS = 5;

enum class Wire { Tcp, TcpTelnet, Socket };

struct Case {
    const char* name;
    pc::UartType type;
    bool fifoOn;
    int trigger;
    Wire wire;
};

// The far end: a TCP caller the line connects to, or one end of a socket
// pair whose other end the line is handed ("fd:N,N").
class Caller {
public:
    explicit Caller(Wire wire) {
        if (wire == Wire::Socket) {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
            fd_ = fds[0];
            lineFd_ = fds[1];
            description_ = "fd:" + std::to_string(lineFd_) + "," + std::to_string(lineFd_);
            return;
        }
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        description_ = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + (wire == Wire::TcpTelnet ? ":telnet" : "");
    }
    ~Caller() {
        for (int fd : {fd_, lineFd_, listener_})
            if (fd >= 0) close(fd);
    }
    const std::string& LineDescription() const { return description_; }
    // After the port is open (the line connects when the UART is first touched).
    bool Answer() {
        if (listener_ >= 0 && fd_ < 0) fd_ = accept(listener_, nullptr, nullptr);
        return fd_ >= 0;
    }
    bool SendArrow() const { return write(fd_, ARROW_UP, sizeof ARROW_UP) == static_cast<ssize_t>(sizeof ARROW_UP); }
    // Goes away first, so the line's orderly close finds its end at once.
    void HangUp() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }

private:
    int fd_ = -1;
    int lineFd_ = -1;
    int listener_ = -1;
    std::string description_;
};

class ArrowKeys : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        pc::ComPortDescription com;
        com.type = c.type;
        com.line.fifoOn = c.fifoOn;
        com.line.fifoTrigger = c.trigger;
        com.lineDescription = caller.LineDescription();
        pc::MachineDescription machine;
        machine.comPorts = {com};
        pc::ResetMachine(machine);
        InstallUartDriver();
        OpenPortKeepLine(port, 0, 5000, 5000);
        ASSERT_EQ(PortStatus, 0);
        EnableHardwareFlow(port, 4000, 500, 10);   // as the door opens the caller's port
        ASSERT_TRUE(caller.Answer());
    }
    void TearDown() override {
        if (port != nullptr) ClosePort(port);
        caller.HangUp();
        pc::ResetMachine(pc::MachineDescription{});
    }

    // The key reader: wait for the first byte, take it, then the quick
    // checks; true when the rest of the sequence was there for them.
    bool ReadArrowAsTheKeyReaderDoes() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ByteReady(port)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::YieldTimeSlice();
        }
        uint8_t byte = 0;
        GetByte(port, byte);
        EXPECT_EQ(byte, ESC);
        int check = 0;
        while (check < ESCAPE_FOLLOW_CHECKS && port->InCount < 2) {
            (void)ByteReady(port);
            ++check;
        }
        const bool complete = port->InCount == 2;
        while (ByteReady(port)) GetByte(port, byte);   // leave the ring empty for the next round
        return complete;
    }

    Caller caller{GetParam().wire};
    Port port = nullptr;
};

TEST_P(ArrowKeys, ArrivingWhileTheDoorWaits) {
    for (int round = 0; round < ROUNDS; ++round) {
        std::thread typist([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(caller.SendArrow());
        });
        EXPECT_TRUE(ReadArrowAsTheKeyReaderDoes()) << "round " << round;
        typist.join();
    }
}

TEST_P(ArrowKeys, AlreadyThereWhenTheDoorStartsWaiting) {
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_TRUE(caller.SendArrow());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(ReadArrowAsTheKeyReaderDoes()) << "round " << round;
    }
}

const Case CASES[] = {
    {"Uart8250B", pc::UartType::Uart8250B, false, 14, Wire::Tcp},
    {"Uart16450", pc::UartType::Uart16450, false, 14, Wire::Tcp},
    {"Uart16550BrokenFifo", pc::UartType::Uart16550, true, 14, Wire::Tcp},
    {"Uart16550AFifoOff", pc::UartType::Uart16550A, false, 14, Wire::Tcp},
    {"Uart16550AFifoOffTelnet", pc::UartType::Uart16550A, false, 14, Wire::TcpTelnet},
    {"Uart16550AFifoOffSocket", pc::UartType::Uart16550A, false, 14, Wire::Socket},
    {"Uart16550AFifoTrigger1", pc::UartType::Uart16550A, true, 1, Wire::Tcp},
    {"Uart16550AFifoTrigger14", pc::UartType::Uart16550A, true, 14, Wire::Tcp},
    {"Uart16550AFifoTrigger14Telnet", pc::UartType::Uart16550A, true, 14, Wire::TcpTelnet},
    {"Uart16550AFifoTrigger8Socket", pc::UartType::Uart16550A, true, 8, Wire::Socket},
};

INSTANTIATE_TEST_SUITE_P(EachUartAndFifo, ArrowKeys, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
