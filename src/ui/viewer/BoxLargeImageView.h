#pragma once

#include <QImage>

#include <memory>
#include <string>

#include "ui/kit/View.h"

class BoxImageScrollView;
class LargeImageRun;
class ShowImageView;

// A view of a picture that may be far too large to decode whole: while the
// view stands in a superview the picture is downsized strip by strip
// within the memory budget (a picture within it at its own size), the
// picture so far showing in the progress view; the finished picture then
// shows in a zoomable scroll view over the whole view.
class BoxLargeImageView : public kit::View {
public:
    // The scroll view's form when both zoom limits are left at 0.
    static constexpr int kDefaultShowType = 228;

    explicit BoxLargeImageView(const QRectF& frame = {}, const std::string& imagePath = {});
    BoxLargeImageView(const QRectF& frame, const std::string& imagePath, int type,
                      double maximumZoomScale, double minimumZoomScale);
    ~BoxLargeImageView() override;

    static int getDestImageSizeMB();
    static int getSourceImageTileSizeMB();

    void beginLoadLargeImage();
    void cancelLoadLargeImage();
    bool isLoading() const;

    // Main-thread steps of a run.
    void updateScrollView(const QImage& partial);
    void initializeScrollView(const QImage& picture);

    // Every subview follows the view's width and height.
    void addSubview(kit::View* child) override;

    std::string imagePath;
    QImage destImage;
    ShowImageView* progressView = nullptr;
    std::shared_ptr<LargeImageRun> downsizeThread;
    int showType = kDefaultShowType;
    double maximumZoomScale = 0;
    double minimumZoomScale = 0;
    // The scroll view of the finished picture.
    BoxImageScrollView* scrollView = nullptr;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
};
