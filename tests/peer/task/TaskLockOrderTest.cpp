// A task's file list and the history database are taken in one order on
// every road: the list, then the database. Roads that took them the other
// way round met the status updates of the upload workers; one side waited
// out the database's bound and its row was never written.

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peer/db/FileInfoTable.h"
#include "peer/db/HistoryDbHome.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpToken.h"
#include "support/TempDir.h"

using history_test::HistoryDbHome;

namespace {

std::shared_ptr<TpShakeFileGroup> lockGroupOf(int count) {
    auto group = std::make_shared<TpShakeFileGroup>();
    for (int i = 0; i < count; ++i) {
        auto file = std::make_shared<TpShakeFile>();
        file->setMFilePath("f" + std::to_string(i) + ".bin");
        file->setMFileSize(10);
        file->setMUrl("/f" + std::to_string(i) + ".bin");
        group->addFile(std::move(file));
    }
    return group;
}

}  // namespace

TEST(TaskLockOrderTest, StatusUpdatesOfWorkersAndOfTheWholeTaskNeverLoseARow) {
    HistoryDbHome db;
    // Long enough that a fair wait for the database never runs out, short
    // enough that a lock taken in the wrong order fails quickly.
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.storage.busyTimeoutMs = 2000; });
    auto controller = std::make_shared<TpTaskController>();
    auto token = std::make_shared<TpToken>(Text("aaaaaaaaaaaa"));
    controller->createTask(lockGroupOf(3), TpTaskTypeReceive, nullptr, token);
    auto task = controller->getTaskInfoByTaskId(token->mInnerToken());
    ASSERT_TRUE(task);
    auto files = task->mFileInfoList()->snapshot();

    std::atomic<bool> stop{false};
    std::atomic<int> lost{0};
    // The worker's road: a file's status, then its row read back while the
    // list is still held, so that no other road can write in between.
    std::thread worker([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            const auto& file = files[static_cast<std::size_t>(i) % files.size()];
            std::scoped_lock list(task->mFileInfoList()->mutex());
            task->updateFileStatus(TpFileStatusRunning, i, *file);
            auto rows = FileInfoTable().selectItemWhereTaskId(file->mTaskId());
            bool stored = false;
            for (const auto& row : rows.value_or(std::vector<std::shared_ptr<TpFileInfo>>())) {
                stored |= row->mName() == file->mName() && row->mErrCode() == i &&
                          row->mStatus() == TpFileStatusRunning;
            }
            if (!stored) {
                ++lost;
                stop = true;
            }
        }
        stop = true;
    });
    // The task's roads: the whole task's status, and the stop of every task.
    std::thread whole([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2 == 0) {
                controller->updateTask(token, nullptr, TpFileStatusOffered, 1000 + i);
            } else {
                controller->stopAllTask();
            }
        }
    });
    worker.join();
    whole.join();
    EXPECT_EQ(lost, 0);

    // What the records say is what the rows say.
    for (const auto& file : files) {
        std::string name = *file->mName();
        EXPECT_EQ(db.sql("select mStatus, mErrCode from fileInfo where mName='" + name + "';"),
                  std::to_string(file->mStatus()) + "|" + std::to_string(file->mErrCode()) + "\n")
            << name;
    }
}
