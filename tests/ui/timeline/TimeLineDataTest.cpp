/*
 * Checks how the timeline turns its entries into rows: their order, their shape and height, and
 * the words for a failed transfer. An entry carries a cloud batch or a task record and leaves the
 * other pointer null; tables pair such entries with the expected value. Sorting reads a time from
 * either kind, with -1 for unknown, while a row's height depends on the kind, the number of files
 * and the fitted size of the first picture. The failure tests build a record first and then set
 * the state of its files through the task's own list.
 */
#include "ui/timeline/TimeLineData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "ui/timeline/TimelineTestRecords.h"

using namespace timeline_testing;

TEST(ReraveRecordTime, TaskDateIsCutToWholeSecondsAndMissingIsUnknown) {
    using std::chrono::milliseconds;
    // Milliseconds are cut, not rounded: 1999 gives 1, and 900 gives 0. Zero is therefore a known
    // time, which is why a missing date needs -1.
    struct Case {
        std::optional<milliseconds> date;
        std::int64_t time;
    } cases[] = {
        {milliseconds(900), 0},
        {milliseconds(1999), 1},
        {milliseconds(1700000000123), 1700000000},
        {std::nullopt, -1},
    };
    for (const auto& c : cases) {
        auto record = ReraveRecord::recordWithTask(task(c.date, {{"a.txt", "/tmp/a.txt"}}));
        EXPECT_EQ(record->mTime, c.time);
        // The task stays attached even when its date is missing, so an undated record can still
        // show its files.
        EXPECT_NE(record->mTaskInfo, nullptr);
    }
}

TEST(TimeLineSort, NewestFirstWithUnknownTimesEqualAndTiesKept) {
    auto newest = memo(300, "n");
    auto middleCloud = memo(200, "c");
    auto middleTask = rerave(200, {{"x.txt", "/x.txt"}});
    auto oldest = rerave(100, {{"y.txt", "/y.txt"}});
    // The largest possible time guards the comparison itself: subtracting -1 from it would
    // overflow, and narrowing it to 32 bits would lose its order, so times have to be compared
    // directly.
    auto farFuture = memo(std::numeric_limits<std::int64_t>::max(), "future");
    std::vector<TimeLineEntry> entries = {{nullptr, oldest},
                                          {middleCloud, nullptr},
                                          {newest, nullptr},
                                          {nullptr, middleTask},
                                          {farFuture, nullptr}};
    auto sorted = TimeLineData::sortByTimeStamp(entries);
    ASSERT_EQ(sorted.size(), 5u);
    EXPECT_EQ(sorted[0].batch, farFuture);
    EXPECT_EQ(sorted[1].batch, newest);
    // A batch time equal to a task time compares equal: the merge keeps the
    // cloud batch (first in the working list) before the task.
    EXPECT_EQ(sorted[2].batch, middleCloud);
    EXPECT_EQ(sorted[3].rerave, middleTask);
    EXPECT_EQ(sorted[4].rerave, oldest);

    TimeLineEntry unknown{nullptr, ReraveRecord::recordWithTask(task(std::nullopt, {}))};
    // With both pointers null there is no time to read, and the entry has to compare like one with
    // an unknown time.
    TimeLineEntry neither{};
    struct Case {
        TimeLineEntry a, b;
        bool before;
    } cases[] = {
        {{newest, nullptr}, {nullptr, oldest}, true},
        {{nullptr, oldest}, {newest, nullptr}, false},
        {{middleCloud, nullptr}, {nullptr, middleTask}, false},
        {{nullptr, middleTask}, {middleCloud, nullptr}, false},
        {unknown, {newest, nullptr}, false},
        {{newest, nullptr}, unknown, false},
        {{newest, nullptr}, neither, false},
        {neither, {newest, nullptr}, false},
    };
    // Equality here does not carry over: 300 ties with unknown and unknown ties with 100, yet 300
    // comes before 100. That is not the strict weak ordering that std::sort and std::stable_sort
    // require, so comesBefore must not be handed to them.
    for (const auto& c : cases) {
        EXPECT_EQ(TimeLineData::comesBefore(c.a, c.b), c.before);
    }
}

TEST(TimeLineSort, HundredThousandEntriesWithUnknownTimesStayWhole) {
    std::vector<TimeLineEntry> entries;
    entries.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        // Puts an unknown time at each seventh place, starting with the first, which splits the
        // known times into many short runs.
        if (i % 7 == 0) {
            entries.push_back({nullptr, ReraveRecord::recordWithTask(task(std::nullopt, {}))});
        } else {
            // Scatters the times without repeating one, as 7919 and 100003 have no common factor:
            // i = 1 gives 7919 and i = 13 gives 102947 - 100003 = 2944. The largest product, 99999
            // * 7919, is about 792 million and fits a 32-bit int.
            entries.push_back({memo((i * 7919) % 100003, ""), nullptr});
        }
    }
    auto sorted = TimeLineData::sortByTimeStamp(entries);
    // Comparing the sizes shows that merging neither drops nor duplicates entries in number.
    ASSERT_EQ(sorted.size(), entries.size());
    // Known times between two unknown ones come out newest first.
    std::int64_t previous = std::numeric_limits<std::int64_t>::max();
    for (const auto& e : sorted) {
        auto t = TimeLineData::timeOf(e);
        // An unknown time ties with both neighbours and so says nothing about their order. The
        // limit goes back to the maximum, and the next run is checked on its own.
        if (t == -1) {
            previous = std::numeric_limits<std::int64_t>::max();
            continue;
        }
        EXPECT_LE(t, previous);
        previous = t;
    }
}

TEST(TimeLineFit, HeightsFitTheWidthAndNeverEnlarge) {
    struct Case {
        int width, height;
        // fix is the width available to the picture. A wider one shrinks in proportion, so 548x400
        // at 274 becomes 400 * 274 / 548 = 200; a narrower one keeps its height however tall it
        // is. A width of 0 falls into the second group and is not divided by.
        float fix;
        float expected;
    } cases[] = {
        {200, 300, 274, 300},  // no wider than the row: its own height
        {548, 400, 274, 200},   {274, 10, 274, 10},         {0, 50, 274, 50},
        {1000, 1, 276, 0.276f}, {3, 1000000, 274, 1000000},
    };
    for (const auto& c : cases) {
        auto info = sizeInfo("g", c.width, c.height);
        EXPECT_FLOAT_EQ(TimeLineData::getImageHeight(info.get(), c.fix), c.expected)
            << c.width << "x" << c.height;
    }
    // A missing size gives 0 rather than a failure, so callers can pass on a lookup that found
    // nothing.
    EXPECT_EQ(TimeLineData::getImageHeight(nullptr, 274), 0);
    // Single precision product, double precision division, single result.
    float product = 333.0f * 276.0f;
    EXPECT_EQ(TimeLineData::getImageHeight(777, 333, 276),
              static_cast<float>(static_cast<double>(product) / 777.0));
}

TEST(TimeLineShapes, CountsAndKindsChooseTheShape) {
    // At most one of the two flags holds for an entry. A count of one is needed for either, and
    // then the file's extension decides, regardless of case; a video counts as a picture. For a
    // cloud batch the count is text whose leading number is used, so " 1 files" is one file and an
    // empty text is none, while a task counts its own list.
    struct Case {
        TimeLineEntry entry;
        bool regular, picture;
    } cases[] = {
        {{netdisk(1, "1", fileRecord("/a/notes.txt")), nullptr}, true, false},
        {{netdisk(1, "1", fileRecord("/a/IMG.JPG")), nullptr}, false, true},
        {{netdisk(1, "1", fileRecord("/a/clip.mp4")), nullptr}, false, true},
        {{netdisk(1, "2", fileRecord("/a/IMG.JPG")), nullptr}, false, false},
        {{netdisk(1, " 1 files", fileRecord("/a/x.doc")), nullptr}, true, false},
        {{netdisk(1, "", fileRecord("/a/x.doc")), nullptr}, false, false},
        {{memo(1, "m"), nullptr}, false, false},
        {{nullptr, rerave(1, {{"a.png", "/a.png"}})}, false, true},
        {{nullptr, rerave(1, {{"a.zip", "/a.zip"}})}, true, false},
        {{nullptr, rerave(1, {{"a.zip", "/a.zip"}, {"b.zip", "/b.zip"}})}, false, false},
        {{nullptr, rerave(1, {})}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeLineData::isSingleRegularFile(c.entry), c.regular)
            << TimeLineData::firstFileName(c.entry);
        EXPECT_EQ(TimeLineData::isSinglePicFile(c.entry), c.picture)
            << TimeLineData::firstFileName(c.entry);
    }
}

TEST(TimeLineRowHeight, EveryKindAndTheThreshold) {
    ImageSizeIndex sizes;
    // 274 wide at 274: fitted height equals the height.
    sizes.add(sizeInfo("h180", 274, 180));
    sizes.add(sizeInfo("h181", 274, 181));
    sizes.add(sizeInfo("big", 552, 400));  // 200 at 276
    sizes.add(sizeInfo("big", 552, 800));  // a later duplicate: heights use the first
    std::map<std::string, std::pair<int, int>> disk = {
        {"/tall.png", {274, 300}}, {"/short.png", {274, 100}}, {"/wide.png", {552, 400}}};
    TimeLineData::LocalImageSize local =
        [&](const std::string& path) -> std::optional<std::pair<int, int>> {
        auto it = disk.find(path);
        if (it == disk.end()) {
            return std::nullopt;
        }
        return it->second;
    };
    // A single picture taller than 180 after fitting gets its height plus 56, so 181 gives 237 and
    // 300 gives 356. At 180 or less, or without a usable size or thumbnail, the row is 252, so the
    // height drops just above the threshold. A card of several files fits its picture to 276
    // instead: 552x400 becomes 200, plus 77 is 277, and without a size the row is 261.5.
    struct Case {
        const char* what;
        TimeLineEntry entry;
        double height;
    } cases[] = {
        {"memo", {memo(1, "m"), nullptr}, 158},
        {"recording", {audio(1, "/录音/a.aac"), nullptr}, 82},
        {"favourite", {webfavo(1, "example.com"), nullptr}, 280},
        {"unknown kind", {std::make_shared<BatchRecord>(), nullptr}, 0},
        {"nothing", {}, 0},
        {"single file", {netdisk(1, "1", fileRecord("/x.txt")), nullptr}, 75},
        {"single picture 180", {netdisk(1, "1", fileRecord("/p.jpg", "h180", "t")), nullptr}, 252},
        {"single picture 181", {netdisk(1, "1", fileRecord("/p.jpg", "h181", "t")), nullptr}, 237},
        {"single picture no thumb url",
         {netdisk(1, "1", fileRecord("/p.jpg", "h181")), nullptr},
         252},
        {"single picture no size",
         {netdisk(1, "1", fileRecord("/p.jpg", "none", "t")), nullptr},
         252},
        {"multi without size",
         {netdisk(1, "3", fileRecord("/p.jpg", "none", "t")), nullptr},
         261.5},
        {"multi 200", {netdisk(1, "3", fileRecord("/p.jpg", "big", "t")), nullptr}, 277},
        {"multi first file missing", {netdisk(1, "3", nullptr), nullptr}, 261.5},
        {"task single file", {nullptr, rerave(1, {{"a.txt", "/a.txt"}})}, 82},
        {"task picture tall", {nullptr, rerave(1, {{"t.png", "/tall.png"}})}, 356},
        {"task picture short", {nullptr, rerave(1, {{"s.png", "/short.png"}})}, 252},
        {"task picture unreadable", {nullptr, rerave(1, {{"g.png", "/gone.png"}})}, 252},
        {"task multi", {nullptr, rerave(1, {{"w.png", "/wide.png"}, {"b.txt", "/b.txt"}})}, 277},
        {"task multi unreadable",
         {nullptr, rerave(1, {{"w.png", "/gone.png"}, {"b.txt", "/b.txt"}})},
         261.5},
        {"task without files", {nullptr, rerave(1, {})}, 261.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TimeLineData::rowHeight(c.entry, sizes, local), c.height) << c.what;
    }
    // The row is given the raw fitted height, the last size entry of its GCID.
    EXPECT_FLOAT_EQ(*TimeLineData::thumbHeight(
                        {netdisk(1, "3", fileRecord("/p.jpg", "big", "t")), nullptr}, sizes, local),
                    400);
    // The height handed to the row is the picture's alone, 180 here, without the margins that
    // rowHeight includes.
    EXPECT_FLOAT_EQ(
        *TimeLineData::thumbHeight({netdisk(1, "1", fileRecord("/p.jpg", "h180", "t")), nullptr},
                                   sizes, local),
        180);
    // A picture whose size is unknown yields -1, which differs from the empty result below for an
    // entry that has no picture to measure.
    EXPECT_FLOAT_EQ(
        *TimeLineData::thumbHeight({nullptr, rerave(1, {{"g.png", "/gone.png"}})}, sizes, local),
        -1);
    EXPECT_FALSE(TimeLineData::thumbHeight({memo(1, "m"), nullptr}, sizes, local));
}

// A card of several files gives one reason only when every file that failed
// failed for it; a file whose reason is not known (one that timed out) may
// have failed for another, and a file that arrived has none.
TEST(TimeLineFailure, ACardGivesAReasonOnlyWhenEveryFailedFileHasIt) {
    const std::string cut = "the upload ended after 10 of 20 bytes";
    struct File {
        // A file that did not fail is given the done status further down, not left in its initial
        // one.
        bool failed;
        std::string reason;
    };
    const struct {
        const char* name;
        std::vector<File> files;
        std::string shown;
    } cases[] = {
        {"one reason", {{true, cut}, {true, cut}}, cut},
        {"two reasons", {{true, cut}, {true, "No space left on device"}}, ""},
        {"one reason not known", {{true, cut}, {true, ""}}, ""},
        {"one not known first", {{true, ""}, {true, cut}}, ""},
        {"one arrived", {{false, ""}, {true, cut}}, cut},
        {"none known", {{true, ""}, {true, ""}}, ""},
    };
    // The unknown reason is tried in first and in last place, because a search that merely took
    // the first reason it found would pass one order and fail the other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TaskFile> names;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            names.push_back({"f" + std::to_string(i), "/r/f" + std::to_string(i)});
        }
        auto record = rerave(1000, names, TpTaskTypeReceive);
        const auto files = record->mTaskInfo->mFileInfoList()->snapshot();
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            files[i]->setMStatus(c.files[i].failed ? TpFileStatusFailed : TpFileStatusDone);
            // An empty reason is left unset, so such a file looks like one for which no reason was
            // recorded.
            if (!c.files[i].reason.empty()) {
                files[i]->setMFailReason(c.files[i].reason);
            }
        }
        EXPECT_EQ(TimeLineData::failureReason(*record).toStdString(), c.shown);
    }
}

// The words of a failed card carry what its conversation adds to them (the
// receiver's refusal, a time-out, a file not written here) when every file
// that failed failed so; a file that failed for another code may have
// failed for something else, and a file that arrived has none. An entry's
// list says each file's own.
TEST(TimeLineFailure, TheWordsCarryTheReceiversAnswerAsTheConversationDoes) {
    // The code and the write flag are separate inputs: cut and notWritten share TpFileErrFailed,
    // and only the flag lets the second one add its words about writing.
    struct File {
        int status;
        std::int32_t code;
        bool notWritten;
    };
    const File refused{TpFileStatusFailed, TpFileErrRefused, false};
    const File late{TpFileStatusFailed, TpFileErrTimeout, false};
    const File cut{TpFileStatusFailed, TpFileErrFailed, false};
    const File arrived{TpFileStatusDone, TpFileErrNone, false};
    const File notWritten{TpFileStatusFailed, TpFileErrFailed, true};
    // The task type picks the opening words, sending or receiving, and the shared cause adds the
    // part in brackets. With one refused and one late file the card keeps the opening words alone,
    // while the list still names both causes.
    const struct {
        const char* name;
        int type;
        std::vector<File> files;
        std::string card;
        std::vector<std::string> listed;
    } cases[] = {
        {"refused", TpTaskTypeSend, {refused}, "发送失败(拒绝接收)", {"发送失败(拒绝接收)"}},
        {"two refused",
         TpTaskTypeSend,
         {refused, refused},
         "发送失败(拒绝接收)",
         {"发送失败(拒绝接收)", "发送失败(拒绝接收)"}},
        {"one arrived", TpTaskTypeSend, {arrived, refused}, "发送失败(拒绝接收)",
         {"", "发送失败(拒绝接收)"}},
        {"refused and late",
         TpTaskTypeSend,
         {refused, late},
         "发送失败",
         {"发送失败(拒绝接收)", "发送失败(连接超时)"}},
        {"refused and cut", TpTaskTypeSend, {cut, refused}, "发送失败",
         {"发送失败", "发送失败(拒绝接收)"}},
        {"cut", TpTaskTypeSend, {cut}, "发送失败", {"发送失败"}},
        {"not written", TpTaskTypeReceive, {notWritten}, "接收失败(写文件失败)",
         {"接收失败(写文件失败)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TaskFile> names;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            names.push_back({"f" + std::to_string(i), "/r/f" + std::to_string(i)});
        }
        auto record = rerave(1000, names, c.type);
        // The files in the snapshot are the record's own objects, so states set through them are
        // what failureWords reads from the record below.
        const auto files = record->mTaskInfo->mFileInfoList()->snapshot();
        std::vector<std::string> listed;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            files[i]->setMStatus(c.files[i].status);
            files[i]->setMErrCode(c.files[i].code);
            files[i]->setMWriteFailed(c.files[i].notWritten);
            // Only a failed file is asked for its words; one that arrived is entered as an empty
            // text so that positions still match the files.
            listed.push_back(TimeLineData::fileFailed(*files[i])
                                 ? TimeLineData::failureWords(*files[i], c.type).toStdString()
                                 : "");
        }
        // The card is worked out from the record alone, while the form for a single file needs the
        // task type passed in, as a file's state does not include the direction.
        EXPECT_EQ(TimeLineData::failureWords(*record).toStdString(), c.card);
        EXPECT_EQ(listed, c.listed);
    }
}
