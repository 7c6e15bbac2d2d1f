#include "tools/host_standin/existing_host_files.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "door/caller_log_record.h"
#include "platform/dos/dos_files.h"
#include "tools/host_standin/host_directory.h"

namespace standin {

namespace {

std::string CallTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y  %H:%M", &local);
    return text;
}

}  // namespace

SessionRecord MakeDropFile(const Options& options, const std::string& name, int node) {
    SessionRecord record;
    record.SetText(drop_file::USER_NAME, Text(name));
    record.SetText(drop_file::LOCATION, "Telnet caller");
    record.SetWord(drop_file::SECURITY_LEVEL, 10);
    record.SetWord(drop_file::SCREEN_LENGTH, 24);
    record.SetByte(drop_file::COM_PORT, 1);
    record.SetLong(drop_file::BAUD_RATE, 38400);
    record.SetLong(drop_file::LOCK_RATE, 38400);
    record.SetByte(drop_file::NODE, static_cast<uint8_t>(node));
    record.SetTimeLeft(static_cast<uint16_t>(options.timeLeft));
    record.SetByte(drop_file::ANSI_FLAG, 1);
    record.SetByte(drop_file::LOCAL_FLAG, 0);
    record.SetByte(drop_file::PORT_DRIVER, 0);
    return record;
}

HostConfig MakeHostConfig(const Options& options) {
    HostConfig config;
    WriteTextField(config.bytes, host_config::BOARD_NAME.offset, host_config::BOARD_NAME.size, "VEMO Test BBS");
    const Text sysop("The Sysop");
    WriteTextField(config.bytes, host_config::SYSOP_NAME.offset, sysop.Length() + 1, sysop);
    const Text textFiles(options.hostDir + "\\");
    WriteTextField(config.bytes, host_config::TEXT_FILE_PATH.offset, textFiles.Length() + 1, textFiles);
    // Chat in the usual board colours: the sysop yellow, the caller light cyan.
    config.SetSysopChatColour("\x1b[1;33m");
    config.SetCallerChatColour("\x1b[1;36m");
    return config;
}

bool AppendCall(const Options& options, const SessionRecord& drop, int node) {
    std::array<uint8_t, caller_log::RECORD_SIZE> record{};
    WriteByteAt(record, caller_log::NUMBER_BYTE.offset, static_cast<uint8_t>(node));
    WriteTextField(record, caller_log::CALLER_NAME.offset, caller_log::CALLER_NAME.size, drop.UserName());
    WriteTextField(record, caller_log::SECOND_TEXT.offset, caller_log::SECOND_TEXT.size,
                   drop.GetText(drop_file::LOCATION));
    WriteTextField(record, caller_log::THIRD_TEXT.offset, caller_log::THIRD_TEXT.size, Text(CallTime()));
    WriteByteAt(record, caller_log::FLAG_D.offset, 1);
    const std::string name = HostFile(options, "LASTCALL.DAT");
    const uint8_t mode = dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL);
    dos::Handle handle = dos::NO_HANDLE;
    const uint16_t error = WhileHeldElsewhere(name, [&] {
        const uint16_t opened = dos::Open(name, mode, handle);
        return opened == dos::DOS_FILE_NOT_FOUND ? dos::Create(name, 0, handle) : opened;
    });
    std::size_t written = 0;
    if (error == dos::DOS_OK) {
        uint64_t end = 0;
        dos::Seek(handle, 0, dos::SEEK_FROM_END, end);
        // A torn last record (a host that died mid-append) is written over.
        dos::Seek(handle, static_cast<int64_t>(end - end % caller_log::RECORD_SIZE), dos::SEEK_FROM_START, end);
        // No commit while the log is held: a door starting now waits for it.
        dos::Write(handle, record.data(), record.size(), written);
        dos::Close(handle);
    }
    if (written == record.size()) return true;
    std::fprintf(stderr, "host_standin: node %d: the call of %s is not booked in %s (DOS error %u)\n", node,
                 drop.UserName().Str().c_str(), name.c_str(), error);
    return false;
}

}  // namespace standin
