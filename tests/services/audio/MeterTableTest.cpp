/*
 * Checks the lookup from decibels to meter positions, and how audio status codes become text and
 * exceptions. The level cases take expected values from the built table itself, so they pin which
 * entry is chosen, while separate checks pin the shape of the curve.
 */
#include "services/audio/MeterTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/audio/CAXException.h"

namespace {

TEST(MeterTableTest, LevelsTurnIntoMeterPositionsThroughTheTable) {
    MeterTable table(-80.0f, 400, 2.0f);
    ASSERT_EQ(table.table().size(), 400u);
    EXPECT_FLOAT_EQ(table.table()[0], 1.0f);
    struct Case {
        float decibels;
        float expected;
    };
    // Entry 0 stands for 0 dB and entry 399 for -80 dB. Halfway, -40 dB falls at 199.5 and must
    // use entry 199.
    const Case cases[] = {
        {-200.0f, 0.0f},
        {-80.01f, 0.0f},
        {-80.0f, table.table()[399]},
        {-40.0f, table.table()[199]},
        {0.0f, 1.0f},
        {6.0f, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(table.ValueAt(c.decibels), c.expected) << c.decibels;
    }
    EXPECT_LT(table.table()[399], 0.001f);
    // -40 dB is an amplitude of 0.01, whose square root is 0.1.
    EXPECT_NEAR(table.ValueAt(-40.0f), 0.1f, 0.005f);
    for (std::size_t i = 1; i < table.table().size(); ++i) {
        EXPECT_LT(table.table()[i], table.table()[i - 1]);
    }
}

TEST(MeterTableTest, AMinimumThatIsNotNegativeBuildsNoTable) {
    MeterTable table(0.0f, 400, 2.0f);
    EXPECT_TRUE(table.table().empty());
    EXPECT_FLOAT_EQ(table.ValueAt(0.0f), 1.0f);
}

TEST(CAXExceptionTest, StatusesPrintAsTheirCharactersOrTheirNumber) {
    struct Case {
        OSStatus status;
        const char* text;
    };
    // The change from decimal to hex lies between 199999 and 200000; -300000 prints as its 32-bit
    // two's complement.
    const Case cases[] = {
        {OSStatus(audioFourCC("fmt?")), "'fmt?'"},
        {-50, "-50"},
        {0, "0"},
        {199999, "199999"},
        {-300000, "0xfffb6c20"},
        {200000, "0x30d40"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CAX4CCString(c.status).get(), c.text) << c.status;
    }
}

TEST(CAXExceptionTest, TheOperationTextIsCutAt255Characters) {
    std::string longText(300, 'a');
    CAXException cut(longText.c_str(), -50);
    EXPECT_EQ(std::strlen(cut.mOperation), 255u);
    EXPECT_EQ(cut.mError, -50);
    CAXException empty("", 1);
    EXPECT_STREQ(empty.mOperation, "");
    // A null operation text must still leave a readable, empty string.
    CAXException nothing(nullptr, 1);
    EXPECT_STREQ(nothing.mOperation, "");
    EXPECT_THROW(XThrowIfError(-50, "x"), CAXException);
    EXPECT_NO_THROW(XThrowIfError(noErr, "x"));
}

}  // namespace
