// Merging 10,000 timeline records (cloud batches and transfer tasks) newest
// first, and fitting the heights of their rows, as the home page does on
// every reload.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "cloud/timeline/TimeLineRecords.h"
#include "peer/task/TpTaskInfo.h"
#include "ui/timeline/TimeLineData.h"

namespace {

// The records to merge, with the picture sizes that rowHeight is given beside them.
struct TimelineBenchData {
    std::vector<TimeLineEntry> entries;
    ImageSizeIndex sizes;
};

TimelineBenchData timelineBenchData(int count) {
    TimelineBenchData data;
    // A fixed seed gives the same records on every run, so times can be compared between builds.
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        std::int64_t time = 1700000000 + static_cast<std::int64_t>(random() % 10000000);
        // Multiples of 10 are even, so the unknown times fall on memo batches (0, 20) and on
        // batches with "9" files (10, 30), never on tasks.
        if (i % 10 == 0) {
            time = -1;  // an unknown time now and then
        }
        // Of every four records one is a memo batch, two are file batches and one is a transfer
        // task. Each entry fills one of its two pointers and leaves the other null.
        switch (i % 4) {
            case 0: {
                auto memo = std::make_shared<MemoBatchRecord>();
                memo->mBatchTime = time;
                data.entries.push_back({memo, nullptr});
                break;
            }
            case 1:
            case 2: {
                auto batch = std::make_shared<NetdiskBatchRecord>();
                batch->mBatchTime = time;
                // The count is only text here: the batch holds a single file record either way.
                batch->mNumFile = i % 4 == 1 ? "1" : "9";
                auto file = std::make_shared<FileRecord>();
                file->mPath = "/p/" + std::to_string(i) + ".jpg";
                file->mGCID = "G" + std::to_string(i);
                file->mThumbnailUrl = "http://t/" + std::to_string(i);
                batch->mFileRecordArray.push_back(file);
                auto size = std::make_shared<ImageSizeInfo>();
                // The same GCID as the file's ties this size to its picture. Widths run from 400
                // to 3,399 and heights from 300 to 3,299.
                size->mGCID = file->mGCID;
                size->mWidth = 400 + static_cast<int>(random() % 3000);
                size->mHeight = 300 + static_cast<int>(random() % 3000);
                data.sizes.add(size);
                data.entries.push_back({batch, nullptr});
                break;
            }
            default: {
                auto task = std::make_shared<TpTaskInfo>();
                task->setMDate(std::chrono::system_clock::time_point(std::chrono::seconds(time)));
                auto list = std::make_shared<TpFileInfoList>();
                auto f = std::make_shared<TpFileInfo>();
                f->setMName("a.txt");
                list->add(f);
                task->setMFileInfoList(list);
                data.entries.push_back({nullptr, ReraveRecord::recordWithTask(task)});
            }
        }
    }
    return data;
}

void BM_TimelineMergeAndFit(benchmark::State& state) {
    auto data = timelineBenchData(static_cast<int>(state.range(0)));
    // Answers that no local image has a known size, so the run reads no picture from disk through
    // it.
    TimeLineData::LocalImageSize none = [](const std::string&) {
        return std::optional<std::pair<int, int>>();
    };
    for (auto _ : state) {
        // The records were built before the loop, so only the merge and the heights are timed.
        auto sorted = TimeLineData::sortByTimeStamp(data.entries);
        double total = 0;
        for (const auto& entry : sorted) {
            total += TimeLineData::rowHeight(entry, data.sizes, none);
        }
        // Keeps the compiler from dropping the heights as an unused sum.
        benchmark::DoNotOptimize(total);
    }
    // Reports records per second: each iteration counts as 10,000 items, the Arg given below.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TimelineMergeAndFit)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
