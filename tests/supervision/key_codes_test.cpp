// Keys into key codes: the local scan-code table, the caller's and the
// sysop's cursor sequences (whole, split, cut short), which side a key came
// from, and which keys the sysop's hotkeys are offered.
#include <vector>

#include "tests/supervision/key_fixture.h"

namespace {

// Feeds keys in by two ways, the emulated keyboard through pc::PushKey and the caller's line
// through callerLine.incoming, and checks what the key readers hand back. GetKey takes a local key
// first, joins cursor sequences into one code and notes the side in KeyFromCaller. GoRemote must
// run before scripted bytes can arrive, because it puts the fake line's port into the session. A
// GetKey call needs a key on its way, as it waits for one.
class KeyCodeTest : public KeyTest {};

TEST_F(KeyCodeTest, LocalExtendedKeysMapByTheScanCodeTable) {
    struct Case {
        uint8_t scan;
        uint8_t code;
        const char* key;
    };
    // Mapped scan codes up to 127 gain 128, so F1's 59 becomes 187. Those from 128 to 140 gain 6,
    // because 128 more would not fit in a byte. Codes can therefore coincide: Ctrl-F11 (137) and
    // Shift-Tab (15) both give 143. A scan code outside the ranges comes back unchanged.
    const Case cases[] = {
        {15, 143, "Shift-Tab"},  {16, 144, "Alt-Q"},     {25, 153, "Alt-P"},   {26, 26, "between ranges"},
        {29, 29, "before Alt-A"}, {30, 158, "Alt-A"},    {38, 166, "Alt-L"},   {39, 39, "after Alt-L"},
        {44, 172, "Alt-Z"},      {46, 174, "Alt-C"},     {50, 178, "Alt-M"},   {51, 51, "after Alt-M"},
        {58, 58, "before F1"},   {59, 187, "F1"},        {68, 196, "F10"},     {69, 69, "after F10"},
        {71, 199, "Home"},       {72, 200, "Up"},        {73, 201, "PgUp"},    {74, 74, "grey minus"},
        {75, 203, "Left"},       {76, 76, "centre"},     {77, 205, "Right"},   {78, 78, "grey plus"},
        {79, 207, "End"},        {80, 208, "Down"},      {83, 211, "Del"},     {120, 248, "Alt-1"},
        {127, 255, "Alt-8"},     {128, 134, "Alt-9"},    {137, 143, "Ctrl-F11"}, {138, 144, "Ctrl-F12"},
        {140, 146, "Alt-F12"},   {141, 141, "after Alt-F12"}, {14, 14, "Backspace scan"}, {0, 0, "scan 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtendedKeyCode(c.scan), c.code) << c.key;
        pc::PushKey(0, c.scan);
        EXPECT_EQ(ReadLocalKey(), c.code) << c.key << " read from the keyboard";
    }
}

TEST_F(KeyCodeTest, KeysWithACharacterComeAsThatCharacter) {
    // Scan 59 alone would give 187, so the character must win. 200 is also the code of Up, and
    // still passes through as typed.
    for (uint8_t character : {uint8_t{'a'}, uint8_t{'Z'}, uint8_t{'7'}, uint8_t{13}, uint8_t{8}, uint8_t{9}, uint8_t{200}}) {
        pc::PushKey(character, 59);  // a scan code beside the character changes nothing
        EXPECT_EQ(GetKey(), character);
        EXPECT_FALSE(KeyFromCaller);
    }
}

// Each case: the bytes the caller sends, and the key codes GetKey returns
// one call after another.
struct SequenceCase {
    const char* what;
    std::vector<IncomingByte> bytes;
    std::vector<uint8_t> keys;
};

TEST_F(KeyCodeTest, CallerCursorSequencesBecomeOneKeyEach) {
    // A byte's second number is its count of failed polls. With '[' after 1500 of them the three
    // bytes still join into KEY_UP; after 2001 the ESC is given out alone and '[' and 'A' follow
    // as plain keys.
    const SequenceCase cases[] = {
        {"up", {{27}, {'['}, {'A'}}, {KEY_UP}},
        {"down", {{27}, {'['}, {'B'}}, {KEY_DOWN}},
        {"right", {{27}, {'['}, {'C'}}, {KEY_RIGHT}},
        {"left", {{27}, {'['}, {'D'}}, {KEY_LEFT}},
        {"home", {{27}, {'['}, {'H'}}, {KEY_HOME}},
        {"end", {{27}, {'['}, {'K'}}, {KEY_END}},
        {"lower-case letter", {{27}, {'['}, {'a'}}, {KEY_UP}},
        {"lower-case end", {{27}, {'['}, {'k'}}, {KEY_END}},
        {"other final letter kept as sent", {{27}, {'['}, {'z'}}, {'z'}},
        {"other final upper-case", {{27}, {'['}, {'Z'}}, {'Z'}},
        {"ESC and another key", {{27}, {'x'}}, {'x'}},
        {"ESC ESC gives the second", {{27}, {27}}, {27}},
        {"sequence then a key", {{27}, {'['}, {'B'}, {'q'}}, {KEY_DOWN, 'q'}},
        {"rest within the checks", {{27}, {'[', 1500}, {'A', 50}}, {KEY_UP}},
        {"rest just too late", {{27}, {'[', 2001}, {'A'}}, {27, '[', 'A'}},
        {"lone ESC", {{27}}, {27}},
    };
    for (const SequenceCase& c : cases) {
        // Renews the line, session and clock for each case, so a byte left by one cannot be read
        // by the next.
        SetUp();
        GoRemote();
        callerLine.incoming.assign(c.bytes.begin(), c.bytes.end());
        std::vector<uint8_t> got;
        for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(GetKey());
        EXPECT_EQ(got, c.keys) << c.what;
        EXPECT_TRUE(callerLine.incoming.empty()) << c.what;
        EXPECT_TRUE(KeyFromCaller) << c.what;
        TearDown();
    }
}

TEST_F(KeyCodeTest, TheSysopsOwnCursorSequenceDecodesTheSameWay) {
    PushLocal("\x1b[D");
    EXPECT_EQ(GetKey(), KEY_LEFT);
    PushLocal("\x1b");
    EXPECT_EQ(GetKey(), KEY_ESC) << "a lone local Esc";
    EXPECT_FALSE(KeyFromCaller);
}

TEST_F(KeyCodeTest, EitherSideCanTypeAndTheSourceIsRecorded) {
    GoRemote();
    Receive("r");
    EXPECT_EQ(GetKey(), 'r');
    EXPECT_TRUE(KeyFromCaller);
    PushLocal("l");
    Receive("r");
    EXPECT_EQ(GetKey(), 'l') << "the local keyboard is looked at first";
    EXPECT_FALSE(KeyFromCaller);
    EXPECT_EQ(GetKey(), 'r');
    EXPECT_TRUE(KeyFromCaller);
}

TEST_F(KeyCodeTest, LocalModeNeverPollsThePort) {
    GoRemote();
    // Set after GoRemote, so the port and the waiting 'r' are there and just this flag keeps
    // GetKey and KeyAvailable off the line.
    Session.LocalMode = true;
    Session.CarrierCheck = false;
    Receive("r");
    PushLocal("l");
    EXPECT_EQ(GetKey(), 'l');
    EXPECT_FALSE(KeyAvailable());
    EXPECT_EQ(callerLine.byteReadyCalls, 0);
}

TEST_F(KeyCodeTest, AReadErrorDropsWhatArrivedAndWaitsForTheNextByte) {
    GoRemote();
    // The failed read yields 0x5A, which is 'Z', so a bad byte let through could not pass for 'z'.
    // 'y' is ready and goes with the flush; 'z' is three polls away, stays queued and becomes the
    // key.
    callerLine.incoming = {{'x', 0, true}, {'y'}, {'z', 3}};
    EXPECT_EQ(GetKey(), 'z') << "the bad byte and the byte that arrived with it are gone";
    EXPECT_EQ(callerLine.inputFlushes, 1);
}

TEST_F(KeyCodeTest, ReadRemoteKeyKeepsTheKeyOnAnError) {
    GoRemote();
    callerLine.incoming = {{'x', 0, true}};
    uint8_t key = 'k';
    ReadRemoteKey(key);
    EXPECT_EQ(key, 'k');
    Receive("m", 5);
    ReadRemoteKey(key);
    EXPECT_EQ(key, 'm') << "it waits for the byte";
}

// The hotkey handler the tests put in: takes F1 and records every key offered.
std::vector<uint8_t> offeredToSysop;
bool TakeF1(uint8_t& key) {
    offeredToSysop.push_back(key);
    return key == KEY_F1;
}

TEST_F(KeyCodeTest, OnlyLocalKeysAreOfferedToTheSysopHotkeys) {
    offeredToSysop.clear();
    SetSysopKeyHandler(TakeF1);
    GoRemote();
    callerLine.incoming = {{KEY_F1}, {0}, {';'}, {'c'}};  // F1's code, and F1 as a PC keyboard sends it
    EXPECT_EQ(GetKey(), KEY_F1) << "the caller's byte 187 is an ordinary key";
    EXPECT_EQ(GetKey(), ';') << "a NUL from the caller is no key";
    // 'c' is still waiting on the line here. GetKey offers F1, sees it taken, offers 's', sees it
    // refused and returns it before 'c'.
    pc::PushKey(0, 59);
    PushLocal("s");
    EXPECT_EQ(GetKey(), 's') << "the local F1 was taken, and local keys come first";
    EXPECT_EQ(GetKey(), 'c');
    EXPECT_EQ(offeredToSysop, (std::vector<uint8_t>{KEY_F1, 's'}));
}

}  // namespace
