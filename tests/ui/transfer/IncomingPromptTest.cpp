#include <gtest/gtest.h>

#include <numbers>

#include "peer/TpPeer.h"
#include "ui/ShellFixture.h"
#include "ui/shell/TransferAlertView.h"

using namespace std::chrono_literals;

namespace {

struct RecordingSession : ITpServerMonitorSession {
    std::vector<bool> answers;
    bool responseWithChooise(bool accept) override {
        answers.push_back(accept);
        return true;
    }
};

struct RecordingDelegate : TransferAlertViewDelegate {
    std::vector<int> indexes;
    void transferAlertDidSelectButtonIndex(int index, const std::shared_ptr<TpDevice>&) override {
        indexes.push_back(index);
    }
};

struct PromptFixture : ShellFixture {
    explicit PromptFixture(int product = TpProductAndroid, std::string name = "Mira",
                           double height = 568)
        : ShellFixture(height) {
        host = new kit::View(QRectF(0, 0, 320, height));
        window->addSubview(host);
        sender = std::make_shared<TpPeer>();
        sender->setMPeerId("00aa11bb22cc");
        sender->setMDeviceName(name);
        sender->setMProductType(product);
        session = std::make_shared<RecordingSession>();
        prompt =
            new TransferAlertView(std::vector<std::shared_ptr<TpShakeFile>>(3), sender, session);
        prompt->delegate = &delegate;
        prompt->show(host);
        kit::advance(300ms);
    }
    bool gone() {
        kit::settle();
        return prompt.isNull() || prompt->superview() == nullptr;
    }
    kit::View* host;
    std::shared_ptr<TpPeer> sender;
    std::shared_ptr<RecordingSession> session;
    RecordingDelegate delegate;
    QPointer<TransferAlertView> prompt;
};

TEST(IncomingPrompt, LetterShowsSenderKindAndCount) {
    struct Case {
        int product;
        const char *picture, *kind;
    };
    const Case cases[] = {
        {TpProductAndroid, "transfer_to_android.png", "Android"},
        {TpProductIPhone, "transfer_to_iphone.png", "iPhone"},
        {TpProductDesktop, "transfer_to_pc.png", "PC"},
        {TpProductRelay, "transfer_to_iphone.png", ""},
        {7, "transfer_to_iphone.png", ""},
    };
    for (const auto& c : cases) {
        PromptFixture f(c.product);
        SCOPED_TRACE(c.product);
        EXPECT_EQ(f.prompt->devicePicture->imageName(), c.picture);
        EXPECT_EQ(f.prompt->kindLabel->text(), c.kind);
        EXPECT_EQ(f.prompt->nameLabel->text(), "Mira的");
        EXPECT_EQ(f.prompt->countLabel->text(), "的3个文件");
        EXPECT_EQ(f.prompt->contentView->frame(), QRectF(0, 146.5, 293, 187));
        EXPECT_EQ(f.prompt->contentView->rotation(), 0);
        const QRectF name = f.prompt->nameLabel->frame();
        EXPECT_EQ(f.prompt->kindLabel->frame().x(), name.right() + 4);
    }
}

TEST(IncomingPrompt, ALongNameIsCutToTheRoomLeft) {
    PromptFixture f(TpProductAndroid, std::string(80, 'W'));
    const double k = f.prompt->kindLabel->frame().width();
    EXPECT_GT(k, 0);
    EXPECT_DOUBLE_EQ(f.prompt->nameLabel->frame().width(), 236 - k - 4);
    EXPECT_DOUBLE_EQ(f.prompt->kindLabel->frame().x(), 42 + 236 - k);
}

// The dimmed ground covers the whole window on both screens, takes taps
// everywhere and follows a resize.
TEST(IncomingPrompt, PromptCoversTheWholeWindowOnBothScreens) {
    for (double height : {568.0, 480.0}) {
        PromptFixture f(TpProductAndroid, "Mira", height);
        EXPECT_EQ(f.prompt->frameInWindow(), QRectF(0, 0, 320, height));
        EXPECT_EQ(f.prompt->backgroundView->frameInWindow(), QRectF(0, 0, 320, height));
        EXPECT_EQ(f.prompt->backgroundColor().alpha(), int(0.3 * 255));
        f.host->setFrame(QRectF(0, 0, 400, height + 40));
        EXPECT_EQ(f.prompt->frameInWindow(), QRectF(0, 0, 400, height + 40));
        EXPECT_EQ(f.prompt->backgroundView->frameInWindow(), QRectF(0, 0, 400, height + 40));
    }
    // A tap at the window's foot lands on the ground and declines.
    PromptFixture f;
    uitest::tap(*f.window, QPointF(160, 540));
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
}

TEST(IncomingPrompt, NoAnswerDeclinesAfter35Seconds) {
    PromptFixture f;
    kit::advance(34500ms);
    EXPECT_TRUE(f.session->answers.empty());
    kit::advance(600ms);
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
    EXPECT_EQ(f.delegate.indexes, std::vector<int>{1});
    EXPECT_TRUE(TransferAlertView::isFlying());
    kit::advance(600ms);
    EXPECT_FALSE(TransferAlertView::isFlying());
    EXPECT_TRUE(f.gone());
}

TEST(IncomingPrompt, AcceptRemovesAtOnceAndTheTimeOutDoesNothing) {
    PromptFixture f;
    uitest::tap(*f.window, f.prompt->okBtn->frameInWindow().center());
    EXPECT_EQ(f.session->answers, std::vector<bool>{true});
    EXPECT_EQ(f.delegate.indexes, std::vector<int>{0});
    EXPECT_FALSE(TransferAlertView::isFlying());
    EXPECT_TRUE(f.gone());
    kit::advance(36s);
    EXPECT_EQ(f.session->answers.size(), 1u);
}

TEST(IncomingPrompt, DeclineByButtonOrBackground) {
    for (int way : {0, 1}) {
        PromptFixture f;
        const QPointF point =
            way == 0 ? f.prompt->cancelBtn->frameInWindow().center() : QPointF(160, 40);
        uitest::tap(*f.window, point);
        EXPECT_EQ(f.session->answers, std::vector<bool>{false}) << way;
        EXPECT_EQ(f.delegate.indexes, std::vector<int>{1});
        EXPECT_TRUE(f.prompt->cancelBtn->isHidden());
        kit::advance(600ms);
        EXPECT_TRUE(f.gone());
    }
}

TEST(IncomingPrompt, DraggingTheLetterUp) {
    PromptFixture f;
    auto drag = [&](double dy) {
        f.prompt->letterTouchBegan(QPointF(100, 200));
        for (int i = 1; i <= 4; ++i) {
            f.prompt->letterTouchMoved(QPointF(100, 200 + dy * i / 4));
        }
        f.prompt->letterTouchEnded(QPointF(100, 200 + dy));
    };
    // 60 points up comes back and leaves the decline button at 0.4.
    drag(-60);
    EXPECT_NEAR(f.prompt->cancelBtn->alpha(), 0.4, 1e-9);
    EXPECT_TRUE(f.session->answers.empty());
    kit::advance(300ms);
    EXPECT_EQ(f.prompt->contentView->frame(), QRectF(0, 146.5, 293, 187));
    // More than 100 points up declines.
    drag(-110);
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
    kit::advance(600ms);
    EXPECT_TRUE(f.gone());
}

}  // namespace
