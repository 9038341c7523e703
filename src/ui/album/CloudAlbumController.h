/*
 * Declares one screen object that feeds the grid its rows and is also the delegate of its scroll
 * view, refresh view, downloads and alerts. Listing and deletion each end in a Ret method that
 * takes a result code and a task id, so fields such as the page, the loading flag and the task id
 * carry state from request to answer. Selection is kept in the entries themselves, in
 * CloudFileItem's mFileStatus, with a count beside it. Views and controllers are reached through
 * pointers that can be null.
 */
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/album/CloudFileItem.h"
#include "ui/album/ResourceShowBaseController.h"
#include "ui/shell/DownloadView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"
#include "ui/shell/RefreshView.h"

// Declaring the names is enough for a header that needs no member of these types; a source file
// that calls into them must include their definitions.
class CameraPickerController;
class CloudAblumCell;
class KSViewController;
struct BpFileList;
namespace kit {
class Switch;
}
namespace platform {
struct CameraShot;
}

// The "云相册" page of the side menu: the images of the member's cloud
// album folder page by page, four tiles a row behind a camera tile, with a
// load-more row at the end. From it the user opens an image, takes a photo
// into the album, selects images to delete or to send to a device, and
// switches the automatic album backup.
class CloudAlbumController : public ResourceShowBaseController,
                             public kit::ScrollViewDelegate,
                             public RefreshViewDelegate,
                             public DownloadViewDelegate,
                             public KSAlertViewDelegate {
public:
    static constexpr const char* kTitle = "云相册";
    // The alert tags have to differ from one another: KSAlertViewClickedButtonAtIndex gets just
    // the alert and a button index, so the tag is what can tell one question from another.
    static constexpr int kDeleteAlertTag = 10;
    static constexpr int kBackupAlertTag = 101;
    static constexpr int kSignInAlertTag = 2;
    static constexpr int kSwitchTag = 20;
    static constexpr int kCountLabelTag = 30;
    static constexpr double kBackupBarHeight = 66;
    static constexpr double kEditBarHeight = 47;
    static constexpr double kSwitchAnimation = 0.5;
    static constexpr const char* kMoreCellIdentifier = "morecell";
    static constexpr const char* kLoadFailedLog = "cloudAblum get file fail";

    explicit CloudAlbumController(KSViewController* root = nullptr);
    ~CloudAlbumController() override;

    void loadView() override;
    void viewDidLoad() override;
    void configTitleLayer() override;

    // The listing.
    void getClounInfo();
    void refreshData();
    void getNextPageData();
    void getUserFileListRet(const std::shared_ptr<BpFileList>& list, int retCode,
                            std::uint32_t taskId);
    void refreshViewDidCallBack() override;
    void scrollViewWillBeginDragging(kit::ScrollView&) override;
    void scrollViewDidScroll(kit::ScrollView&) override;
    void scrollViewDidEndDragging(kit::ScrollView&, bool willDecelerate) override;

    // The grid: ceil((n + 1) / 4) tile rows and the load-more row.
    int tileRowCount() const;
    // With a single section, the row of an index path is enough to tell a tile row from the
    // load-more row.
    int numberOfSections(kit::TableView&) override { return 1; }
    // By the rule above, the camera tile counts as one more image: 3 images fill one tile row, 4
    // need two, 8 need three, and an empty album still has one for the camera.
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForHeader(kit::TableView&, int) override { return 0; }
    kit::View* viewForHeader(kit::TableView&, int) override { return nullptr; }

    // Opening an image.
    void tapViewToConsumer(const std::shared_ptr<BpFile>& file);
    void DownloadCallBackWithStatus(bool ok, const std::string& localPath) override;

    // Edit mode.
    void editBtnPress(kit::Button* sender);
    void initEditLayer();
    // The tap arrives as a notification, so a tile needs no pointer to this controller.
    void onImageCellViewTap(const platform::Notification& note);
    void onSelectBtnPress();
    void updateDelLabel();
    void updateSelectButton();
    void updateDelUI();
    void clearSelection();

    // Delete and send.
    void onDeleteBtnPress();
    void deleteSelected();
    // Successes and failures are counted apart because a batch can end partly done: of 5 paths, 3
    // may succeed and 2 fail.
    void deleteFilesWithPathsRet(int retCode, int successCount, int failedCount,
                                 std::uint32_t taskId);
    void onTransferBtnPress();

    // The automatic backup switch.
    bool autoSyncOpen() const;
    void onSwitchChange(bool on);
    void setAutoSync(bool on);
    void synCloudAblumSwitch(const platform::Notification& note);
    void showPrompView();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    bool isBackupBarShown() const;

    // Camera upload.
    void takePhoto();
    // Both arguments are references, so whatever has to outlast the call must be copied out of the
    // shot.
    void imagePickerControllerDidFinishPickingMedia(CameraPickerController& picker,
                                                    const platform::CameraShot& shot);
    void imagePickerControllerDidCancel(CameraPickerController& picker);

    // Side menu and sign-in.
    void menukBtnTab();
    void swipeLeft();
    void swipeRight();
    void loginAction();
    // "USER_LOGOUT_NOTIFICATION": the grid empties.
    void logoutAction();

    // An entry's cloud path: its folder joined with its name.
    static std::string cloudPathOf(const BpFile& file);
    kit::NavigationController* mainNavigation() const;

    // An entry's delegate is a plain pointer to its tile. An entry that outlives the tile must
    // have that pointer cleared or replaced first.
    std::vector<std::shared_ptr<CloudFileItem>> mCloudAlbumImageArray;
    // Holds bare cloud files, without the status and selection that CloudFileItem adds.
    std::vector<std::shared_ptr<BpFile>> mCloudAlbumImageArrayOrig;
    std::vector<std::shared_ptr<CloudFileItem>> mTmpArray;
    int mDelCount = 0;
    int mPage = 0;
    bool mDataEnd = false;
    bool isLoading = false;
    // Signed and 64 bits wide, while callbacks pass an unsigned 32-bit id: each possible id fits,
    // and the initial -1 can match none of them.
    std::int64_t nTaskID = -1;
    bool mIsEdit = false;
    bool mIsSendBtn = false;

    // The view pointers start null, so code that can run before the views are made has to check
    // them.
    RefreshView* mRefreshView = nullptr;
    NetBoxFileListTableViewMoreInfoCell* mMoreInfoCell = nullptr;
    kit::ImageView* mSyCloudAblumControlImage = nullptr;
    kit::Switch* mSwitch = nullptr;
    kit::Button* mMenuBtn = nullptr;
    kit::Button* mEnterEditBtn = nullptr;
    kit::Button* mEnterTransferBtn = nullptr;
    kit::Button* mExitBtn = nullptr;
    kit::ImageView* mContainerImage = nullptr;
    kit::Button* mDeleteBtn = nullptr;
    kit::Button* mSelectBtn = nullptr;
    kit::Button* mUnSelectBtn = nullptr;
    kit::Label* mCountLabel = nullptr;
    DownloadView* mDownloadView = nullptr;
    // Shared ownership lets the picker live on after the method that creates it returns.
    std::shared_ptr<CameraPickerController> mImagePicker;

private:
    class Listener;
    void showAlert(const QString& title, const QString& message, KSAlertViewDelegate* delegate,
                   const QString& cancel, const QString& confirm, int tag);
    void openLocalFileWithOtherApp(const std::string& path);
    void swapSelectButton(bool allSelected);
    void queuePhoto(const platform::CameraShot& shot);
    void queueMovie(const platform::CameraShot& shot);

    // Has no default value, so the constructor must set it. It can be null, since the
    // constructor's argument defaults to nullptr.
    KSViewController* mRoot;
    // The pointer may be declared while Listener is still incomplete, but the class must be
    // complete where the object is created.
    std::shared_ptr<Listener> mListener;
    // A list, as more than one method here handles a notification.
    std::vector<platform::NotificationCenter::Id> mObservers;
};
