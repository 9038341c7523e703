#pragma once

#include <QPointer>

#include <memory>
#include <vector>

#include "ui/album/AlbumRecords.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/TwoLayerViewController.h"

class DottedLine;

class TabelViewSectionHeaderViewDelegate {
public:
    virtual ~TabelViewSectionHeaderViewDelegate() = default;
    virtual void TabelViewSectionHeaderViewClick(int section, bool retract) = 0;
};

// The header of a collapsible album section: its name and count, an arrow
// that turns when the section folds, a dotted line under a folded section.
class TabelViewSectionHeaderView : public kit::View {
public:
    static constexpr double kArrowTurn = 4.71;
    TabelViewSectionHeaderView();
    void makeUI();
    void HeaderViewInSectionClickTap();

    kit::Label* mLabel = nullptr;
    kit::ImageView* mImageView = nullptr;
    int mSection = 0;
    TabelViewSectionHeaderViewDelegate* mDelegate = nullptr;
    bool isTableViewNeedRetractSection = false;
    DottedLine* mSeparateLine = nullptr;
};

class AlbumBackupCoverViewDelegate {
public:
    virtual ~AlbumBackupCoverViewDelegate() = default;
    virtual void onWriteFileFinish() = 0;
};

// The cover over the screen while picked photos are prepared: a spinner
// and the count of what is done.
class AlbumBackupCoverView : public kit::View {
public:
    explicit AlbumBackupCoverView(const QRectF& frame);
    ~AlbumBackupCoverView() override;
    void makeUI();
    void beginWaitting();
    void endWaitting();
    void exit();
    virtual void currentFileIndex(int index, int total);
    // The album reader's observer that forwards progress to this view.
    std::shared_ptr<LocalAlbumDelegate> observer();

    AlbumBackupCoverViewDelegate* mDelegate = nullptr;
    kit::Label* mLabel = nullptr;
    kit::Label* mHintLabel = nullptr;
    kit::ActivityIndicator* mActivityIndicatorView = nullptr;

private:
    std::shared_ptr<LocalAlbumDelegate> mObserver;
};

// The send pickers' cover: videos need no copy and count as done from the
// start.
class AlbumBackupCoverViewLiar : public AlbumBackupCoverView {
public:
    using AlbumBackupCoverView::AlbumBackupCoverView;
    void setLiarNumber(int number) { liarNumber = number; }
    void currentFileIndex(int index, int total) override;
    // Only videos: shows them all done, then leaves.
    void Lying();
    void exitAndNoteWriteFinished();
    int liarNumber = 0;
};

// The base of the album lists: groups as collapsible sections of rows of
// four tiles, and the cover that counts a copy into the photo cache.
class ResourceShowBaseController : public TwoLayerViewController,
                                   public kit::TableViewDataSource,
                                   public kit::TableViewDelegate,
                                   public LocalAlbumDelegate,
                                   public TabelViewSectionHeaderViewDelegate,
                                   public AlbumBackupCoverViewDelegate {
public:
    static constexpr double kRowHeight = 77;
    static constexpr double kHeaderHeight = 60;

    ResourceShowBaseController();
    ~ResourceShowBaseController() override;

    void viewDidLoad() override;
    virtual void configTitleLayer() {}

    // LocalAlbumDelegate.
    void arrayOfAllFile(const ImageGroupList& groups) override;

    int filtItemListCount() const;
    virtual void showCoverView();
    void hideCoverView();
    int getRowCountWithSection(int section) const;
    int getSectionWithLocalIndex(int index) const;
    int getSectionIndexWithLocalIndex(int index) const;
    void updateHeaderViewFileCount();
    void onWriteFileFinish() override {}
    void TabelViewSectionHeaderViewClick(int section, bool retract) override;

    // Table.
    int numberOfSections(kit::TableView&) override;
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return kRowHeight; }
    double heightForHeader(kit::TableView&, int) override { return kHeaderHeight; }
    kit::View* viewForHeader(kit::TableView&, int section) override;

    // The album reader's observer for this screen (not the screen itself,
    // so that the reader's list does not keep a popped screen alive).
    std::shared_ptr<LocalAlbumDelegate> albumObserver();

    QPointer<kit::TableView> mTableView;
    std::vector<std::shared_ptr<TableViewSectionItem>> mFiltItemList;
    int mMode = 0;
    QPointer<AlbumBackupCoverView> mAlbumBackupCoverView;

protected:
    // Fills a row's tiles for the index path (the base's layout).
    void fillRow(class LocalBackupCell* cell, const kit::IndexPath& path);
    class LocalBackupCell* dequeueRow(kit::TableView& table);
    virtual AlbumBackupCoverView* makeCoverView();

private:
    std::shared_ptr<LocalAlbumDelegate> mAlbumObserver;
};
