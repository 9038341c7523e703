/*
 * Writes a finished relay transfer into the device, file and task tables and reports it for usage.
 * transitFiles makes one task whose token ties the file rows to it, stores those rows before the
 * task, then hands the same paths to sendFileWithBoxFileListReport. The reports have no say in
 * what is stored: when the network status rules them out, the history rows are there all the same.
 */
#include "services/TransitManage.h"

#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "peer/TpDevice.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpToken.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "services/AppNetwork.h"
#include "services/UsageReport.h"

namespace {

// Gives 0 when stat fails, so a missing file and an empty one look the same to the callers.
std::uint64_t sizeOnDisk(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void TransitManage::transitFiles(const std::vector<std::string>& paths,
                                 const std::shared_ptr<TpDevice>& device, int type) {
    if (!device) {
        return;
    }
    auto peerId = device->getPeerId();
    // Only a lookup that answered with no rows leads to an insert; a null answer adds none.
    auto known = DeviceInfoTable().selectItemWherePeerId(peerId);
    if (known && known->empty()) {
        DeviceInfoTable().insertItem(device);
    }
    auto task = std::make_shared<TpTaskInfo>();
    task->setMType(type);
    task->setMDate(platform::wallNow());
    auto token = std::make_shared<TpToken>(peerId);
    task->setMToken(token);
    task->setMFileInfoList(std::make_shared<TpFileInfoList>());
    for (const auto& path : paths) {
        auto file = std::make_shared<TpFileInfo>();
        file->setMLocalPath(path);
        file->setMName(lastComponent(path));
        file->setMTaskId(token->mInnerToken());
        file->setMSize(sizeOnDisk(path));
        file->setMStatus(TpFileStatusDone);
        file->setMType(type);
        task->addFileInfo(file);
        FileInfoTable().insertItem(file);
    }
    TaskInfoTable().insertItem(task);
    sendFileWithBoxFileListReport(paths, device, type);
}

void TransitManage::sendFileWithBoxFileListReport(const std::vector<std::string>& paths,
                                                  const std::shared_ptr<TpDevice>& device,
                                                  int type) {
    if (paths.empty() || AppNetwork::getCurNetStatus() != 1) {
        return;
    }
    long long now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch())
            .count();
    char key[256];
    // All reports of one call share this key, the peer id and the current second; snprintf cuts it
    // at 255 characters.
    std::snprintf(key, sizeof key, "%s_%lld",
                  device ? device->getPeerId().value_or("").c_str() : "", now);
    auto me = UsageReport::currentIdentity();
    int count = static_cast<int>(paths.size());
    for (const auto& path : paths) {
        UsageReport::FileAction file;
        // Type 5 is reported as operation 4, type 6 as operation 5.
        file.operation = type - 1;
        file.errorCode = 0;
        file.name = path;
        file.size = sizeOnDisk(path);
        UsageReport::send(
            UsageReport::actionQuery(me, file, now, key, count, UsageReport::randomPart()));
    }
}
