/*
 * Plays the paper-folding animation that sends a letter and checks its stages, its timing, the
 * card's layout and the cases where it must not start. A SendLetterAnimationsViewController is
 * built, given its views by makeUI and started; it drives a FoldAnimManager, which hides the
 * screen, puts a folding copy in its place and reports the fold at 0.8 s and the end at 2.8 s. The
 * last tests use the manager directly, where setFoldView must succeed before startFoldAnim.
 * Recorders keep the calls, and stage checks read the layers at moments reached with kit::advance.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>

#include <cmath>
#include <cstdlib>

#include "support/TempDir.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Art.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Layer.h"
#include "ui/shell/FoldAnimManager.h"
#include "ui/shell/SendLetterAnimationsViewController.h"

using namespace std::chrono_literals;

namespace {

// The owner's side: when each call came, in seconds after the start.
struct Owner : SendLetterAnimationsDelegate {
    explicit Owner(double start) : start(start) {}
    void foldAnimationsDidStop() override { folds.push_back(kit::mediaTime() - start); }
    void sendAnimationsDidStop() override { sends.push_back(kit::mediaTime() - start); }
    double start;
    std::vector<double> folds;
    std::vector<double> sends;
};

// An owner that only wants to know when the letter has gone.
struct SendOnlyOwner : SendLetterAnimationsDelegate {
    // The fold call is left to the interface's default body, so an owner may ignore that stage.
    void sendAnimationsDidStop() override { ++sends; }
    int sends = 0;
};

// Keeps raw clock times, so a test that checks a moment must subtract its own start.
struct FoldRecorder : FoldAnimationDelegate {
    void foldViewAnimDidStop(FoldAnimManager*) override { ++folds; }
    void sendViewAnimDidStop(FoldAnimManager*) override { sends.push_back(kit::mediaTime()); }
    int folds = 0;
    std::vector<double> sends;
};

// A screen in three colour bands, the last one below 460 points.
kit::View* makeScreen(kit::Window& window, double height) {
    auto* screen = new kit::View(QRectF(0, 0, 320, height));
    screen->setBackgroundColor(QColor(200, 40, 40));
    auto* band = new kit::View(QRectF(0, 150, 320, 200));
    band->setBackgroundColor(QColor(40, 160, 40));
    screen->addSubview(band);
    // Blue starts at 470, under the fold's panels, which end near 460. Any blue seen there during
    // the fold would be the screen itself showing through.
    auto* low = new kit::View(QRectF(0, 470, 320, height - 470));
    low->setBackgroundColor(QColor(40, 40, 200));
    screen->addSubview(low);
    window.addSubview(screen);
    return screen;
}

// Writes the window at this moment when a folder for screenshots is given.
void shot(kit::Window& window, const char* name) {
    const char* folder = std::getenv("KESTROVA_SCREENSHOTS");
    // Unset and empty are treated alike, so an ordinary run writes no pictures.
    if (!folder || !*folder) {
        return;
    }
    QDir().mkpath(folder);
    window.saveScreenshot(QString(folder) + "/" + name + ".png");
}

bool bluish(QColor c) {
    // Wide limits around the low band's (40, 40, 200), so slight blending still counts as blue
    // while the red and green bands do not.
    return c.blue() > 150 && c.red() < 90 && c.green() < 90;
}

TEST(LetterAnimation, FoldsThenFliesAndTellsTheOwnerAtItsTimes) {
    for (double height : {568.0, 480.0}) {
        ShellFixture f(height);
        kit::View* screen = makeScreen(*f.window, height);
        Owner owner(kit::mediaTime());
        auto letter = std::make_shared<SendLetterAnimationsViewController>("", "Mia's phone",
                                                                           "Android", 3, screen);
        letter->setMDelegate(&owner);
        letter->makeUI();
        letter->starAnimation();
        // Held here as well, so the manager's state can still be read after the run is over.
        auto manager = letter->mLetterAnimation;
        ASSERT_TRUE(manager->isAnimating());
        // The real screen is hidden as soon as the run starts; what is seen from here on is the
        // fold's own view over the same frame.
        EXPECT_TRUE(screen->isHidden());
        ASSERT_TRUE(manager->foldViewParentView);
        EXPECT_EQ(manager->foldViewParentView->frame(), screen->frame());
        // Panels of the letter paper's heights, whatever the screen's.
        EXPECT_NEAR(manager->topLayer->frame().height(), 127.89, 1e-9);
        EXPECT_NEAR(manager->middleLayer->frame().height(), 204.23, 1e-9);
        EXPECT_NEAR(manager->bottomLayer->frame().height(), 127.89, 1e-9);
        // 127.89 + 204.23 + 127.89 = 460.01, which is why the tolerance is wider here than for the
        // single heights.
        EXPECT_NEAR(manager->bottomLayer->frame().bottom(), 460, 0.02);

        kit::advance(100ms);
        shot(*f.window, height == 568 ? "letter-568-0.1s" : "letter-480-0.1s");
        if (height == 568) {
            // Below the panels the screen's picture is gone while it plays.
            QImage frame = f.window->grab(1);
            EXPECT_FALSE(bluish(frame.pixelColor(160, 520)));
            EXPECT_TRUE(owner.folds.empty());
        }
        // With the first step this reaches 2.8 s, in small steps so that pictures can be taken on
        // the way.
        for (int i = 1; i <= 27; ++i) {
            kit::advance(100ms);
            if (height == 568 && (i == 2 || i == 5 || i == 10 || i == 15 || i == 22 || i == 25)) {
                // The file name counts tenths from the start: i = 2 comes after three steps and
                // gives letter-568-3x0.1s.
                shot(*f.window, ("letter-568-" + std::to_string(i + 1) + "x0.1s").c_str());
            }
        }
        // Goes to 2.9 s, just past the end at 2.8 s, so the owner's last call falls inside the
        // run.
        kit::advance(100ms);
        ASSERT_EQ(owner.folds.size(), 1u) << height;
        // Two folds of 0.4 s each, the bottom panel and then the top one.
        EXPECT_NEAR(owner.folds[0], 0.8, 0.02);
        ASSERT_EQ(owner.sends.size(), 1u) << height;
        // The recorded time is that of the call itself, so it tells when the run ended and not
        // when the test looked.
        EXPECT_NEAR(owner.sends[0], 2.8, 0.03);
        // Back as it was: the screen shows, the fold's view and layers went.
        EXPECT_FALSE(screen->isHidden());
        EXPECT_FALSE(manager->foldViewParentView);
        EXPECT_FALSE(manager->foldFrontLayer);
        EXPECT_FALSE(manager->isAnimating());
        // Comparing the whole list also catches a fold view left behind in the window.
        EXPECT_EQ(f.window->rootView()->subviews(), std::vector<kit::View*>{screen});
        // Another second passes to show that the end is not reported twice.
        kit::advance(1000ms);
        EXPECT_EQ(owner.sends.size(), 1u);
    }
}

TEST(LetterAnimation, StagesLeaveTheirEndStates) {
    ShellFixture f;
    kit::View* screen = makeScreen(*f.window, 568);
    auto letter =
        std::make_shared<SendLetterAnimationsViewController>("", "Office", "PC", 2, screen);
    letter->makeUI();
    // No owner is set here, so the run also has to work without one.
    letter->starAnimation();
    auto m = letter->mLetterAnimation;
    auto face = [](const std::shared_ptr<kit::Layer>& panel, int i) {
        // In each panel, sublayer 0 is the back face and 1 the front.
        return panel->sublayers()[i];
    };
    // Stage 1 starts both faces of the bottom panel.
    EXPECT_TRUE(face(m->bottomLayer, 1)->animationForKey("transform2RightFront"));
    EXPECT_TRUE(face(m->bottomLayer, 0)->animationForKey("transform2RightBack"));
    // The front face darkens while it folds; the back's shade starts dark
    // half way and lightens.
    auto shade = [&](int i) { return face(m->bottomLayer, i)->sublayers()[1]; };
    kit::advance(100ms);
    // Fits an even fade to 0.7 over the 0.2 s of the front's turn: half the time, half the shade.
    // At 0.3 s the back is half way down from the same value.
    EXPECT_NEAR(shade(1)->presentationOpacity(), 0.35, 0.02);
    EXPECT_EQ(shade(0)->presentationOpacity(), 0);
    kit::advance(200ms);  // 0.3 s: the front face is done, the back not yet
    EXPECT_NEAR(shade(0)->presentationOpacity(), 0.35, 0.02);
    EXPECT_TRUE(face(m->bottomLayer, 1)->isHidden());
    // The top panel must wait until the bottom one is folded at 0.4 s.
    EXPECT_FALSE(face(m->topLayer, 1)->animationForKey("transform2LeftFront"));
    kit::advance(150ms);  // 0.45 s: ended, not kept
    EXPECT_EQ(shade(0)->presentationOpacity(), 0);
    // The animation stays attached under its key after its end, so finding a key does not prove
    // that it still plays.
    EXPECT_TRUE(shade(0)->animationForKey("opacityAnimation"));
    EXPECT_TRUE(face(m->topLayer, 1)->animationForKey("transform2LeftFront"));
    EXPECT_TRUE(face(m->topLayer, 0)->animationForKey("transform2LeftBack"));
    kit::advance(400ms);  // 0.85 s: folded, turning over
    EXPECT_TRUE(face(m->topLayer, 1)->isHidden());
    // Once both panels are folded, the middle is taken over by the front and back layers that turn
    // as one.
    EXPECT_TRUE(m->middleLayer->isHidden());
    EXPECT_TRUE(m->foldBackLayer->animationForKey("centerRotate"));
    // The bottom panel's back lies folded over the middle, upside down.
    QMatrix4x4 folded = face(m->bottomLayer, 0)->presentationTransform();
    // Half a turn about the x axis, seen through the same perspective. The elements are compared
    // one by one with a tolerance because the angle's sine and cosine are not exact.
    QMatrix4x4 want = kit::rotated(kit::perspective(0.0005), M_PI, -1, 0, 0);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(folded(r, c), want(r, c), 1e-4);
        }
    }
    kit::advance(300ms);  // 1.15 s: the front half turned away
    EXPECT_TRUE(m->foldFrontLayer->isHidden());
    // The middle's background appears only after the front half has turned out of sight.
    EXPECT_FALSE(m->middleBgLayer->isHidden());
    kit::advance(250ms);  // 1.4 s: shrinking, turned about y
    kit::Layer* host = m->foldViewParentView->layer();
    // Half a turn about y negates the x scale and leaves y as it is, so the letter is seen from
    // behind.
    QMatrix4x4 turned = kit::withPerspective(kit::rotated({}, -M_PI, 0, 1, 0), 0.0005);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(host->transform()(r, c), turned(r, c), 1e-4);
            // The same matrix is set for the layer and for its sublayers, so both must be kept in
            // step.
            EXPECT_NEAR(host->sublayerTransform()(r, c), turned(r, c), 1e-4);
        }
    }
    EXPECT_TRUE(host->animationForKey("shrink"));
    kit::advance(1000ms);  // 2.4 s: flying
    // This is the layer's set value, not the one on screen: the turn's -1 and 1 multiplied by the
    // shrink to 0.9.
    EXPECT_NEAR(host->transform()(0, 0), -0.9, 1e-4);
    EXPECT_NEAR(host->transform()(1, 1), 0.9, 1e-4);
    EXPECT_TRUE(host->animationForKey("animationSend"));
    EXPECT_FALSE(m->foldViewParentView->isHidden());
    kit::advance(350ms);  // 2.75 s: hidden shortly before the end
    // Still before the end at 2.8 s, when the view goes; without this check the next line could
    // follow a null pointer.
    ASSERT_TRUE(m->foldViewParentView);
    EXPECT_TRUE(m->foldViewParentView->isHidden());
    kit::advance(100ms);
    EXPECT_FALSE(m->foldViewParentView);
}

TEST(LetterAnimation, CardShowsNameKindAndCount) {
    ShellFixture f;
    kit::View* screen = makeScreen(*f.window, 568);
    testing_support::TempDir dir;
    std::string iconPath = (dir.path() / "icon.png").string();
    QImage icon(8, 8, QImage::Format_ARGB32);
    // A colour that is easy to tell apart, so one pixel shows which picture was loaded.
    icon.fill(Qt::magenta);
    ASSERT_TRUE(icon.save(QString::fromStdString(iconPath)));
    // The expected widths are measured with the size 16 system font, so a change of the labels'
    // font must be made here too.
    QFontMetricsF metrics(kit::Fonts::system(16));
    struct Case {
        std::string icon, name, type;
        int count;
        QString countText;
    };
    // The cases cover a short card, a name too long for its room, and a kind too long for its own
    // limit.
    const Case cases[] = {
        {"", "Mia", "iPhone", 1, "1个文件"},
        {iconPath, "A very long device name that cannot fit", "Android", 12, "12个文件"},
        {"/no/such/icon.png", "Desk", "Workstation-under-the-stairs", 3, "3个文件"},
    };
    for (const auto& c : cases) {
        auto letter = std::make_shared<SendLetterAnimationsViewController>(c.icon, c.name, c.type,
                                                                           c.count, screen);
        letter->makeUI();
        letter->starAnimation();
        QString name = QString::fromStdString(c.name) + "的";
        QString type = QString::fromStdString(c.type);
        double typeWidth = std::min(metrics.horizontalAdvance(type), 74.0);
        // The kind is served first, up to 74, and the name gets what is left of 174. A kind that
        // fills its 74 leaves the name 100.
        double nameWidth = std::min(metrics.horizontalAdvance(name), 174 - typeWidth);
        EXPECT_EQ(letter->mDeviceName, c.name + "的");
        EXPECT_EQ(letter->mDeviceNameLabel->text(), name);
        EXPECT_EQ(letter->mDeviceTypeLabel->text(), type);
        EXPECT_EQ(letter->mFileCountLabel->text(), c.countText);
        QRectF nameFrame = letter->mDeviceNameLabel->frame();
        QRectF typeFrame = letter->mDeviceTypeLabel->frame();
        EXPECT_EQ(nameFrame, QRectF(106, 74, nameWidth, 25)) << c.name;
        // The gap of 3 is not part of the 174, so the texts can reach at most 106 + 174 + 3 = 283.
        EXPECT_EQ(typeFrame, QRectF(106 + nameWidth + 3, 74, typeWidth, 25)) << c.name;
        EXPECT_LE(nameFrame.width() + typeFrame.width(), 174 + 1e-9);
        EXPECT_LE(typeFrame.width(), 74);
        if (c.icon == iconPath) {
            EXPECT_EQ(letter->mIconView->image().pixelColor(0, 0), QColor(Qt::magenta));
        } else {
            // An empty path and a path that cannot be loaded both fall back to the built-in
            // picture.
            EXPECT_EQ(letter->mIconView->imageName(), "takepic_tosend.png");
        }
        // A tilt of -6 degrees.
        EXPECT_NEAR(letter->mIconView->rotation(), -M_PI / 30, 1e-12);
        // Ends this run and shows the screen again, because the next case folds the same view.
        letter->mLetterAnimation->reset();
    }
    EXPECT_TRUE(kit::Art::exists("takepic_tosend.png"));
    EXPECT_TRUE(kit::Art::exists("letter_animation.png"));
    EXPECT_TRUE(kit::Art::exists("photo_bg.png"));
}

TEST(LetterAnimation, NothingPlaysWithoutKindFilesOrView) {
    ShellFixture f;
    kit::View* screen = makeScreen(*f.window, 568);
    struct Case {
        std::string type;
        int count;
        bool view;
    };
    // Each case breaks one condition and keeps the others: no files, no kind, a negative count, no
    // view.
    const Case cases[] = {{"Android", 0, true}, {"", 2, true}, {"PC", -1, true}, {"PC", 2, false}};
    for (const auto& c : cases) {
        Owner owner(kit::mediaTime());
        auto letter = std::make_shared<SendLetterAnimationsViewController>(
            "", "Mia", c.type, c.count, c.view ? screen : nullptr);
        letter->setMDelegate(&owner);
        letter->makeUI();
        letter->starAnimation();
        // Asked directly, the update reports the refusal as -1.
        EXPECT_EQ(letter->updateAnimationView(), -1);
        EXPECT_FALSE(screen->isHidden());
        EXPECT_EQ(f.window->rootView()->subviews().size(), 1u);
        // Longer than a full run of 2.8 s, so a run that had started would have called the owner
        // by now.
        kit::advance(3000ms);
        EXPECT_TRUE(owner.folds.empty());
        EXPECT_TRUE(owner.sends.empty());
    }
}

TEST(LetterAnimation, OwnerWithOnlyTheSendCallIsToldThat) {
    ShellFixture f;
    kit::View* screen = makeScreen(*f.window, 568);
    SendOnlyOwner owner;
    auto letter =
        std::make_shared<SendLetterAnimationsViewController>("", "Mia", "iPhone", 1, screen);
    letter->setMDelegate(&owner);
    letter->makeUI();
    letter->starAnimation();
    // Past the end at 2.8 s, with the fold stage at 0.8 s going by unheard.
    kit::advance(3000ms);
    EXPECT_EQ(owner.sends, 1);
}

TEST(FoldAnimation, WithoutPaperViewsCutsThirdsWithWhiteBacks) {
    ShellFixture f;
    auto* holder = new kit::View(QRectF(0, 0, 320, 568));
    f.window->addSubview(holder);
    auto* sheet = new kit::View(QRectF(10, 20, 300, 300));
    sheet->setBackgroundColor(Qt::yellow);
    holder->addSubview(sheet);
    auto manager = std::make_shared<FoldAnimManager>();
    kit::View loose(QRectF(0, 0, 10, 10));
    // A view without a superview is refused, since the fold's own view is placed beside the folded
    // one.
    EXPECT_FALSE(manager->setFoldView(&loose));
    ASSERT_TRUE(manager->setFoldView(sheet));
    // Panels are thirds of the sheet's 300 points, measured from the sheet's own corner and not
    // from its place at (10, 20) in the holder.
    EXPECT_EQ(manager->topLayer->frame(), QRectF(0, 0, 300, 100));
    EXPECT_EQ(manager->middleLayer->frame(), QRectF(0, 100, 300, 100));
    EXPECT_EQ(manager->bottomLayer->frame(), QRectF(0, 200, 300, 100));
    for (auto* panel : {manager->topLayer.get(), manager->bottomLayer.get()}) {
        // The first sublayer of a face carries its picture or colour. Without paper views the back
        // has only plain white.
        auto back = panel->sublayers()[0]->sublayers()[0];
        EXPECT_EQ(back->backgroundColor(), QColor(Qt::white));
        EXPECT_TRUE(back->contents().isNull());
        auto front = panel->sublayers()[1]->sublayers()[0];
        // The front holds a picture of the sheet, taken before the sheet was hidden.
        EXPECT_EQ(front->contents().pixelColor(10, 10), QColor(Qt::yellow));
    }
    EXPECT_EQ(manager->middleBgLayer->backgroundColor(), QColor(Qt::white));
    EXPECT_TRUE(sheet->isHidden());
    // Preparing does not start anything; the run waits for startFoldAnim.
    EXPECT_FALSE(manager->isAnimating());
    // A second fold replaces the first.
    ASSERT_TRUE(manager->setFoldView(sheet));
    // The sheet and one fold view; if the first fold had not been cleared, there would be three.
    EXPECT_EQ(holder->subviews().size(), 2u);
    manager->reset();
    EXPECT_FALSE(sheet->isHidden());
    EXPECT_EQ(holder->subviews(), std::vector<kit::View*>{sheet});
}

TEST(FoldAnimation, SecondStartDuringARunIsRefused) {
    ShellFixture f;
    kit::View* screen = makeScreen(*f.window, 568);
    FoldRecorder recorder;
    auto manager = std::make_shared<FoldAnimManager>();
    manager->delegate = &recorder;
    EXPECT_FALSE(manager->startFoldAnim());  // nothing prepared
    ASSERT_TRUE(manager->setFoldView(screen));
    ASSERT_TRUE(manager->startFoldAnim());
    kit::advance(300ms);
    // Taken in mid-run, so a refused start that restarted or added animations would show as a
    // different count or key list.
    auto keys = manager->bottomLayer->sublayers()[0]->animationKeys();
    int count = manager->animCount();
    EXPECT_FALSE(manager->startFoldAnim());
    EXPECT_EQ(manager->animCount(), count);
    EXPECT_EQ(manager->bottomLayer->sublayers()[0]->animationKeys(), keys);
    // Reaches 2.9 s from the first start. Had the second start reset the run, the end would not
    // have come yet.
    kit::advance(2600ms);
    EXPECT_EQ(recorder.folds, 1);
    EXPECT_EQ(recorder.sends.size(), 1u);
}

TEST(FoldAnimation, SingleFlyOffEndsTheRunOnceAndIgnoresLaterStops) {
    ShellFixture f;
    auto* prompt = new kit::View(QRectF(20, 146.5, 280, 200));
    prompt->setBackgroundColor(Qt::white);
    f.window->addSubview(prompt);
    FoldRecorder recorder;
    auto manager = std::make_shared<FoldAnimManager>();
    manager->delegate = &recorder;
    double start = kit::mediaTime();
    manager->flyView2TopRight(prompt);
    EXPECT_TRUE(manager->isAnimating());
    // With seven already counted, the stop of this single flight is the eighth, the one that ends
    // a run and calls the delegate.
    EXPECT_EQ(manager->animCount(), 7);
    kit::advance(350ms);
    EXPECT_FALSE(prompt->isHidden());
    kit::advance(100ms);  // hidden 0.1 s before the end
    EXPECT_TRUE(prompt->isHidden());
    kit::advance(100ms);
    ASSERT_EQ(recorder.sends.size(), 1u);
    EXPECT_NEAR(recorder.sends[0] - start, 0.5, 0.01);
    EXPECT_FALSE(manager->isAnimating());
    // It ends turned, halved and up beyond the top.
    QMatrix4x4 t = kit::perspective(0.0005);
    // The turn of 0.4712389 is 27 degrees, the shift is 0.4 * 280 = 112 to the right and 2 * 200 =
    // 400 up. From y = 146.5 that puts the letter above the window. The factors keep this order
    // because matrix products do not commute.
    QMatrix4x4 want = kit::concat(
        kit::concat(kit::rotated(t, 0.4712389, 0.01, 0, 1), kit::scaled(t, 0.5, 0.5, 1)),
        kit::translated(t, 0.4 * 280, -2 * 200, 0));
    // Read after the end, so the final pose must be held and not drop back to the starting one.
    QMatrix4x4 shown = prompt->layer()->presentationTransform();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(shown(r, c), want(r, c), 1e-3);
        }
    }
    // Stops beyond the run's eighth change nothing.
    manager->animationDidStop(nullptr, true);
    manager->animationDidStop(nullptr, false);
    kit::advance(100ms);
    EXPECT_EQ(recorder.sends.size(), 1u);
}

}  // namespace
