#pragma once

#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/timeline/TimeLineRecords.h"
#include "cloud/transfer/BpToken.h"
#include "cloud/transfer/IBpIconListenner.h"
#include "services/GetVideoThumbnailOperation.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/DownloadView.h"
#include "ui/timeline/ReraveRecord.h"

class KSAlertView;
class TimeLineViewCell;
class TpFileInfo;

// Hears cloud thumbnails and portraits for a row while the row lives: the
// thumbnail manager keeps its listener until it answers, and a row can be
// freed before that.
class TimeLineIconListener : public IBpIconListenner {
public:
    explicit TimeLineIconListener(TimeLineViewCell* cell) : mCell(cell) {}
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override;
    TimeLineViewCell* mCell;
};

// The base of every row of the home page: the card, the owner's portrait
// with its pin, the main text, the file picture, the marks, and the swipe
// and tap that every row shares.
class TimeLineViewCell : public kit::TableViewCell, public DownloadViewDelegate {
public:
    static constexpr const char* kPortraitUserData = "portrait";
    // Cloud thumbnails of the rows are 320 wide.
    static constexpr int kThumbType = 104;
    // The tag of a picture shown in a row's area.
    static constexpr int kShownImageTag = 8104;
    // The tag of the glyph in the middle of an empty picture area.
    static constexpr int kPlaceholderGlyphTag = 8105;
    static constexpr double kPlaceholderGlyphSize = 48;
    // Texts of the rows.
    static QColor textGrey();
    // The words of a file that failed to arrive, in the conversation's red.
    static QColor failureRed();

    // How long a transfer row waits before it looks again for the thumbnail
    // it asked the thumbnail maker for (tests shorten it).
    static std::chrono::milliseconds thumbnailRetryDelay;
    // The video thumbnails of the rows are made one at a time off the main
    // thread; each answers its row on the main thread.
    static VideoThumbnailQueue& videoThumbnailQueue();
    // The cached thumbnail file of a local picture or video (320 wide, or
    // 360 x 480 for a video), made when missing: a picture by the
    // thumbnail maker (looked for again after the delay), a video by an
    // operation that answers the delegate.
    static std::string localThumbnailPath(const std::string& localPath, bool video);

    explicit TimeLineViewCell(const std::string& reuseIdentifier);
    ~TimeLineViewCell() override;

    virtual void resetUI() {}
    void setThumbHeight(float height) { mThumbHeight = height; }
    void setMIsSelected(bool selected) { mIsSelected = selected; }
    void setMIsEditMode(bool editMode) { mIsEditMode = editMode; }
    virtual void launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record);
    // A stretchable picture: edges of the insets kept, the middle stretched.
    static kit::ImageView* resizableImage(const std::string& name, const QMarginsF& capInsets,
                                          const QRectF& frame = {});
    // Insets of half the picture's height (top and bottom) and width.
    static QMarginsF halfCaps(const std::string& name);

    // The swipes on the card: the page slides to its device panel (left)
    // or opens the side menu (right), only from its normal position.
    void onSwip(bool toLeft);
    // Posts the tap with the row's record; in send or delete mode a row that
    // can be chosen flips its mark, otherwise the row opens its entry.
    virtual void onTap();
    // The record the row posts when tapped.
    virtual std::any tapObject() const;
    virtual const void* tapSender() const;
    virtual bool canBeSelected() const { return true; }
    virtual void openEntry() {}

    // Thumbnail and portrait answers (on the main thread).
    virtual void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode);
    void DownloadCallBackWithStatus(bool ok, const std::string& localPath) override;

    // The picture shown in an area, centred and not scaled; false when the
    // file is missing, not a picture or too large to decode.
    static bool showImageFile(kit::View* area, const std::string& path);
    // The area's picture, if one is shown.
    static kit::ImageView* shownImage(kit::View* area);
    // Takes the area's picture away; its placeholder's glyph shows again.
    static void clearImage(kit::View* area);
    // The glyph an empty picture area shows for a file of that name: the
    // kind of picture, film, sound, document or archive it is, or a plain
    // file.
    static std::string placeholderGlyphFor(const std::string& fileName);
    static constexpr const char* kLinkGlyph = "jv_glyph_link.png";
    // The glyph in the middle of the picture area, under the marks; hidden
    // while a picture is shown.
    kit::ImageView* placeholderGlyph() const;

    // The transfer direction and device icon of a task of that type with a
    // peer of that product type (-1 unknown); empty for none.
    static std::string transferIconName(int taskType, int productType);
    static int productTypeOfPeer(const std::optional<std::string>& peerId);

    std::shared_ptr<BatchRecord> mBatchRecord;
    kit::ImageView* mBackgroudView = nullptr;
    kit::ImageView* mHeader = nullptr;
    kit::ImageView* mFooter = nullptr;
    kit::ImageView* mTagView = nullptr;
    kit::ImageView* mPhotoView = nullptr;
    kit::ImageView* mPinView = nullptr;
    kit::Label* mTypeLabel = nullptr;
    // The words that the row's files failed, and why below them, made when
    // first needed.
    kit::Label* mFailureMark = nullptr;
    kit::Label* mFailureReason = nullptr;
    kit::ImageView* mFileImageView = nullptr;
    kit::ImageView* mTransferTagView = nullptr;
    kit::ImageView* mPlayTagView = nullptr;
    kit::ImageView* mSelectedTagView = nullptr;
    bool mIsEditMode = false;
    bool mIsSelected = false;
    float mThumbHeight = -1;
    QPointer<DownloadView> mDownloadPanel;

protected:
    // The card with its swipes, the tap on the content view, the portrait
    // frame with the turned portrait, and the pin.
    void makeCard(kit::ImageView* card, const QPointF& tagOrigin, const QPointF& pinOrigin);
    // The card of a one-picture row at (13, 12), 294 wide and of that
    // height, with its top and bottom edges and the clipped thumbnail area
    // (10, 0, 274 x 187) under the portrait frame and the pin.
    kit::ImageView* makePictureCard(const QMarginsF& capInsets, double height);
    // The one-picture card stretched by its middle column, with 30 points
    // kept at its top and at its foot.
    static QMarginsF pictureCardCaps();
    // The card of a one-file row (18, 12, 284 x 63) from that picture, with
    // the file's name and, right of it, the icon; the selection mark is
    // centred on the card.
    void makeFileCard(const std::string& background, const std::string& icon);
    // The name of a one-file row: grey, right-aligned, cut in the middle.
    static kit::Label* makeFileNameLabel();
    static constexpr QRectF kFileNameFrame{60, 15, 182, 30};
    void makeSelectedTag(kit::View* parent);
    // Centres the selection mark on the view; on the picture area, its
    // placeholder's glyph too.
    void centreSelectedTag(kit::View* over);
    // The picture area's placeholder says what would be shown there: the
    // glyph of the kind of file or of a link, in its middle.
    void makePlaceholderGlyph();
    void showPlaceholderGlyph(const std::string& glyph);
    void showSelectedTag();
    void flipSelection();
    void showPortraitOfSignedInUser();
    void showPeerAvatar(const std::optional<std::string>& peerId);
    // A transfer row's marks: the peer's avatar, the selection mark, the
    // transfer icon of the task, and the words of files that failed.
    void showTransferMarks(const std::shared_ptr<ReraveRecord>& record);
    // The words that some of the row's files (failed of all) failed, and
    // below them why, when that is known; hidden when none failed.
    void showFailureMark(int failed, int all, const QString& words, const QString& reason);
    // The mark of a task whose received files are no longer at their paths
    // (TimeLineData::receivedFileGone), where none failed; hidden when none
    // is.
    void showGoneMark(const ReraveRecord& record, int all);
    // Where a row of that kind says so: under the name on a file card, in
    // the picture area under its glyph on a picture card.
    void placeFailureMark(kit::Label& mark);
    // The label that names the file on a file card: it moves up while a
    // reason stands below the failure's words.
    virtual kit::Label* fileCardNameLabel() const { return mTypeLabel; }
    // Whether the transfer icon stands in that view with its art: the texts
    // of a file card beside it keep right of it.
    bool showsTransferIconIn(const kit::View* holder) const;
    // Shows the cached 104 thumbnail of the URL in the area, or asks for it
    // with the URL as user data.
    void showCloudThumbnail(kit::View* area, const std::string& url);
    // A cloud picture row filled from the first file of its batch: the
    // file's name (the batch's file count when it holds more), the play mark
    // of a video, the cloud thumbnail, the member's portrait and the mark.
    void showFirstCloudFile();
    // A cloud picture row's answer: the first file's thumbnail goes into the
    // thumbnail area; any other answer is the base row's.
    void onFirstFileThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode);
    // Opens a cloud picture batch by its first file: the photo viewer for a
    // picture, the movie list for a video, else the file list, which a batch
    // of mixed kinds always opens when mixedOpensList.
    void openCloudBatch(bool mixedOpensList);
    // A local picture's thumbnail in the thumbnail area when it is made and
    // loads; else the thumbnail maker is asked for it, and true returned.
    bool showOrMakeImageThumbnail(const std::string& localPath);
    // A local video's thumbnail in the thumbnail area when it is made; else
    // an operation makes it and answers the delegate.
    void showOrMakeVideoThumbnail(const std::string& videoPath,
                                  GetVideoThumbnailOperationDelegate* delegate);
    // The transfer picture rows' second look: the task's first file, when it
    // is a picture, as showOrMakeImageThumbnail says.
    void lookAgainForImageThumbnail(const std::shared_ptr<ReraveRecord>& record);
    // The video operation's answer, shown only when it is for the file the
    // row shows.
    void showVideoThumbnailAnswer(const std::optional<std::string>& shownPath,
                                  const std::string& videoPath);
    // A file (not a folder) at the path.
    static bool isFile(const std::string& path);
    // A cloud file: its viewer, else the member's downloaded copy in another
    // application, else the download panel over the top screen.
    void openCloudFile(const std::string& cloudPath, const std::optional<std::string>& url);
    // A timeline entry's cloud file, as above, once its cached copy has been
    // held against the entry (a stale one goes, to be fetched again).
    void openCloudFile(const FileRecord& file);
    // A local file: its viewer, else another application.
    void openLocalFile(const std::string& name, const std::string& path,
                       const std::vector<std::string>& pathList);
    // A transfer row's task: its first file as openLocalFile says; a task
    // without files opens nothing.
    void openFirstLocalFile(const std::shared_ptr<ReraveRecord>& record);
    // The task's first file when it is no longer at its path, else none.
    static std::shared_ptr<TpFileInfo> firstGoneFile(const std::shared_ptr<ReraveRecord>& record);
    static void push(const std::shared_ptr<kit::ViewController>& screen);
    static void openLocalFileWithOtherApp(const std::string& path);
    std::shared_ptr<TimeLineIconListener> iconListener();

private:
    void showFailureReason(const QString& reason);
    void placeFileCardName(bool withReason);
    std::shared_ptr<TimeLineIconListener> mIconListener;
    std::shared_ptr<KSAlertView> mAlert;
};
