// A megabyte each way between a port opened through the UART driver and a
// peer on a real socket, both directions at once, with the door's flow
// control (RTS/CTS at 4000/500 on 5000-byte rings).
#include <gtest/gtest.h>

#include <chrono>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "platform/idle.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "tests/comm_uart/socket_peer.h"

namespace {

constexpr std::size_t MEGABYTE = 1 << 20;

void ExchangeAMegabyteEachWay(bool fifoOn) {
    const std::vector<uint8_t> fromPeer = RandomBytes(MEGABYTE, 1);
    const std::vector<uint8_t> fromDoor = RandomBytes(MEGABYTE, 2);
    SocketPeer peer(fromPeer, fromDoor.size());
    ASSERT_TRUE(peer.Ready());
    pc::MachineDescription machine;
    pc::ComPortDescription com;
    com.line.fifoOn = fifoOn;
    com.lineDescription = peer.LineDescription();
    machine.comPorts = {com};
    pc::ResetMachine(machine);
    InstallUartDriver();
    Port port = nullptr;
    OpenPortKeepLine(port, 0, 5000, 5000);
    ASSERT_EQ(PortStatus, 0);
    EnableHardwareFlow(port, 4000, 500, 0x0A);
    ASSERT_EQ(PortStatus, 0);
    peer.Start();

    std::vector<uint8_t> received;
    received.reserve(fromPeer.size());
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((received.size() < fromPeer.size() || peer.ReceivedCount() < fromDoor.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = sent + received.size();
        while (sent < fromDoor.size() && TransmitReady(port)) PutByte(port, fromDoor[sent++]);
        while (ByteReady(port)) {
            uint8_t byte = 0;
            GetByte(port, byte);
            ASSERT_EQ(BaseStatus(PortStatus), 0) << "at byte " << received.size();
            received.push_back(byte);
        }
        // The yield sleeps until a descriptor is ready, even while the line
        // still holds bytes the UART has not taken; move on at once while
        // bytes are moving.
        if (sent + received.size() == before) {
            platform::YieldTimeSlice();
        } else {
            pc::DeliverPendingInterrupts();
        }
    }
    ClosePort(port);
    pc::ResetMachine(pc::MachineDescription{});
    peer.Finish();
    ASSERT_EQ(received.size(), fromPeer.size());
    EXPECT_TRUE(received == fromPeer) << "the door received what the peer sent";
    ASSERT_EQ(peer.Received().size(), fromDoor.size());
    EXPECT_TRUE(peer.Received() == fromDoor) << "the peer received what the door sent";
}

TEST(UartEndToEnd, AMegabyteEachWayThroughTheFifo) { ExchangeAMegabyteEachWay(true); }
TEST(UartEndToEnd, AMegabyteEachWayOneByteAtATime) { ExchangeAMegabyteEachWay(false); }

}  // namespace
