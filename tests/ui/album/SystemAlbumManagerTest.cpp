#include <gtest/gtest.h>

#include "ui/album/AlbumFixture.h"
#include "ui/kit/KitNotifications.h"

using namespace albumtest;

namespace {

struct Watcher : SystemAlbumManagerProtocol {
    void systemAlbumManager(SystemAlbumManager&, const UrlThumbnailMap& all) override {
        full.push_back(all);
    }
    void systemAlbumManager(SystemAlbumManager&, const UrlThumbnailMap& added,
                            const std::vector<std::string>& deleted) override {
        changes.emplace_back(added, deleted);
    }
    std::vector<UrlThumbnailMap> full;
    std::vector<std::pair<UrlThumbnailMap, std::vector<std::string>>> changes;
};

std::vector<std::string> keys(const UrlThumbnailMap& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) {
        out.push_back(k);
    }
    return out;
}

struct SystemFixture : AlbumFixture {
    SystemFixture() {
        library->addGroup("Camera");
        kept = library->addPhoto("Camera", jpeg(30, 20));
        gone = library->addPhoto("Camera", jpeg(30, 20));
        library->addVideo("Camera");
        library->addPhoto("Camera", "undecodable");
        watcher = std::make_shared<Watcher>();
        manager = SystemAlbumManager::instance();
        manager->addObserver(watcher);
        manager->launch();
        EXPECT_TRUE(pumpUntil([&] { return !watcher->full.empty(); }));
    }
    void becomeActive() {
        platform::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    }
    std::string kept, gone;
    std::shared_ptr<Watcher> watcher;
    std::shared_ptr<SystemAlbumManager> manager;
};

TEST(SystemAlbum, TheFirstReadingReportsEveryDecodablePhotoWithItsThumbnail) {
    SystemFixture f;
    ASSERT_EQ(f.watcher->full.size(), 1u);
    EXPECT_EQ(keys(f.watcher->full[0]), (std::vector<std::string>{f.kept, f.gone}));
    const QImage& thumb = f.watcher->full[0].at(f.kept);
    EXPECT_EQ(thumb.width(), platform::settings()->photos.thumbnailSide);
    EXPECT_EQ(f.manager->state(), SystemAlbumManager::Idle);
    // A second launch does nothing.
    f.manager->launch();
    f.manager->waitForWorkers();
    EXPECT_EQ(f.manager->readCount(), 1);
}

TEST(SystemAlbum, ARereadingReportsWhatWasAddedAndDeleted) {
    SystemFixture f;
    f.library->remove(f.gone);
    const auto added = f.library->addPhoto("Camera", jpeg(10, 10));
    f.library->addVideo("Camera");
    f.becomeActive();
    ASSERT_TRUE(pumpUntil([&] { return !f.watcher->changes.empty(); }));
    const auto& [add, del] = f.watcher->changes[0];
    EXPECT_EQ(keys(add), std::vector<std::string>{added});
    EXPECT_EQ(del, std::vector<std::string>{f.gone});
    EXPECT_EQ(keys(f.manager->urlAndThumbnailDictionary()),
              (std::vector<std::string>{f.kept, added}));
    // A change of videos only reports nothing new.
    f.library->addVideo("Camera");
    f.library->notifyChanged();
    ASSERT_TRUE(pumpUntil([&] { return f.watcher->changes.size() == 2; }));
    EXPECT_TRUE(f.watcher->changes[1].first.empty());
    EXPECT_TRUE(f.watcher->changes[1].second.empty());
}

TEST(SystemAlbum, BecomingActiveDuringTheFirstReadingStartsNoOther) {
    AlbumFixture f;
    f.library->addGroup("Camera");
    f.library->addPhoto("Camera", jpeg(8, 8));
    auto manager = SystemAlbumManager::instance();
    manager->launch();
    platform::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(pumpUntil([&] { return manager->isReady(); }));
    EXPECT_EQ(manager->readCount(), 1);
}

TEST(SystemAlbum, ALateObserverGetsTheWholePictureAndSoDoTheOthers) {
    SystemFixture f;
    auto late = std::make_shared<Watcher>();
    f.manager->addObserver(late);
    f.manager->addObserver(late);
    ASSERT_TRUE(pumpUntil([&] { return !late->full.empty(); }));
    EXPECT_EQ(late->full.size(), 1u);
    EXPECT_EQ(f.watcher->full.size(), 2u);
    EXPECT_EQ(keys(late->full[0]).size(), 2u);
}

TEST(SystemAlbum, ARefusedLibraryShowsItsAlertAndNeverEnds) {
    struct Case {
        int code;
        const char* message;
    };
    const Case cases[] = {{-3310, "请先重启照片应用程序再查看本地相册"},
                          {-3311, "请从设置中开启Zandrovek的定位服务"},
                          {-3312, "请从设置中开启系统定位服务"},
                          {-1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        AlbumFixture f;
        f.library->setError(c.code, "refused");
        auto manager = SystemAlbumManager::instance();
        manager->launch();
        manager->waitForWorkers();
        pumpUntil([] { return false; }, std::chrono::milliseconds(30));
        auto shown = KSAlertView::showing();
        if (c.message) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8(c.message));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_EQ(manager->state(), SystemAlbumManager::FirstReading);
        EXPECT_FALSE(manager->isReady());
    }
}

}  // namespace
