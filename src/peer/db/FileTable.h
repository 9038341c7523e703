#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "fmdb/FMValue.h"

class FMDatabase;

// One row of FileTable: a photo of the album copied into the local photo
// cache.
struct FileTableItem {
    int ID = 0;
    // The photo's asset URL, stored with its percent escapes decoded.
    Text mUrl;
    Text mFileName;
    Text mCID;
    Text mGCID;
    std::uint64_t mFileSize = 0;
    Text mLocalPath;
    Text mThumbnailPath;
    Text mGroup;
    int mFileType = 0;
    std::optional<FMDate> mCreateDate;
};

using FileTableItems = std::vector<std::shared_ptr<FileTableItem>>;

// The statements of the table FileTable in the photo-backup database. Each
// operation takes the connection last and does nothing (none, 0) without an
// open connection. Every value is bound, never written into the SQL.
class FileTable {
public:
    FileTable();

    Text TableName;
    Text ID;

    static void insertItem(const std::shared_ptr<FileTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db);
    // Rewrites every row of the item's URL.
    static void updateItem(const std::shared_ptr<FileTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db);
    static std::optional<FileTableItems> getItems(const std::shared_ptr<FMDatabase>& db);
    static std::optional<FileTableItems> getItemsURL(const Text& url,
                                                     const std::shared_ptr<FMDatabase>& db);
    static std::optional<FileTableItems> getItemsCid(const Text& cid,
                                                     const std::shared_ptr<FMDatabase>& db);
    static int getItemsCount(const std::shared_ptr<FMDatabase>& db);
    static int getItemsCount(const Text& cid, const std::shared_ptr<FMDatabase>& db);
    static void deleteItem(const std::shared_ptr<FMDatabase>& db);
    static void deleteItem(const Text& url, const std::shared_ptr<FMDatabase>& db);
    static void deleteTable(const std::shared_ptr<FMDatabase>& db);

    // The URL text as stored and looked up: percent escapes decoded as
    // UTF-8. A text whose escapes do not decode to UTF-8 stays as given.
    static Text urlText(const Text& url);
};
