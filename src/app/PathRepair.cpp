/*
 * Rewrites stored absolute paths in two tables so that they start with the current home. The
 * history goes first, judged by its row with the smallest id, and the backup table second, judged
 * by its first item unless the history was just rewritten. The returned count covers both.
 */
#include "app/PathRepair.h"

#include "peer/db/DBSupport.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/FileTable.h"
#include "peer/task/TpFileInfo.h"

namespace {

bool under(const std::string& path, const std::string& home) {
    return path.rfind(home, 0) == 0;
}

}  // namespace

std::string PathRepair::repaired(const std::string& stored, const std::string& home) {
    // With home "/new", "/old/Documents/a.jpg" becomes "/new/Documents/a.jpg".
    auto at = stored.find("Documents");
    if (at == std::string::npos) {
        return stored;
    }
    return home + "/" + stored.substr(at);
}

int PathRepair::appReInstallupdateAllDbFilePath(const std::string& home) {
    int rewritten = 0;
    bool historyRepaired = false;
    FileInfoTable files;
    auto first = files.selectItem("id=(select min(id) from fileInfo)");
    // One row speaks for the whole history; a row without a path counts as an empty one.
    if (first && !first->empty() && !under(first->front()->mLocalPath().value_or(""), home)) {
        if (auto all = files.selectItem("")) {
            for (const auto& file : *all) {
                file->setMLocalPath(repaired(file->mLocalPath().value_or(""), home));
                files.updateItemWhereName(file->mName(), file->mTaskId(), file);
                // Counts rows visited, including those whose path came back unchanged.
                ++rewritten;
            }
        }
        historyRepaired = true;
    }
    DBSupport support;
    auto db = support.createDB();
    if (!db) {
        // The history's rows are already rewritten here, so their count is still returned.
        return rewritten;
    }
    support.createTables(db, DBSupport::kFileTable);
    auto items = FileTable::getItems(db);
    if (!items || items->empty()) {
        return rewritten;
    }
    // With the history rewritten, the backup table is rewritten without
    // looking at its first item.
    if (!historyRepaired && under(items->front()->mLocalPath.value_or(""), home)) {
        return rewritten;
    }
    for (const auto& item : *items) {
        item->mLocalPath = repaired(item->mLocalPath.value_or(""), home);
        FileTable::updateItem(item, db);
        ++rewritten;
    }
    return rewritten;
}
