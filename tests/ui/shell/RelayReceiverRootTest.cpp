#include <gtest/gtest.h>

#include <memory>

#include "services/TransferLocalBoxInterface.h"
#include "ui/ShellFixture.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"

TEST(RelayReceiverRoot, TheRootControllerMakesAndKeepsOneReceiver) {
    ShellFixture f;
    std::weak_ptr<TransferLocalBoxInterface> kept;
    {
        KSViewController root;
        ASSERT_TRUE(root.mTransferLocalBoxInterface);
        EXPECT_EQ(root.mTransferLocalBoxInterface->delegate(), &root);
        kept = root.mTransferLocalBoxInterface;
    }
    EXPECT_TRUE(kept.expired());
}

// A relayed file the receiver gave up is told in an alert that names the
// file, as a line shows a name, and the drive folder where it still is.
TEST(RelayReceiverRoot, AFileGivenUpIsToldWithWhereItIs) {
    ShellFixture f;
    KSViewController root;
    ASSERT_TRUE(KSAlertView::showing().empty());
    root.mTransferLocalBoxInterface->delegate()->relayFileGivenUp("/.transport/a\tb.txt",
                                                                  "code 2006");
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mTitle, QString::fromUtf8("中转文件未能接收"));
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("“a\u2409b.txt”仍在网盘的 /.transport/ 中"));
    EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("确定"));
    shown[0]->hidden();
    EXPECT_TRUE(KSAlertView::showing().empty());
}
