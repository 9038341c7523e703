/*
 * Checks the records of a transfer: an offered group becomes a task with one file record per file
 * and, where a HistoryDbHome is open, one fileInfo row each, and later changes of status and
 * progress have to show in both. The task lists its files in reverse order of the offer while row
 * ids follow the offer, so index 0 of a snapshot is the file offered last. Tests that depend on
 * time put a ManualClock in force before they make the tokens or records that read it. The list
 * itself is tested at the end without a database, with its mutex held by the test.
 */
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "peer/TpFileManager.h"
#include "peer/db/HistoryDbHome.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpFileInfoList.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpToken.h"
#include "platform/Clock.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/RunLoop.h"

using history_test::HistoryDbHome;
using namespace std::chrono_literals;

namespace {

// The category does not pick the folder of a received file, the name's extension does: "b.mp3"
// offered with the default "image" is expected under music. The default size of 1000 is the figure
// seen in the expected rows.
std::shared_ptr<TpShakeFile> offered(const std::string& path, const Text& url,
                                     const std::string& category = "image",
                                     std::uint64_t size = 1000) {
    auto file = std::make_shared<TpShakeFile>();
    file->setMFilePath(path);
    file->setMCategoryName(category);
    file->setMFileSize(size);
    file->setMUrl(url);
    return file;
}

std::shared_ptr<TpShakeFileGroup> group(std::vector<std::shared_ptr<TpShakeFile>> files) {
    auto made = std::make_shared<TpShakeFileGroup>();
    made->setMFileList(std::move(files));
    return made;
}

// Where the engine keeps received files of a category.
std::string home(const std::string& folder) {
    return TpFileManager().mReravePath() + "Home/" + folder + "/";
}

// Writes a real JPEG, so that a thumbnail can be made from it whatever the file is called. The
// ASSERT ends only this helper, not the test that called it.
void writePicture(const std::string& path) {
    platform::Image image(64, 48, 3);
    for (int y = 0; y < image.height(); ++y) {
        // Gives each row its own grey; the last one is 47 * 4 = 188, which still fits a byte.
        std::fill_n(image.row(y), image.stride(), static_cast<std::uint8_t>(y * 4));
    }
    // The folder of a category need not exist yet in a new home.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(path, *image.encodeJpeg(90)));
}

// The thumbnail is made apart from the call that asks for it, so the run loop is kept going until
// the file is there. False means it did not appear within 10 s.
bool thumbnailAppears(const std::string& localPath) {
    auto thumb = TpFileManager().getThumbPathForFullPath(localPath);
    return platform::RunLoop::current().runUntil([&] { return TpFileManager::isFileExist(thumb); },
                                                 10s);
}

// Starts with one empty part, so an empty text gives one part and a trailing "_" gives an empty
// last one. A peer id containing "_" would be split as well, which is why the tests use ids
// without it.
std::vector<std::string> splitToken(const std::string& token) {
    std::vector<std::string> parts(1);
    for (char c : token) {
        if (c == '_') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::vector<std::string> localPaths(const TpTaskInfo& task) {
    std::vector<std::string> all;
    for (const auto& file : task.mFileInfoList()->snapshot()) {
        all.push_back(file->mLocalPath().value_or("<none>"));
    }
    return all;
}

}  // namespace

TEST(TaskRecordsTest, AnOfferBecomesATaskInReverseOrderWithARowPerFile) {
    HistoryDbHome db;
    auto token = std::make_shared<TpToken>("peer1");
    auto task = TpTaskInfo::initWithFileGroup(
        group({offered("a.jpg", "/a.jpg"), offered("b.mp3", "/b.mp3"), offered("c", "/c")}),
        TpTaskTypeReceive, token);
    EXPECT_EQ(task->mType(), TpTaskTypeReceive);
    EXPECT_EQ(task->mToken(), token);
    EXPECT_TRUE(task->mDate());
    // Offered as a, b, c and listed as c, b, a. The folder follows the extension, and a name
    // without one goes to "other".
    EXPECT_EQ(localPaths(*task),
              (std::vector<std::string>{home("other") + "c", home("music") + "b.mp3",
                                        home("image") + "a.jpg"}));
    for (const auto& file : task->mFileInfoList()->snapshot()) {
        EXPECT_EQ(file->mStatus(), TpFileStatusOffered);
        EXPECT_EQ(file->mTaskId(), token->mInnerToken());
        EXPECT_EQ(file->mType(), TpTaskTypeReceive);
    }
    // Ordered by id the rows keep the order of the offer, unlike the list. In "1000|16|2|0" the
    // figures are the size, the offered status, the receive type and no error.
    EXPECT_EQ(db.sql("select mName, mUrl, mLocalPath, mSize, mStatus, mType, mErrCode from "
                     "fileInfo where mTaskId = '" +
                     token->mInnerToken() + "' order by id"),
              "a.jpg|/a.jpg|" + home("image") + "a.jpg|1000|16|2|0\n" + "b.mp3|/b.mp3|" +
                  home("music") + "b.mp3|1000|16|2|0\n" + "c|/c|" + home("other") +
                  "c|1000|16|2|0\n");
    // A null group still gives a task, with an empty list, so callers need no null check on the
    // result.
    EXPECT_TRUE(TpTaskInfo::initWithFileGroup(nullptr, TpTaskTypeReceive, token)
                    ->mFileInfoList()
                    ->files()
                    .empty());
}

TEST(TaskRecordsTest, FileRecordsTakeNameAndPathByTaskType) {
    testing_support::TempHome temp;
    struct Case {
        std::int32_t type;
        std::string path, category;
        Text url;
        std::string name;
        Text localPath;
    };
    // A sent file keeps the path it has on this device. Received files go into the folder of their
    // extension, matched without regard to case while the name keeps it (x.JPG goes to image). A
    // shared file keeps its directories below that folder: "/s/y.txt" becomes "s/y.txt" under txt.
    const Case cases[] = {
        {TpTaskTypeSend, "/photos/x.jpg", "image", std::nullopt, "x.jpg", "/photos/x.jpg"},
        {TpTaskTypeReceive, "x.JPG", "image", "/x.JPG", "x.JPG", home("image") + "x.JPG"},
        {TpTaskTypeReceiveShare, "x.mp4", "video", "http://h/x", "x.mp4", home("video") + "x.mp4"},
        {TpTaskTypeShare, "/s/y.txt", "y.txt", "http://h/y", "y.txt", home("txt") + "s/y.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto file = TpFileInfo::initWithShakeFile(*offered(c.path, c.url, c.category, 5), c.type);
        EXPECT_EQ(file->mName(), c.name);
        EXPECT_EQ(file->mLocalPath(), c.localPath);
        EXPECT_EQ(file->mUrl(), c.url);
        EXPECT_EQ(file->mSize(), 5u);
        EXPECT_EQ(file->mStatus(), TpFileStatusOffered);
        // A file record made on its own belongs to no task yet; the id is there once the record is
        // made through a task.
        EXPECT_EQ(file->mTaskId(), std::nullopt);
    }
}

TEST(TaskRecordsTest, AReceivedFileIsStoredOnlyUnderASafeFormOfItsName) {
    testing_support::TempHome temp;
    // With ".jpg" this makes 304 bytes. The stored name is cut to 251 + 4 = 255 bytes, taking from
    // the stem so that the extension survives and still picks the folder.
    const std::string longStem(300, 'n');
    struct Case {
        std::string wireName;
        Text localPath;
    };
    // Only the last component of a wire path is used, so leading "../" parts cannot lead out of
    // the folder. Backslashes and control characters are replaced by visible look-alikes. The
    // third name is given with its length of 11 because it contains a zero byte, and its literal
    // is split after \x01 because the "b" would otherwise be read as another hex digit. Where no
    // usable component is left, as for ".." or "/", there is no local path at all.
    const Case cases[] = {
        {"../../etc/passwd", home("other") + "passwd"},
        {"..\\..\\win.jpg", home("image") + "..＼..＼win.jpg"},
        {std::string("a\x01"
                     "b\nc\0d.txt",
                     11),
         home("txt") + "a␁b␊c␀d.txt"},
        {longStem + ".jpg", home("image") + std::string(251, 'n') + ".jpg"},
        {"..", std::nullopt},
        // A path's last component, trailing "/" ignored, as an offer is read.
        {"dir/", home("other") + "dir"},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wireName);
        for (auto type : {TpTaskTypeReceive, TpTaskTypeReceiveShare}) {
            auto file = TpFileInfo::initWithShakeFile(*offered(c.wireName, "/x"), type);
            EXPECT_EQ(file->mLocalPath(), c.localPath);
            EXPECT_EQ(file->mUrl(), "/x");  // the wire path is not changed
        }
    }
}

TEST(TaskRecordsTest, TokensJoinPeerSecondsAndARandomPart) {
    auto clock = std::make_shared<platform::ManualClock>();  // 2026-01-01 00:00 UTC
    platform::ScopedClock scoped(clock);
    // The clock starts at 1767225600; one and a half seconds later the token carries 1767225601,
    // so the fraction is dropped and not rounded up.
    clock->advance(1500ms);
    // Repeated because the last part is random and may have one, two or three digits.
    for (int i = 0; i < 20; ++i) {
        TpToken token("peer1");
        auto parts = splitToken(token.mInnerToken());
        ASSERT_EQ(parts.size(), 3u) << token.mInnerToken();
        EXPECT_EQ(parts[0], "peer1");
        EXPECT_EQ(parts[1], "1767225601");
        ASSERT_FALSE(parts[2].empty());
        EXPECT_LE(parts[2].size(), 3u);
        EXPECT_EQ(parts[2].find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(token.mPeerId(), "peer1");
        EXPECT_EQ(token.hash(), std::hash<std::string>{}(token.mInnerToken()));
    }
    // A missing peer id does not fail: the token then begins with the text "(null)".
    EXPECT_EQ(splitToken(TpToken(std::nullopt).mInnerToken())[0], "(null)");
    // With two arguments the second is taken as the finished token text, as for one read back from
    // storage, and nothing is appended.
    EXPECT_EQ(TpToken("p", "stored_1_2").mInnerToken(), "stored_1_2");
}

// Chosen against the texts held, a token of one second (the clock stands
// still) takes every one of its thousand numbers before it gives a held one.
TEST(TaskRecordsTest, ATokenChosenAgainstTheHeldOnesTakesEveryNumberOfItsSecondFirst) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    std::set<std::string> held;
    // Looks into the set by reference, so each token inserted below is already held when the next
    // one is chosen.
    auto isHeld = [&](const std::string& text) { return held.contains(text); };
    for (int i = 0; i < 1000; ++i) {
        auto token = TpToken::newUnheld("peer1", isHeld);
        auto parts = splitToken(token->mInnerToken());
        ASSERT_EQ(parts.size(), 3u) << token->mInnerToken();
        EXPECT_EQ(parts[0], "peer1");
        EXPECT_EQ(parts[1], "1767225600");
        EXPECT_EQ(token->mPeerId(), "peer1");
        // insert() reports false for a text already present, so a thousand passes prove a thousand
        // different tokens within one second.
        ASSERT_TRUE(held.insert(token->mInnerToken()).second) << token->mInnerToken();
    }
    // With every number of the second taken, the call still returns and gives a held token; it
    // neither waits for the next second nor returns null. A caller that needs a unique one cannot
    // rely on the name alone.
    auto again = TpToken::newUnheld("peer1", isHeld);
    EXPECT_TRUE(held.contains(again->mInnerToken())) << again->mInnerToken();
    // The next second's numbers are all free.
    clock->advance(1s);
    EXPECT_FALSE(held.contains(TpToken::newUnheld("peer1", isHeld)->mInnerToken()));
}

TEST(TaskRecordsTest, CopiesShareTheTokenObjectButNotTheFiles) {
    HistoryDbHome db;
    auto task = TpTaskInfo::initWithFileGroup(group({offered("a.jpg", "/a.jpg")}),
                                              TpTaskTypeReceive, std::make_shared<TpToken>("p"));
    auto copy = task->copy();
    // The token is compared by pointer: task and copy refer to one object, so a change made to the
    // token through either is seen by both.
    EXPECT_EQ(copy->mToken(), task->mToken());
    EXPECT_EQ(copy->mDate(), task->mDate());
    auto original = task->mFileInfoList()->snapshot().front();
    auto copied = copy->mFileInfoList()->snapshot().front();
    EXPECT_NE(original, copied);
    // The proxy is common to a record and its copies, while a record made separately has one of
    // its own, as the last check of this block shows.
    EXPECT_EQ(copied->mProxy(), original->mProxy());
    EXPECT_EQ(copied->mLocalPath(), original->mLocalPath());
    // The status belongs to each record alone, so changing the copy leaves the live file as it
    // was.
    copied->setMStatus(TpFileStatusFailed);
    EXPECT_EQ(original->mStatus(), TpFileStatusOffered);
    EXPECT_NE(std::make_shared<TpFileInfo>()->mProxy(), original->mProxy());

    ASSERT_EQ(TaskInfoTable().insertItem(task), 0);
    // Reading the row back builds new objects. Such a token equals the live one in its text, not
    // in its pointer, so a comparison by pointer fails here.
    auto stored = TaskInfoTable().selectItemWhereTaskId(task->mToken()->mInnerToken());
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_NE(stored->front()->mToken(), task->mToken());  // rebuilt, not the live token
    EXPECT_EQ(stored->front()->mToken()->mInnerToken(), task->mToken()->mInnerToken());
}

TEST(TaskRecordsTest, FileStatusFollowsTheLocalPathAndRewritesItsRow) {
    HistoryDbHome db;
    // As a send task, it keeps the paths as offered, so the first two files really share the local
    // path "a.jpg".
    auto task = TpTaskInfo::initWithFileGroup(
        group(
            {offered("a.jpg", "/a.jpg"), offered("a.jpg", "/second"), offered("b.jpg", "/b.jpg")}),
        TpTaskTypeSend, std::make_shared<TpToken>("p"));
    auto files = task->mFileInfoList()->snapshot();  // b, a (second), a (first)

    // A copy stands for the live record it was made from, even where two
    // files share one path (a file sent twice); a record of no file of the
    // task by the first file with its path.
    auto copyOfA = files[2]->copy();
    // Without the tie between copy and original, the search by path would stop at files[1], the
    // first record in the list with that path.
    task->updateFileStatus(TpFileStatusRunning, TpFileErrNone, *copyOfA);
    EXPECT_EQ(files[1]->mStatus(), TpFileStatusOffered);
    EXPECT_EQ(files[2]->mStatus(), TpFileStatusRunning);
    // This record was not copied from any file of the task, so only its path can identify it, and
    // the first match in the list is files[1].
    auto lookAlike = std::make_shared<TpFileInfo>();
    lookAlike->setMLocalPath(files[2]->mLocalPath());
    task->markFileStatus(TpFileStatusRunning, TpFileErrNone, *lookAlike);
    EXPECT_EQ(files[1]->mStatus(), TpFileStatusRunning);

    task->updateFileStatus(TpFileStatusDone, TpFileErrNone, *files[0]);
    EXPECT_EQ(files[0]->mStatus(), TpFileStatusDone);
    // In the status column 4 is running and 1 is done. Ids follow the offer, so b.jpg, first in
    // the list, is the last row.
    EXPECT_EQ(db.sql("select mName, mStatus from fileInfo order by id"),
              "a.jpg|4\na.jpg|4\nb.jpg|1\n");

    auto stranger = std::make_shared<TpFileInfo>();
    stranger->setMLocalPath("/nowhere.jpg");
    // Neither a copy nor a known path: the call changes no row, and the one done row remains
    // b.jpg's.
    task->updateFileStatus(TpFileStatusDone, TpFileErrNone, *stranger);
    EXPECT_EQ(db.sql("select count(*) from fileInfo where mStatus=1"), "1\n");

    task->updateTaskStatus(TpFileStatusFailed, TpFileErrTimeout);
    // "distinct" folds equal rows, so a single line proves that all three rows carry failed and
    // timeout, including the one that was done before.
    EXPECT_EQ(db.sql("select distinct mStatus, mErrCode from fileInfo"), "2|2\n");
    EXPECT_TRUE(task->isFinishTask());
}

// The answer to an offer sets the status of its rows in one statement: the
// rows end as a rewrite of each file's row leaves them, also where two files
// share a name (whose rows each rewrite sets to the later record), and the
// rows of another task stay as they were.
TEST(TaskRecordsTest, AnOffersRowsTakeTheirStatusAsEachRewriteWouldLeaveThem) {
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<TpShakeFile>> files;
    };
    const std::vector<Case> cases = {
        {"distinct names",
         {offered("a.jpg", "/a.jpg", "image", 5), offered("b.mp3", "/b.mp3", "music", 7),
          offered("c", "/c", "other", 0)}},
        {"two files of one name",
         {offered("a.txt", "/a.txt", "doc", 5), offered("b.txt", "/b.txt", "doc", 6),
          offered("a.txt", "/a.txt", "doc", 7)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryDbHome db;
        // The token and the row id are left out of the columns, since they differ between tasks;
        // what remains can be compared as text.
        auto rows = [&db](const TpTaskInfo& task) {
            return db.sql(
                "select mName, mUrl, mLocalPath, mSize, mProgress, mStatus, mType, "
                "mErrCode from fileInfo where mTaskId = '" +
                task.mToken()->mInnerToken() + "' order by id");
        };
        auto make = [&c](const std::string& peer) {
            return TpTaskInfo::initWithFileGroup(group(c.files), TpTaskTypeReceive,
                                                 std::make_shared<TpToken>(peer));
        };
        // Three tasks from the same offer: one takes the path that rewrites each row, one the
        // single statement, and the third is a bystander that nothing may touch.
        auto rewritten = make("p1");
        auto stored = make("p2");
        auto other = make("p3");
        std::string before = rows(*other);
        // The rows have to be equal before the change, or their equality afterwards would say
        // nothing about the two ways of updating.
        ASSERT_EQ(rows(*stored), before);

        rewritten->updateTaskStatus(TpFileStatusWaiting, TpFileErrNone);
        stored->updateStoredTaskStatus(TpFileStatusWaiting, TpFileErrNone);
        EXPECT_EQ(rows(*stored), rows(*rewritten));
        EXPECT_NE(rows(*stored), before);
        // Status 8 is waiting, and each case offers three files.
        EXPECT_EQ(db.sql("select count(*) from fileInfo where mStatus = 8 and mTaskId = '" +
                         stored->mToken()->mInnerToken() + "'"),
                  "3\n");
        // Despite its name, updateStoredTaskStatus() also sets the records in memory, so list and
        // rows do not drift apart.
        for (const auto& file : stored->mFileInfoList()->snapshot()) {
            EXPECT_EQ(file->mStatus(), TpFileStatusWaiting);
            EXPECT_EQ(file->mErrCode(), TpFileErrNone);
        }
        EXPECT_EQ(rows(*other), before);
    }
}

TEST(TaskRecordsTest, AFileThatIsDoneGetsItsThumbnailUnlessItIsShared) {
    HistoryDbHome db;
    auto share = TpTaskInfo::initWithFileGroup(group({offered("/s/y.jpg", "http://h/y", "y.jpg")}),
                                               TpTaskTypeShare, std::make_shared<TpToken>("p"));
    auto received = TpTaskInfo::initWithFileGroup(
        group({offered("z.jpg", "/z.jpg")}), TpTaskTypeReceive, std::make_shared<TpToken>("p"));
    auto shared = share->mFileInfoList()->snapshot().front();
    auto arrived = received->mFileInfoList()->snapshot().front();
    // The pictures have to be in place before the files are marked done, because that is what asks
    // for the thumbnail.
    writePicture(*shared->mLocalPath());
    writePicture(*arrived->mLocalPath());

    // The thumbnail maker takes its jobs in order: once the received file's
    // thumbnail is there, one for the share would be there too.
    share->updateFileStatus(TpFileStatusDone, TpFileErrNone, *shared);
    received->updateFileStatus(TpFileStatusDone, TpFileErrNone, *arrived);
    ASSERT_TRUE(thumbnailAppears(*arrived->mLocalPath()));
    auto picture = platform::Image::decodeFile(
        *TpFileManager().getThumbPathForFullPath(arrived->mLocalPath()), {});
    ASSERT_TRUE(picture);
    // The source is 64 by 48, and its thumbnail has to stay within 80 by 60.
    EXPECT_LE(picture->width(), 80);
    EXPECT_LE(picture->height(), 60);
    EXPECT_FALSE(
        TpFileManager::isFileExist(TpFileManager().getThumbPathForFullPath(shared->mLocalPath())));
}

TEST(TaskRecordsTest, AFileThisDeviceSentIsReadForAThumbnailOnlyWhenItsNameSaysPicture) {
    HistoryDbHome db;
    testing_support::TempDir dir;
    const std::string named = (dir / "pic.jpg").string();
    const std::string unnamed = (dir / "pic.bin").string();
    // Both files hold the same JPEG data, so the name alone can make the difference.
    writePicture(named);
    writePicture(unnamed);
    auto sent = TpTaskInfo::initWithFileGroup(
        group({offered(named, "/pic.jpg"), offered(unnamed, "/pic.bin")}), TpTaskTypeSend,
        std::make_shared<TpToken>("p"));
    auto files = sent->mFileInfoList()->snapshot();
    ASSERT_EQ(files.size(), 2u);
    // In order: once the named one is there, the other would be too.
    sent->updateFileStatus(TpFileStatusDone, TpFileErrNone, *files[0]);  // pic.bin
    sent->updateFileStatus(TpFileStatusDone, TpFileErrNone, *files[1]);  // pic.jpg
    // Makes sure that the reversed list order was read correctly, before the wait depends on this
    // path.
    ASSERT_EQ(*files[1]->mLocalPath(), named);
    ASSERT_TRUE(thumbnailAppears(named));
    EXPECT_FALSE(TpFileManager::isFileExist(TpFileManager().getThumbPathForFullPath(unnamed)));
}

TEST(TaskRecordsTest, LookupsTakeTheFirstMatch) {
    TpTaskInfo task;
    auto first = std::make_shared<TpFileInfo>();
    first->setMUrl("/a.jpg");
    first->setMTaskId("t");
    first->setMName("a.jpg");
    auto second = std::make_shared<TpFileInfo>();
    second->setMUrl("/a.jpg");
    task.addFileInfo(first);
    // A null file is ignored: it is not counted, and the first file remains the last one.
    task.addFileInfo(nullptr);
    EXPECT_TRUE(task.isLastFile(*first));
    task.addFileInfo(second);
    EXPECT_EQ(task.mFileInfoList()->count(), 2u);
    // Both lookups compare the URL: the argument is "/a.jpg", while the first record's name is
    // "a.jpg" and the second has no name.
    EXPECT_EQ(task.getFileByName("/a.jpg"), first);
    EXPECT_EQ(task.getFileInfoByPath("/a.jpg"), first);
    EXPECT_EQ(task.getFileByName("/b.jpg"), nullptr);
    EXPECT_FALSE(task.isLastFile(*first));
    // In an empty list no file is the last one.
    EXPECT_FALSE(TpTaskInfo().isLastFile(*first));
}

TEST(TaskRecordsTest, OfTwoFilesOfOneNameEachLookupFindsTheOneStillWaiting) {
    HistoryDbHome db;
    auto task = TpTaskInfo::initWithFileGroup(
        group({offered("a.txt", "/a.txt", "doc", 5), offered("a.txt", "/a.txt", "doc", 7)}),
        TpTaskTypeReceive, std::make_shared<TpToken>("p"));
    // Puts both files into the state in which an upload may claim them; the lookups with a status
    // below depend on it.
    task->updateTaskStatus(TpFileStatusWaiting, TpFileErrNone);
    auto files = task->mFileInfoList()->snapshot();
    ASSERT_EQ(files.size(), 2u);
    // The later one is stored, and listed, under a numbered name; both are
    // uploaded to the name they were offered under.
    EXPECT_EQ(files[1]->mLocalPath(), home("txt") + "a.txt");
    EXPECT_EQ(files[0]->mLocalPath(), home("txt") + "a (1).txt");
    EXPECT_EQ(files[0]->mName(), "a (1).txt");
    EXPECT_EQ(files[0]->mUrl(), "/a.txt");
    EXPECT_EQ(db.sql("select mName, mSize from fileInfo order by id"), "a.txt|5\na (1).txt|7\n");

    // Both URLs match and both files wait, so the list order decides: files[0], the one offered
    // last, is taken first.
    auto first = task->getFileByName("/a.txt", TpFileStatusWaiting);
    ASSERT_EQ(first, files[0]);
    task->markFileStatus(TpFileStatusRunning, TpFileErrNone, *first);
    EXPECT_EQ(files[1]->mStatus(), TpFileStatusWaiting);
    task->updateFileStatus(TpFileStatusDone, TpFileErrNone, *first);
    // One file is done and the other still waits, so the task must not count as finished yet.
    EXPECT_FALSE(task->isFinishTask());

    // The second upload of the name finds the other file, and only it moves.
    auto second = task->getFileByName("/a.txt", TpFileStatusWaiting);
    ASSERT_EQ(second, files[1]);
    // Given a copy on purpose: the mark has to land on the live files[1], not on files[0], which
    // has the same URL.
    task->markFileStatus(TpFileStatusRunning, TpFileErrNone, *second->copy());
    EXPECT_EQ(files[0]->mStatus(), TpFileStatusDone);
    EXPECT_EQ(files[1]->mStatus(), TpFileStatusRunning);
    task->updateFileStatus(TpFileStatusDone, TpFileErrNone, *second);
    EXPECT_TRUE(task->isFinishTask());
    // With a status the lookup gives null once no file of that URL has it; without one it takes
    // the first match whatever its state.
    EXPECT_EQ(task->getFileByName("/a.txt", TpFileStatusWaiting), nullptr);
    EXPECT_EQ(task->getFileByName("/a.txt"), files[0]);
}

TEST(TaskRecordsTest, TheListCountsItsFilesByStatusThroughEveryChange) {
    // Each step sets one file's status, or adds, erases or pushes one in
    // place; after each the counts say what a walk of the list says.
    struct Step {
        char what;  // 's'et, 'a'dd, 'e'rase, 'p'ush in place
        std::size_t at;
        std::uint32_t status;
    };
    // The places refer to the list as it stands at that step. By step 8 it is done, failed,
    // failed, so nothing is unfinished; step 9 sets the middle one waiting again, as a retry does,
    // and step 10 erases it while it waits. Step 13 sets a status the file already has, which must
    // not be counted twice.
    const Step steps[] = {
        {'a', 0, TpFileStatusOffered},
        {'a', 0, TpFileStatusOffered},
        {'s', 0, TpFileStatusWaiting},
        {'s', 1, TpFileStatusWaiting},
        {'s', 0, TpFileStatusRunning},
        {'s', 0, TpFileStatusDone},
        {'p', 0, TpFileStatusWaiting},
        {'s', 2, TpFileStatusFailed},
        {'s', 1, TpFileStatusFailed},
        {'s', 1, TpFileStatusWaiting},
        {'e', 1, 0},
        {'s', 1, TpFileStatusDone},
        {'a', 0, TpFileStatusDone},
        {'s', 0, TpFileStatusDone},
        {'e', 0, 0},
    };
    TpFileInfoList list;
    std::vector<std::shared_ptr<TpFileInfo>> gone;
    // Held for the whole test, because files() hands out the list's own vector and not a copy.
    std::scoped_lock lock(list.mutex());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        if (step.what == 'a' || step.what == 'p') {
            auto file = std::make_shared<TpFileInfo>();
            file->setMStatus(step.status);
            if (step.what == 'a') {
                list.add(file);
            } else {
                // Goes round add(), so the list has to learn of this file in some other way before
                // it answers.
                list.files().push_back(file);
            }
        } else if (step.what == 'e') {
            // Kept alive after the erase so that its status can still be changed; a record that
            // went on reporting to the list would spoil the counts.
            gone.push_back(list.files()[step.at]);
            list.erase(list.files().begin() + static_cast<std::ptrdiff_t>(step.at));
        } else {
            // Set on the record itself, with no call to the list, as the workers do.
            list.files()[step.at]->setMStatus(step.status);
        }
        // A record gone from the list changes nothing in it.
        for (const auto& file : gone) {
            file->setMStatus(TpFileStatusWaiting);
        }
        // The expected answers come from a plain walk over the files, independent of any count the
        // list keeps.
        bool unfinished = false, waiting = false;
        for (const auto& file : list.files()) {
            unfinished = unfinished || (file->mStatus() != TpFileStatusDone &&
                                        file->mStatus() != TpFileStatusFailed);
            waiting = waiting || file->mStatus() == TpFileStatusWaiting;
        }
        EXPECT_EQ(list.hasUnfinished(), unfinished) << "after step " << i;
        EXPECT_EQ(list.hasWaiting(), waiting) << "after step " << i;
    }
}

TEST(TaskRecordsTest, TheSearchForAWaitingFileGoesOnFromWhereItStopped) {
    TpFileInfoList list;
    std::scoped_lock lock(list.mutex());
    std::vector<std::shared_ptr<TpFileInfo>> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(std::make_shared<TpFileInfo>());
        // Only files[1] is done; the others wait, so the second search has one file to pass over.
        files.back()->setMStatus(i == 1 ? TpFileStatusDone : TpFileStatusWaiting);
        list.add(files.back());
    }
    // Sets the file found to running, as a worker taking it would, so that later searches pass
    // over it.
    auto take = [&] {
        auto next = list.nextWaiting();
        if (next) {
            next->setMStatus(TpFileStatusRunning);
        }
        return next;
    };
    EXPECT_EQ(take(), files[0]);
    EXPECT_EQ(take(), files[2]);
    // A file before the place that waits again (a retry) comes after the
    // list's end.
    files[0]->setMStatus(TpFileStatusWaiting);
    // files[0] waits again, but the search stands behind it and goes on to files[3] and files[4]
    // before it comes round.
    EXPECT_EQ(take(), files[3]);
    EXPECT_EQ(take(), files[4]);
    EXPECT_EQ(take(), files[0]);
    // A full round without a waiting file ends in null and does not go on circling.
    EXPECT_EQ(take(), nullptr);
    // Fewer files than the place: the search starts again at the front.
    while (list.files().size() > 2) {
        list.erase(list.files().begin() + 2);
    }
    files[1]->setMStatus(TpFileStatusWaiting);
    EXPECT_EQ(take(), files[1]);
}

TEST(TaskRecordsTest, ATaskIsFinishedWhenEveryFileIsDoneOrFailed) {
    // Here 1 is done, 2 failed, 4 running, 8 waiting and 16 offered. A task without files counts
    // as finished, so a caller that waits for one does not wait forever.
    const std::pair<std::vector<std::uint32_t>, bool> cases[] = {
        {{}, true}, {{1, 2, 1}, true}, {{1, 4}, false}, {{16}, false}, {{8, 2}, false}, {{2}, true},
    };
    for (const auto& [statuses, finished] : cases) {
        TpTaskInfo task;
        for (auto status : statuses) {
            auto file = std::make_shared<TpFileInfo>();
            file->setMStatus(status);
            task.addFileInfo(file);
        }
        EXPECT_EQ(task.isFinishTask(), finished) << statuses.size();
    }
}

TEST(TaskRecordsTest, SpeedIsSampledEveryHalfSecondFromTheBytesBefore) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    TpFileInfo file;
    struct Step {
        std::chrono::milliseconds after;
        std::uint64_t bytes;
        std::int32_t speed;
    };
    // A sample closes with the first call at least 500 ms after it began and counts only the bytes
    // of the calls before that one. Hence the 200 bytes that come 100 ms into the second sample
    // leave the speed at 300000, and the call at its end gives 200 / 0.5 * 100 = 40000.
    const Step steps[] = {
        {0ms, 1000, 0},         // first call: the sample starts
        {250ms, 500, 0},        // counted, too early to sample
        {250ms, 9999, 300000},  // 1500 bytes over 0.5 s, times 100; these enter no sample
        {100ms, 200, 300000},  {400ms, 0, 40000},  // 200 bytes over 0.5 s
    };
    std::uint64_t total = 0;
    for (const auto& step : steps) {
        clock->advance(step.after);
        file.updateProgress(step.bytes);
        // Progress counts every byte, also the 9999 that enter no sample: the total ends at 11699.
        total += step.bytes;
        EXPECT_EQ(file.mSpeed(), step.speed) << step.bytes;
        EXPECT_EQ(file.mProgress(), total);
    }
    // A figure too large for 32 bits is held at the largest one.
    TpFileInfo fast;
    fast.updateProgress(1);
    // 5'000'000'001 bytes over 0.5 s, times 100, is about 10^12, far above the 2147483647 that the
    // speed can hold. Progress is a 64-bit figure and stays exact.
    fast.updateProgress(5'000'000'000ull);
    clock->advance(500ms);
    fast.updateProgress(0);
    EXPECT_EQ(fast.mSpeed(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(fast.mProgress(), 5'000'000'001ull);
}

TEST(TaskRecordsTest, WorkersUpdateFilesWhileTheMainThreadCopiesTheTask) {
    HistoryDbHome db;
    std::vector<std::shared_ptr<TpShakeFile>> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(offered("f" + std::to_string(i) + ".jpg", "/f" + std::to_string(i)));
    }
    auto task = TpTaskInfo::initWithFileGroup(group(files), TpTaskTypeReceive,
                                              std::make_shared<TpToken>("p"));
    std::thread worker([&] {
        for (const auto& file : task->mFileInfoList()->snapshot()) {
            // Adds up to the size of 1000 that the next call sets outright, so both lead to the
            // figure expected in the rows.
            file->updateProgress(1000);
            file->setMProgress(file->mSize());
            task->updateFileStatus(TpFileStatusDone, TpFileErrNone, *file);
        }
    });
    // Copying goes on while the statuses change; each copy has to hold all eight files, whatever
    // moment it is taken at.
    while (!task->isFinishTask()) {
        auto copy = task->copy();
        EXPECT_EQ(copy->mFileInfoList()->count(), 8u);
    }
    // Joined before the query, so that the last updateFileStatus() has returned and its row is
    // written even if the loop above saw the final status earlier.
    worker.join();
    EXPECT_EQ(db.sql("select count(*) from fileInfo where mStatus=1 and mProgress=1000"), "8\n");
}
