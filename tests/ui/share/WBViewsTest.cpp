#include <gtest/gtest.h>

#include <QImage>
#include <QMatrix4x4>

#include <chrono>
#include <thread>

#include "platform/Keychain.h"
#include "services/weibo/WBEngine.h"
#include "support/SinaWeiboStandIn.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/Layer.h"
#include "ui/share/WBAuthorizeWebView.h"
#include "ui/share/WBLogInAlertView.h"
#include "ui/share/WBSendView.h"
#include "ui/shell/KSAlertView.h"

using namespace std::chrono_literals;
using testing_support::SinaWeiboStandIn;

namespace {

// The unit may be several characters long and is decoded from UTF-8 each time, so repeated("微",
// 140) has 140 characters and not 420.
QString repeated(const char* unit, int times) {
    QString text;
    for (int i = 0; i < times; ++i) {
        text += QString::fromUtf8(unit);
    }
    return text;
}

// A code unit from U+0800 up weighs one, a lower one a half, and so does each half of a surrogate
// pair. The sum is rounded up: 281 letters make 140.5 and count 141, "中a" makes 1.5 and counts 2,
// and an emoji is two halves and counts 1.
TEST(WBSendViewCount, UnitsFromU0800CountOneAndEveryOtherAHalf) {
    struct Case {
        QString text;
        int length;
    } const cases[] = {
        {"", 0},
        {"a", 1},
        {"abc", 2},
        {repeated("a", 280), 140},
        {repeated("a", 281), 141},
        {repeated("微", 140), 140},
        {repeated("微", 141), 141},
        {QString::fromUtf8("中a"), 2},
        {QString::fromUtf8("中ab"), 2},
        {QString::fromUtf8("é"), 1},  // U+00E9: two UTF-8 bytes, a half
        {QString::fromUtf8("éé"), 1},
        {QString(QChar(0x07FF)), 1},
        {QString(QChar(0x07FF)) + QChar(0x07FF) + QChar(0x07FF), 2},
        {QString(QChar(0x0800)) + QChar(0x0800), 2},
        {QString::fromUtf8("😀"), 1},  // two surrogate halves
        {QString::fromUtf8("😀😀😀"), 3},
        {QString::fromUtf8("😀a"), 2},
        {QString::fromUtf8("\xef\xbf\xbc"), 1},  // U+FFFC
        {repeated("😀", 140), 140},
        {repeated("😀", 140) + "a", 141},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WBSendView::textLength(c.text), c.length) << c.text.toStdString();
    }
}

// A picture wider than high gets a width of 120, and the others here a height of 80, with the
// proportions kept. 400 x 200 becomes 120 x 60 and 200 x 400 becomes 40 x 80. Small pictures are
// enlarged: 30 x 10 becomes 120 x 40.
TEST(WBSendViewThumbnail, LongerSideIsBounded) {
    struct Case {
        QSizeF picture;
        QSizeF thumbnail;
    } const cases[] = {
        {{400, 200}, {120, 60}},
        {{200, 400}, {40, 80}},
        {{500, 500}, {80, 80}},
        {{30, 10}, {120, 40}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WBSendView::thumbnailSize(c.picture), c.thumbnail);
    }
}

TEST(WBAuthorizeWebViewNavigation, EveryWebAddressButTheWayBackLoadsAndOnlyTheServiceBringsACode) {
    const std::string page =
        "https://api.example/oauth2/authorize?client_id=1&response_type=code&redirect_uri="
        "http%3A%2F%2Fback.example%2Fcb&display=mobile";
    // Loading and the code are decided apart. The service's own address can load and bring a code,
    // the way back brings one without loading, and another host loads while its code is ignored.
    // The code is whatever follows "code=" to the end, so "code=abc&state=1" gives "abc&state=1".
    struct Case {
        std::string url;
        bool allowed;
        std::optional<std::string> code;
    } const cases[] = {
        {"https://api.example/oauth2/authorize?x=1", true, std::nullopt},
        {"https://API.example:443/oauth2/login", true, std::nullopt},
        {"https://api.example/oauth2/next?code=abc&state=1", true, "abc&state=1"},
        {"http://back.example/cb?code=c0de", false, "c0de"},
        {"http://back.example/cb?code=c0de&state=2", false, "c0de&state=2"},
        {"http://back.example/cb?code=21330", false, "21330"},
        {"http://back.example/cb", false, std::nullopt},
        // Other hosts of a sign-in load; their codes are not taken.
        {"https://passport.example/sso/login?entry=1", true, std::nullopt},
        {"http://elsewhere.example/cb?code=stolen", true, std::nullopt},
        {"https://api.example.evil/x?code=1", true, std::nullopt},
        {"http://api.example/oauth2/authorize?code=1", true, std::nullopt},  // another scheme
        {"file:///etc/passwd?code=1", false, std::nullopt},
        {"ftp://api.example/x?code=1", false, std::nullopt},
        {"javascript:alert(1)", false, std::nullopt},
        {"about:blank", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto navigation = WBAuthorizeWebView::decideNavigation(page, c.url);
        EXPECT_EQ(navigation.allowed, c.allowed) << c.url;
        EXPECT_EQ(navigation.code, c.code) << c.url;
    }
    // Without a host in the redirect address ("http://"), only the page's
    // own host brings a code.
    auto bare = WBAuthorizeWebView::decideNavigation(
        "https://api.example/oauth2/authorize?redirect_uri=http%3A%2F%2F",
        "http://anywhere.example/?code=9");
    EXPECT_TRUE(bare.allowed);
    EXPECT_FALSE(bare.code);
}

// Writes down the panel's callbacks by name in the order they come, so tests can check the
// sequence and also what did not happen.
struct SendEvents : WBSendViewDelegate {
    void sendViewWillAppear(WBSendView&) override { events.push_back("willAppear"); }
    void sendViewDidAppear(WBSendView&) override { events.push_back("didAppear"); }
    void sendViewWillDisappear(WBSendView&) override { events.push_back("willDisappear"); }
    void sendViewDidDisappear(WBSendView&) override { events.push_back("didDisappear"); }
    void sendViewDidFinishSending(WBSendView&) override { events.push_back("sent"); }
    void sendViewDidFailWithError(WBSendView&, const WBError& e) override {
        events.push_back("failed");
        // Holds the latest failure only, for the test to read its code.
        error = e;
    }
    void sendViewNotAuthorized(WBSendView&) override { events.push_back("notAuthorized"); }
    void sendViewAuthorizeExpired(WBSendView&) override { events.push_back("expired"); }
    std::vector<std::string> events;
    std::optional<WBError> error;
};

// Shows a panel on the kit's window and cleans up after it. Tests usually go through open, and
// those about the bounce or about a panel not yet shown make it themselves.
class WBSendViewTest : public uitest::KitFixture {
protected:
    void SetUp() override {
        uitest::KitFixture::SetUp();
        platform::Keychain::install(keychain);
    }
    void TearDown() override {
        // Alerts and panel come down before the base fixture is torn down, and without animation,
        // so nothing of them is left to run afterwards.
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        if (panel && panel->isShowing()) {
            panel->hide(false);
        }
        panel.reset();
        platform::Keychain::install(nullptr);
        uitest::KitFixture::TearDown();
    }
    // Shows the panel without its bounce, so "willAppear" and "didAppear" are both noted by the
    // time this returns. A null image, the default, means a status without a picture.
    std::shared_ptr<WBSendView> open(const QString& text, const QImage& image = {}) {
        panel = std::make_shared<WBSendView>(SinaWeiboStandIn::kAppKey,
                                             SinaWeiboStandIn::kAppSecret, text, image);
        // Set before show, or the first callbacks would go unheard.
        panel->delegate = &events;
        panel->show(false);
        kit::settle();
        return panel;
    }
    // Waits for answers from the service, which arrive in real time and not on the clock that
    // kit::advance moves. It settles the kit and asks again every 2 ms or so, and gives up with
    // false after 20 seconds.
    bool pumpUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            kit::settle();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    testing_support::TempHome home;
    std::shared_ptr<platform::MemoryKeychain> keychain =
        std::make_shared<platform::MemoryKeychain>();
    // Declared before panel and therefore destroyed after it, since the panel is given its address
    // as delegate.
    SendEvents events;
    std::shared_ptr<WBSendView> panel;
};

// The label shows 140 less the text's count, so "abc" counts 2 and leaves 138. Zero can still be
// sent, while below zero the button is off and the number red. An empty text leaves the button on,
// since it is refused only when sent.
TEST_F(WBSendViewTest, RemainingCountAndSendingFollowTheLimit) {
    struct Case {
        QString text;
        QString shown;
        bool sendable;
    } const cases[] = {
        {repeated("a", 280), "0", true},
        {repeated("a", 281), "-1", false},
        {repeated("微", 140), "0", true},
        {repeated("微", 141), "-1", false},
        {"abc", "138", true},
        {"", "140", true},
    };
    open("");
    for (const auto& c : cases) {
        panel->contentTextView->setText(c.text);
        kit::settle();
        EXPECT_EQ(panel->wordCountLabel->text(), c.shown);
        EXPECT_EQ(panel->sendButton->isEnabled(), c.sendable);
        EXPECT_EQ(panel->wordCountLabel->textColor(),
                  c.sendable ? QColor(Qt::darkGray) : QColor(Qt::red));
    }
    // Typing is never refused; emptying recounts.
    panel->onClearTextButtonTouched();
    EXPECT_EQ(panel->contentTextView->text(), "");
    EXPECT_EQ(panel->wordCountLabel->text(), "140");
}

TEST_F(WBSendViewTest, EmptyTextShowsTheAlertAndSendsNothing) {
    open("");
    EXPECT_TRUE(panel->sendButton->isEnabled());
    panel->sendButton->sendActions();
    kit::settle();
    auto alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mTitle, "新浪微博");
    EXPECT_EQ(alerts[0]->mMsg, "请输入微博内容");
    EXPECT_EQ(alerts[0]->mCancelTitle, "确定");
    // No "notAuthorized" is among the events, though nobody is logged in: the empty text is caught
    // before the log-in is looked at.
    EXPECT_TRUE(events.events == std::vector<std::string>({"willAppear", "didAppear"}));
}

TEST_F(WBSendViewTest, ThumbnailAndItsRemoveButton) {
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    open("pic", picture);
    ASSERT_NE(panel->contentImageView, nullptr);
    // The 400 x 200 picture at its thumbnail size, twice as wide as high.
    EXPECT_EQ(panel->contentImageView->frame().size(), QSizeF(120, 60));
    EXPECT_EQ(panel->contentImageView->center(), QPointF(144, 260));
    // The remove button sits on the thumbnail's top right corner, half of it outside.
    EXPECT_EQ(panel->clearImageButton->center(), panel->contentImageView->frame().topRight());
    panel->onClearImageButtonTouched();
    // Removing hides the two views but keeps them. What counts for sending is contentImage, which
    // becomes null.
    EXPECT_TRUE(panel->contentImageView->isHidden());
    EXPECT_TRUE(panel->clearImageButton->isHidden());
    EXPECT_TRUE(panel->contentImage.isNull());
}

// The picture lies inside its white frame of 5 points: none of it shows in
// the frame, not even at the corners, as drawn on the screen and on the
// gallery's double-size pictures.
TEST_F(WBSendViewTest, ThePictureStaysInsideItsWhiteFrame) {
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(200, 20, 20));
    open("pic", picture);
    ASSERT_NE(panel->contentImageView, nullptr);
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const QImage shot = panel->contentImageView->snapshot(scale);
        // The frame grows with the scale: 5 pixels at scale 1 and 10 at scale 2.
        const QRectF inner = QRectF(QPointF(0, 0), panel->contentImageView->bounds().size() * scale)
                                 .adjusted(5 * scale, 5 * scale, -5 * scale, -5 * scale);
        int notWhite = 0;
        int red = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Tests the middle of the pixel. At scale 1 column 4 has its middle at 4.5 and
                // belongs to the frame, while column 5 at 5.5 belongs to the picture.
                if (inner.contains(QPointF(x + 0.5, y + 0.5))) {
                    red += c.red() > 150 && c.green() < 80;
                } else {
                    // One channel under 250 is enough, so an edge pixel in which the picture's red
                    // is mixed with white counts as well.
                    notWhite +=
                        c.red() < 250 || c.green() < 250 || c.blue() < 250 || c.alpha() < 250;
                }
            }
        }
        EXPECT_EQ(notWhite, 0);
        // Without this a thumbnail that drew no picture at all would pass.
        EXPECT_GT(red, 0);
    }
}

// The text shows whole lines only above the count: a line cut by the foot
// of the text's room read as a row of dots.
TEST_F(WBSendViewTest, TheTextShowsWholeLinesAboveTheCount) {
    // Two texts just over the limit, one of wide and one of narrow characters, and a mixed one
    // that breaks between words.
    for (const QString& text :
         {repeated("微", 141), repeated("a", 281), repeated("微博 and more ", 20)}) {
        open(text);
        auto* editor = panel->contentTextView->editor();
        EXPECT_EQ(uitest::cutLines(*editor), 0) << text.toStdString();
        // QRect::bottom is the last row inside the rectangle, one less than top plus height, hence
        // the 1 added.
        const double foot =
            panel->contentTextView->frame().top() + editor->viewport()->geometry().bottom() + 1;
        EXPECT_LE(foot, panel->wordCountLabel->frame().top());
        panel->hide(false);
        kit::settle();
    }
}

TEST_F(WBSendViewTest, PortraitPanelMovesWithTheKeyboardAndBack) {
    open("text");
    EXPECT_EQ(panel->panelView->frame(), QRectF(16, 63, 288, 335));
    // Several rounds show that the moves cancel out: the panel goes from 63 to 12 and back each
    // time, with no drift.
    for (int round = 0; round < 3; ++round) {
        panel->keyboardWillShow();
        // A second notice must not lift the panel by another 51 points.
        panel->keyboardWillShow();  // already up: nothing more
        // Long enough for the move to end, so the frame read next is the final one.
        kit::advance(400ms);
        EXPECT_EQ(panel->panelView->frame().y(), 12);
        panel->keyboardWillHide();
        kit::advance(400ms);
        EXPECT_EQ(panel->panelView->frame().y(), 63);
    }
}

TEST_F(WBSendViewTest, LandscapeLayoutAndItsKeyboardPlaces) {
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(Qt::green);
    open("text", picture);
    window->setInterfaceOrientation(kit::InterfaceOrientation::LandscapeRight, false);
    // The panel learns of the turn from this notice, so the window must have its new orientation
    // before it is posted.
    platform::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    kit::advance(1000ms);
    EXPECT_EQ(panel->previousOrientation, kit::InterfaceOrientation::LandscapeRight);
    // The stage is the portrait 320 x 480 with its sides exchanged.
    EXPECT_EQ(panel->stageView->bounds().size(), QSizeF(480, 320));
    EXPECT_EQ(panel->panelView->frame(), QRectF(16, 10, 448, 280));
    EXPECT_EQ(panel->panelImageView->imageName(), "bg_land.png");
    EXPECT_EQ(panel->contentTextView->frame(), QRectF(13, 50, 422, 110));
    EXPECT_EQ(panel->contentImageView->center(), QPointF(224, 215));
    EXPECT_EQ(panel->sendButton->frame(), QRectF(385, 13, 48, 30));
    EXPECT_EQ(panel->closeButton->frame(), QRectF(15, 13, 48, 30));
    panel->keyboardWillShow();
    kit::advance(400ms);
    // In landscape the panel makes room inside itself: the text view loses 50 points of height,
    // while the count and the picture move up by 60, from 160 to 100 and from 215 to 155.
    EXPECT_EQ(panel->contentTextView->frame(), QRectF(13, 50, 422, 60));
    EXPECT_EQ(panel->wordCountLabel->frame(), QRectF(314, 100, 30, 30));
    EXPECT_EQ(panel->clearTextButton->frame(), QRectF(344, 101, 30, 30));
    EXPECT_EQ(panel->contentImageView->center(), QPointF(224, 155));
    // The remove button has to move along with the picture to stay on its corner.
    EXPECT_EQ(panel->clearImageButton->center(), panel->contentImageView->frame().topRight());
    panel->keyboardWillHide();
    kit::advance(400ms);
    EXPECT_EQ(panel->wordCountLabel->frame(), QRectF(314, 160, 30, 30));
    // The same orientation again lays nothing out anew.
    EXPECT_FALSE(panel->shouldRotateToOrientation(kit::InterfaceOrientation::LandscapeRight));
    EXPECT_TRUE(panel->shouldRotateToOrientation(kit::InterfaceOrientation::Portrait));
}

// On either screen the dim layer covers the whole window, and the panel
// stands where the 320 x 480 frames put it in a stage centred there.
TEST_F(WBSendViewTest, TheDimFillsTheWindowAndThePanelStandsInTheCentredStage) {
    for (int height : {480, 568}) {
        SCOPED_TRACE(height);
        // The old panel goes before the window it was shown in, and the new window must stand
        // before open shows a panel in it.
        panel.reset();
        window.reset();
        window = std::make_unique<kit::Window>(320, height);
        auto* page = new kit::View(QRectF(0, 0, 320, height));
        // A white page underneath gives the dim something to darken. Black at alpha 153 of 255
        // leaves white at about 102, well under the 128 tested below.
        page->setBackgroundColor(Qt::white);
        window->addSubview(page);
        open("text");
        EXPECT_EQ(panel->view()->frame(), QRectF(0, 0, 320, height));
        // On the 568-point window the stage starts at (568 - 480) / 2 = 44, and on the 480-point
        // one at 0. The panel's frame is the same in both, as it is measured within the stage.
        EXPECT_EQ(panel->stageView->frame(), QRectF(0, (height - 480) / 2, 320, 480));
        EXPECT_EQ(panel->panelView->frame(), QRectF(16, 63, 288, 335));
        const QImage shot = window->grab(1);
        // Opposite corners, a few pixels in. On the taller window both lie outside the stage, so a
        // dim that covered only the stage would fail.
        for (QPoint corner : {QPoint(2, 2), QPoint(317, height - 3)}) {
            EXPECT_LT(qGray(shot.pixel(corner)), 128) << corner.x() << "," << corner.y();
        }
        panel->hide(false);
    }
}

// The count and the buttons that lie over the text view's foot keep the
// text's lines from under them, in every layout.
TEST_F(WBSendViewTest, TheTextStaysClearOfTheCountAndTheButtons) {
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // Text beyond the limit fills the view, and the picture brings its remove button into play.
    open(repeated("微", 141), picture);
    // The lowest point that lines can reach: the foot of the text view less its bottom inset.
    auto textFoot = [&] {
        return panel->contentTextView->frame().bottom() -
               panel->contentTextView->textContainerInset().bottom;
    };
    // Reads the frames anew at each call, so the same check serves portrait, landscape and
    // landscape with the keyboard up.
    auto clear = [&] {
        for (kit::View* v : std::initializer_list<kit::View*>{
                 panel->wordCountLabel, panel->clearTextButton, panel->clearImageButton}) {
            EXPECT_LE(textFoot(), v->frame().top()) << v->frame().top();
        }
    };
    clear();
    window->setInterfaceOrientation(kit::InterfaceOrientation::LandscapeRight, false);
    platform::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    kit::advance(1000ms);
    clear();
    panel->keyboardWillShow();
    kit::advance(400ms);
    clear();
}

TEST_F(WBSendViewTest, BounceEndsBeforeTheAppearance) {
    panel = std::make_shared<WBSendView>("k", "s", "x", QImage());
    panel->delegate = &events;
    panel->show(true);
    kit::settle();
    // The first callback comes as the bounce begins. The second has to wait until it has ended.
    EXPECT_EQ(events.events, std::vector<std::string>({"willAppear"}));
    EXPECT_NEAR(panel->panelView->layer()->presentationOpacity(), 0, 0.05);
    kit::advance(200ms);
    EXPECT_NEAR(panel->panelView->layer()->presentationOpacity(), 0.5, 0.1);
    // At 400 ms the bounce is still going, so the panel must not be reported as shown yet.
    kit::advance(200ms);
    EXPECT_EQ(events.events, std::vector<std::string>({"willAppear"}));
    // By 700 ms in all it is over.
    kit::advance(300ms);
    EXPECT_EQ(events.events, std::vector<std::string>({"willAppear", "didAppear"}));
    EXPECT_NEAR(panel->panelView->layer()->presentationOpacity(), 1, 0.01);
    EXPECT_EQ(panel->view()->backgroundColor(), QColor(0, 0, 0, 153));
    // Closing by the button fades too, so the last callback is there only after the clock has
    // moved on.
    panel->closeButton->sendActions();
    kit::advance(400ms);
    EXPECT_EQ(events.events, std::vector<std::string>(
                                 {"willAppear", "didAppear", "willDisappear", "didDisappear"}));
    EXPECT_FALSE(panel->isShowing());
}

TEST_F(WBSendViewTest, CountFollowsTheTextBeforeThePanelIsShown) {
    panel = std::make_shared<WBSendView>("k", "s", repeated("a", 3), QImage());
    // The label is right from construction: three letters make 1.5, count 2 and leave 138. No
    // settling is needed here or after the changes below.
    EXPECT_EQ(panel->wordCountLabel->text(), "138");
    panel->contentTextView->setText(repeated("a", 281));
    EXPECT_EQ(panel->wordCountLabel->text(), "-1");
    EXPECT_FALSE(panel->sendButton->isEnabled());
    panel->contentTextView->setText(repeated("微", 140));
    EXPECT_EQ(panel->wordCountLabel->text(), "0");
    EXPECT_TRUE(panel->sendButton->isEnabled());
}

// An animation that was cut short must not report its end later, nor leave the panel half faded or
// scaled. Each round hides the panel at another point of the bounce, shows it again and watches
// for late callbacks.
TEST_F(WBSendViewTest, APanelTakenDownWhileItBouncesNeverAppearsAndComesBackWhole) {
    panel = std::make_shared<WBSendView>("k", "s", "x", QImage());
    panel->delegate = &events;
    // All three moments lie inside the bounce, which is still running at 400 ms.
    for (auto stopAfter : {0ms, 100ms, 250ms}) {
        SCOPED_TRACE(stopAfter.count());
        events.events.clear();
        panel->show(true);
        kit::advance(stopAfter);
        panel->hide(false);
        // Runs past the time the bounce would have ended, so that a late "didAppear" would show up
        // in the list.
        kit::advance(1000ms);
        EXPECT_EQ(events.events,
                  std::vector<std::string>({"willAppear", "willDisappear", "didDisappear"}));
        // Shown again at once, it stands at its own alpha and scale.
        events.events.clear();
        panel->show(false);
        kit::settle();
        EXPECT_EQ(events.events, std::vector<std::string>({"willAppear", "didAppear"}));
        EXPECT_NEAR(panel->panelView->layer()->presentationOpacity(), 1, 0.01);
        // A default QMatrix4x4 is the identity, so no scale of the bounce is left.
        EXPECT_EQ(panel->panelView->layer()->presentationTransform(), QMatrix4x4());
        // A leftover end of the stopped bounce would add a second "didAppear" here.
        kit::advance(1000ms);
        EXPECT_EQ(events.events, std::vector<std::string>({"willAppear", "didAppear"}));
        panel->hide(false);
    }
}

TEST_F(WBSendViewTest, TheKeyboardGoesWithThePanel) {
    open("text");
    panel->keyboardWillShow();
    kit::advance(400ms);
    EXPECT_EQ(panel->panelView->frame().y(), 12);
    panel->hide(false);
    // Cleared by hiding, with no keyboardWillHide. If the flag stayed set, the next
    // keyboardWillShow would be taken for a repeat and would not move the panel.
    EXPECT_FALSE(panel->isKeyboardShowing);
    panel->show(false);
    kit::advance(400ms);
    EXPECT_EQ(panel->panelView->frame(), QRectF(16, 63, 288, 335));
    // The keyboard still moves it as before.
    panel->keyboardWillShow();
    kit::advance(400ms);
    EXPECT_EQ(panel->panelView->frame().y(), 12);
}

TEST_F(WBSendViewTest, APanelWhoseViewsWentWithItsWindowIgnoresATurn) {
    open("text");
    // Its window took the views down without the panel being hidden.
    delete panel->view();
    // The panel notices that its view is gone and gives null, so it can tell that there is nothing
    // left to lay out.
    ASSERT_EQ(panel->view(), nullptr);
    window->setInterfaceOrientation(kit::InterfaceOrientation::LandscapeRight, false);
    platform::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    kit::advance(1000ms);
    // Unchanged, which shows that the turn was ignored and not carried out on missing views.
    EXPECT_EQ(panel->previousOrientation, kit::InterfaceOrientation::Portrait);
}

TEST_F(WBSendViewTest, SendsThroughItsEngineAndPassesTheAnswersOn) {
    // Declared before the settings that refer to it, so it outlives them.
    SinaWeiboStandIn service;
    testing_support::ScopedSettings settings([&](platform::Settings& s) { service.applyTo(s); });
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    open(QString::fromUtf8("第一条 😀"), picture);
    // Not logged in: the owner hears of it, nothing goes out.
    panel->onSendButtonTouched();
    // Comes back within the call itself, since without a log-in there is no request to wait for.
    EXPECT_EQ(events.events.back(), "notAuthorized");

    panel->engine->logInUsingUserID(SinaWeiboStandIn::kUserName, SinaWeiboStandIn::kPassword);
    // Logging in is itself an exchange with the service, so sending again has to wait for it.
    ASSERT_TRUE(pumpUntil([&] { return panel->engine->isLoggedIn(); }));
    panel->onSendButtonTouched();
    ASSERT_TRUE(pumpUntil([&] { return events.events.back() == "sent"; }));
    auto upload = service.requestsTo("/2/statuses/upload.json");
    ASSERT_EQ(upload.size(), 1u);
    // The shape the stand-in checks: the text fields, then the picture.
    EXPECT_FALSE(upload[0].contains("error")) << upload[0].dump();
    EXPECT_EQ(upload[0]["fields"], nlohmann::json({"status", "access_token"}));
    EXPECT_EQ(upload[0]["form"]["status"], "第一条 😀");
    // The token in the form must be the one the engine got by logging in.
    EXPECT_EQ(upload[0]["form"]["access_token"], panel->engine->accessToken);
    EXPECT_EQ(upload[0]["files"]["pic"]["png"], true);
    EXPECT_EQ(upload[0]["files"]["pic"]["filename"], "file.png");

    // Without its picture the status goes alone.
    panel->onClearImageButtonTouched();
    panel->contentTextView->setText("second");
    panel->onSendButtonTouched();
    // Four events are there already: "willAppear", "didAppear", "notAuthorized" and "sent".
    // Waiting for "sent" at the end would therefore succeed at once, so the fifth event is waited
    // for.
    ASSERT_TRUE(pumpUntil([&] { return events.events.size() >= 5; }));
    EXPECT_EQ(events.events.back(), "sent");
    auto update = service.requestsTo("/2/statuses/update.json").at(0);
    EXPECT_EQ(update["fields"], nlohmann::json({"status", "access_token"}));
    EXPECT_EQ(update["form"]["status"], "second");
    // Still the one upload from before: a status without a picture goes to the other address.
    EXPECT_EQ(service.requestsTo("/2/statuses/upload.json").size(), 1u);

    service.fault("/2/statuses/update.json", "malformed");
    panel->onSendButtonTouched();
    ASSERT_TRUE(pumpUntil([&] { return events.events.back() == "failed"; }));
    // An answer that cannot be read reaches the owner as an error with code 101.
    EXPECT_EQ(events.error->code, 101);
    EXPECT_TRUE(panel->isShowing());  // the panel does not hide by itself
}

// Keeps each user and password handed over, so the test can count the calls as well as compare the
// values.
struct LogInEvents : WBLogInAlertViewDelegate {
    void logInAlertView(WBLogInAlertView&, const QString& user, const QString& password) override {
        calls.emplace_back(user, password);
    }
    std::vector<std::pair<QString, QString>> calls;
};

TEST_F(WBSendViewTest, LogInAlertNeedsBothFields) {
    // Hides the fixture's events of the same name. It stands before the alerts that take its
    // address, so it outlives them.
    LogInEvents events;
    auto alert = std::make_shared<WBLogInAlertView>();
    alert->delegate = &events;
    alert->show();
    kit::settle();
    ASSERT_TRUE(alert->isShowing());
    EXPECT_EQ(alert->cancelButton->title(), "取消");
    EXPECT_EQ(alert->logInButton->title(), "登录");
    struct Case {
        const char* user;
        // Nothing filled in, then each field missing in turn. The alert must stay up each time and
        // tell its delegate nothing.
        const char* password;
    } const refused[] = {{"", ""}, {"reader", ""}, {"", "secret"}};
    for (const auto& c : refused) {
        alert->userIDTextField->setText(c.user);
        alert->passwordTextField->setText(c.password);
        alert->logInButton->sendActions();
        kit::settle();
        EXPECT_TRUE(alert->isShowing());
    }
    EXPECT_TRUE(events.calls.empty());
    alert->userIDTextField->setText("reader@example.com");
    // The blank inside the password must arrive as typed.
    alert->passwordTextField->setText("pa ss");
    alert->logInButton->sendActions();
    kit::settle();
    EXPECT_FALSE(alert->isShowing());
    ASSERT_EQ(events.calls.size(), 1u);
    EXPECT_EQ(events.calls[0], std::make_pair(QString("reader@example.com"), QString("pa ss")));

    // The first alert closed when it logged in, so cancelling is tried on a new one with the same
    // delegate.
    auto second = std::make_shared<WBLogInAlertView>();
    second->delegate = &events;
    second->show();
    kit::settle();
    second->cancelButton->sendActions();
    kit::settle();
    EXPECT_FALSE(second->isShowing());
    // The one call is the first alert's. Cancelling closes the alert without a call.
    EXPECT_EQ(events.calls.size(), 1u);
}

}  // namespace
