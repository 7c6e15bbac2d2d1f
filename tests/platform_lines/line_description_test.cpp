#include "platform/lines/line_backend.h"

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
    };
    for (const BadDescription& c : cases) {
        std::string error;
        EXPECT_EQ(platform::MakeLineBackend(c.description, error), nullptr) << c.description;
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.description << ": " << error;
    }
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
