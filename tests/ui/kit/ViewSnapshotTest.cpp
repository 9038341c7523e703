/*
 * Paints a view through kit::ViewSnapshot and BPSystem::screenShot and checks the size and colours
 * of the image that comes back.
 */
#include "ui/kit/ViewSnapshot.h"

#include <gtest/gtest.h>

#include "services/BPSystem.h"
#include "ui/UiTest.h"

namespace {

class ViewSnapshotTest : public uitest::KitFixture {};

TEST_F(ViewSnapshotTest, TheSessionStoresScreenShotIsTheViewsBoundsPainted) {
    auto* view = new kit::View(QRectF(10, 20, 40, 30));
    view->setBackgroundColor(QColor(200, 10, 20));
    auto* child = new kit::View(QRectF(0, 0, 20, 30));
    child->setBackgroundColor(QColor(0, 0, 255));
    view->addSubview(child);
    window->addSubview(view);
    kit::ViewSnapshot snapshot(*view);
    auto image = BPSystem::screenShot(snapshot);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(image->height(), 30);
    // Four bytes make a pixel, with red, green and blue first. Column 5 lies under the blue child,
    // which covers columns 0 to 19; column 30 shows the parent's own colour.
    const std::uint8_t* left = image->row(15) + 5 * 4;
    const std::uint8_t* right = image->row(15) + 30 * 4;
    EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{200, 10, 20}));

    // A view without area gives no image, so the result tests false.
    kit::View empty(QRectF(0, 0, 0, 0));
    kit::ViewSnapshot none(empty);
    EXPECT_FALSE(BPSystem::screenShot(none));
}

}  // namespace
