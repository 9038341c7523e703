#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/DrawingHelpers.h"

struct BpFile;
class BpToken;

// Hears that a row's selection mark changed in a selection mode.
class TableViewCellSelectedStateChangeDelegate {
public:
    virtual ~TableViewCellSelectedStateChangeDelegate() = default;
    virtual void TableViewCellChangeSelectState(bool selected,
                                                const std::shared_ptr<BpFile>& file) = 0;
};

// One cloud entry of the drive's listing with the selection mark that a
// selection mode uncovers on its left. The page fills its texts.
class NetBoxFileListTableViewCell : public kit::TableViewCell {
public:
    static constexpr double kRowHeight = 66;

    explicit NetBoxFileListTableViewCell(const std::string& reuseIdentifier);
    ~NetBoxFileListTableViewCell() override;

    virtual void makeUI();
    // Lays the row out for a selection mode or not and sets the mark.
    virtual void setState(bool editing, bool selected);
    void setMFile(std::shared_ptr<BpFile> file) { mFile = std::move(file); }
    const std::shared_ptr<BpFile>& file() const { return mFile; }
    virtual void downloadThumbImage();
    virtual void onThumbCompleted(const std::shared_ptr<BpToken>& token, int errCode);
    // Flips the mark, lays the row out with it and tells the delegate.
    void stateChange();
    void cancelDownloadThumbImage();
    void setDelegate(TableViewCellSelectedStateChangeDelegate* delegate) {
        mTableViewCellSelectedStateChangeDelegate = delegate;
    }
    bool isEditingLayout() const;

    kit::View* mSelectView = nullptr;
    kit::Button* mSelectBtn = nullptr;
    kit::View* mFileView = nullptr;
    DottedLine* mSeparateLine = nullptr;
    kit::ImageView* mShadowView = nullptr;
    kit::Label* mNameLabel = nullptr;
    kit::ImageView* mImageView = nullptr;
    std::shared_ptr<BpToken> mToken;

protected:
    // The name label's frame at a width.
    virtual QRectF nameFrame(double width) const = 0;
    std::shared_ptr<BpFile> mFile;
    TableViewCellSelectedStateChangeDelegate* mTableViewCellSelectedStateChangeDelegate = nullptr;
    class IconListener;
    std::shared_ptr<IconListener> mIconListener;
};

// A folder: its picture and name.
class NetBoxFileListTableViewFolderCell : public NetBoxFileListTableViewCell {
public:
    using NetBoxFileListTableViewCell::NetBoxFileListTableViewCell;
    void makeUI() override;

protected:
    QRectF nameFrame(double width) const override { return {87, 15, width, 36}; }
};

// A file: the type icon or its cached thumbnail, name and size.
class NetBoxFileListTableViewFileCell : public NetBoxFileListTableViewCell {
public:
    // The thumbnail size the rows ask for (96 points wide).
    static constexpr int kThumbType = 101;

    using NetBoxFileListTableViewCell::NetBoxFileListTableViewCell;
    void makeUI() override;
    void downloadThumbImage() override;
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, int errCode) override;
    // The icon of a file name's kind.
    static const char* iconNameForFile(const std::string& name);
    // A picture file read within the thumbnail bound, or a null image.
    static QImage loadThumb(const std::string& path);

    kit::Label* mFilesizeLabel = nullptr;

protected:
    QRectF nameFrame(double width) const override { return {87, 11, width, 25}; }
};

// The first row inside a folder: back to the parent.
class NetBoxFileListTableViewBackCell : public kit::TableViewCell {
public:
    static constexpr double kRowHeight = 50;
    static constexpr const char* kText = "返回上一层";

    explicit NetBoxFileListTableViewBackCell(const std::string& reuseIdentifier);
    void makeUI();

    kit::View* mBackgroundView = nullptr;
    DottedLine* mSeparateLine = nullptr;
};
