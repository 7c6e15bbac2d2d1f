// The sender on the real road for the transfer tests: an emulated PC whose
// COM1 is a socket pair with the scripted receiver on the far end, the port
// opened through the UART driver as the door opens the caller's port, and a
// scratch directory for the files to send.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc_machine.h"
#include "runtime/runtime_init.h"
#include "runtime/session/session_state.h"
#include "tests/transfer/fake_receiver.h"
#include "transfer/zmodem_sender.h"

inline std::vector<uint8_t> RandomFile(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// How the scripted receiver behaves; the hooks may answer in its place
// (returning true) before the standard answers.
struct ReceiverPlan {
    uint8_t flags = fake_zmodem::CAN_FULL_DUPLEX | fake_zmodem::CAN_OVERLAP_IO | fake_zmodem::CAN_CRC32;
    uint16_t bufferSize = 0;
    std::set<std::string> skip;          // file names answered with ZSKIP
    std::function<bool(fake_zmodem::FakeReceiver&, const fake_zmodem::Frame&)> hook;
};

constexpr uint8_t T_ZRQINIT = 0, T_ZRINIT = 1, T_ZACK = 3, T_ZFILE = 4, T_ZSKIP = 5, T_ZFIN = 8, T_ZRPOS = 9,
                  T_ZDATA = 10, T_ZEOF = 11, T_ZCRC = 13;

class SenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseRuntime();   // among others, hands the session to downloads
        char pattern[] = "/tmp/zsXXXXXX";
        dir = mkdtemp(pattern);
        pc::MachineDescription machine;
        pc::ComPortDescription com;
        com.lineDescription = "fd:" + std::to_string(receiver.LineFd()) + "," + std::to_string(receiver.LineFd());
        machine.comPorts = {com};
        pc::ResetMachine(machine);
        InstallUartDriver();
        PortStatus = 0;
        OpenPortKeepLine(port, 0, 5000, 5000);
        ASSERT_EQ(PortStatus, 0);
        EnableHardwareFlow(port, 4000, 500, 10);
        Session.Port = port;
        Session.LocalMode = false;
        while (pc::KeyPressed()) pc::ReadKey();   // no key of an earlier test is left
    }
    void TearDown() override {
        SetTickSource(nullptr);
        Session.Port = nullptr;
        Session.LocalMode = true;
        if (port != nullptr) ClosePort(port);
        // What a test installed (a download's session source) goes with it;
        // the port is closed first, through the driver that opened it.
        InitialiseRuntime();
        pc::ResetMachine(pc::MachineDescription{});
        std::string command = "rm -rf " + dir;
        (void)std::system(command.c_str());
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The receiver's standard answers: ZRINIT to ZRQINIT and after ZEOF,
    // ZRPOS 0 to a file's information (ZSKIP when planned), ZACK after a
    // ZCRCW subpacket, ZFIN to ZFIN.
    void StartReceiver(ReceiverPlan plan) {
        plan_ = std::move(plan);
        receiver.Start([this](fake_zmodem::FakeReceiver& r, const fake_zmodem::Frame& f) {
            if (plan_.hook && plan_.hook(r, f)) return;
            using fake_zmodem::Frame;
            if (f.kind == Frame::HexHeader && f.type == T_ZRQINIT) r.Send(fake_zmodem::ReceiverInit(plan_.flags, plan_.bufferSize));
            if (f.kind != Frame::Data) lastHeader_ = f.type;
            if (f.kind == Frame::Data && lastHeader_ == T_ZFILE) {
                const std::string name(reinterpret_cast<const char*>(f.data.data()));
                names.push_back(name);
                r.Send(fake_zmodem::HexHeader(plan_.skip.count(name) ? T_ZSKIP : T_ZRPOS, 0));
            }
            if (f.kind == Frame::Data && lastHeader_ == T_ZDATA && f.end == 'k') r.Send(fake_zmodem::HexHeader(T_ZACK, static_cast<uint32_t>(r.filePosition)));
            if (f.kind == Frame::BinaryHeader && f.type == T_ZEOF) {
                files.push_back(r.file);
                r.file.clear();
                r.Send(fake_zmodem::ReceiverInit(plan_.flags, plan_.bufferSize));
            }
            if (f.kind == Frame::HexHeader && f.type == T_ZFIN) r.Send(fake_zmodem::HexHeader(T_ZFIN, 0));
        });
    }

    // A Linux path as a DOS name: backslashes divide the directories.
    static std::string DosName(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    // Runs one batch for `mask` and returns the outcome (PortStatus).
    uint16_t Send(const std::string& mask, ShowStatusProcedure show = nullptr) {
        Zmodem z = nullptr;
        CreateZmodem(z, port, 0);
        if (z == nullptr) return PortStatus;
        SetFileMask(*z->Base, Text(DosName(mask)));
        SetShowStatus(*z->Base, show);
        ZmodemTransmit(*z);
        const uint16_t outcome = PortStatus;
        FreeZmodem(z);
        return outcome;
    }

    // The sender's frames of one kind and type, in order.
    std::vector<fake_zmodem::Frame> Headers(uint8_t type) {
        std::vector<fake_zmodem::Frame> found;
        for (const auto& f : receiver.Frames())
            if (f.kind != fake_zmodem::Frame::Data && f.type == type) found.push_back(f);
        return found;
    }
    // Data subpackets after the last ZDATA header at `position`.
    std::vector<fake_zmodem::Frame> DataAfter(uint32_t position) {
        std::vector<fake_zmodem::Frame> found;
        bool inside = false;
        for (const auto& f : receiver.Frames()) {
            if (f.kind == fake_zmodem::Frame::BinaryHeader && f.type == T_ZDATA) {
                inside = f.position == position;
                if (inside) found.clear();
            } else if (f.kind == fake_zmodem::Frame::BinaryHeader) {
                inside = false;
            } else if (inside && f.kind == fake_zmodem::Frame::Data) {
                found.push_back(f);
            }
        }
        return found;
    }

    // Whether the cancel sequence (eight CAN, ten backspaces) reached the
    // receiver; its thread may still be reading when the sender returns, so
    // this waits for it (the bound only matters when it never comes).
    bool CancelSequenceArrived() {
        std::vector<uint8_t> cancel(8, 24);
        cancel.insert(cancel.end(), 10, 8);
        for (int wait = 0; wait < 1000; ++wait) {
            const auto wire = receiver.Wire();
            if (std::search(wire.begin(), wire.end(), cancel.begin(), cancel.end()) != wire.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Every data subpacket from the last ZDATA header at `position` on, across
    // the ZDATA headers that follow it.
    std::vector<fake_zmodem::Frame> DataFromLast(uint32_t position) {
        std::vector<fake_zmodem::Frame> found;
        for (const auto& f : receiver.Frames()) {
            if (f.kind == fake_zmodem::Frame::BinaryHeader && f.type == T_ZDATA && f.position == position) found.clear();
            if (f.kind == fake_zmodem::Frame::Data) found.push_back(f);
        }
        return found;
    }

    std::string dir;
    fake_zmodem::FakeReceiver receiver;
    Port port = nullptr;
    std::vector<std::string> names;                 // file names the ZFILE frames carried
    std::vector<std::vector<uint8_t>> files;        // files as received, at each ZEOF

private:
    ReceiverPlan plan_;
    uint8_t lastHeader_ = 0xFF;
};
