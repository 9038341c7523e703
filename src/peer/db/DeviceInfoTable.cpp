/*
 * Keeps peers in "deviceInfo", taking TpDevice objects in and giving TpPeer objects back. The
 * device being written sits in mDevice, because values() reads the columns from there. The calls
 * that take a device set it, run the general insert or update, and clear it again, so the object
 * does not hold on to the device.
 */
#include "peer/db/DeviceInfoTable.h"

#include "peer/db/SMPDbUtil.h"

namespace {

SqlCondition wherePeerId(const std::string& peerId) {
    return {"mPeerId=?", {peerId}};
}

}  // namespace

// Gives five values in the order of fieldsString() even without a device, so the count still
// matches the five placeholders.
std::vector<SqlValue> DeviceInfoTable::values() const {
    if (!mDevice) {
        return {sqlText(std::nullopt), sqlText(std::nullopt), sqlText(std::nullopt),
                std::int64_t{0}, std::int64_t{0}};
    }
    return {sqlText(mDevice->getPeerId()), sqlText(mDevice->getDeviceName()),
            sqlText(mDevice->getIconPathModifyTime()), std::int64_t{mDevice->getDeviceType()},
            std::int64_t{mDevice->getProductType()}};
}

int DeviceInfoTable::insertItem() {
    return SMPDbUtil::defaultSMPDb()->insert(*this);
}

DeviceInfoTable::List DeviceInfoTable::selectItem(const SqlCondition& conditions) {
    std::vector<std::shared_ptr<TpPeer>> peers;
    bool ran = SMPDbUtil::defaultSMPDb()->select(*this, conditions, [&](const SqlRow& row) {
        auto peer = std::make_shared<TpPeer>();
        // Reading starts at column 1, so element n of values() is column n + 1: the device type,
        // element 3, is read at 4.
        peer->setMPeerId(row.text(1));
        peer->setMDeviceName(row.text(2));
        peer->setMIconModifyTime(row.text(3));
        peer->setMDeviceType(row.int32(4));
        peer->setMProductType(row.int32(5));
        peers.push_back(std::move(peer));
    });
    if (!ran) {
        return std::nullopt;
    }
    return peers;
}

int DeviceInfoTable::updateItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->update(*this, conditions);
}

int DeviceInfoTable::deleteItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->deleteConditions(*this, conditions);
}

int DeviceInfoTable::insertItem(const std::shared_ptr<TpDevice>& device) {
    if (!device) {
        return 0;
    }
    // The lookup and the insert run as one step, so two threads adding the
    // same new device add one row.
    auto db = SMPDbUtil::defaultSMPDb();
    SMPDbUtil::Session session(*db);
    if (!session) {
        return 1;
    }
    Text peerId = device->getPeerId();
    // Without an id there is nothing to compare, so each such call adds a row. The lookup would
    // answer none for a missing id, which the check below takes for a failure.
    if (peerId) {
        auto existing = selectItemWherePeerId(peerId);
        if (!existing) {
            return 1;  // a failed lookup must not add a second row
        }
        if (!existing->empty()) {
            // The row found stays as stored; updateItemWhereTaskId() is the call that refreshes
            // it.
            return 0;
        }
    }
    mDevice = device;
    int result = insertItem();
    mDevice = nullptr;
    return result;
}

DeviceInfoTable::List DeviceInfoTable::selectItemWherePeerId(const Text& peerId) {
    if (!peerId) {
        return std::nullopt;
    }
    return selectItem(wherePeerId(*peerId));
}

// A missing id or device gives 0, as a success does, with nothing written. The peer id column is
// rewritten too, from the device and not from the argument.
int DeviceInfoTable::updateItemWhereTaskId(const Text& peerId,
                                           const std::shared_ptr<TpDevice>& device) {
    if (!peerId || !device) {
        return 0;
    }
    mDevice = device;
    int result = updateItem(wherePeerId(*peerId));
    mDevice = nullptr;
    return result;
}

int DeviceInfoTable::deleteItemWherePeerId(const Text& peerId) {
    if (!peerId) {
        return 0;
    }
    return deleteItem(wherePeerId(*peerId));
}
