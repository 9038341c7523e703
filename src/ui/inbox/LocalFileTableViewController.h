#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/GetVideoThumbnailOperation.h"
#include "ui/inbox/LocalFileBaseViewController.h"
#include "ui/kit/ScrollView.h"

class LocalFileTableViewController;

// A row of an inbox table: the thumbnail or the type icon, the name and the
// size; the selection mark shows on the left in edit and transfer mode,
// where the rest slides 45 points right.
class LocalFileTableViewCell : public kit::TableViewCell,
                               public GeneralLocalFileCell,
                               public GetVideoThumbnailOperationDelegate {
public:
    static constexpr double kSlideSeconds = 0.2;

    LocalFileTableViewCell(const std::string& reuseIdentifier, LocalFileTableViewController* owner);
    ~LocalFileTableViewCell() override;

    void configureCellWithIndex(int index, bool editMode, bool selected, bool animation);
    // Only the mark.
    void setSelectStatus(bool selected);
    void setIsSelected(bool selected) override;
    void setIndex(int index) override { _index = index; }
    int getIndex() const { return _index; }
    void setController(LocalFileTableViewController* owner) { _ownerController = owner; }
    const std::string& localPath() const { return mLocalPath; }
    void setLocalPath(const std::string& path) { mLocalPath = path; }
    bool updataCellThumb(int attempt);
    static std::string getDefaultImageWithLocalPath(const std::string& path);
    void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) override;

    // The row's background picture; a tapped row's highlight lies on it.
    kit::ImageView* backgroundView() const { return mBackground; }

    LocalFileTableViewController* _ownerController = nullptr;
    int _index = -1;
    kit::View* _detailView = nullptr;
    kit::Button* _selectButton = nullptr;
    kit::ImageView* _imgView = nullptr;
    kit::Label* _nameLabel = nullptr;
    kit::Label* _sizeLabel = nullptr;
    kit::ImageView* _videoPlayImageView = nullptr;
    std::unique_ptr<VideoThumbnailQueue> _operationQueue;

private:
    std::string mLocalPath;
    kit::ImageView* mBackground = nullptr;
};

// The row that closes a table: a shadow strip.
class LocalFileShadowCell : public kit::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "LocalFileShadowCell";
    LocalFileShadowCell();
    kit::ImageView* _imageView = nullptr;
};

// A table tab of the inbox (0 all, 1 videos, 3 other): the downloaded files
// of the member signed in and the files received from nearby devices,
// sorted by name with Chinese names by the initials of their readings. A
// tap opens the file in its viewer, or offers it to another application.
class LocalFileTableViewController : public LocalFileBaseViewController,
                                     public kit::TableViewDataSource,
                                     public kit::TableViewDelegate {
public:
    static constexpr double kRowHeight = 61;
    static constexpr double kShadowHeight = 9.5;
    static constexpr double kHighlightSeconds = 0.1;

    LocalFileTableViewController(const QRectF& viewFrame, int fileType,
                                 std::shared_ptr<TpRerave> rerave);
    ~LocalFileTableViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void getFileList() override;
    void reloadViewData() override;
    void goToFileConsumerWithIndex(int index) override;
    void resetScrollViewHeight(double height) override;
    void clickCellAtIndexPath(const kit::IndexPath& path);
    // Offers the file to the desktop's application for it, or says that
    // none takes it.
    void openLocalFileWithOtherApp(const std::string& path);
    // Where another application is asked to open a file (the desktop's
    // opener unless replaced).
    std::function<bool(const std::string&)> openWithOtherApp;

    static char pinyinFirstLetter(char16_t unit);

    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath& path) override;
    void didSelectRow(kit::TableView& table, const kit::IndexPath& path) override;

    // The read itself, as the loading thread runs it.
    static LoadResult readFiles(int fileType, const std::optional<std::string>& userId,
                                const std::shared_ptr<TpRerave>& rerave);

    int fileType = 0;
    kit::TableView* tableView = nullptr;
};
