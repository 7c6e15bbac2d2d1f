// The UART driver's chip probe: presence, the type by its scratch register
// and FIFO, the FIFO's control, and whether the machine is a PS/2 (which
// decides the COM3 and COM4 addresses).
#include "comm/uart_driver_internal.h"

using namespace uart_internal;

bool UartPresent(uint16_t base) {
    if ((ReadRegister(base, uart::INTERRUPT_ENABLE) & 0xF0) != 0) return false;
    if ((ReadRegister(base, uart::INTERRUPT_ID) & 0x30) != 0) return false;
    if ((ReadRegister(base, uart::MODEM_CONTROL) & 0xE0) != 0) return false;
    const uint8_t enables = ReadRegister(base, uart::INTERRUPT_ENABLE);
    WriteRegister(base, uart::INTERRUPT_ENABLE, 0);
    const bool cleared = ReadRegister(base, uart::INTERRUPT_ENABLE) == 0;
    WriteRegister(base, uart::INTERRUPT_ENABLE, enables);
    return cleared;
}

uint8_t UartType(uint16_t base, bool checkPresence) {
    if (checkPresence && !UartPresent(base)) return UART_NONE;
    const uint8_t scratch = ReadRegister(base, uart::SCRATCH);
    WriteRegister(base, uart::SCRATCH, 0xF0);
    if (ReadRegister(base, uart::SCRATCH) != 0xF0) return UART_8250B;
    WriteRegister(base, uart::SCRATCH, scratch);
    const uint8_t before = ReadRegister(base, uart::INTERRUPT_ID);
    WriteRegister(base, uart::FIFO_CONTROL, FCR_ENABLE_TRIGGER_14);
    const uint8_t after = ReadRegister(base, uart::INTERRUPT_ID);
    if ((before & uart::IIR_FIFO_WORKING) != uart::IIR_FIFO_WORKING) {
        WriteRegister(base, uart::FIFO_CONTROL, uart::FCR_ENABLE);
        WriteRegister(base, uart::FIFO_CONTROL, 0);
    }
    switch (after >> 6) {
        case 2: return UART_16550;
        case 3: return UART_16550A;
        default: return UART_16450;   // 01b is no known chip: treated as one without a FIFO
    }
}

void SetFifo(uint16_t base, bool enable, uint8_t triggerLevel) {
    WriteRegister(base, uart::FIFO_CONTROL, uart::FCR_ENABLE);
    uint8_t control = 0;
    if (enable) {
        if (triggerLevel < 4) {
            control = 0x01;
        } else if (triggerLevel < 8) {
            control = 0x41;
        } else if (triggerLevel < 14) {
            control = 0x81;
        } else {
            control = 0xC1;
        }
    }
    WriteRegister(base, uart::FIFO_CONTROL, control);
}

bool FifoEnabled(uint16_t base) { return (ReadRegister(base, uart::INTERRUPT_ID) & uart::IIR_FIFO_WORKING) == uart::IIR_FIFO_WORKING; }

bool IsPs2Machine() {
    constexpr uint8_t AT_MODEL = 0xFC;
    if (pc::MachineModelByte() > AT_MODEL) return false;
    pc::Registers registers;
    registers.ax = 0xC000;   // get system configuration
    pc::Interrupt(0x15, registers);
    if (registers.Carry() || (registers.es == 0 && registers.bx == 0)) return false;
    uint8_t table[4];   // length word, model, submodel
    pc::ReadMemory(registers.es, registers.bx, table, sizeof table);
    const uint8_t model = table[2];
    const uint8_t submodel = table[3];
    if ((submodel & 0x80) != 0) return false;
    return model < AT_MODEL || (model == AT_MODEL && submodel > 3);
}
