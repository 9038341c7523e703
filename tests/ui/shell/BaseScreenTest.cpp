/*
 * Checks the geometry, texts, touches and timing of a two-layer screen, a modal alert and a
 * short-lived hint. The tests build a ShellFixture, put the object on its window, then compare
 * frames in points or drive it with simulated taps and an advanced clock. The alert cases go
 * through the box's subviews to find buttons and labels, and learn of presses through a recording
 * delegate. Alerts and hints outlive the call that shows them, so their end is observed with weak
 * pointers after the clock has moved far enough.
 */
#include <gtest/gtest.h>

#include "ui/ShellFixture.h"
#include "ui/shell/HintView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

using namespace std::chrono_literals;

namespace {

TEST(BaseScreen, LayersFollowTheScreenHeight) {
    struct Case {
        double screen;
        QRectF root;
        QRectF content;
    };
    // The root is 20 points shorter than the screen and the content gives up another 44 to the
    // title layer: 568 - 20 = 548, then 548 - 44 = 504. For 480 the same steps give 460 and 416.
    const Case cases[] = {
        {568, {0, 0, 320, 548}, {0, 44, 320, 504}},
        {480, {0, 0, 320, 460}, {0, 44, 320, 416}},
    };
    for (const auto& c : cases) {
        ShellFixture f(c.screen);
        TwoLayerViewController screen;
        EXPECT_EQ(screen.view()->frame(), c.root) << c.screen;
        EXPECT_EQ(screen.contentLayerView->frame(), c.content) << c.screen;
        EXPECT_EQ(screen.titleLayerView->frame(), QRectF(0, 0, 320, 44));
        // Centred in the 320 by 44 title layer: 72.5 + 175 + 72.5 = 320 across and 10 + 24 + 10 =
        // 44 down.
        EXPECT_EQ(screen.titleLayerTitleLabel->frame(), QRectF(72.5, 10, 175, 24));
        EXPECT_TRUE(screen.titleLayerView->clipsToBounds());
        EXPECT_EQ(screen.titleLayerViewBkg->imageName(), "layer_title.png");
        EXPECT_EQ(screen.view()->backgroundPatternName(), "layer_bg.png");
        EXPECT_EQ(screen.titleLayerTitleLabel->textColor(), QColor(79, 79, 79));
    }
}

TEST(BaseScreen, TitleSetBeforeOrAfterLoadingShows) {
    ShellFixture f;
    TwoLayerViewController screen;
    // Set before view() is first called, so the screen has to keep the text until its label
    // exists.
    screen.setTitleLayerTitle("before");
    screen.view();
    EXPECT_EQ(screen.titleLayerTitleLabel->text(), "before");
    screen.setTitleLayerTitle("after");
    EXPECT_EQ(screen.titleLayerTitleLabel->text(), "after");
}

TEST(BaseScreen, ActivityIndicatorStandsOverTheContentAndGoesAtOnce) {
    ShellFixture f;
    TwoLayerViewController screen;
    screen.view();
    screen.hideActivity();  // none running: nothing happens
    EXPECT_FALSE(screen.isLoading);
    screen.showActivity();
    // Shown twice on purpose: shows are not counted, so the single hide below must remove the
    // indicator.
    screen.showActivity();
    ASSERT_NE(screen.mActivityIndicator, nullptr);
    // The middle of the content layer in the root's coordinates: half of its 504 points is 252,
    // plus the 44 of the title layer above it.
    EXPECT_EQ(screen.mActivityIndicator->center(), QPointF(160, 252 + 44));
    screen.hideActivity();
    EXPECT_EQ(screen.mActivityIndicator, nullptr);
    EXPECT_FALSE(screen.isLoading);
}

// Keeps the reported indices in the order they arrive, so a test can tell a missing or repeated
// call from a single one. The reported values match the button tags, 10 and 11.
struct Recorder : KSAlertViewDelegate {
    std::vector<int> indices;
    void KSAlertViewClickedButtonAtIndex(KSAlertView&, int index) override {
        indices.push_back(index);
    }
};

// Looks at the direct subviews of the box and keeps their order, which lets callers match buttons
// to expected values by position. The pointers are borrowed from the alert and must not be used
// after it is gone.
std::vector<kit::Button*> buttonsOf(KSAlertView& alert) {
    std::vector<kit::Button*> out;
    for (auto* v : alert.promptImageView->subviews()) {
        if (auto* b = dynamic_cast<kit::Button*>(v)) {
            out.push_back(b);
        }
    }
    return out;
}

TEST(Alert, ButtonsAndMessageAreaFollowWhatIsGiven) {
    struct Case {
        QString title, cancel, confirm;
        std::vector<std::pair<double, int>> buttons;  // x and tag
        QRectF message;
        int messageSize;
    };
    // Two buttons of 129.5 fill the 283 wide box with gaps of 8: 8 + 129.5 + 8 = 145.5 for the
    // right one, which comes first in subview order. A lone button is centred at (283 - 129.5) / 2
    // = 76.75 and takes tag 11. Without a title the message starts 20 higher and uses the larger
    // font, but still ends at 80.
    const Case cases[] = {
        {"T", "no", "yes", {{145.5, 10}, {8, 11}}, {20, 40, 240, 40}, 12},
        {"T", "", "yes", {{145.5, 10}, {8, 11}}, {20, 40, 240, 40}, 12},  // empty cancel still
                                                                          // there
        {"", "ok", "", {{76.75, 11}}, {20, 20, 240, 60}, 16},
        {"", "", "", {}, {20, 20, 240, 60}, 16},
    };
    for (const auto& c : cases) {
        ShellFixture f(480);
        auto alert =
            std::make_shared<KSAlertView>(c.title, "message", nullptr, c.cancel, c.confirm);
        alert->show();
        auto buttons = buttonsOf(*alert);
        // Stops the test on a mismatch, because the loop below indexes the expected list with the
        // number of buttons found.
        ASSERT_EQ(buttons.size(), c.buttons.size()) << c.confirm.toStdString();
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->frame(), QRectF(c.buttons[i].first, 75, 129.5, 37.5));
            EXPECT_EQ(buttons[i]->tag(), c.buttons[i].second);
        }
        // The title may be a label in the same box, so the message is recognised by its text.
        kit::Label* message = nullptr;
        for (auto* v : alert->promptImageView->subviews()) {
            auto* l = dynamic_cast<kit::Label*>(v);
            if (l && l->text() == "message") {
                message = l;
            }
        }
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->frame(), c.message);
        EXPECT_EQ(message->font().pixelSize(), c.messageSize);
        EXPECT_EQ(alert->promptImageView->frame(), QRectF(18.5, 150, 283, 132));
        EXPECT_EQ(alert->backgroudView->frameInWindow(),
                  QRectF(QPointF(0, 0), f.window->rootView()->bounds().size()));
    }
}

// On the tall screen the message fills the space between the title (or the
// box's top) and the buttons (or the box's foot), and its lines stand in
// the middle of it.
TEST(Alert, OnTheTallScreenTheMessageStandsInTheMiddleOfItsSpace) {
    struct Case {
        QString title, cancel, confirm;
        QRectF message;
    };
    const QString question = QString::fromUtf8("打开文件失败,是否用第三方程序打开?");
    // The space runs from 0, or from 40 under a title, down to the buttons at 75, or to the box's
    // foot at 132 when there are none. So a title with buttons leaves 75 - 40 = 35, and a title
    // alone 132 - 40 = 92.
    const Case cases[] = {
        {"", QString::fromUtf8("取消"), QString::fromUtf8("确定"), {20, 0, 240, 75}},
        {QString::fromUtf8("提示"),
         QString::fromUtf8("取消"),
         QString::fromUtf8("确定"),
         {20, 40, 240, 35}},
        {"", QString::fromUtf8("确定"), "", {20, 0, 240, 75}},
        {QString::fromUtf8("提示"), "", "", {20, 40, 240, 92}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + "/" + c.cancel.toStdString());
        ShellFixture f(568);
        auto alert = std::make_shared<KSAlertView>(c.title, question, nullptr, c.cancel, c.confirm);
        alert->show();
        kit::Label* message = nullptr;
        for (auto* v : alert->promptImageView->subviews()) {
            auto* l = dynamic_cast<kit::Label*>(v);
            if (l && l->text() == question) {
                message = l;
            }
        }
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->frame(), c.message);
        // The message's lines (its light text on the dark box): as much
        // room above them as below, within the space.
        const QImage box = alert->promptImageView->snapshot(2);
        // Finds the top and bottom rows that hold a light pixel. The snapshot has two pixels per
        // point, so the message's x range of 20 to 260 becomes 40 to 520. One light pixel settles
        // a row, hence the break; -1 means that none was found.
        int first = -1;
        int last = -1;
        for (int y = int(c.message.top() * 2); y < int(c.message.bottom() * 2); ++y) {
            for (int x = 40; x < 520; ++x) {
                if (qGray(box.pixel(x, y)) > 150) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
        ASSERT_GE(first, 0);
        const double above = first / 2.0 - c.message.top();
        // The last row is counted in full, so its lower edge is last + 1. With rows 60 to 89 lit
        // in a space from 0 to 75, above is 30 and below is 75 - 45 = 30.
        const double below = c.message.bottom() - (last + 1) / 2.0;
        EXPECT_NEAR(above, below, 2.5) << above << " above, " << below << " below";
        for (auto* b : buttonsOf(*alert)) {
            EXPECT_EQ(b->frame().top(), 75);
        }
    }
}

// On both screens the overlay covers the window to its foot: a tap there
// reaches nothing beneath.
TEST(Alert, TheOverlayCoversTheWholeWindow) {
    for (double height : {568.0, 480.0}) {
        ShellFixture f(height);
        int taps = 0;
        // Covers the lowest 60 points of the window, so the tap 10 points above the foot would
        // land on it if the overlay stopped short.
        auto* beneath = new kit::Button(QRectF(0, height - 60, 320, 60));
        beneath->addTarget([&](kit::Button&) { ++taps; });
        f.window->addSubview(beneath);
        auto alert = std::make_shared<KSAlertView>("T", "m", nullptr, "no", "yes");
        alert->show();
        EXPECT_EQ(alert->backgroudView->frameInWindow(), QRectF(0, 0, 320, height));
        uitest::tap(*f.window, {160, height - 10});
        EXPECT_EQ(taps, 0) << height;
        // A shown alert keeps itself alive, so it is dismissed here before this round's fixture
        // goes away.
        alert->hidden();
        kit::settle();
    }
}

TEST(Alert, TappedButtonTellsItsIndexOnceAndTheOverlayLeavesHalfASecondLater) {
    ShellFixture f;
    Recorder recorder;
    auto alert = std::make_shared<KSAlertView>("T", "m", &recorder, "no", "yes");
    alert->show();
    std::weak_ptr<KSAlertView> weak = alert;
    alert.reset();  // the alert keeps itself while shown
    // The box's origin plus the button's, plus a point inside it: (224, 243) lies in the right
    // button, which spans 164 to 293.5 across and 225 to 262.5 down.
    uitest::tap(*f.window, {18.5 + 145.5 + 60, 150 + 75 + 18});
    EXPECT_EQ(recorder.indices, std::vector<int>{10});
    ASSERT_FALSE(weak.expired());
    // The two steps bracket the half second: still showing at 450 ms, freed at 550 ms. The weak
    // pointer proves that the alert has also let go of itself, not just left the window.
    kit::advance(450ms);
    EXPECT_TRUE(weak.lock()->isShowing());
    kit::advance(100ms);
    EXPECT_TRUE(weak.expired());

    auto second = std::make_shared<KSAlertView>("", "m", &recorder, "ok", "");
    second->show();
    uitest::tap(*f.window, {18.5 + 76.75 + 60, 150 + 75 + 18});
    // The recorder is shared by both alerts, so the lone button's 11 is added after the earlier
    // 10.
    EXPECT_EQ(recorder.indices, (std::vector<int>{10, 11}));
}

TEST(Alert, ASecondAlertStacksOnTheFirstAndSwallowsTouches) {
    ShellFixture f;
    Recorder first, second;
    auto a = std::make_shared<KSAlertView>("", "first", &first, "ok", "");
    auto b = std::make_shared<KSAlertView>("", "second", &second, "ok", "");
    a->show();
    b->show();
    EXPECT_EQ(KSAlertView::showing().size(), 2u);
    // Both alerts have their lone button at this same spot, so the point would suit either; the
    // one shown last must take the tap.
    uitest::tap(*f.window, {18.5 + 76.75 + 60, 150 + 75 + 18});
    EXPECT_TRUE(first.indices.empty());
    EXPECT_EQ(second.indices, std::vector<int>{11});
}

// A screen popped and freed under its own open alert (session expiry pops
// to the root): a press on either button still closes the alert and calls
// nobody.
TEST(Alert, AScreenFreedUnderItsOpenAlertIsNotCalled) {
    // Is the screen and the alert's delegate in one object, as a real caller would be. The flag is
    // held by reference and set on destruction, so it has to outlive the screen.
    struct Screen : TwoLayerViewController, Recorder {
        explicit Screen(bool& gone) : mGone(gone) {}
        ~Screen() override { mGone = true; }
        bool& mGone;
    };
    // The right button at x 224, then the left one at 86.5.
    for (double buttonX : {18.5 + 145.5 + 60, 18.5 + 8 + 60}) {
        ShellFixture f;
        auto root = std::make_shared<TwoLayerViewController>();
        auto nav = std::make_shared<kit::NavigationController>(root);
        f.window->addSubview(nav->view());
        bool gone = false;
        auto screen = std::make_shared<Screen>(gone);
        nav->pushViewController(screen, false);
        std::make_shared<KSAlertView>("T", "m", screen.get(), "no", "yes")->show();
        // Drops the test's own reference, leaving the navigation stack to hold the screen, so that
        // the pop really frees it.
        screen.reset();
        nav->popToRootViewController(false);
        kit::settle();
        ASSERT_TRUE(gone);
        ASSERT_EQ(KSAlertView::showing().size(), 1u);
        // The raw delegate pointer must be null by now; otherwise the tap below would call into a
        // destroyed screen.
        EXPECT_EQ(KSAlertView::showing()[0]->mDelegate, nullptr);
        uitest::tap(*f.window, {buttonX, 150 + 75 + 18});
        kit::advance(600ms);
        EXPECT_TRUE(KSAlertView::showing().empty());
    }
}

// The box keeps its place on the upright window and stands in the middle
// of a turned one, also when the window turns under it (a movie playing on
// its side may ask a question).
TEST(KSAlertViewLayout, TheBoxStandsInTheMiddleOfAnUprightOrATurnedWindow) {
    ShellFixture f;
    auto upright = std::make_shared<KSAlertView>("", "m", nullptr, "no", "yes");
    upright->show();
    EXPECT_EQ(upright->promptImageView->frame(), QRectF(18.5, 150, 283, 132));
    f.window->setInterfaceOrientation(kit::InterfaceOrientation::LandscapeLeft, false);
    kit::settle();
    // Read after the turn, since the window's width changes with its orientation.
    const double middle = f.window->size().width() / 2;
    EXPECT_EQ(upright->promptImageView->frame().center().x(), middle);
    upright->hidden();
    auto turned = std::make_shared<KSAlertView>("", "m", nullptr, "no", "yes");
    turned->show();
    // Half of the box's 283 is 141.5, so a window 568 wide would put its left edge at 284 - 141.5
    // = 142.5. The top stays at 150 in either orientation.
    EXPECT_EQ(turned->promptImageView->frame(), QRectF(middle - 141.5, 150, 283, 132));
    turned->hidden();
    kit::advance(600ms);
}

TEST(Toast, StaysForItsTimeBetweenFades) {
    struct Case {
        double seconds;
        std::chrono::milliseconds gone;  // fade-in 0.2 + stay + fade-out 0.2
    };
    // A stay of 0 still lasts 500 ms, 100 more than the two fades alone. For 1.5 seconds the sum
    // is 200 + 1500 + 200 = 1900.
    const Case cases[] = {{0, 500ms}, {1.5, 1900ms}};
    for (const auto& c : cases) {
        ShellFixture f;
        auto* host = new kit::View(QRectF(0, 0, 320, 548));
        f.window->addSubview(host);
        // The hint removes itself, and QPointer turns null when that happens, so the test can
        // watch for it without owning the view.
        QPointer<HintView> hint = new HintView(QRectF(68, 230, 184, 87));
        hint->showHintInView(host, "", "saved", c.seconds, 226);
        EXPECT_EQ(hint->iconView, nullptr);
        EXPECT_EQ(hint->textLabel->center(), QPointF(92, 43.5));
        // Looks 80 ms before the expected end, when the hint is fading but still visible, and then
        // 40 ms after it.
        kit::advance(c.gone - 80ms);
        ASSERT_TRUE(hint) << c.seconds;
        EXPECT_GT(hint->presentationAlpha(), 0.1);
        kit::advance(120ms);
        EXPECT_FALSE(hint) << c.seconds;
    }
}

TEST(Toast, RightAndWrongTypesShowTheirIconBesideTheText) {
    ShellFixture f;
    auto* host = new kit::View(QRectF(0, 0, 320, 548));
    f.window->addSubview(host);
    auto* right = new HintView(QRectF(68, 230, 184, 87));
    right->showHintInView(host, "title", "ok", 1, HintView::kTypeRight);
    ASSERT_NE(right->iconView, nullptr);
    EXPECT_EQ(right->iconView->imageName(), "hint_icon_right");
    // The icon pushes the text 25.5 to the right of the middle at 92. Its height is halfway
    // between 30 and the foot at 87, so 58.5 instead of the 43.5 of a hint without title or icon.
    EXPECT_EQ(right->textLabel->center(), QPointF(92 + 25.5, (30 + 87) / 2.0));
    EXPECT_LT(right->iconView->center().x(), right->textLabel->frame().left());
}

}  // namespace
