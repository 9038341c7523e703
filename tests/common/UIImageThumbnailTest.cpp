/*
 * Checks two ways of making a thumbnail: one scales the image to cover the box and keeps its
 * aspect, the other stretches it to the box. Both give nullptr for a missing image or an unusable
 * side.
 */
#include "common/UIImageThumbnail.h"

#include <gtest/gtest.h>

using platform::Image;

TEST(UIImageThumbnailTest, CoverScalingKeepsTheAspectAndNeverEnlarges) {
    auto photo = std::make_shared<const Image>(640, 480, 3);
    struct Case {
        double width, height;
        int expectedWidth, expectedHeight;
        bool same;
    };
    // The larger of the two side ratios decides. For 100x50 they are 0.156 and 0.104, so the
    // height becomes 480 * 0.156 = 75. A ratio above 1, as with 481/480, returns the original.
    const Case cases[] = {
        {80, 60, 80, 60, false},     {100, 50, 100, 75, false},  {50, 100, 133, 100, false},
        {640, 480, 640, 480, false}, {800, 100, 640, 480, true}, {100, 481, 640, 480, true},
    };
    for (const Case& c : cases) {
        auto thumb = UIImageThumbnail::thumbnailWithImageWithOutScale(photo, c.width, c.height);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width(), c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(thumb->height(), c.expectedHeight) << c.width << "x" << c.height;
        // Compares pointers: an exact fit still makes a new image.
        EXPECT_EQ(thumb == photo, c.same) << c.width << "x" << c.height;
    }
    EXPECT_EQ(UIImageThumbnail::thumbnailWithImageWithOutScale(nullptr, 80, 60), nullptr);
    EXPECT_EQ(UIImageThumbnail::thumbnailWithImageWithOutScale(photo, 0, 60), nullptr);
}

TEST(UIImageThumbnailTest, StretchingGivesExactlyTheBox) {
    auto photo = std::make_shared<const Image>(640, 480, 4);
    auto thumb = UIImageThumbnail::thumbnailWithImage(photo, 50, 70);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 50);
    EXPECT_EQ(thumb->height(), 70);
    EXPECT_EQ(thumb->channels(), 4);
    EXPECT_EQ(UIImageThumbnail::thumbnailWithImage(nullptr, 50, 70), nullptr);
    EXPECT_EQ(UIImageThumbnail::thumbnailWithImage(photo, 50, -1), nullptr);
}
