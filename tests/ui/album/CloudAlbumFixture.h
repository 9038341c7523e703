#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "cloud/transfer/BpThumbManager.h"
#include "services/BPSystem.h"
#include "ui/UiTest.h"
#include "ui/album/CloudAblumCell.h"
#include "ui/album/CloudAlbumController.h"
#include "ui/drive/DriveFixture.h"
#include "ui/shell/KSViewController.h"

namespace cloudalbum_testing {

// The cloud album page as the root of a navigation stack, over the
// stand-in cloud service with a member signed in (the drive pages'
// fixture), the automatic backup switched on unless a test says otherwise.
class CloudAlbumFixture : public drive_testing::DriveFixture {
protected:
    using Page = CloudAlbumController;
    static constexpr const char* kAlbum = "/手机相册/";

    explicit CloudAlbumFixture(double height = 568) : DriveFixture(height) {}

    void TearDown() override {
        f.window->setRootViewController(nullptr);
        album.reset();
        // Thumbnails still on their way land in the test's cache, not in a
        // cache of the built-in settings once the test's are gone.
        EXPECT_TRUE(waitFor([] { return BpThumbManager::defaultManager()->pendingUrlCount() == 0; }));
        DriveFixture::TearDown();
        root.reset();
    }

    void putImage(const std::string& name, std::uint64_t size = 2000) const {
        put(std::string(kAlbum) + name, 1, size);
    }
    void setBackup(bool on) const {
        BPSystem::writeValue(on ? "OPEN" : "CLOSE", KSViewController::kAlbumAutoSyncKey);
    }
    void openAlbum(KSViewController* withRoot = nullptr) {
        album = std::make_shared<Page>(withRoot);
        nav = std::make_shared<kit::NavigationController>(album);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, f.window->size().height() - 20));
        f.window->addSubview(nav->view());
        f.window->setRootViewController(nav);
        kit::settle();
    }
    // Serves the loop until no listing is on its way and the pages that the
    // load-more row asks for have come.
    bool albumIdle() {
        return waitFor([this] {
            return album->nTaskID < 0 && !album->isLoading &&
                   (album->mDataEnd || album->mMoreInfoCell == nullptr ||
                    album->mMoreInfoCell->mLabel->text() ==
                        QString::fromUtf8(NetBoxFileListTableViewMoreInfoCell::kBadText));
        });
    }
    CloudAblumCell* albumRow(int row) const {
        return dynamic_cast<CloudAblumCell*>(album->mTableView->cellForRow(kit::IndexPath{0, row}));
    }
    std::vector<std::string> shownImages() const {
        std::vector<std::string> out;
        for (const auto& item : album->mCloudAlbumImageArray) {
            out.push_back(item->mFile->mFileName.value_or(""));
        }
        return out;
    }
    void tapView(kit::View* v) {
        ASSERT_NE(v, nullptr);
        uitest::tap(*f.window, v->frameInWindow().center());
        kit::settle();
    }
    // The tile that shows the entry of that index (the camera tile comes
    // first), scrolled into view.
    UIImageAdditionCloud* tileOf(int index) {
        const int slot = index + 1;
        auto* table = album->mTableView.data();
        QRectF rect = table->rectForRow(kit::IndexPath{0, slot / 4});
        table->setContentOffset(
            QPointF(0, std::min(rect.top(), std::max(0.0, table->maximumOffset().y()))));
        kit::settle();
        auto* row = albumRow(slot / 4);
        return row ? row->tile(slot % 4) : nullptr;
    }

    std::shared_ptr<KSViewController> root;
    std::shared_ptr<Page> album;
};

}  // namespace cloudalbum_testing
