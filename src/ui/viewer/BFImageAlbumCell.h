#pragma once

#include <QImage>
#include <QSizeF>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ui/kit/Controls.h"
#include "ui/kit/GifDecode.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ScrollView.h"
#include "ui/viewer/BoxLargeImageView2.h"
#include "ui/viewer/ShowImageView.h"

namespace kit {
class WebView;
}

class BFImageAlbumCell;

// Hears a page's zooming (the album).
class BFImageAlbumCellDelegate {
public:
    virtual ~BFImageAlbumCellDelegate() = default;
    virtual void imageCellWillBeginZooming(BFImageAlbumCell& cell) { (void)cell; }
    virtual void imageCellDidEndZooming(BFImageAlbumCell& cell) { (void)cell; }
    virtual void beginDecodeGif() {}
    virtual void endDecodeGif() {}
};

// One page of the paging album: a zoomable scroll view showing one local
// picture. A file in the download cache whose data cannot be decoded at all
// is taken for a faulty download and deleted; a picture refused for its
// size is downsized strip by strip (a large-image view, each strip shown as
// it lands), never deleted, and the page fits itself to the finished
// picture; an animated GIF plays its frames, or shows the GIF icon when it
// is refused.
class BFImageAlbumCell : public kit::ScrollView,
                         public kit::ScrollViewDelegate,
                         public kit::GifDecodeDelegate,
                         public BoxLargeImageView2Delegate {
public:
    static constexpr double kMaximumZoom = 2.0;
    static constexpr double kMinimumZoom = 0.5;
    // A finished large picture zooms to at least this.
    static constexpr double kLeastLargeMaximumZoom = 5.0;
    // What a page shows while a GIF is refused or undecodable.
    static constexpr const char* kGifIcon = "viewer_gif_icon";

    explicit BFImageAlbumCell(const QRectF& frame = {});
    ~BFImageAlbumCell() override;

    // Hands the page its file. The page reloads when given another path
    // object (a cloud page hands a fresh one for every request), or the same
    // one with another size unless it is a GIF.
    void displayImagePath(const std::shared_ptr<const std::string>& path, const QSizeF& size);
    void updateImage() { doLoadImage(); }
    bool isSuccessLoadImage() const { return imageView != nullptr; }
    void addCustomView(kit::View* view);
    void removeCustomView();
    void clearImageView();
    void clearContents();
    void doLoadImage();
    void layoutSubviews() override;
    void albumDidReceiveMemoryWarning() {}
    // Fits the page to a finished large picture of that size: the image
    // view at the scale that fits it (a tall one, twice as high as wide or
    // more, fills the width and scrolls), zoomed from that scale up to at
    // least five times.
    void adjustImageViewWithImageSize(const QSizeF& size);
    // Shows the file's bytes as a GIF in a web view of the picture's size,
    // centred (nothing when there is no file).
    void setupFileWithWebView(const std::string& path);
    // The large-image view's finished picture.
    void boxLargeImageView(BoxLargeImageView2& view, const QImage& image) override;

    // Whether a page delete this file when it yields no picture: a regular
    // file (not a link) inside the download cache.
    static bool isInDownloadCache(const std::string& path);

    // Scroll view delegate.
    kit::View* viewForZoomingInScrollView(kit::ScrollView&) override;
    void scrollViewWillBeginZooming(kit::ScrollView&, kit::View* view) override;
    void scrollViewDidEndZooming(kit::ScrollView&, kit::View* view, double scale) override;
    // The GIF decoder's answer (on the main thread).
    void GifFrameArrayRet(const std::vector<QImage>& frames, double delay) override;

    // Whether a downsizing of a picture too large to decode whole runs.
    bool isDownsizing() const;
    // The frames of the GIF shown, and the one on screen.
    const std::vector<QImage>& gifFrames() const { return mGifFrames; }
    int gifFrameIndex() const { return mGifFrame; }

    // A ShowImageView, or the BoxLargeImageView2 of a picture too large
    // to decode whole; null when no picture is shown.
    kit::View* imageView = nullptr;
    kit::ImageView* gifView = nullptr;
    double imageScale = 1;
    unsigned index = 0;
    std::shared_ptr<const std::string> imagePath;
    kit::WebView* webView = nullptr;
    kit::View* customView = nullptr;
    QSizeF imageSize;
    QPointF originCenter;
    bool isForDocPreview = false;
    BFImageAlbumCellDelegate* imageDelegate = nullptr;
    int orientationKeeper = 3;

private:
    void showImage(const QImage& image);
    void startDownsizing(const std::string& path);
    void setupGif(const std::string& path);
    void stopGif();
    void showGifFrame();
    std::unique_ptr<kit::GifDecode> mGif;
    std::vector<QImage> mGifFrames;
    double mGifDelay = 0;
    int mGifFrame = 0;
    std::unique_ptr<kit::Timer> mGifTimer;
};
