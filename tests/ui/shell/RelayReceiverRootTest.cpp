#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>
#include <memory>

#include "services/TransferLocalBoxInterface.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Controls.h"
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

// A long name is shortened in its middle so that the alert's two lines hold
// the whole message: the folder where the file still is always shows, on
// the short screen and the tall one.
TEST(RelayReceiverRoot, ALongNameLeavesTheFolderInView) {
    const QString name = QString::fromUtf8(
        "一个很长的中转文件名字用来看看提示框会不会被截断或者溢出出出出出.txt");
    for (const double height : {480.0, 568.0}) {
        ShellFixture f(height);
        KSViewController root;
        root.mTransferLocalBoxInterface->delegate()->relayFileGivenUp(
            "/.transport/" + name.toStdString(), "code 2006");
        auto shown = KSAlertView::showing();
        ASSERT_EQ(shown.size(), 1u) << height;
        const QString message = shown[0]->mMsg;
        EXPECT_TRUE(message.startsWith(QString::fromUtf8("“一个很长"))) << height;
        EXPECT_TRUE(message.endsWith(QString::fromUtf8("出出.txt”仍在网盘的 /.transport/ 中")))
            << message.toStdString();
        // The label the person reads holds every line of the message.
        const kit::Label* label = nullptr;
        for (auto* view : shown[0]->promptImageView->subviews()) {
            auto* l = dynamic_cast<const kit::Label*>(view);
            if (l != nullptr && l->text() == message) {
                label = l;
            }
        }
        ASSERT_NE(label, nullptr) << height;
        kit::Label whole(label->frame(), message);
        whole.setFont(label->font());
        whole.setNumberOfLines(0);
        whole.setLineBreakMode(kit::LineBreak::WordWrap);
        const double line = QFontMetricsF(label->font()).height();
        EXPECT_LE(whole.sizeThatFits(QSizeF(label->frame().width(), 0)).height(),
                  std::ceil(line * label->numberOfLines()))
            << height << ": " << message.toStdString();
        shown[0]->hidden();
    }
}
