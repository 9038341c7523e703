#pragma once

#include <memory>
#include <vector>

#include "ui/album/SystemAlbumCell.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

// A plain screen of every photo the system album reader holds, four
// thumbnails a row, kept up to date with what the reader finds added and
// deleted. Nothing in the application opens it.
class SystemAlbumViewController : public kit::ViewController,
                                  public kit::TableViewDataSource,
                                  public kit::TableViewDelegate,
                                  public SystemAlbumManagerProtocol {
public:
    static constexpr double kRowHeight = 79;
    static constexpr double kBarHeight = 44;
    static constexpr int kPerRow = 4;

    SystemAlbumViewController() = default;
    ~SystemAlbumViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void onBackButtonClick();

    void systemAlbumManager(SystemAlbumManager& manager,
                            const UrlThumbnailMap& urlAndThumbnailDictionary) override;
    void systemAlbumManager(SystemAlbumManager& manager, const UrlThumbnailMap& addImage,
                            const std::vector<std::string>& deleteImage) override;

    int numberOfRows(kit::TableView&, int) override { return static_cast<int>(mRows.size()); }
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return kRowHeight; }

    const std::vector<SystemAlbumCell::RowDictionary>& rows() const { return mRows; }
    kit::TableView* mTableView = nullptr;
    kit::Label* mTitleLabel = nullptr;
    kit::Button* mBackButton = nullptr;

private:
    // Cuts the photos into rows of four, in the order of their URLs.
    void rebuildRows();
    UrlThumbnailMap mDictionary;
    std::vector<SystemAlbumCell::RowDictionary> mRows;
    std::shared_ptr<SystemAlbumForwarder> mObserver;
};
