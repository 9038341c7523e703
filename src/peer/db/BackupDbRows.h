#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "fmdb/FMDatabase.h"
#include "fmdb/FMResultSet.h"

// Small helpers the photo-backup database's tables share.
namespace backupdb {

// A connection that is there and open.
inline bool usable(const std::shared_ptr<FMDatabase>& db) {
    return db && db->databaseExists();
}

// The number of rows the query gives; 0 when it cannot run.
inline int countRows(const std::shared_ptr<FMDatabase>& db, std::string_view sql,
                     const std::vector<FMValue>& args) {
    if (!usable(db)) {
        return 0;
    }
    auto rs = db->executeQueryWithArgumentsInArray(sql, args);
    if (!rs) {
        return 0;
    }
    int count = 0;
    while (rs->next()) {
        ++count;
    }
    rs->close();
    return count;
}

}  // namespace backupdb
