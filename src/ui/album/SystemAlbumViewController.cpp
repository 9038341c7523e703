/*
 * Shows the album's photos as a table of thumbnail rows under a title bar the screen draws itself.
 * viewDidLoad builds the bar and the table, then registers a forwarder with SystemAlbumManager.
 * Its reports come back through the two systemAlbumManager overloads, one replacing mDictionary
 * and one patching it, and both go on to rebuildRows. That cuts the map into mRows and reloads the
 * table, which reads mRows back through cellForRow.
 */
#include "ui/album/SystemAlbumViewController.h"

#include "platform/Log.h"
#include "ui/kit/Fonts.h"

SystemAlbumViewController::~SystemAlbumViewController() {
    // The forwarder was built with a raw pointer to this screen and is shared with the manager, so
    // it is detached before the screen goes.
    if (mObserver) {
        mObserver->detach();
    }
    if (mTableView) {
        // The table keeps this object as its source and delegate; both links are cut before mRows,
        // which they read, is destroyed.
        mTableView->setDataSource(nullptr);
        mTableView->setTableDelegate(nullptr);
    }
}

void SystemAlbumViewController::loadView() {
    kit::Window* w = window();
    // Without a window the view gets a default size, so viewDidLoad still has real bounds to lay
    // out in.
    const QSizeF size = w ? w->size() : QSizeF(320, 568);
    setView(new kit::View(QRectF(QPointF(0, 0), size)));
    view()->setBackgroundColor(Qt::white);
}

void SystemAlbumViewController::viewDidLoad() {
    const QRectF bounds = view()->bounds();
    // The stack's own bar is hidden in this application: the screen's
    // title and its back item stand on a bar of its own.
    auto* bar = new kit::View(QRectF(0, 0, bounds.width(), kBarHeight));
    bar->setBackgroundColor(QColor(247, 247, 247));
    view()->addSubview(bar);
    mTitleLabel = new kit::Label(QRectF(60, 0, bounds.width() - 120, kBarHeight),
                                 QString::fromUtf8("系统相册库"));
    mTitleLabel->setFont(kit::Fonts::bold(17));
    mTitleLabel->setTextAlignment(kit::TextAlignment::Center);
    bar->addSubview(mTitleLabel);
    mBackButton = new kit::Button(QRectF(6, (kBarHeight - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal.png");
    mBackButton->setBackgroundImage("setting_back_hover.png", kit::ControlState::Highlighted);
    mBackButton->addTarget([this](kit::Button&) { onBackButtonClick(); });
    bar->addSubview(mBackButton);

    mTableView =
        new kit::TableView(QRectF(0, kBarHeight, bounds.width(), bounds.height() - kBarHeight));
    mTableView->setAutoresizingMask(kit::FlexibleHeight);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    view()->addSubview(mTableView);
    mRows.reserve(100);

    // Registered last, so that a report finds the table already built.
    mObserver = std::make_shared<SystemAlbumForwarder>(this);
    SystemAlbumManager::instance()->addObserver(mObserver);
}

void SystemAlbumViewController::onBackButtonClick() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

void SystemAlbumViewController::systemAlbumManager(SystemAlbumManager&,
                                                   const UrlThumbnailMap& all) {
    mDictionary = all;
    rebuildRows();
}

void SystemAlbumViewController::systemAlbumManager(SystemAlbumManager&,
                                                   const UrlThumbnailMap& added,
                                                   const std::vector<std::string>& deleted) {
    applyAlbumChanges(mDictionary, added, deleted);
    // The rows are cut again from the start, since one photo added or deleted shifts every photo
    // after it.
    rebuildRows();
}

void SystemAlbumViewController::rebuildRows() {
    mRows.clear();
    for (const auto& [url, image] : mDictionary) {
        if (image.isNull()) {
            platform::logf("===========nil");
        }
        // A row is opened only when there is a photo to put in it: nine photos give rows of 4, 4
        // and 1, and an empty map gives none.
        if (mRows.empty() || mRows.back().size() == kPerRow) {
            mRows.emplace_back();
        }
        mRows.back().emplace_back(url, image);
    }
    if (mTableView) {
        mTableView->reloadData();
    }
}

kit::TableViewCell* SystemAlbumViewController::cellForRow(kit::TableView& table,
                                                          const kit::IndexPath& path) {
    auto* cell = dynamic_cast<SystemAlbumCell*>(
        table.dequeueReusableCell(SystemAlbumCell::kReuseIdentifier));
    if (!cell) {
        cell = new SystemAlbumCell();
    }
    // A reused cell still carries its former row's photos, so it is cleared even when no row
    // follows to fill it.
    cell->resetUI();
    if (path.row < static_cast<int>(mRows.size())) {
        cell->launchWithUrlAndImageDictionary(mRows[path.row]);
    }
    return cell;
}
