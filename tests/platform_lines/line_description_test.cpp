#include "platform/lines/line_backend.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct BadDescription {
    const char* description;
    const char* errorMentions;
};

TEST(LineDescription, BadDescriptionsAreRefusedWithAReason) {
    const BadDescription cases[] = {
        {"modem:COM1", "unknown line kind"},
        {"", "unknown line kind"},
        {"tcp:localhost", "no port"},
        {"tcp:127.0.0.1:1:ssh", "unknown mode"},
        {"tcp:[::1:23", "unclosed"},
        {"fd:a,1", "descriptor numbers"},
        {"serial:", "device path"},
        {"pty,fast", "unknown line option"},
        {"tcp-listen:999.1.1.1:0", "999.1.1.1"},
        {"tcp-listen:127.0.0.1:0,answer=", "answer= wants the seconds"},
        {"tcp-listen:127.0.0.1:0,answer=3601", "0 to 3600"},
        {"serial-fd:", "one descriptor number"},
        {"serial-fd:3,4", "one descriptor number"},
        {"pty,keep-open", "keep-open is for fd and serial-fd"},
        {"tcp:127.0.0.1:23,keep-open", "keep-open is for fd and serial-fd"},
    };
    for (const BadDescription& c : cases) {
        std::string error;
        EXPECT_EQ(platform::MakeLineBackend(c.description, error), nullptr) << c.description;
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.description << ": " << error;
    }
}

// A host's descriptors are looked at when the settings are checked, so a
// wrong handle stops the program before it starts, with the reason.
TEST(LineDescription, TheCheckLooksAtInheritedDescriptors) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const std::string socket = std::to_string(pair[0]), terminal = std::to_string(tty);
    const int closed = ::dup(pair[1]);
    ::close(closed);
    const std::string gone = std::to_string(closed);
    struct Case {
        std::string description;
        std::string errorMentions;   // empty: accepted
    };
    const Case cases[] = {
        {"fd:" + socket + "," + socket + ",telnet-negotiated,keep-open", ""},
        {"fd:" + socket + "," + socket + ",keep-open", ""},
        {"serial-fd:" + terminal + ",keep-open", ""},
        {"serial-fd:" + terminal, ""},
        {"fd:" + gone + "," + gone + ",keep-open", "descriptor " + gone + " is not open"},
        {"fd:" + socket + "," + gone, "descriptor " + gone + " is not open"},
        {"serial-fd:" + gone, "descriptor " + gone + " is not open"},
        {"serial-fd:" + socket + ",keep-open", "descriptor " + socket + " is not a serial device"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(platform::CheckLineDescription(c.description, error), c.errorMentions.empty())
            << c.description << ": " << error;
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.description << ": " << error;
    }
    EXPECT_EQ(platform::InheritedDescriptors("serial-fd:" + terminal + ",keep-open"), std::vector<int>{tty});
    EXPECT_EQ(platform::InheritedDescriptors("fd:3,4,telnet-negotiated,keep-open"), (std::vector<int>{3, 4}));
    for (int fd : {pair[0], pair[1], tty, master}) ::close(fd);
}

TEST(LineDescription, LinesAreOnTheLiveListWhileTheyExist) {
    std::string error;
    auto line = platform::MakeLineBackend("tcp-listen:127.0.0.1:0:telnet,paced", error);
    ASSERT_NE(line, nullptr) << error;
    const auto& live = platform::LiveLineBackends();
    EXPECT_NE(std::find(live.begin(), live.end(), line.get()), live.end());
    EXPECT_EQ(line->Describe().rfind("tcp-listen:127.0.0.1:", 0), 0u);
    EXPECT_NE(line->Describe().find(":telnet"), std::string::npos);
    platform::LineBackend* gone = line.get();
    line.reset();
    EXPECT_EQ(std::find(live.begin(), live.end(), gone), live.end());
}

TEST(LineDescription, RefusedConnectionIsAnError) {
    std::string error;
    // Port 1 on loopback has no listener in the test environment.
    EXPECT_EQ(platform::MakeLineBackend("tcp:127.0.0.1:1", error), nullptr);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

}  // namespace
