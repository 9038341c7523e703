#include <gtest/gtest.h>

#include "ui/album/AlbumFixture.h"
#include "ui/album/SystemAlbumViewController.h"
#include "ui/kit/KitNotifications.h"

using namespace albumtest;
using namespace std::chrono_literals;

namespace {

struct ScreenFixture : AlbumFixture {
    explicit ScreenFixture(int photos) {
        library->addGroup("Camera");
        for (int i = 0; i < photos; ++i) {
            urls.push_back(library->addPhoto("Camera", jpeg(24, 24, static_cast<uint8_t>(i * 20))));
        }
        library->addVideo("Camera");
        SystemAlbumManager::instance()->launch();
        EXPECT_TRUE(pumpUntil([] { return SystemAlbumManager::instance()->isReady(); }));
        navigation =
            std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        navigation->setNavigationBarHidden(true);
        window->addSubview(navigation->view());
        screen = std::make_shared<SystemAlbumViewController>();
        navigation->pushViewController(screen, false);
        kit::settle();
    }
    ~ScreenFixture() {
        screen.reset();
        navigation.reset();
        kit::settle();
    }
    SystemAlbumCell* row(int r) {
        return dynamic_cast<SystemAlbumCell*>(screen->mTableView->cellForRow({0, r}));
    }
    int picturesIn(int r) {
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            n += !row(r)->imageView(k)->image().isNull();
        }
        return n;
    }
    bool waitForRows(int rows) {
        return pumpUntil([&] { return screen->mTableView->numberOfRows(0) == rows; });
    }
    std::vector<std::string> urls;
    std::shared_ptr<kit::NavigationController> navigation;
    std::shared_ptr<SystemAlbumViewController> screen;
};

TEST(SystemAlbumScreen, ShowsThePhotosFourToARow) {
    struct Case {
        int photos;
        std::vector<int> perRow;
    };
    const Case cases[] = {{9, {4, 4, 1}}, {0, {}}, {4, {4}}, {5, {4, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.photos) + " photos");
        ScreenFixture f(c.photos);
        // The reader answers a late observer on the main loop.
        ASSERT_TRUE(f.waitForRows(static_cast<int>(c.perRow.size())));
        for (std::size_t r = 0; r < c.perRow.size(); ++r) {
            EXPECT_EQ(f.picturesIn(static_cast<int>(r)), c.perRow[r]);
            EXPECT_EQ(f.screen->mTableView->rectForRow({0, static_cast<int>(r)}).height(), 79);
        }
    }
}

TEST(SystemAlbumScreen, LayoutOfTheBarAndARow) {
    ScreenFixture f(2);
    ASSERT_TRUE(f.waitForRows(1));
    EXPECT_EQ(f.screen->mTitleLabel->text(), QString::fromUtf8("系统相册库"));
    EXPECT_EQ(f.screen->mTableView->frame(), QRectF(0, 44, 320, 524));
    const double xs[] = {4, 83, 162, 241};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.row(0)->imageView(k)->frame(), QRectF(xs[k], 4, 75, 75));
    }
    EXPECT_EQ(f.row(0)->reuseIdentifier(), "SystemAlbumCell");
    // A tap on a row does nothing.
    uitest::tap(*f.window, f.row(0)->imageView(0)->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_EQ(f.navigation->topViewController(), f.screen.get());
}

TEST(SystemAlbumScreen, FollowsWhatTheReaderFindsAddedAndDeleted) {
    ScreenFixture f(4);
    ASSERT_TRUE(f.waitForRows(1));
    f.library->remove(f.urls[0]);
    f.library->addPhoto("Camera", jpeg(24, 24, 7));
    f.library->addPhoto("Camera", jpeg(24, 24, 9));
    f.library->addVideo("Camera");
    platform::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(f.waitForRows(2));
    EXPECT_EQ(f.picturesIn(0), 4);
    EXPECT_EQ(f.picturesIn(1), 1);
    for (const auto& row : f.screen->rows()) {
        for (const auto& [url, image] : row) {
            EXPECT_NE(url, f.urls[0]);
        }
    }
}

TEST(SystemAlbumScreen, BackPopsItAndAGoneScreenHearsNothing) {
    ScreenFixture f(1);
    ASSERT_TRUE(f.waitForRows(1));
    uitest::tap(*f.window, f.screen->mBackButton->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_NE(f.navigation->topViewController(), f.screen.get());
    f.screen.reset();
    kit::settle();
    // A reading after the screen went reports to no one.
    f.library->addPhoto("Camera", jpeg(24, 24, 3));
    platform::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    auto manager = SystemAlbumManager::instance();
    ASSERT_TRUE(pumpUntil([&] {
        return manager->state() == SystemAlbumManager::Idle &&
               manager->urlAndThumbnailDictionary().size() == 2;
    }));
}

}  // namespace
