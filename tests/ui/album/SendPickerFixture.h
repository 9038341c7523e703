#pragma once

#include <memory>
#include <string>

#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "ui/UiTest.h"
#include "ui/album/AlbumFixture.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/kit/Controller.h"
#include "ui/transfer/TransferDevInteractionViewController.h"

namespace albumtest {

// A send picker for a device, over a history database of the test's own
// and the engine, with an empty "Camera" album in the library. The test
// opens the picker its own way, in the navigation stack.
template <class Picker>
struct SendPickerFixture : AlbumFixture {
    SendPickerFixture(const std::string& deviceName, TpProductType productType) {
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        peer = std::make_shared<TpPeer>();
        peer->setMPeerId("0a1b2c3d4e5f");
        peer->setMDeviceName(deviceName);
        peer->setMProductType(productType);
        library->addGroup("Camera");
    }
    ~SendPickerFixture() {
        // The screens first: a conversation left running would refresh
        // views that the stack took with it.
        picker.reset();
        conversation.reset();
        navigation.reset();
        kit::settle();
        SMPDbUtil::releaseDefault();
    }
    UIImageViewAdditions* tile(int r, int k) {
        auto* cell = dynamic_cast<LocalBackupCell*>(picker->mTableView->cellForRow({0, r}));
        return cell ? cell->tile(k) : nullptr;
    }
    void tapTile(int r, int k) { uitest::tap(*window, tile(r, k)->frameInWindow().center()); }

    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<TpPeer> peer;
    std::shared_ptr<kit::NavigationController> navigation;
    std::shared_ptr<TransferDevInteractionViewController> conversation;
    std::shared_ptr<Picker> picker;
};

}  // namespace albumtest
