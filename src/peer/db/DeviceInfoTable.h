#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "peer/TpDevice.h"
#include "peer/TpPeer.h"
#include "peer/db/DbOperationDelegate.h"

// The table "deviceInfo": every peer the engine has exchanged files with.
// A table object carries one device at a time; make one per use.
class DeviceInfoTable : public DbOperationDelegate {
public:
    using List = std::optional<std::vector<std::shared_ptr<TpPeer>>>;

    int ID = 0;
    std::shared_ptr<TpDevice> mDevice;

    int insertItem() override;
    // Rows in stored order; none when the statement cannot run.
    List selectItem(const SqlCondition& conditions);
    int updateItem(const SqlCondition& conditions) override;
    int deleteItem(const SqlCondition& conditions) override;

    // Adds the device unless a row of its peer id exists: 0 then, and for
    // no device.
    int insertItem(const std::shared_ptr<TpDevice>& device);
    List selectItemWherePeerId(const Text& peerId);
    // Rewrites every column of the peer's rows from the device.
    int updateItemWhereTaskId(const Text& peerId, const std::shared_ptr<TpDevice>& device);
    int deleteItemWherePeerId(const Text& peerId);

    std::string tableName() const override { return "deviceInfo"; }
    std::string fieldsString() const override {
        return " mPeerId, mDeviceName, mModifyIcon, mDeviceType, mProductId ";
    }
    std::string queryString() const override { return "?, ?, ?, ?, ?"; }
    std::string updateString() const override {
        return "mPeerId=?, mDeviceName=?, mModifyIcon=?, mDeviceType=?, mProductId=?";
    }
    std::vector<SqlValue> values() const override;
};
