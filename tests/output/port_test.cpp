// The driver-operation table, the null driver and the operations built on it.
#include <gtest/gtest.h>

#include "comm/port.h"

namespace {

// The operation table and PortStatus are globals that the tests overwrite, so both are put back
// before each test and the null driver is reinstalled after it.
class PortTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallNullDriver();
        PortStatus = 0;
    }
    void TearDown() override { InstallNullDriver(); }
    PortRecord record_;
};

TEST_F(PortTableTest, NullDriverReportsNoDriverFromEverySlotAndHandsBackZeros) {
    Port port = &record_;
    uint8_t byte = 99;
    // The outputs start non-zero, and the flags below start true, so a slot that left them
    // untouched would be caught.
    uint16_t inFree = 1, outFree = 1, inUsed = 1, outUsed = 1;
    bool dtr = true, rts = true;
    // Each call first clears PortStatus so that every slot proves itself.
    PortStatus = 0;
    GetByte(port, byte);
    EXPECT_EQ(PortStatus, STATUS_NO_DRIVER);
    EXPECT_EQ(byte, 0);
    PortStatus = 0;
    EXPECT_FALSE(TransmitReady(port));
    EXPECT_EQ(PortStatus, STATUS_NO_DRIVER);
    PortStatus = 0;
    EXPECT_FALSE(ByteReady(port));
    EXPECT_EQ(PortStatus, STATUS_NO_DRIVER);
    PortStatus = 0;
    BufferStatus(port, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(PortStatus, STATUS_NO_DRIVER);
    // The four 16-bit counts are added as int, so the sum cannot wrap round to zero: it is zero
    // only if each count is.
    EXPECT_EQ(inFree + outFree + inUsed + outUsed, 0);
    PortStatus = 0;
    GetModemLines(port, dtr, rts);
    EXPECT_FALSE(dtr || rts);
    EXPECT_EQ(PortStatus, STATUS_NO_DRIVER);
    PortStatus = 0;
    ReportPortError(port, 2922);
    EXPECT_EQ(PortStatus, STATUS_NO_DRIVER);

    Port none = nullptr;
    PortStatus = 0;
    OpenPortKeepLine(none, 0, 5000, 5000);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(PortStatus, STATUS_NO_DRIVER);
    // The exit level the door derives from a failed open is the low byte.
    EXPECT_EQ(PortStatus % 256, 201);
}

TEST_F(PortTableTest, NoSlotOfTheNullTableIsEmpty) {
    const auto& table = NullDriverOperations();
    // Reading the table as an array of pointers works only while its members are all function
    // pointers of plain pointer size.
    const auto* slots = reinterpret_cast<const void* const*>(&table);
    constexpr std::size_t slotCount = sizeof(DriverOperationTable) / sizeof(void*);
    // Adding or removing an operation stops compilation here until the count is brought up to
    // date.
    static_assert(slotCount == 29);
    for (std::size_t i = 0; i < slotCount; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
}

// The value that the replaced ReadModemStatus slot returns. The test changes it between calls to
// raise and drop carrier.
uint8_t modemImage = 0;
uint8_t ReadModemImage(Port) { return modemImage; }

TEST_F(PortTableTest, CarrierDetectKeepsChangeBitsWhileAMaskClearsThem) {
    DriverOperations.ReadModemStatus = ReadModemImage;
    Port port = &record_;
    modemImage = MODEM_DCD | MODEM_DCD_CHANGED | MODEM_CTS;
    EXPECT_TRUE(CarrierDetect(port));
    EXPECT_EQ(port->ModemStatus, modemImage);
    // The call returns the full reading and applies the mask only to the copy stored in the port.
    // 247 is 0xF7, so bit 3, the carrier-change bit, is cleared there and the other bits stay.
    EXPECT_EQ(CheckModemStatus(port, 247), modemImage);
    EXPECT_EQ(port->ModemStatus, MODEM_DCD | MODEM_CTS);
    modemImage = MODEM_CTS;
    EXPECT_FALSE(CarrierDetect(port));
}

TEST_F(PortTableTest, OptionsNeverTouchTheDriversInternalBit) {
    Port port = &record_;
    port->Options = DEFAULT_UART_OPTIONS;
    SetPortOptions(port, OPT_INTERNAL);
    EXPECT_EQ(port->Options, DEFAULT_UART_OPTIONS);
    // Set directly in the field, since SetPortOptions has just been shown to ignore this bit. The
    // clear that follows must leave it standing while it removes the DTR option.
    port->Options |= OPT_INTERNAL;
    ClearPortOptions(port, OPT_INTERNAL | OPT_DROP_DTR_AT_CLOSE);
    EXPECT_EQ(port->Options, (DEFAULT_UART_OPTIONS | OPT_INTERNAL) & ~OPT_DROP_DTR_AT_CLOSE);
    EXPECT_TRUE(PortOptionsSet(port, OPT_INTERNAL | OPT_RESTORE_UART));
    // The query needs every bit asked for: OPT_RESTORE_UART is still set, but the cleared DTR
    // option makes the answer false.
    EXPECT_FALSE(PortOptionsSet(port, OPT_DROP_DTR_AT_CLOSE | OPT_RESTORE_UART));
}

bool lastDtr = false, lastRts = false;
// Keeps the last pair of line states passed to the driver. It does not update the port's
// ModemControl.
void RecordModemLines(Port, bool dtr, bool rts) {
    lastDtr = dtr;
    lastRts = rts;
}

// SetModemLines takes both lines at once, so changing one means passing on the state of the other,
// which is read from ModemControl.
TEST_F(PortTableTest, SetDtrKeepsRtsAndSetRtsKeepsDtr) {
    DriverOperations.SetModemLines = RecordModemLines;
    Port port = &record_;
    port->ModemControl = MODEM_CONTROL_RTS;
    SetDTR(port, true);
    EXPECT_TRUE(lastDtr && lastRts);
    port->ModemControl = MODEM_CONTROL_DTR;
    SetRTS(port, false);
    EXPECT_TRUE(lastDtr);
    EXPECT_FALSE(lastRts);
}

int closes = 0;
// Takes the pointer by reference, so setting it to null empties the table entry itself.
void CloseAndForget(Port& port) {
    ++closes;
    port = nullptr;
}

TEST_F(PortTableTest, ClosingOpenPortsEmptiesEveryEntryThroughItsOwnClose) {
    PortRecord second;
    record_.CloseProc = CloseAndForget;
    second.CloseProc = CloseAndForget;
    OpenPortsTable.fill(nullptr);
    // The two entries lie far apart with nulls between them, so the closing loop has to skip empty
    // entries instead of stopping at the first.
    OpenPortsTable[1] = &record_;
    OpenPortsTable[36] = &second;
    closes = 0;
    CloseOpenPorts();
    EXPECT_EQ(closes, 2);
    for (Port entry : OpenPortsTable) EXPECT_EQ(entry, nullptr);
}

}  // namespace
