/*
 * Runs the fixed statements of FileTable on a connection the caller supplies and builds
 * FileTableItem objects from the rows. Nothing is kept between calls. The URL is the key for
 * updating, deleting and one of the lookups, and it passes through urlText() on each of these ways
 * and on insert, so that the stored and the searched form agree. Writes return nothing, so a
 * caller does not learn here whether one succeeded.
 */
#include "peer/db/FileTable.h"

#include "fmdb/FMDatabase.h"
#include "fmdb/FMResultSet.h"
#include "peer/db/BackupDbRows.h"
#include "peer/db/DbDateText.h"
#include "platform/TextUtil.h"

namespace {

using backupdb::countRows;
using backupdb::usable;

// The ten marks are filled by position, so insertItem() must pass its arguments in exactly this
// column order.
constexpr const char* kInsert =
    "INSERT INTO FileTable "
    "(mUrl,mFileName,mCID,mGCID,mFileSize,mLocalPath,mThumbnailPath,mGroup,mFileType,mCreateDate) "
    "VALUES(?,?,?,?,?,?,?,?,?,?)";
// The URL is only the search key here and is bound last, as the tenth value, while the insert
// binds it first.
constexpr const char* kUpdate =
    "UPDATE FileTable SET "
    "mFileName=?,mCID=?,mGCID=?,mFileSize=?,mLocalPath=?,mThumbnailPath=?,mGroup=?,mFileType=?,"
    "mCreateDate=? WHERE (mUrl=?)";
// No ORDER BY: callers cannot rely on the order of the items.
constexpr const char* kSelectAll = "SELECT * FROM FileTable";
constexpr const char* kSelectByUrl = "SELECT * FROM FileTable WHERE (mUrl=?)";
constexpr const char* kSelectByCid = "SELECT * FROM FileTable WHERE (mCID=?)";
constexpr const char* kDeleteAll = "DELETE FROM FileTable";
constexpr const char* kDeleteByUrl = "DELETE FROM FileTable WHERE (mUrl=?)";
constexpr const char* kDropTable = "DROP TABLE FileTable";

std::optional<FileTableItems> readItems(const std::shared_ptr<FMDatabase>& db, std::string_view sql,
                                        const std::vector<FMValue>& args) {
    FileTableItems items;
    auto rs = db->executeQueryWithArgumentsInArray(sql, args);
    if (!rs) {
        // A query that fails gives an empty list, just like one that finds no rows. None comes
        // from the callers, for an unusable connection or a missing key.
        return items;
    }
    while (rs->next()) {
        auto item = std::make_shared<FileTableItem>();
        // Columns are read by name, so their order in the table does not matter.
        item->ID = rs->intForColumn("ID");
        item->mUrl = rs->stringForColumn("mUrl");
        item->mFileName = rs->stringForColumn("mFileName");
        item->mCID = rs->stringForColumn("mCID");
        item->mGCID = rs->stringForColumn("mGCID");
        item->mFileSize = rs->unsignedLongLongIntForColumn("mFileSize");
        item->mLocalPath = rs->stringForColumn("mLocalPath");
        item->mThumbnailPath = rs->stringForColumn("mThumbnailPath");
        item->mGroup = rs->stringForColumn("mGroup");
        item->mFileType = rs->intForColumn("mFileType");
        // Dates are kept as text; this reverses the dbDateText() of the insert and the update.
        item->mCreateDate = dbDateFromText(rs->stringForColumn("mCreateDate"));
        items.push_back(std::move(item));
    }
    rs->close();
    return items;
}

}  // namespace

FileTable::FileTable() : TableName("HistoryRecord"), ID("ID") {}

// Decodes one level only: "a%20b" becomes "a b", but "a%2520b" becomes "a%20b", which a second
// pass would change again. So pass the original URL, not one already decoded. "%FF" stays as it
// is, since that byte alone is not UTF-8.
Text FileTable::urlText(const Text& url) {
    if (!url) {
        return std::nullopt;
    }
    auto decoded = platform::percentDecoded(*url);
    return decoded && platform::isUtf8(*decoded) ? Text(std::move(*decoded)) : url;
}

void FileTable::insertItem(const std::shared_ptr<FileTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db) {
    if (!item || !usable(db)) {
        return;
    }
    db->executeUpdate(kInsert, urlText(item->mUrl), item->mFileName, item->mCID, item->mGCID,
                      item->mFileSize, item->mLocalPath, item->mThumbnailPath, item->mGroup,
                      item->mFileType, dbDateText(item->mCreateDate));
}

void FileTable::updateItem(const std::shared_ptr<FileTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db) {
    if (!item || !usable(db)) {
        return;
    }
    db->executeUpdate(kUpdate, item->mFileName, item->mCID, item->mGCID, item->mFileSize,
                      item->mLocalPath, item->mThumbnailPath, item->mGroup, item->mFileType,
                      dbDateText(item->mCreateDate), urlText(item->mUrl));
}

std::optional<FileTableItems> FileTable::getItems(const std::shared_ptr<FMDatabase>& db) {
    if (!usable(db)) {
        return std::nullopt;
    }
    return readItems(db, kSelectAll, {});
}

std::optional<FileTableItems> FileTable::getItemsURL(const Text& url,
                                                     const std::shared_ptr<FMDatabase>& db) {
    if (!usable(db) || !url) {
        return std::nullopt;
    }
    return readItems(db, kSelectByUrl, {urlText(url)});
}

std::optional<FileTableItems> FileTable::getItemsCid(const Text& cid,
                                                     const std::shared_ptr<FMDatabase>& db) {
    if (!usable(db) || !cid) {
        return std::nullopt;
    }
    // Unlike a URL, the cid is matched exactly as given.
    return readItems(db, kSelectByCid, {cid});
}

int FileTable::getItemsCount(const std::shared_ptr<FMDatabase>& db) {
    if (!usable(db)) {
        return 0;
    }
    // Uses the same select as getItems(), so both cover the same rows. A count of 0 may also mean
    // an unusable connection.
    return countRows(db, kSelectAll, {});
}

int FileTable::getItemsCount(const Text& cid, const std::shared_ptr<FMDatabase>& db) {
    if (!usable(db) || !cid) {
        return 0;
    }
    return countRows(db, kSelectByCid, {cid});
}

// Without a URL argument this empties the whole table but leaves the table itself in place.
void FileTable::deleteItem(const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDeleteAll);
    }
}

void FileTable::deleteItem(const Text& url, const std::shared_ptr<FMDatabase>& db) {
    // A null URL deletes nothing; it does not fall back to deleting all rows.
    if (usable(db) && url) {
        db->executeUpdate(kDeleteByUrl, urlText(url));
    }
}

// Removes the table with its rows. Nothing in this class creates it again, so the other statements
// fail until it is made anew.
void FileTable::deleteTable(const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDropTable);
    }
}
