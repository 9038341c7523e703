/*
 * Looks up, checks and stores backup rows for several threads at once. The instance methods share
 * the connection in mDB and take mMutex around their statements, while anyRow opens a connection
 * of its own and needs no lock. Rows are found by URL or by content id, and write uses the same
 * URL lookup to choose between rewriting a row and adding one.
 */
#include "ui/album/PhotoBackupRows.h"

#include "common/KSFileUtility.h"
#include "fmdb/FMDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "platform/Image.h"

PhotoBackupRows::PhotoBackupRows() {
    DBSupport support;
    mDB = support.createDB();
    support.createTables(mDB, DBSupport::kFileTable);
}

bool PhotoBackupRows::anyRow() {
    auto db = DBSupport().createDB();
    return db && FileTable::getItemsCount(db) > 0;
}

// A failed read and an empty result both give nothing. A row without a URL still adds an empty
// string, so the list has one entry per row; urlsByCid skips such rows instead.
std::optional<std::vector<std::string>> PhotoBackupRows::urlsOfCid(const std::string& cid) {
    std::scoped_lock lock(mMutex);
    auto rows = FileTable::getItemsCid(cid, mDB);
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> urls;
    for (const auto& row : *rows) {
        urls.push_back(row->mUrl.value_or(""));
    }
    return urls;
}

std::unordered_map<std::string, std::vector<std::string>> PhotoBackupRows::urlsByCid() {
    std::unordered_map<std::string, std::vector<std::string>> urlsByCid;
    std::scoped_lock lock(mMutex);
    auto rows = FileTable::getItems(mDB);
    if (rows) {
        for (const auto& row : *rows) {
            if (row->mCID && row->mUrl) {
                urlsByCid[*row->mCID].push_back(*row->mUrl);
            }
        }
    }
    return urlsByCid;
}

bool PhotoBackupRows::hasUrl(const std::string& url) {
    std::scoped_lock lock(mMutex);
    auto rows = FileTable::getItemsURL(url, mDB);
    return rows && !rows->empty();
}

bool PhotoBackupRows::cachedCopy(FileItem& into, const std::string& url) {
    std::optional<FileTableItems> rows;
    {
        // The lock covers just the query, so the file check and the decode below don't hold up
        // other threads.
        std::scoped_lock lock(mMutex);
        rows = FileTable::getItemsURL(url, mDB);
    }
    if (!rows || rows->empty()) {
        return false;
    }
    const auto& row = rows->front();
    if (!row->mLocalPath || !KSFileUtility::isFileExist(row->mLocalPath)) {
        return false;
    }
    // The decoded picture is thrown away; asking for a tiny one is enough to learn whether the
    // file decodes.
    platform::Image::DecodeOptions options;
    options.coverWidth = 8;
    options.coverHeight = 8;
    if (!platform::Image::decodeFile(*row->mLocalPath, options)) {
        return false;
    }
    // The item is touched only after the checks have passed, so a false result leaves it as it
    // was.
    into.mFileName = row->mFileName;
    into.mLocalPath = row->mLocalPath;
    into.mCID = row->mCID;
    into.mFileSize = row->mFileSize;
    into.mFiltType = row->mFileType;
    return true;
}

void PhotoBackupRows::write(const FileItem& item) {
    auto row = std::make_shared<FileTableItem>();
    row->mCID = item.mCID;
    row->mCreateDate = item.mCreateDate;
    row->mFileName = item.mFileName;
    row->mFileSize = item.mFileSize;
    row->mFileType = item.mFiltType;
    row->mGroup = item.mGroup;
    row->mLocalPath = item.mLocalPath;
    row->mUrl = item.mUrl;
    // Lookup and write stay under one lock; otherwise two threads with the same new URL could both
    // find no row and both insert.
    std::scoped_lock lock(mMutex);
    auto existing = FileTable::getItemsURL(item.mUrl, mDB);
    if (existing && !existing->empty()) {
        FileTable::updateItem(row, mDB);
    } else {
        FileTable::insertItem(row, mDB);
    }
}

void PhotoBackupRows::takeCopyFields(FileItem& into, const FileItem& from) {
    into.mFileName = from.mFileName;
    into.mLocalPath = from.mLocalPath;
    into.mCID = from.mCID;
    into.mFileSize = from.mFileSize;
    into.mFiltType = from.mFiltType;
}
