// Shared set-up of the sysop-side tests: the key fixture plus a caller's
// record with a value in every field the status pages show, keys pressed at
// the local keyboard the way the BIOS delivers them (0 and a scan code,
// Shift in the flag byte), a recorder for the speaker's tones, and the
// machine's video BIOS on a VGA (tests choose another adapter). Bar rows are checked
// against the pages written as the bar's texts are: "^" switches between
// the ordinary colour (black on light grey, 70h) and the highlight (red on
// light grey, 74h); the rest of the row is blank in the ordinary colour.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "key_fixture.h"
#include "platform/pc/board.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/video_bios.h"
#include "runtime/supervision/screen_lines.h"
#include "runtime/supervision/status_bar.h"
#include "runtime/supervision/sysop_hotkeys.h"
#include "runtime/supervision/sysop_tones.h"

// PC scan codes of the keys the tests press.
enum Scan : uint8_t {
    SCAN_F1 = 59, SCAN_F2, SCAN_F3, SCAN_F4, SCAN_F5, SCAN_F6, SCAN_F7, SCAN_F10 = 68, SCAN_HOME = 71, SCAN_UP = 72, SCAN_PAGE_UP = 73, SCAN_LEFT = 75,
    SCAN_RIGHT = 77, SCAN_END = 79, SCAN_DOWN = 80, SCAN_PAGE_DOWN = 81, SCAN_INSERT = 82, SCAN_DELETE = 83,
    SCAN_ALT_Q = 16, SCAN_ALT_T = 20, SCAN_ALT_S = 31, SCAN_ALT_G = 34, SCAN_ALT_H = 35, SCAN_ALT_J = 36,
    SCAN_ALT_L = 38, SCAN_ALT_Z = 44, SCAN_ALT_C = 46,
};
inline constexpr uint8_t LEFT_SHIFT = 0x02;
inline constexpr uint8_t BAR_TEXT = 0x70;
inline constexpr uint8_t BAR_HIGHLIGHT = 0x74;

inline std::vector<std::pair<unsigned, uint16_t>> tones;
inline void RecordTone(unsigned hertz, uint16_t ms) { tones.emplace_back(hertz, ms); }

class SysopTest : public KeyTest {
protected:
    void SetUp() override {
        KeyTest::SetUp();
        ResetStatusBar();
        ResetScreenLines();
        tones.clear();
        SetToneProcedure(RecordTone);
        // The machine registers its services and sets its adapter when it
        // is first built: built first here, so the test's choices stay.
        pc::board::BuildMachineIfNeeded();
        pc::RegisterSoftwareInterrupt(pc::VIDEO_INTERRUPT, pc::VideoServices);
        pc::SetVideoAdapter(pc::VideoAdapter::Vga);
        FillRecord();
    }
    void TearDown() override {
        if (!textDirectory_.empty()) std::filesystem::remove_all(textDirectory_);
        pc::RegisterSoftwareInterrupt(pc::VIDEO_INTERRUPT, pc::VideoServices);
        pc::SetVideoAdapter(pc::VideoAdapter::Vga);
        SetToneProcedure(nullptr);
        KeyTest::TearDown();
    }

    static void FillRecord() {
        using namespace drop_file;
        SessionRecord& r = Session.Record;
        r.SetText(USER_NAME, "Jane Doe");
        r.SetText(LOCATION, "Springfield, IL");
        r.SetText(COMMENT, "Knows the sysop");
        r.SetWord(SECURITY_LEVEL, 110);
        r.SetWord(UPLOAD_COUNT, 12);
        r.SetLong(UPLOAD_BYTES, 3'456'789);
        r.SetWord(MESSAGES_POSTED, 77);
        r.SetWord(CALL_COUNT, 1234);
        r.SetWord(DOWNLOAD_COUNT, 40);
        r.SetLong(DOWNLOAD_BYTES, 12'999'999);
        r.SetWord(MESSAGES_RECEIVED, 9);
        r.SetLong(UPLOADS_WEEK, 5);
        r.SetLong(UPLOADS_MONTH, 20);
        r.SetLong(BYTE_CREDIT, -1500);
        r.SetLong(DOWNLOADS_WEEK, 7);
        r.SetLong(DOWNLOADS_MONTH, 31);
        r.SetWord(FILE_CREDIT, 0xFFFF);
        r.SetLong(BAUD_RATE, 28800);
        r.SetWord(TOP_UPLOAD_CPS, 3400);
        r.SetText(LAST_CALL_DATE, "12-20-26");
        r.SetText(FIRST_CALL_DATE, "01-05-93");
        r.SetLong(LOCK_RATE, 38400);
        r.SetWord(TOP_DOWNLOAD_CPS, 3350);
        r.SetText(LAST_CALL_TIME, "21:14");
        r.SetText(BIRTH_DATE, "07-04-70");
        GiveCallerMinutes(45);
        Session.TimeLimitCheck = false;   // no watch ends a test by the minutes
    }

    // An extended key at the local keyboard, with Shift down or not.
    static void Press(uint8_t scan, bool shift = false) { pc::PushKey(0, scan, shift ? LEFT_SHIFT : 0); }
    // Lets the door's wait read every key pressed so far; the hotkeys act,
    // and the wait returns the "x" typed after them.
    static void LetTheDoorWait() {
        PushLocal("x");
        EXPECT_EQ(GetKey(), 'x') << "a key meant for the door was taken or a hotkey was not";
    }
    static void PressAndWait(uint8_t scan, bool shift = false) {
        Press(scan, shift);
        LetTheDoorWait();
    }

    static std::string Cells(int row, bool attributes, int from = 1, int to = pc::SCREEN_COLUMNS) {
        std::string out;
        for (const pc::Cell& cell : pc::ReadCells(from, row, to, row)) {
            if (attributes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X ", cell.attribute);
                out += hex;
            } else {
                out += static_cast<char>(cell.character);
            }
        }
        return out;
    }

    // The 80 cells a bar line gives, as characters and attributes.
    static std::pair<std::string, std::string> BarCells(std::string_view marked, uint8_t text = BAR_TEXT,
                                                        uint8_t highlight = BAR_HIGHLIGHT) {
        std::string characters, attributes;
        bool high = false;
        auto put = [&](char c) {
            characters += c;
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", high ? highlight : text);
            attributes += hex;
        };
        for (char c : marked) {
            if (c == '^') {
                high = !high;
            } else if (characters.size() < pc::SCREEN_COLUMNS) {
                put(c);
            }
        }
        while (characters.size() < pc::SCREEN_COLUMNS) put(' ');
        return {characters, attributes};
    }

    static void ExpectBarRow(int row, std::string_view marked, const std::string& what) {
        const auto [characters, attributes] = BarCells(marked);
        EXPECT_EQ(Cells(row, false), characters) << what << ", row " << row;
        EXPECT_EQ(Cells(row, true), attributes) << what << ", row " << row;
    }

    static uint8_t AttributeAt(int column, int row) { return pc::ReadCells(column, row, column, row)[0].attribute; }
    static uint8_t CharacterAt(int column, int row) { return pc::ReadCells(column, row, column, row)[0].character; }

    static uint16_t Level() { return Session.Record.GetWord(drop_file::SECURITY_LEVEL); }

    // A directory of the test's own as the host's text-file path.
    void UseTextDirectory() {
        textDirectory_ = std::filesystem::temp_directory_path() /
                         ("sysop-" + std::to_string(getpid()) + "-" + std::to_string(directoryCounter_++));
        std::filesystem::create_directories(textDirectory_);
        const std::string path = textDirectory_.string() + "/";
        Session.Host.bytes[host_config::TEXT_FILE_PATH.offset] = static_cast<uint8_t>(path.size());
        std::copy(path.begin(), path.end(), Session.Host.bytes.begin() + host_config::TEXT_FILE_PATH.offset + 1);
    }
    void WriteTextFile(const std::string& name, const std::string& contents) const {
        std::ofstream(textDirectory_ / name, std::ios::binary) << contents;
    }
    std::string TextFilePathOf(const std::string& name) const { return (textDirectory_ / name).string(); }

    std::filesystem::path textDirectory_;
    static inline int directoryCounter_ = 0;
};
