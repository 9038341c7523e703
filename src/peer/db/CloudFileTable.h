#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "peer/db/DbOperationDelegate.h"

// Told after each insert into "cloudFile".
class CloudFileTableDelegate {
public:
    virtual ~CloudFileTableDelegate() = default;
    virtual void databaeDataChange() {}
};

// The table "cloudFile", whose object is itself the record. Nothing in the
// engine uses it yet; it is kept so that the file's four tables stay whole.
class CloudFileTable : public DbOperationDelegate {
public:
    using List = std::optional<std::vector<std::shared_ptr<CloudFileTable>>>;

    int ID = 0;
    Text mUrl;  // written with its percent escapes removed
    Text mFileName;
    Text mCID;
    Text mGCID;
    std::int32_t mFileSize = 0;
    Text mLocalPath;
    Text mThumbnailPath;
    Text mGroup;
    std::int32_t mFileType = 0;
    std::optional<std::chrono::system_clock::time_point> mCreateDate;

    // Inserts itself, then tells every delegate.
    int insertItem() override;
    // Rows in stored order.
    List selectItem(const SqlCondition& conditions);
    int updateItem(const SqlCondition& conditions) override;
    int deleteItem(const SqlCondition& conditions) override;

    List selectItemWhereUrl(const Text& url);
    List selectItemWhereCid(const Text& cid);
    // Rewrites the rows of the content id from this record; -1 for none.
    int updateItemWhereCid(const Text& cid);
    int deleteAllItem();
    void addDatabaseDelegate(std::shared_ptr<CloudFileTableDelegate> delegate);
    void removeDatabaseDelegate(const std::shared_ptr<CloudFileTableDelegate>& delegate);

    std::string tableName() const override { return "cloudFile"; }
    std::string fieldsString() const override {
        return " mUrl, mFileName, mCID, mGCID, mFileSize, mLocalPath, mThumbnailPath, mGroup, "
               "mFileType, mCreateDate ";
    }
    std::string queryString() const override { return "?, ?, ?, ?, ?, ?, ?, ?, ?, ?"; }
    std::string updateString() const override {
        return "mUrl=?, mFileName=?, mCID=?, mGCID=?, mFileSize=?, mLocalPath=?, "
               "mThumbnailPath=?, mGroup=?, mFileType=?, mCreateDate=?";
    }
    std::vector<SqlValue> values() const override;

private:
    std::vector<std::shared_ptr<CloudFileTableDelegate>> mDatabaseDelegateArray;
};
