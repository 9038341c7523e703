// A program's --settings is strict where the settings file is lenient: a
// text that is not JSON, or a value that does not fit, applies nothing and
// says why, naming where the JSON stops or which value and its rule.
#include <gtest/gtest.h>

#include <string>

#include "platform/FileUtil.h"
#include "platform/Settings.h"
#include "platform/SettingsGiven.h"
#include "support/TempDir.h"

using platform::Settings;
using testing_support::TempHome;

namespace {

TEST(SettingsGivenTest, WhatDoesNotFitAppliesNothingAndSaysWhereOrWhich) {
    TempHome home;
    // Gives the path as text because applyGivenSettings() takes either the JSON itself or the name
    // of a file that holds it.
    const auto file = [&](const char* name, const std::string& text) {
        const auto path = home.root() / name;
        EXPECT_TRUE(platform::writeFileAtomically(path, text));
        return path.string();
    };
    const std::string trailingComma =
        file("comma.json", "{\n  \"ui\": {\n    \"orientation\": 2,\n  }\n}\n");
    const std::string list = file("list.json", "[1, 2]");
    // The second text is 25 characters long and lacks its last brace, so it stops at column 26,
    // just past the end. 480.0 is refused although it equals 480, because the value has to be a
    // whole number as written. The last row has two bad values, and one message names both.
    struct Case {
        std::string given;
        std::string says;
    } cases[] = {
        {"{bad", "--settings is not JSON: it stops at line 1, column 2: syntax error"},
        {R"({"ui": {"orientation": 2})", "--settings is not JSON: it stops at line 1, column 26"},
        {trailingComma, "the settings file " + trailingComma +
                            " is not JSON: it stops at line 4, column 3: syntax error"},
        {list, "the settings file " + list + " is not a JSON object"},
        {(home.root() / "none.json").string(),
         "cannot read the settings file " + (home.root() / "none.json").string() +
             ": No such file or directory"},
        {home.root().string(),
         "cannot read the settings file " + home.root().string() + ": Is a directory"},
        {R"({"ui": {"screenHeight": 500}})",
         "the settings do not fit: /ui/screenHeight = 500 is not one of 568, 480"},
        {R"({"ui": {"screenHeight": 100000}})", "/ui/screenHeight = 100000 is not one of 568, 480"},
        {R"({"ui": {"screenHeight": 480.0}})", "/ui/screenHeight = 480.0 is not one of 568, 480"},
        {R"({"ui": {"orientation": 0}})", "/ui/orientation = 0 is not a whole number from 1 to 4"},
        {R"({"ui": {"orientation": 9}, "peer": {"taskTimeoutMs": -1}})",
         "/peer/taskTimeoutMs = -1 is not a whole number from 0 to 2147483647; /ui/orientation = 9 "
         "is not"},
    };
    // The generation moves when settings change, so finding it the same after the loop shows that
    // no row was applied even for a moment and then undone.
    const std::uint64_t before = platform::settingsGeneration();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string error;
        EXPECT_FALSE(platform::applyGivenSettings(c.given, &error));
        // Some rows give only a part of the message, so it is searched for and not compared whole.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(platform::settingsGeneration(), before);
    EXPECT_EQ(platform::settings()->ui.orientation, 1);
    EXPECT_EQ(platform::settings()->ui.screenHeight, 568);

    // Both screen heights and every way of holding the device are taken.
    std::string error;
    // The two texts cover both heights and the lowest and highest orientation. The second is
    // applied over the first, which leaves orientation 4.
    for (const char* given : {R"({"ui": {"screenHeight": 480, "orientation": 1}})",
                              R"({"ui": {"screenHeight": 568, "orientation": 4}})"}) {
        EXPECT_TRUE(platform::applyGivenSettings(given, &error)) << error;
    }
    EXPECT_EQ(platform::settings()->ui.orientation, 4);
}

}  // namespace
