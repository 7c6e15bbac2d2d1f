#include "platform/pc/pc_machine.h"

#include "platform/pc/board.h"

#include "platform/pc/fossil_resident.h"
#include "platform/pc/ems.h"
#include "platform/pc/xms.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/lines/kernel_wait.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/memory_words.h"
#include "platform/pc/pc_idle.h"
#include "platform/pc/video_bios.h"
#include "platform/terminal/sysop_console.h"

namespace pc {

namespace {

constexpr const char* SETTING_NAME = "MORVAK_MACHINE";
constexpr const char* DEFAULT_LINE = "fd:0,1";
constexpr uint8_t AT_MODEL_BYTE = 0xFC;
constexpr uint32_t MAX_EMS_KILOBYTES = 32768;
constexpr uint32_t MAX_XMS_KILOBYTES = 65535;   // what the XMS 2 query can report
constexpr uint8_t TABLE_FEATURES = 0x70;   // second controller, real-time clock, keyboard intercept

// ---- Parsing helpers -------------------------------------------------------------------------

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

bool ParseNumber(const std::string& text, int base, long maximum, long& value) {
    std::string digits = Trim(text);
    if (base == 16) {
        if (digits.size() > 2 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) digits = digits.substr(2);
        if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
    }
    if (digits.empty() || digits.size() > 8) return false;
    char* end = nullptr;
    value = std::strtol(digits.c_str(), &end, base);
    return *end == '\0' && value >= 0 && value <= maximum;
}

bool ParseSwitch(const std::string& text, bool& on) {
    const std::string word = Lower(Trim(text));
    if (word == "on" || word == "yes" || word == "1") return on = true, true;
    if (word == "off" || word == "no" || word == "0") return on = false, true;
    return false;
}

bool ParseUartType(const std::string& text, UartType& type) {
    const std::string name = Lower(Trim(text));
    if (name == "8250b") return type = UartType::Uart8250B, true;
    if (name == "8250a" || name == "16450" || name == "8250a/16450") return type = UartType::Uart16450, true;
    if (name == "16550") return type = UartType::Uart16550, true;
    if (name == "16550a") return type = UartType::Uart16550A, true;
    return false;
}

// "8N1": data bits 5..8, parity N O E M S, stop bits 1 or 2.
bool ParseFormat(const std::string& text, UartLineState& line) {
    const std::string format = Lower(Trim(text));
    if (format.size() != 3 || format[0] < '5' || format[0] > '8' || (format[2] != '1' && format[2] != '2')) return false;
    const auto parity = std::string("noems").find(format[1]);
    if (parity == std::string::npos) return false;
    line.dataBits = format[0] - '0';
    line.parity = static_cast<int>(parity);
    line.stopBits = format[2] - '0';
    return true;
}

bool ParseFifo(const std::string& text, UartLineState& line) {
    const std::string value = Lower(Trim(text));
    if (value == "off") return line.fifoOn = false, true;
    if (value == "on") return line.fifoOn = true, line.fifoTrigger = 14, true;
    long trigger = 0;
    if (!ParseNumber(value, 10, 14, trigger) || (trigger != 1 && trigger != 4 && trigger != 8 && trigger != 14))
        return false;
    line.fifoOn = true;
    line.fifoTrigger = static_cast<int>(trigger);
    return true;
}

// Fields after BASE,IRQ,TYPE are key=value; a field without '=' continues
// the value before it (a line description may hold commas).
bool CollectOptions(const std::vector<std::string>& fields, std::vector<std::pair<std::string, std::string>>& options,
                    std::string& error) {
    for (std::size_t i = 3; i < fields.size(); ++i) {
        const auto equals = fields[i].find('=');
        if (equals == std::string::npos) {
            if (options.empty()) return error = "\"" + fields[i] + "\" is not key=value", false;
            options.back().second += "," + fields[i];
            continue;
        }
        options.emplace_back(Lower(Trim(fields[i].substr(0, equals))), fields[i].substr(equals + 1));
    }
    return true;
}

constexpr long MIN_BAUD = 50;
constexpr long MAX_DIVISOR = 65535;
constexpr double BAUD_TOLERANCE = 0.02;   // what a UART's receiver copes with

// The UART runs at 115200 / divisor (divisor 1..65535). A speed within 2 %
// of such a rate is taken (110 bps is divisor 1047); any other speed, and
// anything above 115200, cannot be programmed and is refused.
bool ReachableBaud(long baud, std::string& error) {
    if (baud > uart::CLOCK_DIVIDEND)
        return error = "baud " + std::to_string(baud) + " is faster than the UART's 115200", false;
    const long divisor = std::min(MAX_DIVISOR, (uart::CLOCK_DIVIDEND + baud / 2) / baud);
    const double reached = static_cast<double>(uart::CLOCK_DIVIDEND) / static_cast<double>(divisor);
    if (std::abs(reached - static_cast<double>(baud)) > BAUD_TOLERANCE * static_cast<double>(baud))
        return error = "baud " + std::to_string(baud) + " cannot be programmed (115200 / " + std::to_string(divisor) +
                       " is " + std::to_string(static_cast<long>(reached)) + ")", false;
    return true;
}

bool ApplyComOption(const std::string& key, const std::string& value, ComPortDescription& port, std::string& error) {
    UartLineState& line = port.line;
    long number = 0;
    if (key == "line") {
        port.lineDescription = Lower(Trim(value)) == "none" ? "" : Trim(value);
        std::string problem;
        if (!port.lineDescription.empty() && !platform::CheckLineDescription(port.lineDescription, problem))
            return error = "line \"" + port.lineDescription + "\": " + problem, false;
        return true;
    }
    // The line's own options written as key=value belong to the line
    // description before them.
    if ((key == "answer" || key == "link") && !port.lineDescription.empty()) {
        port.lineDescription += "," + key + "=" + Trim(value);
        return true;
    }
    if (key == "baud") {
        if (!ParseNumber(value, 10, 99'999'999, number) || number < MIN_BAUD)
            return error = "baud \"" + value + "\" is not a speed of 50 bps or more", false;
        if (!ReachableBaud(number, error)) return false;
        return line.baud = number, true;
    }
    if (key == "format") {
        if (ParseFormat(value, line)) return true;
        return error = "format \"" + value + "\" is not like 8N1", false;
    }
    if (key == "fifo") {
        if (!ParseFifo(value, line)) return error = "fifo \"" + value + "\" is not off, on, 1, 4, 8 or 14", false;
        if (line.fifoOn && port.type < UartType::Uart16550) return error = "fifo needs a 16550 or 16550A", false;
        return true;
    }
    if (key == "dtr" || key == "rts") {
        bool on = false;
        if (!ParseSwitch(value, on)) return error = key + " \"" + value + "\" is not on or off", false;
        (key == "dtr" ? line.dtr : line.rts) = on;
        return true;
    }
    return error = "unknown option \"" + key + "\"", false;
}

bool ParseComEntry(int comNumber, const std::string& value, MachineDescription& machine, std::string& error) {
    auto& ports = machine.comPorts;
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [comNumber](const ComPortDescription& p) { return p.comNumber == comNumber; }),
                ports.end());
    if (Lower(Trim(value)) == "none") return true;

    const std::vector<std::string> fields = Split(value, ',');
    if (fields.size() < 3) return error = "want BASE,IRQ,TYPE", false;
    ComPortDescription port;
    port.comNumber = comNumber;
    port.lineDescription = comNumber == 1 ? DEFAULT_LINE : "";
    long number = 0;
    if (!ParseNumber(fields[0], 16, 0xFFF8, number) || number == 0)
        return error = "base address \"" + Trim(fields[0]) + "\" is not hex 1..FFF8", false;
    port.baseAddress = static_cast<uint16_t>(number);
    if (!ParseNumber(fields[1], 10, 15, number) || number == 2)
        return error = "IRQ \"" + Trim(fields[1]) + "\" is not 0..15 (2 is the cascade; use 9)", false;
    port.irq = static_cast<int>(number);
    if (!ParseUartType(fields[2], port.type))
        return error = "type \"" + Trim(fields[2]) + "\" is not 8250B, 8250A, 16450, 16550 or 16550A", false;

    std::vector<std::pair<std::string, std::string>> options;
    if (!CollectOptions(fields, options, error)) return false;
    for (const auto& [key, optionValue] : options)
        if (!ApplyComOption(key, optionValue, port, error)) return false;
    ports.push_back(port);
    return true;
}

bool ParseComName(const std::string& text, int& comNumber) {
    const std::string name = Lower(Trim(text));
    if (name.size() != 4 || name.rfind("com", 0) != 0 || name[3] < '1' || name[3] > '0' + COM_PORT_COUNT) return false;
    comNumber = name[3] - '0';
    return true;
}

bool ParseFossil(const std::string& value, MachineDescription& machine, std::string& error) {
    machine.fossilPorts.clear();
    if (Lower(Trim(value)) == "none") return true;
    for (const std::string& name : Split(value, ',')) {
        int comNumber = 0;
        if (!ParseComName(name, comNumber)) return error = '"' + Trim(name) + "\" is not COM1..COM8", false;
        if (std::find(machine.fossilPorts.begin(), machine.fossilPorts.end(), comNumber) == machine.fossilPorts.end())
            machine.fossilPorts.push_back(comNumber);
    }
    return true;
}

bool ParseVideo(const std::string& value, MachineDescription& machine, std::string& error) {
    const std::string name = Lower(Trim(value));
    if (name == "vga") return machine.video = VideoAdapter::Vga, true;
    if (name == "ega") return machine.video = VideoAdapter::Ega, true;
    if (name == "cga") return machine.video = VideoAdapter::Cga, true;
    if (name == "mda") return machine.video = VideoAdapter::Mda, true;
    return error = "video \"" + Trim(value) + "\" is not vga, ega, cga or mda", false;
}

bool RangesOverlap(uint16_t firstA, uint16_t countA, uint16_t firstB, uint16_t countB) {
    return firstA < firstB + countB && firstB < firstA + countA;
}

bool CheckMachine(MachineDescription& machine, std::string& error) {
    auto& ports = machine.comPorts;
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.comNumber < b.comNumber; });
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const ComPortDescription& port = ports[i];
        const std::string name = "COM" + std::to_string(port.comNumber);
        if (RangesOverlap(port.baseAddress, uart::REGISTER_COUNT, 0x20, 2) ||
            RangesOverlap(port.baseAddress, uart::REGISTER_COUNT, 0xA0, 2))
            return error = name + " overlaps an interrupt controller", false;
        for (std::size_t j = i + 1; j < ports.size(); ++j)
            if (RangesOverlap(port.baseAddress, uart::REGISTER_COUNT, ports[j].baseAddress, uart::REGISTER_COUNT))
                return error = name + " and COM" + std::to_string(ports[j].comNumber) + " overlap", false;
    }
    for (int comNumber : machine.fossilPorts)
        if (machine.FindCom(comNumber) == nullptr)
            return error = "fossil names COM" + std::to_string(comNumber) + ", which has no UART", false;
    return true;
}

// "4096", "4096K", "4M" or "none" (0), up to `maximum` kilobytes.
bool ParseMemorySize(const std::string& text, uint32_t maximum, uint32_t& kilobytes) {
    std::string digits = Lower(Trim(text));
    if (digits == "none") return kilobytes = 0, true;
    long scale = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'm')) {
        scale = digits.back() == 'm' ? 1024 : 1;
        digits.pop_back();
    }
    long value = 0;
    if (!ParseNumber(digits, 10, maximum, value) || value * scale > static_cast<long>(maximum)) return false;
    kilobytes = static_cast<uint32_t>(value * scale);
    return true;
}

// "6.22": major 2..9, minor 0..99.
bool ParseDosVersion(const std::string& text, uint8_t& major, uint8_t& minor) {
    const std::string version = Trim(text);
    const auto dot = version.find('.');
    long majorValue = 0, minorValue = 0;
    if (dot == std::string::npos || !ParseNumber(version.substr(0, dot), 10, 9, majorValue) || majorValue < 2 ||
        !ParseNumber(version.substr(dot + 1), 10, 99, minorValue) || version.size() - dot - 1 > 2)
        return false;
    major = static_cast<uint8_t>(majorValue);
    minor = static_cast<uint8_t>(minorValue);
    return true;
}

bool ApplyEntry(const std::string& entry, MachineDescription& machine, std::string& error) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) return error = "\"" + entry + "\" is not NAME=VALUE", false;
    const std::string key = Lower(Trim(entry.substr(0, equals)));
    const std::string value = entry.substr(equals + 1);
    int comNumber = 0;
    long number = 0;
    if (ParseComName(key, comNumber)) {
        if (ParseComEntry(comNumber, value, machine, error)) return true;
        return error = "COM" + std::to_string(comNumber) + ": " + error, false;
    }
    if (key == "fossil") return ParseFossil(value, machine, error);
    if (key == "ems" && !ParseMemorySize(value, MAX_EMS_KILOBYTES, machine.emsKilobytes))
        return error = "ems \"" + Trim(value) + "\" is not a size up to 32M or none", false;
    if (key == "xms" && !ParseMemorySize(value, MAX_XMS_KILOBYTES, machine.xmsKilobytes))
        return error = "xms \"" + Trim(value) + "\" is not a size up to 65535K or none", false;
    if (key == "ems" || key == "xms") return true;
    if (key == "dos") {
        if (ParseDosVersion(value, machine.dosMajor, machine.dosMinor)) return true;
        return error = "dos \"" + Trim(value) + "\" is not a version MAJOR.MINOR from 2.0", false;
    }
    if (key == "video") return ParseVideo(value, machine, error);
    if (key == "model" || key == "submodel") {
        if (!ParseNumber(value, 16, 0xFF, number)) return error = key + " \"" + Trim(value) + "\" is not a hex byte", false;
        if (key == "model") {
            machine.modelByte = static_cast<uint8_t>(number);
        } else {
            machine.hasSubmodel = true;
            machine.submodelByte = static_cast<uint8_t>(number);
        }
        return true;
    }
    return error = "unknown entry \"" + Trim(entry.substr(0, equals)) + "\"", false;
}

// A setting starting with '@' names a file of entries.
bool ReadSettingText(const char* value, std::string& text, std::string& error) {
    if (value[0] != '@') {
        text = value;
        return true;
    }
    std::ifstream file(value + 1);
    if (!file) return error = std::string("cannot read the file ") + (value + 1), false;
    std::string line;
    while (std::getline(file, line)) {
        const auto comment = line.find('#');
        text += line.substr(0, comment) + ";";
    }
    return true;
}

}  // namespace

bool CheckMachineSetting(std::string& problem) {
    problem.clear();
    const char* value = std::getenv(SETTING_NAME);
    if (value == nullptr || *value == '\0') return true;
    std::string text;
    MachineDescription machine = DefaultMachine();
    return ReadSettingText(value, text, problem) && ParseMachineDescription(text, machine, problem);
}

namespace {

// COM1's line when the setting is not there and the program has named one
// (WireComOneLine); empty: the default line.
std::string& ComOneLineWithoutSetting() {
    static std::string description;
    return description;
}

bool MachineSettingGiven() {
    const char* value = std::getenv(SETTING_NAME);
    return value != nullptr && *value != '\0';
}

MachineDescription MachineFromSetting() {
    MachineDescription machine = DefaultMachine();
    if (!MachineSettingGiven()) {
        if (!ComOneLineWithoutSetting().empty()) machine.comPorts.front().lineDescription = ComOneLineWithoutSetting();
        return machine;
    }
    const char* value = std::getenv(SETTING_NAME);
    std::string text, error;
    if (ReadSettingText(value, text, error) && ParseMachineDescription(text, machine, error)) return machine;
    std::fprintf(stderr,
                 "%s: %s; the default machine is used (COM1 at 3F8h IRQ 4, 16550A, line \"%s\")\n",
                 SETTING_NAME, error.c_str(), DEFAULT_LINE);
    return DefaultMachine();
}

// ---- The running machine ---------------------------------------------------------------------

// A UART on the board, with the connection it makes when first asked.
// The device itself is what the board maps at its addresses.
class UartSlot {
public:
    explicit UartSlot(const ComPortDescription& description)
        : description_(description),
          device_(description.type, description.line, [this] { return Connection(); },
                  [irq = description.irq](bool high) { board::DriveIrqLine(irq, high); }, description.baseAddress) {}

    platform::LineBackend* Connection() {
        if (!asked_) {
            asked_ = true;
            if (!connection_ && !description_.lineDescription.empty()) OpenConnection();
        }
        return connection_.get();
    }
    // A new description for a line not yet connected; false once it is.
    bool Rewire(const std::string& lineDescription) {
        if (asked_) return false;
        description_.lineDescription = lineDescription;
        return true;
    }
    bool Connect(std::unique_ptr<platform::LineBackend> line) {
        if (asked_) return false;
        connection_ = std::move(line);
        asked_ = true;
        return true;
    }

    const ComPortDescription& Description() const { return description_; }
    UartDevice& Device() { return device_; }

private:
    void OpenConnection() {
        std::string error;
        // A caller on the process's terminal takes it from the sysop's
        // console, before the line sets the terminal up for the caller.
        for (int fd : platform::InheritedDescriptors(description_.lineDescription)) {
            platform::NoteCallerDescriptor(fd);
        }
        connection_ = platform::MakeLineBackend(description_.lineDescription, error);
        if (connection_) {
            platform::NoteCallerDescriptor(connection_->WaitDescriptor());
            platform::NoteCallerDescriptor(connection_->WriteWaitDescriptor());
        }
        if (!connection_)
            std::fprintf(stderr, "COM%d: line \"%s\" cannot be opened (%s); nothing is connected\n",
                         description_.comNumber, description_.lineDescription.c_str(), error.c_str());
    }

    ComPortDescription description_;
    std::unique_ptr<platform::LineBackend> connection_;
    bool asked_ = false;
    UartDevice device_;
};

struct MachineState {
    // The resident driver's last run reaches the lines before they close.
    ~MachineState() { platform::HandOverFossilOutput(); }
    bool built = false;
    MachineDescription description;
    std::vector<std::unique_ptr<UartSlot>> uarts;
};

MachineState& State() {
    static MachineState state;
    return state;
}

bool HasConfigurationTable(const MachineDescription& machine) {
    return machine.modelByte < AT_MODEL_BYTE || machine.hasSubmodel;
}

// The BIOS data area's COM addresses and serial-port count, the model byte
// and, where the machine has it, the configuration table.
void FillBiosMemory(const MachineDescription& machine) {
    constexpr uint16_t BIOS_DATA = 0x0040, EQUIPMENT_WORD = 0x0010;
    uint16_t serialPorts = 0;
    for (const ComPortDescription& port : machine.comPorts) {
        if (port.comNumber > 4) continue;
        WriteMemoryWord(BIOS_DATA, static_cast<uint16_t>((port.comNumber - 1) * 2), port.baseAddress);
        ++serialPorts;
    }
    WriteMemoryWord(BIOS_DATA, EQUIPMENT_WORD, static_cast<uint16_t>(serialPorts << 9));
    WriteMemory(0xF000, 0xFFFE, &machine.modelByte, 1);
    if (!HasConfigurationTable(machine)) return;
    const uint8_t table[10] = {8, 0, machine.modelByte, machine.submodelByte, 0, TABLE_FEATURES, 0, 0, 0, 0};
    WriteMemory(CONFIGURATION_TABLE_SEGMENT, CONFIGURATION_TABLE_OFFSET, table, sizeof table);
}

// The BIOS's services come with the first machine; later rebuilds keep
// whatever the program has registered since.
void InstallBiosServicesOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    RegisterSoftwareInterrupt(0x15, &SystemServices);
    RegisterSoftwareInterrupt(0x2F, &MultiplexServices);
    RegisterSoftwareInterrupt(VIDEO_INTERRUPT, &VideoServices);
}

UartLineState ComLineState(int comIndex) {
    const ComPortDescription* com = State().description.FindCom(comIndex + 1);
    return com != nullptr ? com->line : UartLineState{};
}

bool PushUartRuns() {
    bool pushed = false;
    for (const auto& slot : State().uarts) pushed = slot->Device().PushDeferredRun() || pushed;
    return pushed;
}

void Build(const MachineDescription& machine) {
    MachineState& state = State();
    platform::HandOverFossilOutput();
    state.uarts.clear();   // closes the old connections first
    state.description = machine;
    state.built = true;    // before the memory writes, which build on demand
    board::ResetBoard();
    for (const ComPortDescription& port : machine.comPorts) {
        state.uarts.push_back(std::make_unique<UartSlot>(port));
        state.uarts.back()->Device().MapOnBoard();
    }
    FillBiosMemory(machine);
    SetVideoAdapter(machine.video);
    InstallBiosServicesOnce();
    // The resident FOSSIL driver is part of the machine as the host left it:
    // loaded before the program starts, with empty buffers.
    platform::ResetFossilResident();
    platform::LoadFossilResident({&FossilServesPort, &ComLineState, &ComLine});
    pc::AddBeforeWait(PushUartRuns);
    // The memory drivers too, with all their memory free.
    LoadEms(machine.emsKilobytes);
    LoadXms(machine.xmsKilobytes);
}

UartSlot* FindUartByCom(int comNumber) {
    board::BuildMachineIfNeeded();
    for (auto& slot : State().uarts)
        if (slot->Description().comNumber == comNumber) return slot.get();
    return nullptr;
}

UartSlot* FindUartByBase(uint16_t baseAddress) {
    board::BuildMachineIfNeeded();
    for (auto& slot : State().uarts)
        if (slot->Description().baseAddress == baseAddress) return slot.get();
    return nullptr;
}

}  // namespace

// ---- Description -----------------------------------------------------------------------------

const ComPortDescription* MachineDescription::FindCom(int comNumber) const {
    for (const ComPortDescription& port : comPorts)
        if (port.comNumber == comNumber) return &port;
    return nullptr;
}

MachineDescription DefaultMachine() {
    MachineDescription machine;
    ComPortDescription com1;
    com1.lineDescription = DEFAULT_LINE;
    machine.comPorts.push_back(com1);
    return machine;
}

bool ParseMachineDescription(const std::string& text, MachineDescription& machine, std::string& error) {
    machine = DefaultMachine();
    for (const std::string& rawEntry : Split(text, ';')) {
        const std::string entry = Trim(rawEntry);
        if (entry.empty()) continue;
        if (!ApplyEntry(entry, machine, error)) return false;
    }
    return CheckMachine(machine, error);
}

const MachineDescription& Machine() {
    board::BuildMachineIfNeeded();
    return State().description;
}

bool FossilResident() { return !Machine().fossilPorts.empty(); }

bool FossilServesPort(int comIndex) {
    const auto& ports = Machine().fossilPorts;
    return std::find(ports.begin(), ports.end(), comIndex + 1) != ports.end();
}

platform::LineBackend* ComLine(int comIndex) {
    UartSlot* slot = FindUartByCom(comIndex + 1);
    return slot != nullptr ? slot->Connection() : nullptr;
}

void SetComLineBinary(int comIndex, bool binary) {
    if (platform::LineBackend* line = ComLine(comIndex)) line->SetBinary(binary);
}

void ResetMachine() { Build(MachineFromSetting()); }

void ResetMachine(const MachineDescription& machine) { Build(machine); }

void ConnectLine(int comIndex, std::unique_ptr<platform::LineBackend> line) {
    UartSlot* slot = FindUartByCom(comIndex + 1);
    if (slot != nullptr && !slot->Connect(std::move(line)))
        std::fprintf(stderr, "COM%d: already connected; the new line is ignored\n", comIndex + 1);
}

ComOneWiring WireComOneLine(const std::string& description, std::string& problem) {
    problem.clear();
    if (MachineSettingGiven()) return ComOneWiring::MachineSettingWins;
    if (!platform::CheckLineDescription(description, problem)) return ComOneWiring::Refused;
    ComOneLineWithoutSetting() = description;
    MachineState& state = State();
    if (!state.built) return ComOneWiring::Wired;
    for (ComPortDescription& port : state.description.comPorts)
        if (port.comNumber == 1) port.lineDescription = description;
    for (auto& slot : state.uarts) {
        if (slot->Description().comNumber == 1 && !slot->Rewire(description)) {
            problem = "COM1 is connected already";
            return ComOneWiring::Refused;
        }
    }
    return ComOneWiring::Wired;
}

void board::BuildMachineIfNeeded() {
    if (!State().built) Build(MachineFromSetting());
}

// ---- Built-in software interrupts ------------------------------------------------------------

void SystemServices(Registers& registers) {
    constexpr uint8_t UNSUPPORTED = 0x86;
    if (registers.ax == 0x1000) {
        pc::Idle();
        return;
    }
    if (registers.AH() == 0xC0 && HasConfigurationTable(Machine())) {
        registers.es = CONFIGURATION_TABLE_SEGMENT;
        registers.bx = CONFIGURATION_TABLE_OFFSET;
        registers.SetAH(0);
        registers.SetCarry(false);
        return;
    }
    registers.SetAH(UNSUPPORTED);
    registers.SetCarry(true);
}

void MultiplexServices(Registers& registers) {
    if (registers.ax != 0x1680) return;
    pc::Idle();
    registers.SetAL(0);
}

// ---- Test hooks ------------------------------------------------------------------------------

bool InjectLineErrors(uint16_t baseAddress, uint8_t lineStatusBits) {
    UartSlot* slot = FindUartByBase(baseAddress);
    if (slot == nullptr) return false;
    slot->Device().InjectErrorsOnNextByte(lineStatusBits);
    return true;
}

bool ForceReceive(uint16_t baseAddress, uint8_t value) {
    UartSlot* slot = FindUartByBase(baseAddress);
    if (slot == nullptr) return false;
    slot->Device().ForceReceive(value);
    return true;
}

long ProgrammedBaud(uint16_t baseAddress) {
    UartSlot* slot = FindUartByBase(baseAddress);
    return slot != nullptr ? slot->Device().ProgrammedBaud() : 0;
}

}  // namespace pc
