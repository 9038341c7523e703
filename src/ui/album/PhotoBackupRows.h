#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/album/FileItem.h"

class FMDatabase;

// The photo-backup table on a connection of its own, for a reader whose
// workers and main thread both use it: one lock serialises the statements.
class PhotoBackupRows {
public:
    // Opens the connection and makes the table where it is missing.
    PhotoBackupRows();

    // Whether the table holds any row (on a fresh connection).
    static bool anyRow();
    // The URLs (as stored) of every row with this content id; nothing when
    // there is none.
    std::optional<std::vector<std::string>> urlsOfCid(const std::string& cid);
    // The URLs of every row by content id, in one read.
    std::unordered_map<std::string, std::vector<std::string>> urlsByCid();
    bool hasUrl(const std::string& url);
    // Whether the row of the URL names a cached copy that is there and
    // decodes; if so the copy's fields (file name, local path, content id,
    // size, type) are put on the item.
    bool cachedCopy(FileItem& into, const std::string& url);
    // Adds the item's row, or rewrites the row of its URL.
    void write(const FileItem& item);

    // The cached copy's fields of one item put on another.
    static void takeCopyFields(FileItem& into, const FileItem& from);

private:
    std::mutex mMutex;
    std::shared_ptr<FMDatabase> mDB;
};
