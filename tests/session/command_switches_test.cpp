// The command line: both passes, every switch form, the malformed ones, and
// the two local screens (help and error block) word for word.
#include "runtime/session/command_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

using CommandSwitches = HostDirectory;

// Runs the two switch passes on made-up parameter lists and compares the session variables, exit
// level and screen with what the list should give. RunSwitches prepares the session, runs
// BothPasses through RunWithParameters and collects the result in an Outcome; the expected ones
// are built from Untouched by changing a few fields. This flag is shared between them: it is
// cleared before a run and set after the second pass, so false afterwards means that an error or
// the help screen ended the run early. Other tests run one pass alone or read the local screen.
bool reachedEnd = false;

void BothPasses() {
    ParseSwitchesFirstPass();
    ParseSwitchesSecondPass();
    reachedEnd = true;
}

// The session flags the switches may change, captured after a run.
struct Outcome {
    int level = 0;
    bool reached = true;
    int node = 0;
    bool quiet = false;
    bool directVideo = true;
    bool ansi = true;
    bool carrier = true;
    bool local = false;
    bool timeLimit = true;

    // The defaulted comparison takes in new fields by itself, but RunSwitches must also fill them
    // and the printing operator below must list them.
    bool operator==(const Outcome&) const = default;
};

// googletest uses this operator to print both sides when two outcomes differ.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "level " << o.level << " reached " << o.reached << " node " << o.node << " quiet " << o.quiet
               << " direct " << o.directVideo << " ansi " << o.ansi << " carrier " << o.carrier << " local "
               << o.local << " timeLimit " << o.timeLimit;
}

// Starts from the opposite of what the second-pass switches set, so that
// every change shows.
Outcome RunSwitches(const std::vector<std::string>& parameters) {
    // The reset has to come first, or it would undo the values set below it.
    ResetSession();
    Session.AnsiMode = true;
    Session.LocalMode = false;
    // A node number other than 0 lets the cases where -N gives 0 show as a change.
    Session.NodeNumber = 9;
    reachedEnd = false;
    Outcome outcome;
    outcome.level = RunWithParameters(parameters, BothPasses);
    outcome.reached = reachedEnd;
    outcome.node = Session.NodeNumber;
    outcome.quiet = Session.QuietMode;
    outcome.directVideo = Session.DirectVideo;
    outcome.ansi = Session.AnsiMode;
    outcome.carrier = Session.CarrierCheck;
    outcome.local = Session.LocalMode;
    outcome.timeLimit = Session.TimeLimitCheck;
    return outcome;
}

Outcome Untouched() {
    Outcome o;
    o.node = 9;
    return o;
}
Outcome WithNode(int node) {
    Outcome o = Untouched();
    o.node = node;
    return o;
}
// A bad parameter ends the run with level 2 before the second pass, with the session variables as
// they were.
Outcome Failed() {
    Outcome o = Untouched();
    o.level = 2;
    o.reached = false;
    return o;
}
// Help also stops the run early but with level 0, so reached is what tells it from a normal run.
Outcome Help() {
    Outcome o = Untouched();
    o.reached = false;
    return o;
}

TEST_F(CommandSwitches, EveryFormActsOnTheRightSessionVariable) {
    Outcome secondPass = Untouched();
    secondPass.ansi = false;
    secondPass.carrier = false;
    secondPass.local = true;
    secondPass.timeLimit = false;
    Outcome quiet = Untouched();
    quiet.quiet = true;
    Outcome noDirect = Untouched();
    noDirect.directVideo = false;
    // Parameters are taken from left to right: -q and -N4 act before -? ends the run, and the junk
    // after it is not looked at. With junk first, the run fails instead.
    Outcome quietHelp = Help();
    quietHelp.quiet = true;
    quietHelp.node = 4;

    // The value of -N is at most one character: a digit sets the node, while another character or
    // none gives 0. Two or more characters, as in -N55 or -N:5, are an error. An unknown letter is
    // ignored with the rest of its parameter, so /z-N5 does not set a node, but a parameter
    // without a leading - or /, or with nothing after it, fails.
    const struct {
        std::vector<std::string> parameters;
        Outcome expected;
    } cases[] = {
        {{}, Untouched()},
        {{"-N5"}, WithNode(5)},
        {{"/n7"}, WithNode(7)},
        {{"-N0"}, WithNode(0)},
        {{"-Nx"}, WithNode(0)},
        {{"-N"}, WithNode(0)},
        {{"/N\xC4"}, WithNode(0)},
        {{"-N5", "/n3"}, WithNode(3)},
        {{"-N:5"}, Failed()},
        {{"-N55"}, Failed()},
        {{"-N5" + std::string(300, '5')}, Failed()},
        {{"-a", "/C", "-l", "/t"}, secondPass},
        {{"-q"}, quiet},
        {{"/D"}, noDirect},
        {{"-X"}, Untouched()},
        {{"/z-N5"}, Untouched()},
        {{"-\xC4\x01"}, Untouched()},
        {{"/" + std::string(400, 'x')}, Untouched()},
        {{"-"}, Failed()},
        {{"/"}, Failed()},
        {{""}, Failed()},
        {{"L"}, Failed()},
        {{"node5"}, Failed()},
        {{"+L"}, Failed()},
        {{"\xC4-L"}, Failed()},
        {{"-L", "word"}, Failed()},      // the first pass checks all before the second acts
        {{"-L", "-?"}, Help()},          // -L belongs to the second pass, never reached
        {{"-q", "-N4", "-?", "junk"}, quietHelp},
        {{"junk", "-?"}, Failed()},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Parameters are cut to 12 characters so that the ones of several hundred do not flood a
        // failure message.
        for (const std::string& p : c.parameters) shown += "[" + p.substr(0, 12) + "]";
        EXPECT_EQ(RunSwitches(c.parameters), c.expected) << shown;
    }
}

TEST_F(CommandSwitches, EachPassLeavesTheOtherPassesLetters) {
    ResetSession();
    Session.AnsiMode = true;
    Session.LocalMode = false;
    // The session holds the opposite of what these four switches set, so one acting in the wrong
    // pass would be seen.
    RunWithParameters({"-A", "-C", "-L", "-T"}, ParseSwitchesFirstPass);
    EXPECT_TRUE(Session.AnsiMode);
    EXPECT_TRUE(Session.CarrierCheck);
    EXPECT_FALSE(Session.LocalMode);
    EXPECT_TRUE(Session.TimeLimitCheck);

    ResetSession();
    EXPECT_EQ(RunWithParameters({"-N5", "-Q", "-D", "-?"}, ParseSwitchesSecondPass), 0);
    EXPECT_EQ(Session.NodeNumber, 0);
    EXPECT_FALSE(Session.QuietMode);
    EXPECT_TRUE(Session.DirectVideo);
}

TEST_F(CommandSwitches, FewerParametersThanTheFirstIndexChangeNothing) {
    // With two parameters and a first index of 3 there is nothing to read. Otherwise junk would
    // end the run with level 2.
    Session.FirstSwitchIndex = 3;
    reachedEnd = false;
    EXPECT_EQ(RunWithParameters({"junk", "-N5"}, BothPasses), 0);
    EXPECT_TRUE(reachedEnd);
    EXPECT_EQ(Session.NodeNumber, 0);
}

TEST_F(CommandSwitches, HelpScreenIsShownLocallyWordForWord) {
    EXPECT_EQ(RunWithParameters({"-?"}, BothPasses), 0);
    const std::string rule(25, '\xC4');
    const std::vector<std::string> expected = {
        "",
        " Valid command line switches for all doors written with MORVAK Version 2.66",
        "",
        " -A  Force no ANSI color switch",
        " -C  Force no carrier checking switch",
        " -D  Force no direct screen writes switch",
        " -L  Force local mode switch",
        " -N  Node number switch",
        " -T  Time limit override switch",
        " -Q  Local quiet mode switch",
        " -?  This help screen switch",
        "",
    };
    for (std::size_t row = 0; row < expected.size(); ++row)
        EXPECT_EQ(ScreenRow(static_cast<int>(row + 1)), expected[row]) << "row " << row + 1;

    // The list above covers rows 1 to 12, so the closing line is row 13.
    const std::string closing = ScreenRow(13);
    // The line holds a space, 25 rule characters, the title and 25 more. Being longer than 51
    // keeps the subtraction below from wrapping round and leaves a title that is not empty, as
    // front and back require.
    ASSERT_GT(closing.size(), 1 + 2 * rule.size());
    EXPECT_EQ(closing.substr(0, 26), " " + rule);
    EXPECT_EQ(closing.substr(closing.size() - 25), rule);
    const std::string title = closing.substr(26, closing.size() - 51);
    EXPECT_EQ(title.front(), '[');
    EXPECT_EQ(title.back(), ']');
    EXPECT_NE(title.find("MORVAK"), std::string::npos);
    EXPECT_NE(title.find("2.66"), std::string::npos);
    EXPECT_EQ(pc::WhereX(), 1);     // the closing line has its line end
    EXPECT_EQ(pc::WhereY(), 14);
}

TEST_F(CommandSwitches, ErrorBlockIsShownLocallyWordForWord) {
    EXPECT_EQ(RunWithParameters({"-N:5"}, BothPasses), 2);
    const std::vector<std::string> expected = {
        "",
        "MORVAK 2.66: Abnormal termination.",
        "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9",
        "",
        "Use /? or -? for help with command line switches...",
        "",
        "",
    };
    for (std::size_t row = 0; row < expected.size(); ++row)
        EXPECT_EQ(ScreenRow(static_cast<int>(row + 1)), expected[row]) << "row " << row + 1;
    // The cursor rests on the last of the seven expected rows, which is still empty.
    EXPECT_EQ(pc::WhereY(), 7);
}

TEST_F(CommandSwitches, SwitchErrorExitEndsWithItsCode) {
    const int level = RunWithParameters({}, [] { SwitchErrorExit(5); });
    EXPECT_EQ(level, 5);
    // Code 5 is shown as a bare number here, without an explanation like the one code 2 has.
    EXPECT_EQ(ScreenRow(3), "ERROR #5");
    EXPECT_EQ(ScreenRow(5), "Use /? or -? for help with command line switches...");
}

}  // namespace
