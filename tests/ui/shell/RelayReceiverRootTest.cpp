#include <gtest/gtest.h>

#include <memory>

#include "services/TransferLocalBoxInterface.h"
#include "ui/ShellFixture.h"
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
