// The UART driver's operations on an open port: the line's format and
// speed, the modem lines, bytes in and out through the rings, breaks, flow
// control and the rings' state; and the operation table that installs them.
#include <iterator>

#include "comm/uart_driver_internal.h"

using namespace uart_internal;

namespace uart_internal {

// ---- Driver operations ---------------------------------------------------------------

bool ValidFormat(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    return parity < std::size(uart::LCR_PARITY_BITS) && dataBits >= 5 && dataBits <= 8 && (stopBits == 1 || stopBits == 2);
}

uint8_t FormatBits(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    return static_cast<uint8_t>(uart::LCR_PARITY_BITS[parity] | (dataBits - 5) | (stopBits == 2 ? uart::LCR_TWO_STOP_BITS : 0));
}

void UartSetLine(Port port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    PortStatus = STATUS_SUCCESS;
    if (baud != 0 && (baud < LOWEST_BAUD || baud > CLOCK_DIVIDEND)) {
        ReportError(port, BAD_SPEED_REPORT);
        return;
    }
    if (!ValidFormat(parity, dataBits, stopBits)) {
        ReportError(port, BAD_ARGUMENT_REPORT);
        return;
    }
    const uint16_t base = port->BaseAddress;
    InterruptsOff off;
    if (baud != 0) {
        const auto divisor = static_cast<uint16_t>(CLOCK_DIVIDEND / baud);
        WriteDivisor(base, {static_cast<uint8_t>(divisor & 0xFF), static_cast<uint8_t>(divisor >> 8)},
                     port->LineControl);
        port->Baud = baud;
    }
    port->LineControl = FormatBits(parity, dataBits, stopBits);
    WriteRegister(base, uart::LINE_CONTROL, port->LineControl);
    port->Parity = parity;
    port->DataBits = dataBits;
    port->StopBits = stopBits;
    if (baud != 0) {
        port->LineStatus = ReadRegister(base, uart::LINE_STATUS);
        port->ModemStatus = ReadRegister(base, uart::MODEM_STATUS);
        (void)ReadRegister(base, uart::DATA);
        (void)ReadRegister(base, uart::INTERRUPT_ID);
    }
}

uint8_t ParityFromLineControl(uint8_t lineControl) {
    switch ((lineControl >> 3) & 7) {
        case 1: return 1;   // odd
        case 3: return 2;   // even
        case 5: return 3;   // mark
        case 7: return 4;   // space
        default: return 0;
    }
}

void ReadLineFromHardware(Port port) {
    const uint16_t base = port->BaseAddress;
    uint8_t lineControl;
    Divisor divisor;
    {
        InterruptsOff off;
        for (int poll = 0; poll < TRANSMITTER_EMPTY_POLLS; ++poll) {
            const uint8_t status = ReadRegister(base, uart::LINE_STATUS);
            NoteLineStatus(port, status & (LSR_ERROR_BITS | LINE_BREAK));
            if ((status & LINE_TRANSMITTER_EMPTY) != 0) break;
        }
        lineControl = ReadRegister(base, uart::LINE_CONTROL);
        divisor = ReadDivisor(base, lineControl);
    }
    const int32_t divisorValue = divisor.low | (divisor.high << 8);
    port->Baud = divisorValue == 0 ? CLOCK_DIVIDEND : CLOCK_DIVIDEND / divisorValue;
    port->DataBits = static_cast<uint8_t>((lineControl & uart::LCR_WORD_LENGTH) + 5);
    port->StopBits = (lineControl & uart::LCR_TWO_STOP_BITS) != 0 ? 2 : 1;
    port->Parity = ParityFromLineControl(lineControl);
}

void UartGetLine(Port port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                 bool fromHardware) {
    if (fromHardware) ReadLineFromHardware(port);
    baud = port->Baud;
    parity = port->Parity;
    dataBits = port->DataBits;
    stopBits = port->StopBits;
}

void UartSetModemLines(Port port, bool dtr, bool rts) {
    InterruptsOff off;
    port->ModemControl =
        static_cast<uint8_t>(MODEM_CONTROL_OUT2 | (dtr ? MODEM_CONTROL_DTR : 0) | (rts ? MODEM_CONTROL_RTS : 0));
    WriteModemControl(port);
}

void UartGetModemLines(Port port, bool& dtr, bool& rts) {
    InterruptsOff off;
    port->ModemControl = ReadRegister(port->BaseAddress, uart::MODEM_CONTROL);
    dtr = (port->ModemControl & MODEM_CONTROL_DTR) != 0;
    rts = (port->ModemControl & MODEM_CONTROL_RTS) != 0;
}

// The line error or overflow the next GetByte reports, cleared as it is taken.
uint16_t TakeReceiveCondition(Port port) {
    InterruptsOff off;
    uint16_t code = STATUS_SUCCESS;
    if ((port->LineStatus & LINE_OVERRUN) != 0) {
        code = STATUS_OVERRUN;
    } else if ((port->LineStatus & LINE_PARITY_ERROR) != 0) {
        code = STATUS_PARITY_ERROR;
    } else if ((port->LineStatus & LINE_FRAMING_ERROR) != 0) {
        code = STATUS_FRAMING_ERROR;
    }
    if (code != STATUS_SUCCESS) {
        port->LineStatus &= static_cast<uint8_t>(~LSR_ERROR_BITS);
    } else if (port->OverflowCount > 0) {
        code = STATUS_BUFFER_FULL;
        port->OverflowCount = 0;
    }
    return code;
}

// Lets the remote send again once the ring has drained below the resume levels.
void ResumeReceiveIfDrained(Port port) {
    InterruptsOff off;
    if (port->HardFlowLines != 0 && port->ReceiveHeld && port->InCount < port->HardResumeAt) {
        SetReceiveHold(port, false);
    }
    if (port->SoftFlowOptions != 0 && port->XoffSent && port->InCount < port->SoftResumeAt) {
        port->XoffSent = false;
        WriteWhenHoldingEmpty(port, port->XonChar);   // ahead of anything queued
    }
}

void UartGetByte(Port port, uint8_t& byte) {
    PortStatus = STATUS_SUCCESS;
    if (port->InCount == 0) {
        byte = 255;
        ReportError(port, STATUS_BUFFER_EMPTY + STATUS_REPORTED_CLASS);
        PortStatus = STATUS_BUFFER_EMPTY;
        return;
    }
    {
        InterruptsOff off;
        byte = *port->InTail;
        port->InTail = Advance(port->InTail, port->InBuffer, port->InEnd);
        --port->InCount;
    }
    const uint16_t condition = TakeReceiveCondition(port);
    if (condition != STATUS_SUCCESS) ReportError(port, condition + STATUS_REPORTED_CLASS);
    ResumeReceiveIfDrained(port);
}

void UartPeekByte(Port port, uint8_t& byte, uint16_t n) {
    if (n == 0) {
        byte = 255;
        ReportError(port, BAD_ARGUMENT_REPORT);
        return;
    }
    if (port->InCount < n) {
        byte = 255;
        ReportError(port, STATUS_BUFFER_EMPTY + STATUS_REPORTED_CLASS);
        PortStatus = STATUS_BUFFER_EMPTY;
        return;
    }
    PortStatus = STATUS_SUCCESS;
    InterruptsOff off;
    std::size_t offset = static_cast<std::size_t>(port->InTail - port->InBuffer) + (n - 1u);
    if (offset >= port->InSize) offset -= port->InSize;
    byte = port->InBuffer[offset];
}

void UartPutByte(Port port, uint8_t byte) {
    PortStatus = STATUS_SUCCESS;
    if (!port->BufferedTransmit) {
        if ((ReadRegister(port->BaseAddress, uart::LINE_STATUS) & LINE_HOLDING_EMPTY) != 0) {
            WriteRegister(port->BaseAddress, uart::DATA, byte);
        } else {
            ReportError(port, STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS);
        }
        return;
    }
    if (port->OutCount >= port->OutSize) {
        ReportError(port, STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS);
        return;
    }
    InterruptsOff off;
    *port->OutHead = byte;
    ++port->OutCount;
    port->OutHead = Advance(port->OutHead, port->OutBuffer, port->OutEnd);
    StartTransmitWithInterruptsOff(port);
}

void UartStartTransmit(Port port) {
    InterruptsOff off;
    StartTransmitWithInterruptsOff(port);
}

bool UartByteReady(Port port) { return port->InCount > 0; }

bool UartTransmitReady(Port port) {
    if (port->BufferedTransmit) return port->OutCount < port->OutSize;
    return (ReadRegister(port->BaseAddress, uart::LINE_STATUS) & LINE_HOLDING_EMPTY) != 0;
}

void UartSendBreak(Port port) {
    const uint16_t base = port->BaseAddress;
    const uint8_t lineControl = ReadRegister(base, uart::LINE_CONTROL);
    InterruptsOff off;
    WriteWhenHoldingEmpty(port, 0);
    (void)WaitForLineStatus(port, LINE_HOLDING_EMPTY);
    WriteRegister(base, uart::LINE_CONTROL, lineControl | uart::LCR_BREAK);
    (void)WaitForLineStatus(port, LINE_TRANSMITTER_EMPTY);
    WriteRegister(base, uart::LINE_CONTROL, lineControl);
}

uint8_t UartReadLineStatus(Port port) {
    port->LineStatus = ReadRegister(port->BaseAddress, uart::LINE_STATUS);
    return port->LineStatus;
}

uint8_t UartReadModemStatus(Port port) { return port->ModemStatus; }

bool ValidThresholds(Port port, uint16_t stopAt, uint16_t resumeAt) {
    return stopAt >= SMALLEST_RING && stopAt <= port->InSize && resumeAt >= SMALLEST_RING && resumeAt <= stopAt;
}

void UartSetHardwareFlow(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t flowOptions) {
    PortStatus = STATUS_SUCCESS;
    if (!enable) {
        InterruptsOff off;
        // Held lines go back to normal, or the remote would stay held for good.
        if (port->ReceiveHeld) SetReceiveHold(port, false);
        port->HardFlowLines = 0;
        port->HardFlowWatch = 0;
        if (port->TransmitBlock == HOLD_BY_MODEM_LINES) {
            port->TransmitBlock = HOLD_NONE;
            StartTransmitWithInterruptsOff(port);
        }
        return;
    }
    if (flowOptions == 0) {
        ReportError(port, BAD_ARGUMENT_REPORT);
        return;
    }
    if ((flowOptions & (HARD_DTR | HARD_RTS)) != 0 && !ValidThresholds(port, stopAt, resumeAt)) {
        ReportError(port, BAD_SIZE_REPORT);
        return;
    }
    uint8_t watch = 0, levels = 0, lines = 0, normal = 0;
    if ((flowOptions & HARD_WATCH_DSR) != 0) {
        watch |= MODEM_DSR;
        if ((flowOptions & HARD_DSR_LOW) == 0) levels |= MODEM_DSR;
    }
    if ((flowOptions & HARD_WATCH_CTS) != 0) {
        watch |= MODEM_CTS;
        if ((flowOptions & HARD_CTS_LOW) == 0) levels |= MODEM_CTS;
    }
    if ((flowOptions & HARD_DTR) != 0) {
        lines |= MODEM_CONTROL_DTR;
        if ((flowOptions & HARD_DTR_LOW) == 0) normal |= MODEM_CONTROL_DTR;
    }
    if ((flowOptions & HARD_RTS) != 0) {
        lines |= MODEM_CONTROL_RTS;
        if ((flowOptions & HARD_RTS_LOW) == 0) normal |= MODEM_CONTROL_RTS;
    }
    InterruptsOff off;
    port->HardFlowWatch = watch;
    port->HardFlowLevels = levels;
    port->HardFlowLines = lines;
    port->HardFlowNormal = normal;
    port->HardStopAt = stopAt;
    port->HardResumeAt = resumeAt;
}

uint8_t UartHardwareFlowState(Port port) {
    const bool sendingHeld = port->TransmitBlock == HOLD_BY_MODEM_LINES;
    if (port->HardFlowLines == 0 && port->HardFlowWatch == 0) return 0;
    if (port->ReceiveHeld && sendingHeld) return 4;
    if (sendingHeld) return 2;
    if (port->ReceiveHeld) return 3;
    return 1;
}

void UartSetSoftwareFlow(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint8_t flowOptions) {
    PortStatus = STATUS_SUCCESS;
    if (enable && (flowOptions & SOFT_SEND_XOFF) != 0 && !ValidThresholds(port, stopAt, resumeAt)) {
        ReportError(port, BAD_SIZE_REPORT);
        return;
    }
    InterruptsOff off;
    if (!enable) {
        port->SoftFlowOptions = 0;
        return;
    }
    port->SoftFlowOptions = flowOptions;
    port->SoftStopAt = stopAt;
    port->SoftResumeAt = resumeAt;
    port->XoffReceived = false;
    port->XoffSent = false;
}

uint8_t UartSoftwareFlowState(Port port) {
    if (port->SoftFlowOptions == 0) return 0;
    if (port->XoffSent && port->XoffReceived) return 4;
    if (port->XoffSent) return 3;
    if (port->XoffReceived) return 2;
    return 1;
}

void UartSetFlowChars(Port port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
    InterruptsOff off;
    if (resume && port->XoffReceived) {
        port->XoffReceived = false;
        if (port->OutCount > 0) StartTransmitWithInterruptsOff(port);
    }
    if (xonChar != xoffChar) {
        port->XonChar = xonChar;
        port->XoffChar = xoffChar;
    }
}

void UartBufferStatus(Port port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    InterruptsOff off;
    inFree = static_cast<uint16_t>(port->InSize - port->InCount);
    outFree = static_cast<uint16_t>(port->OutSize - port->OutCount);
    inUsed = port->InCount;
    outUsed = port->OutCount;
}

void UartFlushBuffers(Port port, bool flushIn, bool flushOut) {
    if (flushIn) {
        bool sendXon = false;
        {
            InterruptsOff off;
            port->InTail = port->InHead;
            port->InCount = 0;
            if (port->ReceiveHeld) SetReceiveHold(port, false);
            if (port->SoftFlowOptions != 0 && port->XoffSent) {
                port->XoffSent = false;
                sendXon = true;
            }
        }
        if (sendXon) UartPutByte(port, port->XonChar);
    }
    if (flushOut) {
        InterruptsOff off;
        port->OutTail = port->OutHead;
        port->OutCount = 0;
    }
}

}  // namespace uart_internal

namespace {

constexpr DriverOperationTable UART_DRIVER = {
    .OpenPort = UartOpenPort,
    .OpenPortKeepLine = UartOpenPortKeepLine,
    .ClosePort = UartClosePort,
    .SetLine = UartSetLine,
    .GetLine = UartGetLine,
    .SetModemLines = UartSetModemLines,
    .GetModemLines = UartGetModemLines,
    .GetByte = UartGetByte,
    .PeekByte = UartPeekByte,
    .PutByte = UartPutByte,
    .StartTransmit = UartStartTransmit,
    .ByteReady = UartByteReady,
    .TransmitReady = UartTransmitReady,
    .SendBreak = UartSendBreak,
    .ActivatePort = UartActivatePort,
    .DeactivatePort = UartDeactivatePort,
    .SavePortState = UartSavePortState,
    .RestorePortState = UartRestorePortState,
    .ReportPortError = ReportError,
    .ReadLineStatus = UartReadLineStatus,
    .ReadModemStatus = UartReadModemStatus,
    .SetHardwareFlow = UartSetHardwareFlow,
    .HardwareFlowState = UartHardwareFlowState,
    .SetSoftwareFlow = UartSetSoftwareFlow,
    .SoftwareFlowState = UartSoftwareFlowState,
    .SetFlowChars = UartSetFlowChars,
    .BufferStatus = UartBufferStatus,
    .FlushBuffers = UartFlushBuffers,
    .SetPortAddress = UartSetPortAddress,
};

}  // namespace

void InstallUartDriver() {
    DriverOperations = UART_DRIVER;
    slotInUse.fill(false);
}
