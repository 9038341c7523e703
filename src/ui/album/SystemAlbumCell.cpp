/*
 * Lays out four fixed image views in a reusable table row and fills them from the left with
 * thumbnails.
 */
#include "ui/album/SystemAlbumCell.h"

SystemAlbumCell::SystemAlbumCell() : kit::TableViewCell(kReuseIdentifier) {
    for (int k = 0; k < 4; ++k) {
        mImageViews[k] = new kit::ImageView(QRectF(kLefts[k], kTop, kSide, kSide));
        contentView()->addSubview(mImageViews[k]);
    }
}

void SystemAlbumCell::resetUI() {
    for (auto* view : mImageViews) {
        view->setImage(QImage());
    }
}

void SystemAlbumCell::launchWithUrlAndImageDictionary(const RowDictionary& row) {
    // A short row leaves the remaining views untouched, so a reused cell needs resetUI() first.
    for (std::size_t k = 0; k < row.size() && k < 4; ++k) {
        mImageViews[k]->setImage(row[k].second);
    }
}
