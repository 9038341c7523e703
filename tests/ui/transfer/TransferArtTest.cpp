/*
 * Puts transfer rows, both transfer screens and the device prompts into one window, draws it once,
 * and fails if a picture name was looked up that has no art. The result comes through shared
 * state: kit::Art::missing() collects names across the whole process, so it is read before and
 * after and just the difference counts. The database must exist before the controllers are made,
 * and the draw must come before the second reading.
 */
#include <gtest/gtest.h>

#include "peer/TpPeer.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "support/OwnNetwork.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Art.h"
#include "ui/shell/TransferAlertView.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferDevInteractionViewController.h"

namespace {

// Every picture the transfer screens ask for, in every state they show,
// has art of its own.
TEST(TransferArt, EveryNameTheTransferScreensUseHasAPicture) {
    SKIP_WITHOUT_OWN_NETWORK();
    ShellFixture f;
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder({});
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    // A copy of the names already missing, so that a gap left by an earlier test in the same
    // process is not blamed on these screens.
    const auto before = kit::Art::missing();
    auto rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("0a0a0a0a0a0a");
    for (const char* name : {"a.mp3", "b.mp4", "c.jpg", "d.doc", "e.zip", "f.bin"}) {
        for (int direction : {0, 1}) {
            for (int position = 0; position < 4; ++position) {
                auto* cell = new TransferInteractionCell();
                auto file = std::make_shared<TpFileInfo>();
                file->setMName(std::string("/x/") + name);
                file->setMStatus(TpFileStatusFailed);
                file->setMType(TpTaskTypeSend);
                cell->mFile = std::make_shared<TranserFile>(TranserFile{file, false});
                cell->refresh(direction == 1, position);
                // A failed row hides its bar and, outside edit mode, its check button; both are
                // forced visible here so that their pictures are asked for too.
                cell->progressView->setHidden(false);
                cell->progressView->setProgress(1);
                cell->selectBtn->setAlpha(1);
                f.window->addSubview(cell);
            }
        }
    }
    auto conversation = std::make_shared<TransferDevInteractionViewController>(peer, rerave);
    f.window->addSubview(conversation->view());
    conversation->editAction();
    conversation->selectAllAct();
    conversation->selectAllAct();
    auto history = std::make_shared<DeviceHistoryRecordViewController>(rerave);
    f.window->addSubview(history->view());
    history->editPress();
    history->exitPress();
    for (int product : {TpProductAndroid, TpProductDesktop, TpProductIPhone}) {
        peer->setMProductType(product);
        auto* prompt = new TransferAlertView({}, peer, nullptr);
        f.window->addSubview(prompt);
    }
    for (const char* name :
         {"retry_hover.png", "transfer_list_btn_hover.png", "setting_back_hover",
          "delete_button_hover.png", "jv_exit_hover.png", "local_close_hover.png",
          "delete_button_fover.png", "letter_agree_h.png", "local_delete_hover.png",
          "default_user_patrait.png", "local_content_shadow.png", "local_all_unselect_hover.png"}) {
        kit::Art::exists(name);
    }
    // Drawing comes last, so that names looked up while painting are also in the second reading.
    f.window->grab(1);
    std::string added;
    for (const auto& name : kit::Art::missing()) {
        if (!before.count(name)) {
            added += name + " ";
        }
    }
    EXPECT_EQ(added, "");
    // The controllers go before the database they were built over is released.
    history.reset();
    conversation.reset();
    SMPDbUtil::releaseDefault();
}

}  // namespace
