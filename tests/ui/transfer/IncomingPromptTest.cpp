/*
 * Shows the prompt for an incoming file offer in a test window, answers it by tap, drag, direct
 * call or silence, and checks what its session and delegate were told and when it left.
 * PromptFixture builds the host view, the sender and the prompt, while the two recorders keep
 * answers in order, so a double answer appears as an extra entry. Offer lays a second prompt over
 * the first for cases where two letters compete for one flight. Tests move time with kit::advance,
 * and a prompt's 35 seconds count from its show call. Flying letters and alerts are looked up on
 * their classes, so prompts share that state.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "peer/TpPeer.h"
#include "ui/ShellFixture.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TransferAlertView.h"

using namespace std::chrono_literals;

namespace {

// Keeps each accept or decline in a list rather than a flag, so comparing with a one-element
// vector checks both the answer and that it was given once.
struct RecordingSession : ITpServerMonitorSession {
    std::vector<bool> answers;
    bool responseWithChooise(bool accept) override {
        answers.push_back(accept);
        return true;
    }
};

// Index 0 stands for accept and 1 for decline, as the tests below expect.
struct RecordingDelegate : TransferAlertViewDelegate {
    std::vector<int> indexes;
    void transferAlertDidSelectButtonIndex(int index, const std::shared_ptr<TpDevice>&) override {
        indexes.push_back(index);
    }
};

// The prompt is held through a QPointer because it can be destroyed while the test still runs; the
// pointer then turns null instead of dangling.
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
        // The three file entries are null pointers: the prompt is built from them here only for
        // their number, which the count label shows.
        prompt =
            new TransferAlertView(std::vector<std::shared_ptr<TpShakeFile>>(3), sender, session);
        // Set before show, so that no answer can come before there is a recorder to take it.
        prompt->delegate = &delegate;
        prompt->show(host);
        // Lets the letter finish its 0.2 s entry, so frames are final when a test begins. It also
        // uses up 0.3 s of the prompt's 35 s, which the time-out tests count in.
        kit::advance(300ms);
    }
    bool gone() {
        // Settling first lets pending removal finish; after that, a destroyed prompt and one
        // merely taken off its superview both count as gone.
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
    // The relay and the unlisted product 7 share one fallback: the iPhone picture with an empty
    // kind label.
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
        // The letter's top, 146.5, is (480 - 187) / 2, so it sits where it would be centred in a
        // 480 point window even though this one is 568 high.
        EXPECT_EQ(f.prompt->contentView->frame(), QRectF(0, 146.5, 293, 187));
        EXPECT_EQ(f.prompt->contentView->rotation(), 0);
        const QRectF name = f.prompt->nameLabel->frame();
        // The gap of 4 points is kept even when the kind is empty.
        EXPECT_EQ(f.prompt->kindLabel->frame().x(), name.right() + 4);
    }
}

TEST(IncomingPrompt, ALongNameIsCutToTheRoomLeft) {
    PromptFixture f(TpProductAndroid, std::string(80, 'W'));
    const double k = f.prompt->kindLabel->frame().width();
    EXPECT_GT(k, 0);
    // Name, gap and kind share 236 points from x = 42, and the kind keeps its own width while the
    // name gives way. With a kind 50 wide, the name gets 236 - 50 - 4 = 182 and the kind starts at
    // 42 + 182 + 4 = 228.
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
        // The conversion to int cuts 76.5 down to 76.
        EXPECT_EQ(f.prompt->backgroundColor().alpha(), int(0.3 * 255));
        // Only the host is resized here; the prompt and its ground have to follow by themselves,
        // in width as well as height.
        f.host->setFrame(QRectF(0, 0, 400, height + 40));
        EXPECT_EQ(f.prompt->frameInWindow(), QRectF(0, 0, 400, height + 40));
        EXPECT_EQ(f.prompt->backgroundView->frameInWindow(), QRectF(0, 0, 400, height + 40));
    }
    // A tap at the window's foot lands on the ground and declines.
    PromptFixture f;
    // The letter ends at 146.5 + 187 = 333.5, so y = 540 is well below it, and also below the foot
    // of a 480 point screen.
    uitest::tap(*f.window, QPointF(160, 540));
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
}

TEST(IncomingPrompt, NoAnswerDeclinesAfter35Seconds) {
    PromptFixture f;
    // With the fixture's 0.3 s this is 34.8 s after showing, just short of the limit; the next
    // step reaches 35.4 s.
    kit::advance(34500ms);
    EXPECT_TRUE(f.session->answers.empty());
    kit::advance(600ms);
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
    EXPECT_EQ(f.delegate.indexes, std::vector<int>{1});
    // The letter leaves at 35 s and flies for 0.5 s, so it is still under way at 35.4 s and has
    // landed by the 36 s reached below.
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
    // Accepting starts no flight, so the prompt must be gone without the clock being moved.
    EXPECT_FALSE(TransferAlertView::isFlying());
    EXPECT_TRUE(f.gone());
    // Goes past the 35 s limit counted from showing, so a timer left running would add a second
    // answer here.
    kit::advance(36s);
    EXPECT_EQ(f.session->answers.size(), 1u);
}

TEST(IncomingPrompt, DeclineByButtonOrBackground) {
    for (int way : {0, 1}) {
        PromptFixture f;
        // The second way taps at y = 40, above the letter's top at 146.5, and so hits the ground
        // behind it.
        const QPointF point =
            way == 0 ? f.prompt->cancelBtn->frameInWindow().center() : QPointF(160, 40);
        uitest::tap(*f.window, point);
        EXPECT_EQ(f.session->answers, std::vector<bool>{false}) << way;
        EXPECT_EQ(f.delegate.indexes, std::vector<int>{1});
        // The button is hidden as soon as the decline is given, before the letter has flown off.
        EXPECT_TRUE(f.prompt->cancelBtn->isHidden());
        kit::advance(600ms);
        EXPECT_TRUE(f.gone());
    }
}

// One more offer over the fixture's, with its own session and delegate.
struct Offer {
    // Unlike the fixture, this does not move the clock: on return the letter is still coming in,
    // and its 35 s start at this moment.
    Offer(kit::View* host, const std::string& name) {
        auto from = std::make_shared<TpPeer>();
        from->setMPeerId("33dd44ee55ff");
        from->setMDeviceName(name);
        from->setMProductType(TpProductIPhone);
        prompt =
            new TransferAlertView(std::vector<std::shared_ptr<TpShakeFile>>(1), from, session);
        prompt->delegate = &delegate;
        prompt->show(host);
    }
    bool gone() {
        kit::settle();
        return prompt.isNull() || prompt->superview() == nullptr;
    }
    // Initialised before the constructor's body runs although it is written below it, so the
    // prompt receives a real session and not a null one.
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    RecordingDelegate delegate;
    QPointer<TransferAlertView> prompt;
};

// A button on the screen under the prompts: whether a tap reaches it.
kit::Button* screenButton(kit::View* host, int& taps) {
    auto* button = new kit::Button(QRectF(0, 520, 320, 48));
    // The counter is captured by reference, so it must live as long as the button can still be
    // tapped.
    button->addTarget([&taps](kit::Button&) { ++taps; });
    // Lands above a prompt that is already in the host, which is why callers send it to the back
    // afterwards.
    host->addSubview(button);
    return button;
}

// Taps the button of each alert shown, the newest (on top) first.
void answerAlerts(kit::Window& window) {
    // The number is taken once and must fall by one with each tap, so an alert that stays, or a
    // new one that appears, stops the helper instead of looping on.
    for (std::size_t shown = KSAlertView::showing().size(); shown > 0; --shown) {
        auto* ok = KSAlertView::showing().back()->promptImageView->viewWithTag(
            KSAlertView::kCancelIndex);
        ASSERT_NE(ok, nullptr);
        uitest::tap(window, ok->frameInWindow().center());
        // Gives the tapped alert time to leave before the next one is looked up as the topmost.
        kit::advance(600ms);
        ASSERT_EQ(KSAlertView::showing().size(), shown - 1);
    }
}

// Two offers nobody answers time out a moment apart: the second's letter
// cannot fly while the first's does, yet each is refused once, both
// prompts leave, and the screen beneath takes taps again.
TEST(IncomingPrompt, TwoPromptsTimingOutTogetherBothLeave) {
    PromptFixture f;
    int taps = 0;
    auto* button = screenButton(f.host, taps);
    f.host->sendSubviewToBack(button);
    Offer second(f.host, "Two");
    // The first prompt is now 35.1 s old and its letter has flown since 35.0 s. The second was
    // shown 0.3 s later, so it times out at 35.3 s, inside that flight, which ends at 35.5 s.
    kit::advance(34800ms);
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
    EXPECT_TRUE(TransferAlertView::isFlying());
    kit::advance(300ms);
    EXPECT_EQ(second.session->answers, std::vector<bool>{false});
    EXPECT_EQ(second.delegate.indexes, std::vector<int>{1});
    EXPECT_TRUE(TransferAlertView::isFlying());
    // An answered prompt takes no second answer while it waits.
    if (second.prompt) {
        second.prompt->okBtnAction();
        second.prompt->cancelBtnAction();
    }
    kit::advance(1000ms);
    EXPECT_FALSE(TransferAlertView::isFlying());
    EXPECT_TRUE(f.gone());
    EXPECT_TRUE(second.gone());
    // Each time-out raises its own alert, and both lie over the screen until answered.
    EXPECT_EQ(KSAlertView::showing().size(), 2u);
    answerAlerts(*f.window);
    // The count can reach 1 only if no prompt or alert still covers the button.
    uitest::tap(*f.window, button->frameInWindow().center());
    EXPECT_EQ(taps, 1);
    kit::advance(40s);
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
    EXPECT_EQ(second.session->answers, std::vector<bool>{false});
    EXPECT_EQ(f.delegate.indexes, std::vector<int>{1});
    EXPECT_EQ(second.delegate.indexes, std::vector<int>{1});
}

// A new offer's decline tapped while the letter of one declined a moment
// before still flies: it is answered once, and its prompt leaves when that
// flight ends, or at once when the flying letter goes with its prompt.
TEST(IncomingPrompt, ADeclineTappedWhileAnotherLetterFliesIsGivenOnceAndItsPromptLeaves) {
    for (bool flightEnds : {true, false}) {
        SCOPED_TRACE(flightEnds ? "the flight ends" : "the flying prompt goes");
        PromptFixture f;
        int taps = 0;
        auto* button = screenButton(f.host, taps);
        f.host->sendSubviewToBack(button);
        // Taken once and used for both prompts, since the second letter comes to rest in the same
        // place in the same host.
        const QPointF cross = f.prompt->cancelBtn->frameInWindow().center();
        uitest::tap(*f.window, cross);
        ASSERT_TRUE(TransferAlertView::isFlying());
        // The new letter is still (0.2 s) while the first flies on (0.5 s).
        Offer second(f.host, "Two");
        // The second letter has been at rest since 0.2 s, while the first flies until 0.5 s, so at
        // 0.3 s a tap on the cross meets a waiting prompt during another's flight.
        kit::advance(300ms);
        ASSERT_TRUE(TransferAlertView::isFlying());
        uitest::tap(*f.window, cross);
        EXPECT_EQ(second.session->answers, std::vector<bool>{false});
        EXPECT_EQ(second.delegate.indexes, std::vector<int>{1});
        // Tapped again, on the ground now: nothing more is answered.
        uitest::tap(*f.window, cross);
        if (flightEnds) {
            kit::advance(1000ms);
        } else {
            // Destroying the prompt in mid-flight must also release the shared flying state;
            // otherwise the second prompt would wait for an end that does not come.
            delete f.prompt.data();
            kit::settle();
        }
        EXPECT_FALSE(TransferAlertView::isFlying());
        EXPECT_TRUE(f.gone());
        EXPECT_TRUE(second.gone());
        uitest::tap(*f.window, button->frameInWindow().center());
        EXPECT_EQ(taps, 1);
        kit::advance(40s);
        EXPECT_EQ(f.session->answers, std::vector<bool>{false});
        EXPECT_EQ(second.session->answers, std::vector<bool>{false});
        EXPECT_EQ(second.delegate.indexes, std::vector<int>{1});
        // A decline given by hand raises no alert, unlike a time-out.
        EXPECT_TRUE(KSAlertView::showing().empty());
    }
}

// The alert that follows a prompt left unanswered holds its whole message
// in its two lines: a long name loses characters from its middle, never
// the count of files.
TEST(IncomingPrompt, ALongNameIsShortenedInTheAlertThatFollows) {
    // 8 + 60 + 7 = 75 characters, with distinct ends so the checks can tell which part was cut.
    const std::string name = "Wolfgang" + std::string(60, 'W') + "Amadeus";
    struct Case {
        bool timesOut;
        const char *head, *tail;
    } cases[] = {{true, "未及时回答，已拒绝接收Wolfgang", "Amadeus的3个文件"},
                 {false, "Wolfgang", "Amadeus已离开，3个文件未接收"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        PromptFixture f(TpProductAndroid, name);
        if (c.timesOut) {
            // Called directly, so the 35 s need not pass; the alert is there at once.
            f.prompt->timeoutCheck();
        } else {
            f.prompt->withdraw();
        }
        ASSERT_EQ(KSAlertView::showing().size(), 1u);
        const QString said = KSAlertView::showing()[0]->mMsg;
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.head))) << said.toStdString();
        EXPECT_TRUE(said.endsWith(QString::fromUtf8(c.tail))) << said.toStdString();
        // U+2026 is the ellipsis that takes the place of the removed middle.
        EXPECT_TRUE(said.contains(QChar(0x2026))) << said.toStdString();
        EXPECT_EQ(KSAlertView::messageLines(said, true), 2) << said.toStdString();
        // Outlasts a 0.5 s flight, so the next case does not start with a letter still flying.
        kit::advance(1000ms);
    }
}

TEST(IncomingPrompt, DraggingTheLetterUp) {
    PromptFixture f;
    // Calls the touch handlers directly in four equal moves; for -60 the finger passes y = 185,
    // 170, 155 and 140 before it is lifted.
    auto drag = [&](double dy) {
        f.prompt->letterTouchBegan(QPointF(100, 200));
        for (int i = 1; i <= 4; ++i) {
            f.prompt->letterTouchMoved(QPointF(100, 200 + dy * i / 4));
        }
        f.prompt->letterTouchEnded(QPointF(100, 200 + dy));
    };
    // 60 points up comes back and leaves the decline button at 0.4.
    drag(-60);
    // The value fits 1 - 60 / 100, a fade over the 100 points beyond which lifting the finger
    // declines.
    EXPECT_NEAR(f.prompt->cancelBtn->alpha(), 0.4, 1e-9);
    EXPECT_TRUE(f.session->answers.empty());
    kit::advance(300ms);
    // The second drag needs the letter back at its exact resting place, as it starts from the same
    // point.
    EXPECT_EQ(f.prompt->contentView->frame(), QRectF(0, 146.5, 293, 187));
    // More than 100 points up declines.
    drag(-110);
    EXPECT_EQ(f.session->answers, std::vector<bool>{false});
    kit::advance(600ms);
    EXPECT_TRUE(f.gone());
}

}  // namespace
