// Reading MORVAK_CONSOLE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/console_setting.h"

namespace {

using platform::ConsolePlaces;

TEST(ConsoleSetting, PlacesAreRead) {
    const struct {
        const char* text;
        // The first member says whether the terminal is used, the second lists the socket paths in
        // the order given. Blank text means the terminal, and "off" means neither. Spaces around
        // an entry and an empty entry after the last semicolon are dropped.
        ConsolePlaces places;
    } cases[] = {
        {"", {true, {}}},
        {"  ", {true, {}}},
        {"terminal", {true, {}}},
        {"off", {false, {}}},
        {"unix:/run/bbs/node1.console", {false, {"/run/bbs/node1.console"}}},
        {" terminal ; unix:a.sock;unix:b.sock; ", {true, {"a.sock", "b.sock"}}},
    };
    for (const auto& test : cases) {
        ConsolePlaces places;
        std::string error;
        ASSERT_TRUE(platform::ParseConsoleSetting(test.text, places, error)) << test.text << ": " << error;
        EXPECT_EQ(places, test.places) << test.text;
    }
}

TEST(ConsoleSetting, BadValuesAreRefusedWithAReason) {
    const std::string longPath(platform::MAX_SOCKET_PATH + 1, 'x');
    // In turn: an unknown kind, an empty path, "off" beside another place, the same socket twice,
    // a capital letter, and a path one character over the limit.
    for (const std::string& text : std::vector<std::string>{"tcp:2323", "unix:", "terminal;off", "unix:a;unix:a", "Terminal",
                                   "unix:" + longPath}) {
        ConsolePlaces places;
        std::string error;
        EXPECT_FALSE(platform::ParseConsoleSetting(text, places, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
