#pragma once

#include <QImage>

#include <string>
#include <utility>
#include <vector>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

// One row of the library screen: up to four thumbnails, 75 points a side.
class SystemAlbumCell : public kit::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "SystemAlbumCell";
    static constexpr double kSide = 75;
    static constexpr double kTop = 4;
    static constexpr double kLefts[4] = {4, 83, 162, 241};

    // A row's photos: URL and thumbnail, in row order.
    using RowDictionary = std::vector<std::pair<std::string, QImage>>;

    SystemAlbumCell();
    // Clears the four pictures.
    void resetUI();
    // The row's thumbnails into the views from the first on (at most four).
    void launchWithUrlAndImageDictionary(const RowDictionary& row);
    kit::ImageView* imageView(int k) const { return mImageViews[k]; }

private:
    kit::ImageView* mImageViews[4] = {};
};
