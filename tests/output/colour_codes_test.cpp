// Pipe codes, @X codes, the host colour defaults and the control-byte filter.
#include <set>

#include "output_fixture.h"
#include "runtime/output/colour_codes.h"

namespace {

// Both expanders rewrite a text in place and take two things from the session: whether ANSI is on,
// and the four host colours. The setup therefore turns ANSI on and fills the colours before each
// test, and the two helpers wrap a copy of the input so that a case is one string in and one
// string out. The tests then separate three outcomes: a code with a colour becomes a sequence, a
// recognised code without one vanishes, and anything else stays as text.
class ColourCodesTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        Session.AnsiMode = true;
        FillDefaultHostColours(Session.Host);
        // Differs from the default for colour 4, which is blue, so |54 and @X94 show that the
        // session's colour is used. It is set after the defaults so that filling them in cannot
        // replace it.
        Session.Host.SetHostColour(4, "\x1b[0;35m");
    }
    static std::string Pipes(const char* text) {
        Text t(text);
        ExpandPipeCodes(t);
        return t.Str();
    }
    static std::string Ats(const char* text) {
        Text t(text);
        ExpandAtCodes(t);
        return t.Str();
    }
};

TEST_F(ColourCodesTest, PipeCodesByValue) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A code is a bar and two digits up to 59; |60 is plain text. |51 to |54 stand for host
    // colours 1 to 4. In "||07" the first bar has no digits behind it and stays, and scanning goes
    // on at the second.
    const Case cases[] = {
        {"|01", "\x1b[0;34m"},        {"|12", "\x1b[0;1;31m"},     {"|44", "\x1b[41m"},
        {"|07x", "\x1b[0;37mx"},      {"|15", "\x1b[0;1;37m"},      {"|20", "\x1b[5;30m"},
        {"|35", "\x1b[5;1;37m"},      {"|40", "\x1b[40m"},          {"|47", "\x1b[47m"},
        {"|51", "\x1b[0;37m"},        {"|54", "\x1b[0;35m"},
        // codes without colour vanish
        {"a|16b", "ab"}, {"|19|36|39|48|50|55|59", ""},
        // not codes
        {"Hello|", "Hello|"}, {"50|", "50|"}, {"|7", "|7"}, {"|60", "|60"}, {"|0", "|0"}, {"|a1", "|a1"},
        // a bar before a code stays, the code expands
        {"||07", "|\x1b[0;37m"}, {"|||", "|||"},
    };
    for (const Case& c : cases) EXPECT_EQ(Pipes(c.in), c.out) << c.in;
}

TEST_F(ColourCodesTest, AtCodesTellingRows) {
    struct Case {
        const char* code;
        const char* sequence;
    };
    // The first digit is the background and the second the foreground: 1E is blue (44) with bright
    // yellow (1;33). A first digit of 8 adds blinking. The sequences follow no single pattern,
    // compare 1E with 1F, so each form needs its own row. 91 to 94 are host colours 1 to 4.
    const Case cases[] = {
        {"00", "\x1b[0m\x1b[0;30m"}, {"07", "\x1b[0m\x1b[0;37m"}, {"08", "\x1b[0m\x1b[1;30m"},
        {"0F", "\x1b[0m\x1b[1;37m"}, {"10", "\x1b[0;30;44m"},     {"17", "\x1b[0;37;44m"},
        {"1E", "\x1b[1;33;44m"},     {"1F", "\x1b[0;1;44m"},      {"4C", "\x1b[1;31;41m"},
        {"7F", "\x1b[0;1;47m"},      {"80", "\x1b[0;30m\x1b[5m"}, {"88", "\x1b[1;30m\x1b[5m"},
        {"8C", "\x1b[0;31m\x1b[5m"}, {"89", "\x1b[0;34m\x1b[5m"}, {"90", "\x1b[00m"},
        {"91", "\x1b[0;37m"},        {"92", "\x1b[0;1;34m"},      {"93", "\x1b[0;1;37m"},
        {"94", "\x1b[0;35m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ats((std::string("@X") + c.code).c_str()), c.sequence) << c.code;
        EXPECT_EQ(Ats((std::string("@x") + c.code).c_str()), c.sequence) << "lower-case x, " << c.code;
    }
}

TEST_F(ColourCodesTest, AtTableHasEveryCodeOnceAndOnlyUpperCase) {
    std::set<std::string> codes;
    for (const AtColourRow& row : AtColourTable()) {
        codes.insert(row.code);
        // A row without a fixed sequence must name a host colour from 1 to 4, or there would be
        // nothing to insert.
        EXPECT_TRUE(row.sequence != nullptr || (row.hostColour >= 1 && row.hostColour <= 4)) << row.code;
    }
    // 9 * 16 + 5 = 149. Together with the membership checks below this rules out further codes,
    // lower-case ones included.
    EXPECT_EQ(codes.size(), 149u);
    const char* hex = "0123456789ABCDEF";
    for (int b = 0; b <= 8; ++b) {
        for (int f = 0; f < 16; ++f) EXPECT_TRUE(codes.count({char('0' + b), hex[f]})) << b << hex[f];
    }
    for (const char* code : {"90", "91", "92", "93", "94"}) EXPECT_TRUE(codes.count(code));
}

TEST_F(ColourCodesTest, AtCodesWithoutARowAndNonCodes) {
    // Recognition and lookup are separate steps. Recognition takes a decimal digit and then a hex
    // digit in either case; the lookup knows upper case only. "@XA0" fails the first step and
    // stays, "@X9A" fails the second and vanishes.
    EXPECT_EQ(Ats("@x1f"), "") << "recognised, no row (lower-case letter)";
    EXPECT_EQ(Ats("@X1F"), "\x1b[0;1;44m");
    EXPECT_EQ(Ats("@XA0"), "@XA0");
    EXPECT_EQ(Ats("@X9A"), "");
    EXPECT_EQ(Ats("a@X95b"), "ab");
    EXPECT_EQ(Ats("me@home"), "me@home");
    EXPECT_EQ(Ats("@X1"), "@X1");
    EXPECT_EQ(Ats("@X1G"), "@X1G");
    EXPECT_EQ(Ats("@@X07"), "@\x1b[0m\x1b[0;37m");
    EXPECT_EQ(Ats("end@"), "end@");
}

TEST_F(ColourCodesTest, WithoutAnsiCodesAreRemovedAndTextStays) {
    Session.AnsiMode = false;
    EXPECT_EQ(Pipes("|14Hi"), "Hi");
    EXPECT_EQ(Ats("@X1FHi"), "Hi");
    EXPECT_EQ(Pipes("|16x|50"), "x");
    EXPECT_EQ(Pipes("a|b"), "a|b");
}

TEST_F(ColourCodesTest, ExpansionIsCutAt255) {
    Text text(std::string(244, 'a') + "|12" + "|44" + "bbb");  // grows past 255
    ExpandPipeCodes(text);
    // 244 + 9 leaves two places, so the second sequence is cut after its "[" and "bbb" is lost.
    const std::string expected = std::string(244, 'a') + "\x1b[0;1;31m" + "\x1b[41m" + "bbb";
    EXPECT_EQ(text.Str(), expected.substr(0, 255));

    Text ats(std::string(250, 'a') + "@X1F");
    ExpandAtCodes(ats);
    EXPECT_EQ(ats.Str(), std::string(250, 'a') + std::string("\x1b[0;1;44m").substr(0, 5));
}

TEST_F(ColourCodesTest, DefaultHostColours) {
    EXPECT_EQ(DefaultHostColour(1).Str(), "\x1b[0;37m");
    EXPECT_EQ(DefaultHostColour(2).Str(), "\x1b[0;1;34m");
    EXPECT_EQ(DefaultHostColour(3).Str(), "\x1b[0;1;37m");
    EXPECT_EQ(DefaultHostColour(4).Str(), "\x1b[0;34m");
    EXPECT_EQ(DefaultHostColour(5).Str(), "");
    for (int n = 1; n <= 4; ++n) EXPECT_LE(DefaultHostColour(n).Length(), 10u);
}

TEST(StripControlCharacters, RemovesCommandBytesAndKeepsCodes) {
    // The literal is split after \x9b because the digit 5 would otherwise be read as part of the
    // hex escape.
    std::string hostile = "Ann\x1b[2J\x07 |04Lee@X1F\r\n\x9b" "5m\x7f\x01";
    // Appended on its own, since a zero byte inside the literal would end the string there.
    hostile += '\0';
    hostile += "\xb0\xdb!";
    // Only the ESC byte goes, so "[2J" stays as harmless-looking plain characters, and colour
    // codes are kept for later expansion.
    EXPECT_EQ(StripControlCharacters(Text(hostile)).Str(), "Ann[2J |04Lee@X1F5m\xb0\xdb!");
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const Text kept = StripControlCharacters(Text(all));
    EXPECT_EQ(kept.Length(), 255u - 32 - 2) << "the text holds bytes 0..254; 0..31, 127 and 155 go";
}

}  // namespace
