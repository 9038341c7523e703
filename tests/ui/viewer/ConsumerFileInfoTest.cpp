#include <gtest/gtest.h>

#include "cloud/BpFile.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "common/BpFileManager.h"
#include "services/BPSystem.h"
#include "support/TempDir.h"
#include "ui/viewer/ConsumerFileInfo.h"

namespace {

// A list of each kind with one file at "/photos/a.jpg", and the texts read
// for its first index.
struct ListCase {
    const char* kind;
    ConsumerFileInfo list;
    std::string downloadUrl;
    std::string cloudPath;
};

std::vector<ListCase> listCases() {
    auto bpFile = std::make_shared<BpFile>();
    bpFile->mPath = "/photos/";
    bpFile->mFileName = "a.jpg";
    bpFile->mDownloadUrl = "http://127.0.0.1:9/file";
    auto record = std::make_shared<FileRecord>();
    record->mPath = "/photos/a.jpg";
    record->mURL = "http://127.0.0.1:9/record";
    std::vector<ListCase> out;
    out.push_back({"download info",
                   ConsumerFileInfo({std::make_shared<DownloadInfo>("http://127.0.0.1:9/info",
                                                                    "/photos/a.jpg")},
                                    ConsumerFileInfo::kDownloadInfo),
                   "http://127.0.0.1:9/info", "/photos/a.jpg"});
    out.push_back({"cloud file", ConsumerFileInfo({bpFile}, ConsumerFileInfo::kBpFile),
                   "http://127.0.0.1:9/file", "/photos/a.jpg"});
    out.push_back({"timeline file", ConsumerFileInfo({record}, ConsumerFileInfo::kFileRecord),
                   "http://127.0.0.1:9/record", "/photos/a.jpg"});
    return out;
}

// Each kind of cloud list answers its file's download URL and cloud path,
// and the signed-in member's cached copy as its local path; nothing past
// its end.
TEST(ConsumerFileInfo, EachKindOfCloudListAnswersItsFilesTexts) {
    testing_support::TempHome home;
    auto user = std::make_shared<User>();
    user->mUserId = "10086";
    BPSystem::setUser(user);
    const std::string cached = *BpFileManager().getUserFilePath("10086", "/photos/a.jpg");
    for (auto& c : listCases()) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.list.totalCount(), 1);
        EXPECT_EQ(c.list.getDownloadUrlAtIndex(0), c.downloadUrl);
        EXPECT_EQ(c.list.getCloudPathAtIndex(0), c.cloudPath);
        EXPECT_EQ(c.list.getLocalPathAtIndex(0), cached);
        for (int outside : {-1, 1}) {
            EXPECT_EQ(c.list.getDownloadUrlAtIndex(outside), "");
            EXPECT_EQ(c.list.getCloudPathAtIndex(outside), "");
            EXPECT_EQ(c.list.getLocalPathAtIndex(outside), "");
        }
    }
    // Signed out, a cloud file has no local copy.
    BPSystem::setUser(nullptr);
    for (auto& c : listCases()) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.list.getLocalPathAtIndex(0), "");
    }
}

// A local list answers its paths and nothing of the cloud; an item not of
// the list's kind answers nothing.
TEST(ConsumerFileInfo, ALocalListAnswersOnlyItsPathsAndAStrayItemNothing) {
    ConsumerFileInfo local({std::string("/home/ada/a.jpg")}, ConsumerFileInfo::kLocalPath);
    EXPECT_EQ(local.getLocalPathAtIndex(0), "/home/ada/a.jpg");
    EXPECT_EQ(local.getDownloadUrlAtIndex(0), "");
    EXPECT_EQ(local.getCloudPathAtIndex(0), "");
    ConsumerFileInfo stray({std::string("/home/ada/a.jpg")}, ConsumerFileInfo::kBpFile);
    EXPECT_EQ(stray.getDownloadUrlAtIndex(0), "");
    EXPECT_EQ(stray.getCloudPathAtIndex(0), "");
    ConsumerFileInfo empty({std::shared_ptr<BpFile>()}, ConsumerFileInfo::kBpFile);
    EXPECT_EQ(empty.getDownloadUrlAtIndex(0), "");
    EXPECT_EQ(empty.getCloudPathAtIndex(0), "");
}

}  // namespace
