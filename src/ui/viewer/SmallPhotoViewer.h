#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

class SmallPhotoViewer;
class TpRerave;

// What the grid asks of the photo viewer that opened it.
class SmallPhotoViewerDelegate {
public:
    virtual ~SmallPhotoViewerDelegate() = default;
    // The user chose a picture: the viewer shows its page.
    virtual void noteSlideToIndex(int index) = 0;
    // The grid deleted the file of this entry: the viewer drops it.
    virtual void gridDidDeleteFileAtIndex(int index) = 0;
    virtual void setImageCount(int count) = 0;
};

// One 76 x 76 thumbnail of the grid.
class SmallPhotoCell : public kit::View {
public:
    static QRectF frameAtIndex(int index);
    SmallPhotoCell(int index, SmallPhotoViewer* owner);
    ~SmallPhotoCell() override;

    void setIndex(int index);
    int index() const { return mIndex; }
    void configureCellWithSelectedStatus(bool selected);
    void showSelectImage();
    void hideSelectImage();
    bool updataCellThumb(int tries);
    static std::string getDefaultImageWithLocalPath(const std::string& path);
    void onTap();

    SmallPhotoViewer* _ownerController = nullptr;
    kit::ImageView* _imgView = nullptr;
    kit::ImageView* _tipView = nullptr;
    kit::ImageView* _selectBgImageView = nullptr;

private:
    int mIndex = 0;
};

// The thumbnail grid of the photo viewer, four to a row: a tap returns to
// the viewer at that picture; in send and delete mode the cells are chosen
// and the chosen files are sent to a device or deleted.
class SmallPhotoViewer : public TwoLayerViewController,
                         public kit::ScrollViewDelegate,
                         public KSAlertViewDelegate {
public:
    static constexpr int kDeleteAlertTag = 201;
    static constexpr double kCell = 76;
    static constexpr int kColumnLineTag = -10;

    SmallPhotoViewer(SmallPhotoViewerDelegate* delegate, std::vector<std::string> pathList);
    ~SmallPhotoViewer() override;

    void viewDidLoad() override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void scrollViewDidScroll(kit::ScrollView&) override { recycleViews(); }

    bool isEditMode() const { return _isEditMode; }
    bool isSelectedAtIndex(int index) const;
    bool tryToSetSelect(bool selected, int index);
    void noteSlideToIndex(int index);
    std::string getLocalPathAtIndex(int index) const;
    int getListCount() const { return int(_pathList.size()); }

    void backBtnClick();
    void switchToPhotoView();
    void tranModeBtnClick();
    void delModeBtnClick();
    void normalModeButtonClick();
    void transferBtnClick();
    void deleteBtnClick();
    void selecAllBtnClick();

    std::vector<std::string> getSelectedPathList() const;
    int getSelectedCount() const;
    void updateButtonsUI();
    bool resetSelectedArray(bool selected);
    void didDeleteSelectedFile();
    void reloadViewData();
    void recycleViews();
    bool isVisibleAtIndex(int index) const;
    void resetScrollViewContentSize();
    void drawDottedLineWithMaxIndex(int maxIndex);

    // Where a deleted received file is looked up; the engine's own when
    // not set.
    std::shared_ptr<TpRerave> mRerave;

    kit::ScrollView* _scrollView = nullptr;
    int _preloadCount = 20;
    std::vector<SmallPhotoCell*> _reuseArray;
    std::vector<SmallPhotoCell*> _visibleArray;
    std::vector<bool> _selectedArray;
    SmallPhotoViewerDelegate* _consumerDelegate = nullptr;
    kit::ImageView* _bottomView = nullptr;
    kit::ImageView* _backgroundImageView = nullptr;
    kit::ImageView* _shadowImageView = nullptr;
    std::vector<std::string> _pathList;
    kit::Button* _tranModeBtn = nullptr;
    kit::Button* _delModeBtn = nullptr;
    kit::Button* _tranferBtn = nullptr;
    kit::Button* _deleteBtn = nullptr;
    kit::Button* _selectAllBtn = nullptr;
    kit::Button* _switchBtn = nullptr;
    kit::Button* _exitBtn = nullptr;
    kit::Button* _backBtn = nullptr;
    bool _isEditMode = false;
    bool _shouldRefreshTimeLine = false;

private:
    void attachCellAtIndex(int index, bool fromBack);
    void showNotice(const char* message);
    void setEditMode(bool on, bool sending);
};
