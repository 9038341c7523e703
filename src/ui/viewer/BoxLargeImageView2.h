#pragma once

#include <QImage>

#include <memory>
#include <string>

#include "ui/kit/Controls.h"

class BoxLargeImageView2;
class LargeImageRun;

// Hears that a large-image view has its finished picture.
class BoxLargeImageView2Delegate {
public:
    virtual ~BoxLargeImageView2Delegate() = default;
    virtual void boxLargeImageView(BoxLargeImageView2& view, const QImage& image) = 0;
};

// An image view of a picture that may be far too large to decode whole: it
// is downsized strip by strip within the memory budget while the view
// stands in a superview, each strip shown as it lands, and the finished
// picture is reported to the delegate. A picture within the budget is
// shown whole at once. The picture is drawn fitted inside the bounds,
// keeping its proportions.
class BoxLargeImageView2 : public kit::ImageView {
public:
    explicit BoxLargeImageView2(const QRectF& frame = {}, const std::string& imagePath = {});
    ~BoxLargeImageView2() override;

    static int getDestImageSizeMB();
    static int getSourceImageTileSizeMB();

    void beginLoadLargeImage();
    void cancelLoadLargeImage();
    // Whether a run is under way now.
    bool isLoading() const;

    // Main-thread steps of a run.
    void updateImage(const QImage& partial);
    void finishedLoad(const QImage& picture);
    void loadSourceImage();
    void didLoadImage();

    void draw(QPainter& painter) override;

    std::string imagePath;
    QImage destImage;
    std::shared_ptr<LargeImageRun> downsizeThread;
    // Not retained.
    BoxLargeImageView2Delegate* delegate = nullptr;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    // Told once the view has gone, so that a queued report finds nothing.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
