#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "ui/album/FileItem.h"
#include "ui/kit/View.h"

// One entry of an album list: the photo and whether the user chose it.
class EdeitFileItem {
public:
    std::shared_ptr<FileItem> mFileItem;
    int mFileStatus = 0;  // 0 not selected, 1 selected
};

// One section of an album list, made from one album group.
class TableViewSectionItem {
public:
    std::string mSectionName;
    // Photos shown: the list's length when open, 0 when collapsed.
    int mSectionNumber = 0;
    std::vector<std::shared_ptr<EdeitFileItem>> mSectionList;
    // The section's header (a TabelViewSectionHeaderView) while the table
    // shows it; the table drops its headers when it reloads.
    QPointer<kit::View> mSectionHeaderView;
};
