// Every page the application builds, reached in one process as a person
// reaches it (menu rows, the person button, the panel's buttons, the
// control channel's commands), at both screen heights. Each button and image
// view on it must stand out from what is drawn behind it (ScreensFixture.h).
// The web viewer's pages, which start the web engine, are walked apart by
// the web view's test binary (tests/webview/WebViewerGalleryTest.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "app/AppDelegate.h"
#include "app/ControlChannel.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "cloud/transfer/BpDownloader.h"
#include "common/NSDateUtilities.h"
#include "common/ks_common.h"
#include "gallery/ScreensFixture.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/task/TpFileInfoList.h"
#include "peer/task/TpTaskManager.h"
#include "platform/Clock.h"
#include "platform/PhotoLibrary.h"
#include "platform/Services.h"
#include "platform/UrlConnection.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/account/NetBoxLoginViewController.h"
#include "ui/account/NetBoxRegisterViewController.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/album/NetBoxUploadViewController.h"
#include "ui/album/SelectPhotoToSendController2.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/album/SystemAlbumViewController.h"
#include "ui/inbox/InboxThumbnails.h"
#include "ui/inbox/LocalFileViewExplorer.h"
#include "ui/kit/Alert.h"
#include "ui/kit/Controls.h"
#include "ui/share/SinaVerifyViewController.h"
#include "ui/share/WeiboWriteController.h"
#include "ui/shell/TransferAlertView.h"
#include "ui/timeline/FileListViewController.h"
#include "ui/timeline/TimeLineViewController.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferDevInteractionViewController.h"
#include "ui/transfer/TransferHotspotGuideView.h"
#include "ui/transfer/TransferSendDevListViewPlugController.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"
#include "ui/viewer/BFImageAlbumCell.h"
#include "ui/viewer/MusicConsumer.h"
#include "ui/viewer/PhotoViewer.h"
#include "ui/viewer/SmallPhotoViewer.h"
#include "ui/viewer/UnKnownFileConsumer.h"
#include "ui/viewer/VideoConsumer.h"
// The cloud drive's screens.
#include "cloud/BpFile.h"
#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "ui/drive/NetBoxMakeDirViewController.h"
#include "ui/drive/NetBoxShowListViewController.h"
// The settings pages.
#include "ui/settings/FeedbackViewController.h"
#include "ui/settings/LogoutViewController.h"
#include "ui/settings/NetdiskSettingViewController.h"
#include "ui/settings/SettingBugNexBoxServicePage.h"
#include "ui/settings/SettingViewController.h"
#include "ui/shell/DownloadView.h"
// The business card and the device pages.
#include "ui/album/LocalPhotoListSelectedViewController.h"
#include "ui/device/DeviceGuideController.h"
#include "ui/device/DeviceTransferPageViewController.h"
#include "ui/device/KsMoveAndMergePicViewController.h"
#include "ui/device/TransferGuideView.h"
#include "ui/device/TransferSendDevListViewController.h"
#include "ui/device/TransferVideoSelectViewCtroller.h"
// The Sina Weibo compose panel and log-in alert.
#include "ui/share/WBLogInAlertView.h"
#include "ui/share/WBSendView.h"
// The send-action bar and the three-tab transfer page.
#include "ui/transfer/TransferController.h"
// The cloud album.
#include "ui/album/CloudAlbumController.h"

#include "ui/drive/UploadTaskView.h"
#include "ui/timeline/AudioRecorderViewController.h"
#include "ui/timeline/NotesViewController.h"

using namespace std::chrono_literals;

namespace {

// A peer's name and file names from outside, holding what a name may hold:
// a tab, a line feed (that would forge a line), a carriage return, a control
// character, a backslash, a leading dot, CJK and bytes that are not UTF-8.
const std::string kHostilePeer = "Eve\nkestrova: fake\tline";
const std::vector<std::string> kHostileFiles = {
    "tab\there.txt", "line\nfeed.mp3",     ".hidden\x01.jpg",
    "back\\slash.txt", "旅行\r计划.pdf", "\xff\xfe.bin"};

// The inbox with a few received files, on one of its tabs (0 all, 1
// pictures, 2 videos, 3 other) in one of its modes (0 normal, 1 edit, 2
// transfer), its list read.
void inboxGalleryPage(const std::shared_ptr<TpRerave>& rerave,
                      const std::function<void(std::shared_ptr<kit::ViewController>)>& push,
                      const std::function<void()>& pass, int tab, int mode,
                      const std::vector<std::string>& moreOthers = {}) {
    const auto home = [](int category) {
        auto folder = *TpFileManager::manager()->getReraveHomePathForType(category);
        std::filesystem::create_directories(folder);
        return folder;
    };
    const QColor colors[] = {QColor(210, 120, 40), QColor(40, 150, 210), QColor(90, 170, 80),
                             QColor(200, 60, 90),  QColor(120, 90, 200), QColor(230, 200, 60),
                             QColor(60, 60, 70)};
    int i = 0;
    for (const auto& color : colors) {
        QImage picture(i % 2 ? 240 : 320, i % 2 ? 320 : 240, QImage::Format_RGB32);
        picture.fill(color);
        const std::string path = home(2) + "photo" + std::to_string(++i) + ".jpg";
        picture.save(QString::fromStdString(path), "JPEG");
        const auto thumb = InboxThumbnails::thumbPathFor(path);
        std::filesystem::create_directories(std::filesystem::path(thumb).parent_path());
        picture.scaled(picture.width() / 4, picture.height() / 4)
            .save(QString::fromStdString(thumb), "JPEG");
    }
    std::ofstream(home(1) + "holiday.mp4") << std::string(300000, 'v');
    std::ofstream(home(2) + "dancing.gif") << "GIF89a";
    std::ofstream(home(3) + "会议纪要.docx") << std::string(42000, 'd');
    std::ofstream(home(3) + "Notes.txt") << "notes";
    std::ofstream(home(0) + "晴天.mp3") << std::string(4200000, 'm');
    std::ofstream(home(4) + "backup.zip") << std::string(1200, 'z');
    for (const std::string& name : moreOthers) {
        std::ofstream(home(4) + name) << name;
    }
    auto screen = std::make_shared<LocalFileViewExplorer>(rerave);
    push(screen);
    if (tab == 1) {
        screen->switchToPictureView();
    } else if (tab == 2) {
        screen->switchToVideoView();
    } else if (tab == 3) {
        screen->switchOtherFileView();
    }
    auto* list = screen->lists().at(static_cast<std::size_t>(tab));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (list->threadRunning && std::chrono::steady_clock::now() < end) {
        kit::settle();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(list->threadRunning);
    if (mode == 1) {
        screen->editModeButtonClick();
    } else if (mode == 2) {
        screen->transferButtonClick();
    }
    if (mode != 0) {
        for (int k : {0, 2}) {
            list->updateIsSelected(true, k);
        }
        list->reloadViewData();
    }
    pass();
}

class Screens : public gallery::ScreensFixture {
protected:
    struct Page {
        std::string name;
        // Brings the page up on a freshly launched application.
        std::function<void(Screens&)> reach;
    };

    // A movie or a song made by ffmpeg in the page's home.
    std::string media(const std::string& name, const std::string& args) {
        const auto path = homeFolder->root() / name;
        const std::string command = "ffmpeg -loglevel error -nostdin -y " + args + " '" +
                                    path.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        return path.string();
    }
    // A file that arrived, in the page's home: a row of it shows it there.
    std::string receivedFile(const std::string& name) {
        const auto folder = homeFolder->root() / "received";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name) << "the bytes of " << name;
        return (folder / name).string();
    }
    // A conversation with a few finished files each way.
    std::shared_ptr<TransferDevInteractionViewController> conversation(
        const std::string& peerName = "Lena's phone",
        const std::vector<std::string>& names = {"notes.txt", "song.mp3"}) {
        auto peer = std::make_shared<TpPeer>();
        peer->setMPeerId("0a1b2c3d4e5f");
        peer->setMDeviceName(peerName);
        int n = 0;
        for (int type : {TpTaskTypeReceive, TpTaskTypeSend}) {
            auto task = std::make_shared<TpTaskInfo>();
            task->setMType(type);
            const std::string id = "0a1b2c3d4e5f_" + std::to_string(++n);
            task->setMToken(std::make_shared<TpToken>("0a1b2c3d4e5f", id));
            task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(n * 5));
            EXPECT_EQ(TaskInfoTable().insertItem(task), 0);
            for (const std::string& name : names) {
                auto file = std::make_shared<TpFileInfo>();
                file->setMTaskId(id);
                file->setMName(name);
                file->setMLocalPath(type == TpTaskTypeSend ? "/nowhere/" + name
                                                           : receivedFile(name));
                file->setMSize(2048);
                file->setMProgress(100);
                file->setMStatus(TpFileStatusDone);
                file->setMType(type == TpTaskTypeSend ? 1 : 2);
                EXPECT_EQ(FileInfoTable().insertItem(file), 0);
            }
        }
        return std::make_shared<TransferDevInteractionViewController>(peer, rerave);
    }

    // A few pictures in the page's home, as a photo viewer lists them.
    std::vector<std::string> pictures() {
        std::vector<std::string> out;
        const QColor colors[] = {QColor(210, 120, 40), QColor(40, 150, 210), QColor(90, 170, 80),
                                 QColor(200, 60, 90),  QColor(120, 90, 200), QColor(230, 200, 60)};
        int i = 0;
        for (const auto& color : colors) {
            QImage image(640, 480, QImage::Format_RGB32);
            image.fill(color);
            QPainter painter(&image);
            painter.fillRect(QRect(160, 120, 320, 240), color.darker(160));
            painter.end();
            auto path = homeFolder->root() / ("photo" + std::to_string(i++) + ".jpg");
            EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG"));
            out.push_back(path.string());
        }
        return out;
    }
    std::shared_ptr<PhotoViewer> photoViewer() {
        auto paths = pictures();
        auto viewer = PhotoViewer::photoViewerWithLocalPathList(paths, paths[1]);
        viewer->mRerave = rerave;
        return viewer;
    }

    // Devices nearby of three kinds, one with a long name, for the device
    // pages.
    void meetDevices(const std::string& first = "Lena's phone") {
        const std::string names[] = {first, "DESKTOP-7Q2", "Мира", "A name far too long to fit"};
        const int products[] = {TpProductAndroid, TpProductDesktop, TpProductIPhone, 99};
        for (int i = 0; i < 4; ++i) {
            auto peer = std::make_shared<TpPeer>();
            peer->setMPeerId("04000000000" + std::to_string(i));
            peer->setMDeviceName(names[i]);
            peer->setMProductType(products[i]);
            peer->setMDeviceType(TpDeviceTypeWifi);
            peer->setMIp("127.0.0.1");
            peer->setMPort("9");
            rerave->onMeetDevice(peer);
        }
    }
    // The device list page, sending no search and asking no account.
    std::shared_ptr<TransferSendDevListViewController> deviceListPage() {
        auto page = std::make_shared<TransferSendDevListViewController>(rerave);
        page->sendRequsetPacket = [] {};
        page->askOwnDevices = [] {};
        page->wifiName = [] { return std::optional<std::string>("Kestrova Lab"); };
        return page;
    }

    // A verification picture as the account service draws one.
    static QImage verificationPicture() {
        QImage picture(160, 76, QImage::Format_RGB32);
        picture.fill(QColor(236, 236, 228));
        QPainter painter(&picture);
        painter.setPen(QColor(40, 40, 60));
        QFont font = painter.font();
        font.setPixelSize(48);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(picture.rect(), Qt::AlignCenter, "7F3A");
        return picture;
    }
    // The menu row of a page that needs an account, signed out: the guide
    // stands in for the page, under the page's title.
    void guideOf(int row, const char* title) {
        root().rows.at(static_cast<std::size_t>(row))->click();
        pass();
        ASSERT_NE(root().mProductGuideView, nullptr);
        EXPECT_EQ(root().mProductGuideView->titleLayerTitleLabel->text(), QString::fromUtf8(title));
    }
    // The guide of the signed-out drive page, and one of its two buttons.
    void fromGuide(bool signIn) {
        root().rows.at(3)->click();
        pass();
        ASSERT_NE(root().mProductGuideView, nullptr);
        if (signIn) {
            root().mProductGuideView->loginBtnTap();
        } else {
            root().mProductGuideView->registBtnTap();
        }
        pass();
    }

    // The home page showing one entry of every kind: the cloud's memo,
    // recording, web favourite, single file, single picture and batch, and
    // a transfer task.
    void timelineRows(const std::vector<std::string>& paths = {"/文档/plan.pdf",
                                                               "/手机相册/one.jpg",
                                                               "/手机相册/many.jpg"},
                      const std::vector<std::string>& transferred = {"notes.txt", "song.mp3"}) {
        conversation("Lena's phone", transferred);  // stores two transfer tasks
        auto timeline = std::make_shared<TimeLine>();
        auto add = [&](std::shared_ptr<BatchRecord> batch, std::int64_t time) {
            batch->mBatchId = "b" + std::to_string(time);
            batch->mBatchTime = time;
            timeline->mBatchArray.push_back(std::move(batch));
        };
        const std::int64_t now = std::time(nullptr);
        auto memo = std::make_shared<MemoBatchRecord>();
        memo->mContent = "买牛奶, 给小明回电话, 周五交报告";
        add(memo, now + 60);
        auto record = std::make_shared<AudioBatchRecord>();
        record->mPath = "/录音/20261213180000.aac";
        add(record, now + 50);
        auto favourite = std::make_shared<WebfavoBatchRecord>();
        favourite->mTitle = "Kestrova";
        favourite->mUrl = "example.com/kestrova";
        add(favourite, now + 40);
        auto file = [](const std::string& path) {
            auto f = std::make_shared<FileRecord>();
            f->mPath = path;
            return f;
        };
        for (auto [count, path, time] :
             {std::tuple<const char*, std::string, int>{"1", paths.at(0), 30},
              {"1", paths.at(1), 20},
              {"12", paths.at(2), 10}}) {
            auto batch = std::make_shared<NetdiskBatchRecord>();
            batch->mNumFile = count;
            batch->mFileRecordArray.push_back(file(path));
            add(batch, now + time);
        }
        timeline->mBatchNum = static_cast<int>(timeline->mBatchArray.size());
        home().getDataFromRerave();
        home().getRecordListRet(timeline, 0);
        pass();
    }

    // Receives cut short, as the history keeps them: a document, a picture,
    // and a task of two files of which the second failed. The last task.
    std::shared_ptr<TpTaskInfo> failedReceives() {
        struct Stored {
            std::vector<std::pair<std::string, std::uint32_t>> files;
        } tasks[] = {
            {{{"report.pdf", TpFileStatusFailed}}},
            {{{"beach.jpg", TpFileStatusFailed}}},
            {{{"arrived.txt", TpFileStatusDone}, {"notes.txt", TpFileStatusFailed}}},
        };
        std::shared_ptr<TpTaskInfo> last;
        int n = 0;
        for (const Stored& stored : tasks) {
            auto task = std::make_shared<TpTaskInfo>();
            task->setMType(TpTaskTypeReceive);
            const std::string id = "0a1b2c3d4e5f_f" + std::to_string(++n);
            task->setMToken(std::make_shared<TpToken>("0a1b2c3d4e5f", id));
            task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(n * 5));
            EXPECT_EQ(TaskInfoTable().insertItem(task), 0);
            auto list = std::make_shared<TpFileInfoList>();
            for (const auto& [name, status] : stored.files) {
                auto file = std::make_shared<TpFileInfo>();
                file->setMTaskId(id);
                file->setMName(name);
                file->setMLocalPath(status == TpFileStatusDone ? receivedFile(name)
                                                               : "/nowhere/" + name);
                file->setMSize(2048);
                file->setMStatus(status);
                file->setMType(TpTaskTypeReceive);
                EXPECT_EQ(FileInfoTable().insertItem(file), 0);
                list->add(file);
            }
            task->setMFileInfoList(list);
            last = task;
        }
        home().getDataFromRerave();
        home().getRecordListRet(std::make_shared<TimeLine>(), 0);
        pass();
        return last;
    }

    // Sends that failed in this run, as the application's engine failed
    // them, to a peer that nothing answers for: a file that is not there, a
    // FIFO, both of these in one send (the task returned), and a photo.
    // They say why.
    std::shared_ptr<TpTaskInfo> failedSends() {
        const auto folder = homeFolder->root();
        const std::string photo = pictures().front();
        const std::string missing = (folder / "missing.txt").string();
        const std::string fifo = (folder / "pipe").string();
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto engine = TpRerave::defaultRerave();
        const auto peer = failedSendsPeer();
        engine->sendFiles({missing}, peer);
        engine->sendFiles({fifo}, peer);
        engine->sendFiles({missing, fifo}, peer);
        engine->sendFiles({photo}, peer);
        // Its offer fails once the peer's port refuses the connection.
        EXPECT_TRUE(waitReally([&] {
            auto tasks = engine->getTaskList();
            return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) {
                auto files = task->mFileInfoList()->snapshot();
                return std::all_of(files.begin(), files.end(), [](const auto& file) {
                    return file->mStatus() == TpFileStatusFailed;
                });
            });
        }));
        home().getDataFromRerave();
        home().getRecordListRet(std::make_shared<TimeLine>(), 0);
        pass();
        for (const auto& entry : home().mSortedArray) {
            auto list = entry.rerave ? entry.rerave->mTaskInfo->mFileInfoList() : nullptr;
            if (list && list->count() == 2) {
                return entry.rerave->mTaskInfo;
            }
        }
        return nullptr;
    }
    // Lena's phone in the history's device table, as a device met before.
    void lenaOnRecord() {
        auto lena = std::make_shared<TpPeer>();
        lena->setMPeerId("0a1b2c3d4e5f");
        lena->setMDeviceName("Lena's phone");
        lena->setMProductType(TpProductAndroid);
        lena->setMDeviceType(1);
        EXPECT_EQ(DeviceInfoTable().insertItem(lena), 0);
    }
    static std::shared_ptr<TpPeer> failedSendsPeer() {
        auto peer = std::make_shared<TpPeer>();
        peer->setMPeerId("0a1b2c3d4e5f");
        peer->setMDeviceName("Lena's phone");
        peer->setMDeviceType(TpDeviceTypeWifi);
        peer->setMIp("127.0.0.1");
        peer->setMPort("9");
        return peer;
    }

    // Received files no longer at their paths, as the history keeps them: a
    // photo whose sender then sent a corrected copy (the copy's own task
    // comes after it), a document deleted since, and a task of two files of
    // which the second was deleted. The last task.
    std::shared_ptr<TpTaskInfo> goneReceives() {
        const std::string photo = receivedFile("IMG_0001.jpg");
        const std::string arrived = receivedFile("arrived.txt");
        const std::vector<std::vector<std::pair<std::string, std::string>>> tasks = {
            {{"IMG_0001.jpg", photo}},
            {{"IMG_0001.jpg", photo}},
            {{"report.pdf", "/nowhere/report.pdf"}},
            {{"arrived.txt", arrived}, {"notes.txt", "/nowhere/notes.txt"}},
        };
        std::shared_ptr<TpTaskInfo> last;
        int n = 0;
        for (const auto& files : tasks) {
            auto task = std::make_shared<TpTaskInfo>();
            task->setMType(TpTaskTypeReceive);
            const std::string id = "0a1b2c3d4e5f_g" + std::to_string(++n);
            task->setMToken(std::make_shared<TpToken>("0a1b2c3d4e5f", id));
            task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow((5 - n) * 5));
            EXPECT_EQ(TaskInfoTable().insertItem(task), 0);
            auto list = std::make_shared<TpFileInfoList>();
            for (const auto& [name, path] : files) {
                auto file = std::make_shared<TpFileInfo>();
                file->setMTaskId(id);
                file->setMName(name);
                file->setMLocalPath(path);
                file->setMSize(2048);
                file->setMProgress(2048);
                file->setMStatus(TpFileStatusDone);
                file->setMType(TpTaskTypeReceive);
                EXPECT_EQ(FileInfoTable().insertItem(file), 0);
                list->add(file);
            }
            task->setMFileInfoList(list);
            last = task;
        }
        return last;
    }

    // One-file cards to a phone met before, each of a name as long as a
    // path makes it: a send and a receive that went through, a send that
    // failed saying why and a receive that failed without a reason.
    void longNameCards() {
        lenaOnRecord();
        const std::string name =
            "Quarterly report of the Holidays 2026 committee, with every appendix, the minutes "
            "of each meeting, the budget as it was agreed in March and again as it stood in "
            "June, and the letters that came after it, final-final.pdf";
        const struct {
            int type;
            std::uint32_t status;
        } tasks[] = {
            {TpTaskTypeSend, TpFileStatusDone},
            {TpTaskTypeReceive, TpFileStatusDone},
            {TpTaskTypeSend, TpFileStatusFailed},
            {TpTaskTypeReceive, TpFileStatusFailed},
        };
        int n = 0;
        for (const auto& stored : tasks) {
            auto task = std::make_shared<TpTaskInfo>();
            task->setMType(stored.type);
            const std::string id = "0a1b2c3d4e5f_l" + std::to_string(++n);
            task->setMToken(std::make_shared<TpToken>("0a1b2c3d4e5f", id));
            task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(n * 5));
            EXPECT_EQ(TaskInfoTable().insertItem(task), 0);
            auto file = std::make_shared<TpFileInfo>();
            file->setMTaskId(id);
            file->setMName(name);
            const bool arrived =
                stored.type == TpTaskTypeReceive && stored.status == TpFileStatusDone;
            file->setMLocalPath(arrived ? receivedFile(name) : "/nowhere/" + name);
            file->setMSize(2048);
            file->setMProgress(stored.status == TpFileStatusDone ? 2048 : 100);
            file->setMStatus(stored.status);
            file->setMType(stored.type);
            EXPECT_EQ(FileInfoTable().insertItem(file), 0);
        }
        auto& page = home();
        page.getDataFromRerave();
        page.getRecordListRet(std::make_shared<TimeLine>(), 0);
        pass();
        // The history keeps no reason: the send says why as the engine
        // would have told it in this run.
        for (const auto& entry : page.mSortedArray) {
            auto info = entry.rerave ? entry.rerave->mTaskInfo : nullptr;
            if (info && info->mType() == TpTaskTypeSend) {
                for (const auto& file : info->mFileInfoList()->snapshot()) {
                    if (file->mStatus() == TpFileStatusFailed) {
                        file->setMFailReason("the receiver left");
                    }
                }
            }
        }
        page.mTableView->reloadData();
        pass();
    }

    // The rows of every kind, scrolled to bring that row (newest first:
    // memo, recording, favourite, file, picture, batch, transfer tasks) to
    // the top, or as far as the list goes.
    void timelineRowsFrom(int row) {
        timelineRows();
        auto* table = home().mTableView;
        const double top = table->rectForRow({0, row}).top();
        table->setContentOffset(QPointF(0, std::min(top, table->maximumOffset().y())));
        pass();
    }

    // The drive page's request to the service (none answers here) given
    // up, and the page still.
    void stopDriveRequest(NetBoxShowListViewController& page) {
        if (page.mRequestId != 0) {
            BpFeedBox::instance().cancel(page.mRequestId);
            page.mRequestId = 0;
        }
        page.stopAllActivity();
        pass();
    }

    // The drive page of a signed-in member, with a folder of entries as
    // the service would list them (no service answers here).
    NetBoxShowListViewController& drive(
        const std::vector<std::pair<std::string, int>>& entries = {
            {"手机相册", 2},    {"收藏夹", 2},   {"文档", 2},     {"旅行计划.pdf", 1},
            {"holiday.jpg", 1}, {"song.mp3", 1}, {"clip.mp4", 1}, {"archive.zip", 1}}) {
        auto user = std::make_shared<User>();
        user->mUserId = "20260101";
        BPSystem::setUser(user);
        auto pondrel = std::make_shared<Pondrel>();
        pondrel->mAllSize = 10ull << 30;
        pondrel->mUsedSize = 3ull << 30;
        pondrel->mTotalBandwidth = 4ull << 30;
        pondrel->mUsedBandwidth = 1ull << 30;
        BpFeedBox::instance().setPondrel(pondrel);
        root().rows.at(3)->click();
        pass();
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        auto& page = dynamic_cast<NetBoxShowListViewController&>(*root().mViewControllers.at(3));
        auto list = std::make_shared<BpFileList>();
        for (const auto& [name, type] : entries) {
            auto file = std::make_shared<BpFile>();
            file->mFileName = name;
            file->mPath = "/";
            file->mType = type;
            file->mFileSize = type == 1 ? 3u << 20 : 0;
            list->mFileList.push_back(file);
        }
        list->mPageNum = 1;
        // The listing stands in for the answer to the page's own request.
        if (page.mRequestId != 0) {
            BpFeedBox::instance().cancel(page.mRequestId);
        }
        page.mRequestId = 0;
        page.stopAllActivity();
        page.mCurFileList->mCurPageNumber = 1;
        page.getUserFileListRet(list, 0, 0);
        pass();
        return page;
    }

    // The drive's upload page, opened from the drive page's bottom bar over
    // an album of that many photos (none: an empty library), with the photos
    // of the given places chosen (the camera tile comes first).
    void uploadPage(int photos, const std::vector<int>& chosen) {
        auto library = std::dynamic_pointer_cast<platform::ScriptedPhotoLibrary>(
            platform::PhotoLibrary::shared());
        ASSERT_NE(library, nullptr);
        if (photos > 0) {
            library->addGroup("Camera");
        }
        const QColor colors[] = {QColor(210, 120, 40), QColor(40, 150, 210), QColor(90, 170, 80),
                                 QColor(200, 60, 90),  QColor(120, 90, 200), QColor(230, 200, 60),
                                 QColor(60, 60, 70)};
        for (int i = 0; i < photos; ++i) {
            const QColor color = colors[i % 7];
            QImage picture(i % 2 ? 240 : 320, i % 2 ? 320 : 240, QImage::Format_RGB32);
            picture.fill(color.lighter(130));
            QPainter painter(&picture);
            painter.setBrush(color.darker(150));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(picture.rect().adjusted(40, 40, -40, -40));
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(picture.save(&buffer, "JPEG"));
            library->addPhoto("Camera", bytes.toStdString());
        }
        drive().uploadTap();
        pass();
        auto* page = dynamic_cast<NetBoxUploadViewController*>(nav().topViewController());
        ASSERT_NE(page, nullptr);
        if (photos == 0) {
            ASSERT_TRUE(waitReally([&] {
                return page->mProgressLabel->text() == QString::fromUtf8("您的系统相册中没有照片");
            }));
            pass();
            return;
        }
        ASSERT_TRUE(
            waitReally([&] { return page->chosenCount() == 0 && !page->mFiltItemList.empty(); }));
        pass();
        auto tile = [&](int place) -> UIImageViewAdditions* {
            auto* cell =
                dynamic_cast<LocalBackupCell*>(page->mTableView->cellForRow({0, place / 4}));
            return cell ? cell->tile(place % 4) : nullptr;
        };
        // Every photo on screen shows its thumbnail.
        ASSERT_TRUE(waitReally([&] {
            for (int place = 1; place <= photos; ++place) {
                auto* t = tile(place);
                if (t && !t->isHidden() && t->mImageView->image().isNull()) {
                    return false;
                }
            }
            return true;
        }));
        for (int place : chosen) {
            auto* t = tile(place);
            ASSERT_NE(t, nullptr) << place;
            uitest::tap(*delegate->window(), t->frameInWindow().center());
        }
        pass();
        EXPECT_EQ(page->chosenCount(), static_cast<int>(chosen.size()));
    }

    static std::vector<Page> pages() {
        return {
            {"home", [](Screens&) {}},
            // The notice of a second application on the same network,
            // whose ports another holds.
            {"ports-taken",
             [](Screens& s) {
                 s.delegate->sayTakenPorts(
                     {{TakenPort::Role::PeerServer, "port 2146: Address already in use"},
                      {TakenPort::Role::Discovery, "port 2012: Address already in use"}});
                 s.pass();
             }},
            {"ports-taken-server",
             [](Screens& s) {
                 s.delegate->sayTakenPorts(
                     {{TakenPort::Role::PeerServer, "port 2146: Address already in use"}});
                 s.pass();
             }},
            // The notice of a data folder without room.
            {"no-room",
             [](Screens& s) {
                 s.delegate->sayNoRoom("/media/full/kestrova", ENOSPC);
                 s.pass();
             }},
            {"ports-taken-discovery",
             [](Screens& s) {
                 s.delegate->sayTakenPorts(
                     {{TakenPort::Role::Discovery, "port 2012: Address already in use"}});
                 s.pass();
             }},
            {"menu",
             [](Screens& s) {
                 s.root().showTabBar(false);
                 s.pass();
             }},
            {"menu-account",
             [](Screens& s) {
                 s.root().rows.at(0)->click();
                 s.pass();
             }},
            // The drive's and the cloud album's rows, signed out: their guide.
            {"menu-drive", [](Screens& s) { s.guideOf(3, "网盘"); }},
            {"menu-backup", [](Screens& s) { s.guideOf(2, "云相册"); }},
            {"menu-settings",
             [](Screens& s) {
                 s.root().rows.at(4)->click();
                 s.pass();
             }},
            {"device-panel",
             [](Screens& s) {
                 s.home().mRightUpBtn->sendActions();
                 s.pass();
             }},
            {"send-list",
             [](Screens& s) {
                 s.control->handle(
                     {{"cmd", "send"}, {"files", {"/p/holiday.jpg", "/p/notes.txt"}}});
                 s.pass();
             }},
            {"hotspot-guide",
             [](Screens& s) { s.push(std::make_shared<TransferHotspotGuideView>()); }},
            // Its second tab: joining a friend's hotspot.
            {"hotspot-guide-add",
             [](Screens& s) {
                 auto guide = std::make_shared<TransferHotspotGuideView>();
                 s.push(guide);
                 guide->addHotspotBtnClick();
                 s.pass();
             }},
            {"conversation", [](Screens& s) { s.push(s.conversation()); }},
            // A peer's name and file names from outside with characters
            // that would break a line or pass for a blank.
            {"conversation-control-names",
             [](Screens& s) { s.push(s.conversation(kHostilePeer, kHostileFiles)); }},
            {"conversation-edit",
             [](Screens& s) {
                 auto screen = s.conversation();
                 s.push(screen);
                 screen->editAction();
                 s.pass();
             }},
            // Every file chosen: the select-all button offers to clear them.
            {"conversation-edit-all",
             [](Screens& s) {
                 auto screen = s.conversation();
                 s.push(screen);
                 screen->editAction();
                 screen->selectAllAct();
                 s.pass();
             }},
            {"history",
             [](Screens& s) {
                 // A device met before, with a conversation on record.
                 s.conversation();
                 s.lenaOnRecord();
                 s.control->handle({{"cmd", "history"}});
                 s.pass();
             }},
            // Transfers whose files failed, some and all, each way, beside
            // the ones that went.
            {"history-failed",
             [](Screens& s) {
                 s.conversation();
                 s.failedReceives();
                 // A send of twelve files, three of them failed: the longest
                 // sentence, shrunk to its label.
                 auto task = std::make_shared<TpTaskInfo>();
                 task->setMType(TpTaskTypeSend);
                 task->setMToken(std::make_shared<TpToken>("0a1b2c3d4e5f", "0a1b2c3d4e5f_s"));
                 task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(1));
                 EXPECT_EQ(TaskInfoTable().insertItem(task), 0);
                 for (int i = 0; i < 12; ++i) {
                     auto file = std::make_shared<TpFileInfo>();
                     file->setMTaskId("0a1b2c3d4e5f_s");
                     file->setMName("page" + std::to_string(i) + ".txt");
                     file->setMLocalPath("/nowhere/page" + std::to_string(i) + ".txt");
                     file->setMSize(2048);
                     file->setMStatus(i < 3 ? TpFileStatusFailed : TpFileStatusDone);
                     file->setMType(TpTaskTypeSend);
                     EXPECT_EQ(FileInfoTable().insertItem(file), 0);
                 }
                 s.lenaOnRecord();
                 s.control->handle({{"cmd", "history"}});
                 s.pass();
             }},
            {"history-control-names",
             [](Screens& s) {
                 s.conversation(kHostilePeer, kHostileFiles);
                 auto eve = std::make_shared<TpPeer>();
                 eve->setMPeerId("0a1b2c3d4e5f");
                 eve->setMDeviceName(kHostilePeer);
                 eve->setMProductType(TpProductAndroid);
                 eve->setMDeviceType(1);
                 EXPECT_EQ(DeviceInfoTable().insertItem(eve), 0);
                 s.control->handle({{"cmd", "history"}});
                 s.pass();
             }},
            {"inbox",
             [](Screens& s) { s.push(std::make_shared<LocalFileViewExplorer>(s.rerave)); }},
            {"photo-picker",
             [](Screens& s) {
                 auto screen = s.conversation();
                 s.push(screen);
                 screen->sendFileAction();
                 s.pass();
             }},
            {"photo-picker-2",
             [](Screens& s) { s.push(std::make_shared<SelectPhotoToSendController2>(s.rerave)); }},
            {"photo-viewer", [](Screens& s) { s.push(s.photoViewer()); }},
            {"photo-grid",
             [](Screens& s) {
                 auto viewer = s.photoViewer();
                 s.push(viewer);
                 viewer->switchToSmallPhotoView();
                 s.pass();
             }},
            {"photo-viewer-gif",
             [](Screens& s) {
                 // Only a cloud batch's list keeps a GIF; here the second
                 // page of a local list hands one out as such a list does.
                 struct BatchWithGif : PhotoViewer {
                     using PhotoViewer::PhotoViewer;
                     AlbumPath gif;
                     AlbumPath imageLocalPathAtIndex(int index) override {
                         return index == 1 ? gif : PhotoViewer::imageLocalPathAtIndex(index);
                     }
                 };
                 const auto gif = s.homeFolder->root() / "dance.gif";
                 ASSERT_EQ(std::system(("convert -delay 20 -size 200x150 xc:'#D2782A' "
                                        "-delay 20 xc:'#2896D2' -delay 20 xc:'#5AAA50' '" +
                                        gif.string() + "' 2>&1")
                                           .c_str()),
                           0);
                 auto paths = s.pictures();
                 auto viewer = std::make_shared<BatchWithGif>(paths, paths[1]);
                 viewer->gif = std::make_shared<const std::string>(gif.string());
                 viewer->mRerave = s.rerave;
                 s.push(viewer);
                 // The frames are decoded on a thread of their own.
                 auto* cell = viewer->mImageAlbum->imageCellAtIndex(1);
                 ASSERT_NE(cell, nullptr);
                 ASSERT_TRUE(s.waitReally([&] { return !cell->gifFrames().empty(); }));
                 s.pass();
                 // The same moment on every run, whenever the frames came:
                 // the first frame, as the animation comes back to it.
                 const int frames = static_cast<int>(cell->gifFrames().size());
                 ASSERT_GT(frames, 1);
                 for (int step = 0; step < 1000 && cell->gifFrameIndex() != frames - 1; ++step) {
                     kit::advance(4ms);
                 }
                 for (int step = 0; step < 1000 && cell->gifFrameIndex() != 0; ++step) {
                     kit::advance(4ms);
                 }
                 EXPECT_EQ(cell->gifFrameIndex(), 0);
             }},
            {"photo-viewer-large",
             [](Screens& s) {
                 // A picture over the pixel cap is shown downsized.
                 testing_support::ScopedSettings cap([](platform::Settings& settings) {
                     settings.codec.imageMaxPixels = 1000 * 1000;
                 });
                 QImage image(2400, 1800, QImage::Format_RGB32);
                 QPainter painter(&image);
                 QLinearGradient ground(0, 0, 2400, 1800);
                 ground.setColorAt(0, QColor(40, 90, 160));
                 ground.setColorAt(1, QColor(230, 170, 60));
                 painter.fillRect(image.rect(), ground);
                 painter.fillRect(QRect(600, 450, 1200, 900), QColor(245, 245, 240));
                 painter.end();
                 const auto large = s.homeFolder->root() / "panorama.jpg";
                 ASSERT_TRUE(image.save(QString::fromStdString(large.string()), "JPEG"));
                 auto viewer =
                     PhotoViewer::photoViewerWithLocalPathList({large.string()}, large.string());
                 viewer->mRerave = s.rerave;
                 s.push(viewer);
                 auto* cell = viewer->mImageAlbum->imageCellAtIndex(0);
                 ASSERT_NE(cell, nullptr);
                 // Downsized strip by strip on a worker; the page then fits
                 // itself to the finished picture.
                 ASSERT_TRUE(s.waitReally(
                     [&] { return !cell->isDownsizing() && cell->minimumZoomScale() == 1.0; }));
                 s.pass();
             }},
            {"system-album",
             [](Screens& s) { s.push(std::make_shared<SystemAlbumViewController>()); }},
            {"sign-in",
             [](Screens& s) {
                 s.fromGuide(true);
                 auto* page = dynamic_cast<NetBoxLoginViewController*>(s.nav().topViewController());
                 ASSERT_NE(page, nullptr);
                 page->mNameTextField->setText("ada.lovelace");
                 page->mPasswordTextField->setText("secret");
                 page->setCodeViewHidden(false);
                 page->mVerifyImageView->setImage(verificationPicture());
                 s.pass();
             }},
            {"register",
             [](Screens& s) {
                 s.fromGuide(false);
                 auto* page =
                     dynamic_cast<NetBoxRegisterViewController*>(s.nav().topViewController());
                 ASSERT_NE(page, nullptr);
                 page->mAccountField->setText("ab");
                 page->detectAccount();
                 page->mNickNameField->setText(QString::fromUtf8("小明"));
                 page->mVerifyCodeImageView->setImage(verificationPicture());
                 s.pass();
             }},
            // The video viewer as it opens, loading. GStreamer loads the
            // movie on threads of its own, in a tenth of a second or in
            // seconds: the movie's word that it can play is held back, so
            // that the loading panel is what every run shows.
            {"viewer-video",
             [](Screens& s) {
                 auto viewer = std::make_shared<VideoConsumer>(
                     s.media("clip.mp4",
                             "-f lavfi -i testsrc=size=320x240:rate=15:duration=2 "
                             "-c:v libx264 -pix_fmt yuv420p"));
                 s.nav().pushViewController(viewer, false);
                 auto* player = viewer->mMoviePlayerControler();
                 ASSERT_NE(player, nullptr);
                 ASSERT_EQ(player->loadState(), kit::MoviePlayerController::kLoadStateUnknown);
                 player->onLoadStateDidChange = nullptr;
                 s.pass();
                 ASSERT_NE(viewer->mLoadingView(), nullptr);
             }},
            // The video playing over the whole window, held at the picture
            // of its first second.
            {"viewer-video-playing",
             [](Screens& s) {
                 auto viewer = std::make_shared<VideoConsumer>(
                     s.media("clip.mp4",
                             "-f lavfi -i testsrc=size=320x240:rate=15:duration=4 "
                             "-c:v libx264 -pix_fmt yuv420p"));
                 s.nav().pushViewController(viewer, false);
                 // The movie is decoded on threads of its own, which run on
                 // however busy the machine is: it is paused before it can
                 // start, so that it cannot reach its end before the picture
                 // is taken.
                 auto* player = viewer->mMoviePlayerControler();
                 ASSERT_NE(player, nullptr);
                 player->pause();
                 ASSERT_TRUE(s.waitReally([&] {
                     return viewer->mLoadingView() == nullptr && player->pictureTime();
                 }));
                 constexpr double kHeld = 1.0;
                 constexpr double kHalfFrame = 0.5 / 15;
                 player->setCurrentPlaybackTime(kHeld);
                 ASSERT_TRUE(s.waitReally([&] {
                     const auto shown = player->pictureTime();
                     return shown && std::abs(*shown - kHeld) < kHalfFrame;
                 }));
                 s.pass();
             }},
            {"viewer-music",
             [](Screens& s) {
                 s.push(std::make_shared<MusicConsumer>(
                     s.media("晴天 - 一首名字很长很长的歌.mp3",
                             "-f lavfi -i sine=frequency=330:duration=75 -ac 1 -b:a 32k")));
                 auto& viewer = dynamic_cast<MusicConsumer&>(*s.nav().topViewController());
                 // A moment that is the same on every run: the song held at
                 // its start while the screen plays on, and the title at the
                 // start of a pass of its marquee.
                 auto* player = viewer.mPlayer();
                 ASSERT_NE(player, nullptr);
                 player->pause();
                 player->setCurrentTime(0);
                 ASSERT_TRUE(s.waitReally([&] { return player->currentTime() == 0; }));
                 // The progress panel, as a tap on the background shows it.
                 viewer.backgroundTap();
                 s.pass();
                 BoxScrollLabel* title = viewer.mMusicNameLabel;
                 ASSERT_TRUE(title->isLabelScrolling());
                 const auto bound = std::chrono::milliseconds(std::llround(title->mTime() * 1000));
                 for (auto waited = 0ms;
                      waited <= bound && title->mLabel()->presentationFrame().left() < 0;
                      waited += 4ms) {
                     kit::advance(4ms);
                 }
                 EXPECT_EQ(title->mLabel()->presentationFrame().left(), 0);
                 EXPECT_EQ(viewer.positionLabel->text(), QString("00:00"));
             }},
            {"viewer-other-file",
             [](Screens& s) {
                 auto apps = std::make_shared<platform::RecordedOtherApplications>();
                 apps->answer = false;
                 platform::OtherApplications::install(apps);
                 const auto pdf = s.homeFolder->root() / "report.pdf";
                 std::ofstream(pdf) << "%PDF-1.4\n";
                 s.push(std::make_shared<UnKnownFileConsumer>(pdf.string()));
             }},
            {"prompt",
             [](Screens& s) {
                 auto sender = std::make_shared<TpPeer>();
                 sender->setMPeerId("00aa11bb22cc");
                 sender->setMDeviceName("Mira");
                 sender->setMProductType(TpProductAndroid);
                 auto* prompt = new TransferAlertView(std::vector<std::shared_ptr<TpShakeFile>>(3),
                                                      sender, nullptr);
                 prompt->show(s.nav().view());
                 s.pass();
             }},
            {"prompt-control-names",
             [](Screens& s) {
                 auto sender = std::make_shared<TpPeer>();
                 sender->setMPeerId("00aa11bb22cc");
                 sender->setMDeviceName(kHostilePeer);
                 sender->setMProductType(TpProductAndroid);
                 auto* prompt = new TransferAlertView(std::vector<std::shared_ptr<TpShakeFile>>(3),
                                                      sender, nullptr);
                 prompt->show(s.nav().view());
                 s.pass();
             }},
            // The inbox's tabs and its edit and transfer modes.
            {"inbox-all",
             [](Screens& s) {
                 inboxGalleryPage(
                     s.rerave, [&s](auto v) { s.push(v); }, [&s] { s.pass(); }, 0, 0);
             }},
            {"inbox-other-control-names",
             [](Screens& s) {
                 inboxGalleryPage(
                     s.rerave, [&s](auto v) { s.push(v); }, [&s] { s.pass(); }, 3, 0,
                     kHostileFiles);
             }},
            {"inbox-pictures",
             [](Screens& s) {
                 inboxGalleryPage(
                     s.rerave, [&s](auto v) { s.push(v); }, [&s] { s.pass(); }, 1, 0);
             }},
            {"inbox-videos",
             [](Screens& s) {
                 inboxGalleryPage(
                     s.rerave, [&s](auto v) { s.push(v); }, [&s] { s.pass(); }, 2, 0);
             }},
            {"inbox-other",
             [](Screens& s) {
                 inboxGalleryPage(
                     s.rerave, [&s](auto v) { s.push(v); }, [&s] { s.pass(); }, 3, 0);
             }},
            {"inbox-pictures-edit",
             [](Screens& s) {
                 inboxGalleryPage(
                     s.rerave, [&s](auto v) { s.push(v); }, [&s] { s.pass(); }, 1, 1);
             }},
            {"inbox-all-transfer",
             [](Screens& s) {
                 inboxGalleryPage(
                     s.rerave, [&s](auto v) { s.push(v); }, [&s] { s.pass(); }, 0, 2);
             }},
            // The timeline home page with a row of every kind: at its top
            // the memo, the recording and the web favourite.
            {"timeline-rows", [](Screens& s) { s.timelineRows(); }},
            // Further down: the single file and the single picture.
            {"timeline-rows-more", [](Screens& s) { s.timelineRowsFrom(3); }},
            // The batch of many files.
            {"timeline-rows-batch", [](Screens& s) { s.timelineRowsFrom(5); }},
            // At the end: the transfer tasks.
            {"timeline-rows-end", [](Screens& s) { s.timelineRowsFrom(6); }},
            {"timeline-rows-control-names",
             [](Screens& s) {
                 s.timelineRows({"/文档/plan\t2.pdf", "/手机相册/one\n.jpg", "/手机相册/many.jpg"},
                                kHostileFiles);
                 auto* table = s.home().mTableView;
                 table->setContentOffset(QPointF(
                     0, std::min(table->rectForRow({0, 3}).top(), table->maximumOffset().y())));
                 s.pass();
             }},
            // Files whose receive was cut short, on the home page and in
            // their entry's list.
            {"timeline-rows-failed", [](Screens& s) { s.failedReceives(); }},
            {"timeline-file-list-failed",
             [](Screens& s) {
                 s.push(std::make_shared<FileListViewController>(
                     ReraveRecord::recordWithTask(s.failedReceives())));
             }},
            // Sends that failed in this run, with why, on the home page,
            // in the entry's list and in the conversation.
            {"timeline-rows-failed-sends", [](Screens& s) { s.failedSends(); }},
            // Further down: their file cards, the reason under the words.
            {"timeline-rows-failed-sends-files",
             [](Screens& s) {
                 s.failedSends();
                 auto* table = s.home().mTableView;
                 table->setContentOffset(QPointF(
                     0, std::min(table->rectForRow({0, 2}).top(), table->maximumOffset().y())));
                 s.pass();
             }},
            // The same cards, to a phone met before, with reasons as long as
            // a path makes them: each cut at its end beside the device icon,
            // never drawn over it.
            {"timeline-rows-failed-long-reasons",
             [](Screens& s) {
                 s.lenaOnRecord();
                 s.failedSends();
                 auto& home = s.home();
                 for (const auto& entry : home.mSortedArray) {
                     auto list = entry.rerave ? entry.rerave->mTaskInfo->mFileInfoList() : nullptr;
                     for (const auto& file :
                          list ? list->snapshot() : std::vector<std::shared_ptr<TpFileInfo>>{}) {
                         file->setMFailReason(
                             "/home/ada/Kestrova/Inbox/Holidays 2026/the second week was moved "
                             "away while the file arrived");
                     }
                 }
                 home.mTableView->reloadData();
                 home.mTableView->setContentOffset(
                     QPointF(0, std::min(home.mTableView->rectForRow({0, 2}).top(),
                                         home.mTableView->maximumOffset().y())));
                 s.pass();
             }},
            // One-file cards whose names are far longer than the card: each
            // cut in its middle right of the device icon, never drawn over
            // it, whole, failed, and failed with why.
            {"timeline-rows-long-names", [](Screens& s) { s.longNameCards(); }},
            {"timeline-file-list-failed-sends",
             [](Screens& s) {
                 s.push(std::make_shared<FileListViewController>(
                     ReraveRecord::recordWithTask(s.failedSends())));
             }},
            {"conversation-failed-sends",
             [](Screens& s) {
                 s.failedSends();
                 s.push(std::make_shared<TransferDevInteractionViewController>(
                     Screens::failedSendsPeer(), TpRerave::defaultRerave()));
             }},
            // Received files no longer at their paths (one replaced by its
            // sender's corrected copy, others deleted), on the home page,
            // in their entry's list and in the conversation.
            {"timeline-rows-gone",
             [](Screens& s) {
                 s.goneReceives();
                 s.home().getDataFromRerave();
                 s.home().getRecordListRet(std::make_shared<TimeLine>(), 0);
                 s.pass();
             }},
            {"timeline-file-list-gone",
             [](Screens& s) {
                 s.push(std::make_shared<FileListViewController>(
                     ReraveRecord::recordWithTask(s.goneReceives())));
             }},
            {"conversation-file-gone",
             [](Screens& s) {
                 s.goneReceives();
                 auto peer = std::make_shared<TpPeer>();
                 peer->setMPeerId("0a1b2c3d4e5f");
                 peer->setMDeviceName("Lena's phone");
                 s.push(std::make_shared<TransferDevInteractionViewController>(peer, s.rerave));
             }},
            // The settings pages: each sub-page as its row opens it.
            // A sign-out the service never heard, said over the settings
            // page.
            {"settings-sign-out-not-told",
             [](Screens& s) {
                 s.root().rows.at(4)->click();
                 s.pass();
                 SettingViewController::signOutEnded(platform::UrlError::CannotConnectToHost, 0,
                                                     platform::UrlError::CannotConnectToHost);
                 s.pass();
             }},
            {"settings-sign-out-refused",
             [](Screens& s) {
                 s.root().rows.at(4)->click();
                 s.pass();
                 SettingViewController::signOutEnded(0, 777, 0);
                 s.pass();
             }},
            {"settings-drive", [](Screens& s) { s.settingsRow(1, 2); }},
            {"settings-network",
             [](Screens& s) {
                 s.settingsRow(1, 2);
                 auto* drive =
                     dynamic_cast<NetdiskSettingViewController*>(s.nav().topViewController());
                 ASSERT_NE(drive, nullptr);
                 drive->didSelectRow(*drive->mTableView, {0, 2});
                 s.pass();
             }},
            {"settings-sound", [](Screens& s) { s.settingsRow(2, 0); }},
            {"settings-invite", [](Screens& s) { s.settingsRow(3, 0); }},
            {"settings-feedback",
             [](Screens& s) {
                 s.settingsRow(3, 1);
                 auto* page = dynamic_cast<FeedbackViewController*>(s.nav().topViewController());
                 ASSERT_NE(page, nullptr);
                 page->mTextView->setText(QString::fromUtf8("传输很快，希望能多选文件夹。"));
                 page->mMailField->setText("mira@example.com");
                 s.pass();
             }},
            {"settings-about", [](Screens& s) { s.settingsRow(3, 2); }},
            {"settings-purchase",
             [](Screens& s) { s.push(std::make_shared<SettingBugNexBoxServicePage>()); }},
            // The business card's avatar pages and the device pages.
            {"avatar-chooser",
             [](Screens& s) { s.push(std::make_shared<LocalPhotoListSelectedViewController>()); }},
            {"avatar-editor",
             [](Screens& s) {
                 auto editor = std::make_shared<KsMoveAndMergePicViewController>(s.rerave);
                 editor->imagefilePath = s.pictures().at(1);
                 s.push(editor);
             }},
            {"device-list",
             [](Screens& s) {
                 s.meetDevices();
                 s.push(s.deviceListPage());
             }},
            {"device-list-control-names",
             [](Screens& s) {
                 s.meetDevices(kHostilePeer);
                 s.push(s.deviceListPage());
             }},
            {"device-list-no-device",
             [](Screens& s) {
                 auto page = s.deviceListPage();
                 s.push(page);
                 for (int i = 0; i < 40; ++i) {
                     page->handleTimer();
                 }
                 s.pass();
             }},
            {"device-grid",
             [](Screens& s) {
                 s.meetDevices();
                 ks_common::setNickName("Zandrovek");
                 auto page =
                     std::make_shared<DeviceTransferPageViewController>(false, nullptr, s.rerave);
                 page->startDiscover = [] {};
                 s.push(page);
             }},
            // The same page on Wi-Fi: the devices' grid without the cover.
            {"device-grid-network",
             [](Screens& s) {
                 s.meetDevices();
                 ks_common::setNickName("Zandrovek");
                 s.delegate->updateWithStatus(1);
                 auto page =
                     std::make_shared<DeviceTransferPageViewController>(false, nullptr, s.rerave);
                 page->startDiscover = [] {};
                 s.push(page);
             }},
            {"video-picker",
             [](Screens& s) {
                 s.push(std::make_shared<TransferVideoSelectViewCtroller>(s.rerave));
             }},
            // The picker with the engine's videos, their thumbnails made.
            {"video-picker-rows",
             [](Screens& s) {
                 const auto folder = *TpFileManager::manager()->getReraveHomePathForType(1);
                 std::filesystem::create_directories(folder);
                 const char* const sources[] = {"testsrc=size=320x240", "smptebars=size=320x240",
                                                "testsrc2=size=240x320",
                                                "rgbtestsrc=size=320x240"};
                 const char* const names[] = {"生日聚会.mp4", "beach-trip.mov", "手机录像.mp4",
                                              "a rather long name for a short clip.mp4"};
                 for (int i = 0; i < 4; ++i) {
                     const std::string path = folder + names[i];
                     const std::string command =
                         std::string("ffmpeg -loglevel error -nostdin -y -f lavfi -i ") +
                         sources[i] + ":rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p '" + path +
                         "' >/dev/null 2>&1";
                     ASSERT_EQ(std::system(command.c_str()), 0) << names[i];
                 }
                 auto picker = std::make_shared<TransferVideoSelectViewCtroller>(s.rerave);
                 s.push(picker);
                 ASSERT_TRUE(s.waitReally([&] {
                     auto cells = picker->mTableView->visibleCells();
                     return cells.size() == 4 &&
                            std::all_of(cells.begin(), cells.end(), [](kit::TableViewCell* cell) {
                                auto* row = dynamic_cast<TransferVideoSelectViewTableViewCell*>(cell);
                                return row && !row->mVideoThumbnailView->image().isNull();
                            });
                 }));
                 s.pass();
             }},
            {"transfer-guide", [](Screens& s) { s.push(std::make_shared<TransferGuideView>()); }},
            {"device-guide",
             [](Screens& s) {
                 s.nav().view()->addSubview(new DeviceGuideController());
                 s.pass();
             }},
            // The cloud drive's screens.
            {"drive", [](Screens& s) { s.drive(); }},
            // The download panel over the drive, its download failed for
            // want of room in the cache.
            {"drive-download-no-room",
             [](Screens& s) {
                 auto& page = s.drive();
                 const auto cloud = DownloadView::tasks();
                 DownloadView::tasks() = {
                     [](const std::string&, const std::string&, const std::string&, DownloadView*) {
                         return 7u;
                     },
                     [](std::uint32_t) -> std::optional<DownloadView::Progress> {
                         return DownloadView::Progress{40, "", ENOSPC};
                     },
                     [](std::uint32_t) {}};
                 auto* panel = new DownloadView("http://cloud.example/a.doc", "/a.doc");
                 page.view()->addSubview(panel);
                 s.pass();
                 panel->onDownloadCompleted(BpDownloader::kWriteCode);
                 DownloadView::tasks() = cloud;
                 s.pass();
             }},
            // Names another device gave, with control characters in them.
            {"drive-control-names",
             [](Screens& s) {
                 s.drive({{"tab\there", 2},
                          {"line\nfeed.txt", 1},
                          {"carriage\rreturn.jpg", 1},
                          {"both\r\nends.mp3", 1},
                          {"bell\x07 and delete\x7f.zip", 1},
                          {"旅行\t计划\n第二版.pdf", 1}});
             }},
            // Names that look like paths elsewhere or like another name's
            // marks, a name of 255 bytes, a control character and bytes that
            // are not UTF-8.
            {"drive-other-names",
             [](Screens& s) {
                 s.drive({{"back\\slash", 2},
                          {"a\\b.txt", 1},
                          {"a\xEF\xBC\xBC"
                           "b.txt",
                           1},
                          {"ctl\x01name.txt", 1},
                          {"\xff\xfe.bin", 1},
                          {std::string(251, 'l') + ".txt", 1},
                          {".hidden.txt", 1},
                          {"c\\..\\..\\d.jpg", 1}});
             }},
            // A folder whose listing the service sent cannot be read (an
            // entry's name holds a control character XML 1.0 cannot carry).
            {"drive-unreadable-listing",
             [](Screens& s) {
                 auto& page = s.drive({});
                 page.mCurFileList->mFileList.clear();
                 page.mCurFileList->mSeen.clear();
                 page.mCurFileList->mCurPageNumber = 1;
                 page.getUserFileListRet(nullptr, BpXmlLoader::kUnreadableCode, 0);
                 s.pass();
             }},
            // A folder whose listing the service answered with status 500:
            // the reason below the words.
            {"drive-listing-failed",
             [](Screens& s) {
                 auto& page = s.drive({});
                 page.mCurFileList->mFileList.clear();
                 page.mCurFileList->mSeen.clear();
                 page.mCurFileList->mCurPageNumber = 1;
                 page.getUserFileListRet(nullptr, 500, 0);
                 s.pass();
             }},
            // Every entry chosen and deleted, five of them changed elsewhere
            // since the listing: the outcome says those were left alone,
            // over the folder being read again.
            {"drive-delete-changed-elsewhere",
             [](Screens& s) {
                 auto& page = s.drive();
                 s.delegate->updateWithStatus(1);
                 page.mEditWorkBtn->sendActions();
                 page.mEditSelectBtn->sendActions();
                 s.pass();
                 const auto& entries = page.mCurFileList->mFileList;
                 page.mDeleteLeftAlone.assign(entries.begin(), entries.begin() + 5);
                 page.deleteFilesWithPathsRet(0, 3, 0, page.mRequestId);
                 s.stopDriveRequest(page);
             }},
            // A file tapped after another device deleted it.
            {"drive-file-no-longer-there",
             [](Screens& s) {
                 auto& page = s.drive();
                 s.delegate->updateWithStatus(1);
                 page.downloadGoneChecked(
                     {page.mCurFileList->mFileList.at(3), BpEntryCheck::Verdict::Gone, 404});
                 s.stopDriveRequest(page);
             }},
            // Two rows chosen by touch: the select-all button offers "全选".
            {"drive-delete-mode",
             [](Screens& s) {
                 auto& page = s.drive();
                 page.mEditWorkBtn->sendActions();
                 s.pass();
                 for (int row : {1, 3}) {
                     auto* cell = page.mTableView->cellForRow({0, row});
                     ASSERT_NE(cell, nullptr) << row;
                     uitest::tap(*s.delegate->window(), cell->frameInWindow().center());
                 }
                 s.pass();
                 EXPECT_EQ(page.mEditSelectBtn->tag(), 0);
                 EXPECT_EQ(page.mEdittingAllSelectedList->size(), 2u);
             }},
            // Every entry chosen: the button offers to clear them.
            {"drive-delete-mode-all",
             [](Screens& s) {
                 auto& page = s.drive();
                 page.mEditWorkBtn->sendActions();
                 page.mEditSelectBtn->sendActions();
                 s.pass();
             }},
            {"drive-account",
             [](Screens& s) {
                 s.drive().titleTap();
                 s.pass();
             }},
            {"drive-new-folder",
             [](Screens& s) {
                 s.drive().makeDirTap();
                 s.pass();
                 auto* page =
                     dynamic_cast<NetBoxMakeDirViewController*>(s.nav().topViewController());
                 ASSERT_NE(page, nullptr);
                 page->mFolderNameField->setText(QString::fromUtf8("新的文件夹"));
                 s.pass();
             }},
            {"drive-upload",
             [](Screens& s) {
                 s.uploadPage(9, {1, 3, 6});
             }},
            // The device panel beside the drive page, which no control of the
            // page slides in (the application's own devices: none nearby).
            {"drive-device-panel",
             [](Screens& s) {
                 s.drive().transferTap();
                 s.pass();
             }},
            {"drive-upload-empty", [](Screens& s) { s.uploadPage(0, {}); }},
            // The Sina Weibo compose panel and log-in alert, which nothing in
            // the product opens: shown here as a test entry would show them.
            {"sina-compose",
             [](Screens& s) {
                 QImage picture(400, 300, QImage::Format_RGB32);
                 picture.fill(QColor(70, 130, 180));
                 // Over a plain screen: the pages beneath are checked on their own.
                 auto blank = std::make_shared<kit::ViewController>();
                 blank->view()->setBackgroundColor(QColor(236, 240, 242));
                 s.push(blank);
                 blank->view()->setFrame(blank->view()->superview()->bounds());
                 auto panel = std::make_shared<WBSendView>(
                     "2001001", "app-secret", QString::fromUtf8("今天的照片，分享给大家看看。"),
                     picture);
                 panel->show(true);
                 s.pass();
             }},
            {"sina-compose-over-limit",
             [](Screens& s) {
                 // Over a plain screen: the pages beneath are checked on their own.
                 auto blank = std::make_shared<kit::ViewController>();
                 blank->view()->setBackgroundColor(QColor(236, 240, 242));
                 s.push(blank);
                 blank->view()->setFrame(blank->view()->superview()->bounds());
                 auto panel = std::make_shared<WBSendView>("2001001", "app-secret",
                                                           QString(141, QChar(0x5FAE)), QImage());
                 panel->show(false);
                 s.pass();
             }},
            {"sina-login-alert",
             [](Screens& s) {
                 // Over a plain screen: the pages beneath are checked on their own.
                 auto blank = std::make_shared<kit::ViewController>();
                 blank->view()->setBackgroundColor(QColor(236, 240, 242));
                 s.push(blank);
                 blank->view()->setFrame(blank->view()->superview()->bounds());
                 auto alert = std::make_shared<WBLogInAlertView>();
                 alert->show();
                 alert->userIDTextField->setText("reader@example.com");
                 s.pass();
             }},
            // The conversation's send-action bar and the three-tab transfer
            // page, which no control opens.
            {"conversation-send-action",
             [](Screens& s) {
                 auto screen = s.conversation();
                 s.push(screen);
                 screen->addFileSendView();
                 s.pass();
             }},
            {"transfer-tabs-devices",
             [](Screens& s) {
                 s.meetDevices();
                 s.push(std::make_shared<TransferController>(s.rerave));
             }},
            {"transfer-tabs-devices-control-names",
             [](Screens& s) {
                 s.meetDevices(kHostilePeer);
                 s.push(std::make_shared<TransferController>(s.rerave));
             }},
            {"transfer-tabs-inbox",
             [](Screens& s) {
                 auto page = std::make_shared<TransferController>(s.rerave);
                 s.push(page);
                 page->switchToLocalFileExplorer();
                 s.pass();
             }},
            {"transfer-tabs-history",
             [](Screens& s) {
                 s.conversation();
                 s.lenaOnRecord();
                 auto page = std::make_shared<TransferController>(s.rerave);
                 s.push(page);
                 page->switchToDeviceHistoryRecordView();
                 s.pass();
             }},
            // The cloud album: empty with the backup bar, with photos, and
            // in edit mode with a few chosen.
            {"cloud-album-empty", [](Screens& s) { s.cloudAlbum(0, false); }},
            {"cloud-album", [](Screens& s) { s.cloudAlbum(11, true); }},
            {"cloud-album-edit",
             [](Screens& s) {
                 auto& page = s.cloudAlbum(11, true);
                 page.editBtnPress(page.mEnterEditBtn);
                 s.pass();
                 for (int i : {0, 4, 5}) {
                     page.mCloudAlbumImageArray.at(i)->mFileStatus = 1;
                     page.mTmpArray.push_back(page.mCloudAlbumImageArray.at(i));
                 }
                 page.mDelCount = 3;
                 page.updateDelUI();
                 page.mTableView->reloadData();
                 s.pass();
             }},
            // The Weibo compose page, which nothing in the application
            // opens: pushed here as its test entry.
            {"weibo-compose",
             [](Screens& s) {
                 s.nav().pushViewController(std::make_shared<WeiboWriteController>(0), false);
                 s.pass();
             }},
            // The Sina Weibo authorisation page (no service here: its page
            // stays empty) and the settings' bare page, which nothing opens
            // either: pushed as their test entries.
            {"sina-verify",
             [](Screens& s) {
                 s.nav().pushViewController(std::make_shared<SinaVerifyViewController>(), false);
                 s.pass();
             }},
            {"logout-page",
             [](Screens& s) {
                 s.nav().pushViewController(std::make_shared<LogoutViewController>(), false);
                 s.pass();
             }},
            // The timeline's memo editor and voice recorder, and the drive's
            // upload list with a row in each state.
            {"memo-editor",
             [](Screens& s) {
                 auto editor = std::make_shared<NotesViewController>();
                 s.push(editor);
                 editor->textView()->setText(
                     QString::fromUtf8("周五前交季度报告，给小明回电话，买牛奶。"));
                 s.pass();
             }},
            {"recorder",
             [](Screens& s) { s.push(std::make_shared<AudioRecorderViewController>()); }},
            {"upload-list",
             [](Screens& s) {
                 s.uploadList({"旅行照片.jpg", "会议记录.pdf", "晴天.mp3", "家庭视频.mp4"});
             }},
            {"upload-list-control-names",
             [](Screens& s) {
                 s.uploadList({kHostileFiles[0], kHostileFiles[1], kHostileFiles[4],
                               kHostileFiles[5]});
             }},
        };
    }
    // The upload list with four files in its four states.
    void uploadList(const std::vector<std::string>& names) {
        const auto files = homeFolder->root() / "uploads";
        std::filesystem::create_directories(files);
        struct Row {
            int status;
            std::uint64_t size;
            float progress;
        };
        const Row rows[] = {{UploadStatusUploading, 3'400'000, 45},
                            {UploadStatusWaiting, 820'000, 0},
                            {UploadStatusDone, 4'100'000, 100},
                            {UploadStatusFailed, 52'000'000, 12}};
        for (std::size_t i = 0; i < names.size() && i < std::size(rows); ++i) {
            auto info = std::make_shared<UploadInfo>();
            info->mLocalPath = (files / names[i]).string();
            info->mCloudPath = "/我的上传/" + names[i];
            info->mUploadStatus = rows[i].status;
            info->mFileSize = rows[i].size;
            info->mProgress = rows[i].progress;
            UploadManager::getUPloadList().push_back(info);
        }
        auto page = std::make_shared<UploadTaskView>();
        page->startPresentation();
        push(page);
    }
    // The settings page of the menu, and the sub-page of one of its rows.
    void settingsRow(int section, int row) {
        root().rows.at(4)->click();
        pass();
        auto& page = dynamic_cast<SettingViewController&>(*root().mViewControllers.at(4));
        page.didSelectRow(*page.mTableView, {section, row});
        pass();
    }

    // The cloud album page of a signed-in member with the backup switched
    // on or off, showing a listing of that many photos as the service would
    // give it (no service answers here).
    CloudAlbumController& cloudAlbum(int photos, bool backupOn) {
        auto user = std::make_shared<User>();
        user->mUserId = "20260101";
        BPSystem::setUser(user);
        BPSystem::writeValue(backupOn ? "OPEN" : "CLOSE", KSViewController::kAlbumAutoSyncKey);
        root().rows.at(2)->click();
        pass();
        // The backup prompt of a page whose backup is off is answered later.
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        auto& page = dynamic_cast<CloudAlbumController&>(*root().mViewControllers.at(2));
        if (page.nTaskID >= 0) {
            BpFeedBox::instance().cancel(static_cast<std::uint32_t>(page.nTaskID));
        }
        page.nTaskID = -1;
        page.isLoading = false;
        page.mPage = 0;
        auto list = std::make_shared<BpFileList>();
        for (int i = 0; i < photos; ++i) {
            auto file = std::make_shared<BpFile>();
            file->mFileName = "IMG_" + std::to_string(1000 + i) + ".jpg";
            file->mPath = "/手机相册/";
            file->mType = 1;
            file->mFileSize = 2u << 20;
            list->mFileList.push_back(file);
        }
        list->mPageNum = 1;
        page.getUserFileListRet(list, 0, 0);
        pass();
        return page;
    }
};

// The gallery in parts: one height and every kScreensParts-th page, each
// part a process of its own, so that the parts run side by side. The
// pages are dealt in turn, which spreads the slow ones over the parts.
constexpr int kScreensParts = 3;

struct ScreensPart {
    int height;
    int part;
};

class ScreensGallery : public Screens, public ::testing::WithParamInterface<ScreensPart> {};

TEST_P(ScreensGallery, EveryButtonAndPictureStandsOutFromWhatIsBehindIt) {
    const int height = GetParam().height;
    const auto all = pages();
    ASSERT_GE(all.size(), static_cast<std::size_t>(kScreensParts));
    for (std::size_t index = static_cast<std::size_t>(GetParam().part); index < all.size();
         index += kScreensParts) {
        const auto& page = all[index];
        if (gallery::pageWanted(page.name)) {
            showPage(page.name, height, [&] { page.reach(*this); });
        }
    }
}

std::vector<ScreensPart> screensParts() {
    std::vector<ScreensPart> parts;
    for (int height : {568, 480}) {
        for (int part = 0; part < kScreensParts; ++part) {
            parts.push_back({height, part});
        }
    }
    return parts;
}

INSTANTIATE_TEST_SUITE_P(Gallery, ScreensGallery, ::testing::ValuesIn(screensParts()),
                         [](const ::testing::TestParamInfo<ScreensPart>& info) {
                             return "Height" + std::to_string(info.param.height) + "Part" +
                                    std::to_string(info.param.part);
                         });

}  // namespace
