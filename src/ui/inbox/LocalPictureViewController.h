#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/inbox/LocalFileBaseViewController.h"
#include "ui/kit/ScrollView.h"

class LocalPictureViewController;

// A square cell of the picture grid: the thumbnail fitted into 68 x 68 (or
// the type icon while there is none), with the tick and the background of
// a selected picture.
class LocalPictureCell : public kit::View, public GeneralLocalFileCell {
public:
    static constexpr double kSide = 76;
    static QRectF frameAtIndex(int index);

    LocalPictureCell(int index, LocalPictureViewController* owner);

    void setIndex(int index) override;
    int getIndex() const { return _index; }
    void setController(LocalPictureViewController* owner) { _ownerController = owner; }
    void setIsSelected(bool selected) override;
    const std::string& localPath() const { return mLocalPath; }
    void setLocalPath(const std::string& path) { mLocalPath = path; }
    void makeUIWithEditMode(bool editMode, bool selected);
    bool updataCellThumb(int attempt);
    static std::string getDefaultImageWithLocalPath(const std::string& path);
    void showSelectImage();
    void hideSelectImage();
    void onTap();
    bool isShowingSelection() const { return _tipView && !_tipView->isHidden(); }

    int _index = 0;
    LocalPictureViewController* _ownerController = nullptr;
    kit::ImageView* _imgView = nullptr;
    kit::ImageView* _tipView = nullptr;
    kit::ImageView* _selectBgImageView = nullptr;

private:
    std::string mLocalPath;
};

// The pictures tab of the inbox: four square cells to a row, the pictures
// the member downloaded, then those received from nearby devices (GIFs go
// to the other tab). Only the cells within 20 rows of the visible area
// exist; cells leaving that band are kept for reuse.
class LocalPictureViewController : public LocalFileBaseViewController,
                                   public kit::ScrollViewDelegate {
public:
    static constexpr int kColumns = 4;
    static constexpr int kVerticalLineTag = -10;
    static constexpr double kShadowHeight = 9.5;

    LocalPictureViewController(const QRectF& viewFrame, std::shared_ptr<TpRerave> rerave);
    ~LocalPictureViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;
    void getFileList() override;
    void reloadViewData() override;
    void goToFileConsumerWithIndex(int index) override;
    void resetScrollViewHeight(double height) override;
    void scrollViewDidScroll(kit::ScrollView&) override;

    void recycleViews();
    bool isVisibleAtIndex(int index) const;
    void attachCellAtIndex(int index, bool fromBack);
    void resetScrollViewContentSize();
    void drawDottedLineWithMaxIndex(int maxIndex);
    // Opens the viewer at the path, paging through the whole list.
    void openViewerAt(const std::string& path);

    static LoadResult readFiles(const std::optional<std::string>& userId,
                                const std::shared_ptr<TpRerave>& rerave);

    kit::ScrollView* _scrollView = nullptr;
    int _preloadCount = 20;
    std::vector<LocalPictureCell*> _reuseArray;
    std::vector<LocalPictureCell*> _visibleArray;
    kit::ImageView* _backgroundImageView = nullptr;
    kit::ImageView* _shadowImageView = nullptr;

private:
    void dropReusableCells();
};
