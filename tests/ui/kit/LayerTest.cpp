/*
 * Builds small layer trees and checks three things about them: where points land in the root's
 * coordinates, what the presentation values are at a given time, and what colours come out of the
 * rendered picture. Time is the fixture's clock: a test adds an animation, moves the clock with
 * advance() and then reads the layer, so the order of these calls decides what is seen. Setters
 * change the model values, while animations change just the presentation values. Pixel checks
 * sample points well inside a shape, where smoothing at its edges can't reach.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

#include "ui/UiTest.h"
#include "ui/kit/Layer.h"
#include "ui/kit/View.h"

using namespace kit;
using namespace std::chrono_literals;

namespace {

using LayerTest = uitest::KitFixture;

// Takes an optional because convertPointToRoot() may have no answer. ASSERT_TRUE leaves just this
// helper, before the empty optional is read; the calling test runs on with its next check.
void expectPoint(std::optional<QPointF> got, QPointF want, double tolerance = 1e-3) {
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->x(), want.x(), tolerance);
    EXPECT_NEAR(got->y(), want.y(), tolerance);
}

// QMatrix4x4 holds floats, so elements are compared within a tolerance. The failure text names the
// row and column, as the line reported is the same for the whole matrix.
void expectMatrix(const QMatrix4x4& got, const QMatrix4x4& want, double tolerance = 1e-4) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(got(r, c), want(r, c), tolerance) << "element (" << r << ", " << c << ")";
        }
    }
}

// Records every start and stop with the clock's time.
struct Recorder : AnimationDelegate {
    // The pointer serves to tell animations apart and keeps nothing alive, so a test that compares
    // it must hold the animation itself.
    struct Stop {
        Animation* animation;
        bool finished;
        double at;
    };
    // Stops are appended in the order they are told, and tests rely on that order when they index
    // the list.
    void animationDidStop(Animation* animation, bool finished) override {
        stops.push_back({animation, finished, mediaTime()});
    }
    std::vector<Stop> stops;
};

std::shared_ptr<Layer> square(QRectF frame, QColor color = Qt::red) {
    auto layer = Layer::layer();
    layer->setFrame(frame);
    layer->setBackgroundColor(color);
    return layer;
}

TEST_F(LayerTest, AnchorPointPlacesTheLayerAndCentresItsTransform) {
    auto root = Layer::layer();
    root->setFrame({0, 0, 200, 200});
    auto child = Layer::layer();
    child->setAnchorPoint({0.5, 1});
    child->setBounds({0, 0, 40, 20});
    child->setPosition({100, 100});
    root->addSublayer(child);
    // The frame follows from position, anchor and size: x = 100 - 0.5 * 40 = 80 and y = 100 - 1 *
    // 20 = 80.
    EXPECT_EQ(child->frame(), QRectF(80, 80, 40, 20));
    // A quarter turn about the bottom edge's middle (the anchor).
    child->setTransform(rotated({}, M_PI / 2, 0, 0, 1));
    // {20, 20} is the anchor itself, so the turn leaves it at the position. {20, 0} lies 20 above
    // it and swings to 20 on its right; {0, 20} lies 20 to its left and swings to 20 above, since
    // y grows downwards.
    expectPoint(child->convertPointToRoot({20, 20}), {100, 100});
    expectPoint(child->convertPointToRoot({20, 0}), {120, 100});
    expectPoint(child->convertPointToRoot({0, 20}), {100, 80});
}

TEST_F(LayerTest, DepthPerspectiveIsElementThreeTwo) {
    QMatrix4x4 t = perspective(0.0005);
    EXPECT_FLOAT_EQ(t(3, 2), 0.0005f);
    // A point pushed 200 deep is seen at w = 1 + 0.0005 * 200.
    QVector4D v = t * QVector4D(100, 50, 200, 1);
    EXPECT_NEAR(v.x() / v.w(), 100 / 1.1, 1e-4);
    EXPECT_NEAR(v.y() / v.w(), 50 / 1.1, 1e-4);
    // The same on a layer: half-width 50 turned 60 degrees about y.
    auto root = Layer::layer();
    root->setFrame({0, 0, 100, 100});
    auto panel = Layer::layer();
    panel->setFrame({0, 0, 100, 100});
    panel->setTransform(rotated(perspective(0.0005), M_PI / 3, 0, 1, 0));
    root->addSublayer(panel);
    // Seen from the centre, the corner {100, 0} is at (50, -50). The turn takes x to 25 and z to
    // about -43.3, so w is about 0.978 and the corner lands near (75.55, -1.11).
    double x = 50 * std::cos(M_PI / 3), z = -50 * std::sin(M_PI / 3);
    double w = 1 + 0.0005 * z;
    expectPoint(panel->convertPointToRoot({100, 0}), {50 + x / w, 50 - 50 / w});
}

TEST_F(LayerTest, PlainLayersFlattenTransformLayersKeepDepth) {
    // A parent turned 60 degrees about y holds a child turned back by 60:
    // kept in 3D the two cancel, flattened the child is foreshortened twice.
    for (bool keep3D : {true, false}) {
        auto root = Layer::layer();
        root->setFrame({0, 0, 100, 100});
        std::shared_ptr<Layer> parent =
            keep3D ? std::shared_ptr<Layer>(TransformLayer::layer()) : Layer::layer();
        parent->setFrame({0, 0, 100, 100});
        parent->setTransform(rotated({}, M_PI / 3, 0, 1, 0));
        auto child = Layer::layer();
        child->setFrame({0, 0, 100, 100});
        child->setTransform(rotated({}, -M_PI / 3, 0, 1, 0));
        parent->addSublayer(child);
        root->addSublayer(parent);
        // Flattened, each turn by 60 degrees halves the width (cos 60 = 0.5), so the right edge is
        // 50 * 0.5 * 0.5 = 12.5 from the centre, at 62.5. In 3D the turns cancel and it stays at
        // 100.
        double want = keep3D ? 100 : 50 + 50 * 0.5 * 0.5;
        expectPoint(child->convertPointToRoot({100, 0}), {want, 0});
    }
}

// Two squares one above the other, 10 points before and behind the middle
// of a holder. A transform layer draws the nearer one last, so turning the
// holder half round about y brings the one behind to the front; a plain
// layer flattens them and draws them in their order whatever the turn.
TEST_F(LayerTest, TransformLayerDrawsSublayersBackToFrontByDepth) {
    struct Case {
        bool keep3D;
        double turn;
        QColor front;
    };
    const Case cases[] = {
        {true, 0, Qt::red},             // red stands before blue
        {true, M_PI, Qt::blue},         // turned round: blue is nearer
        {true, M_PI * 0.9, Qt::blue},   // not quite round, still swapped
        {true, M_PI * 0.2, Qt::red},
        {false, 0, Qt::blue},           // flattened: the last drawn covers
        {false, M_PI, Qt::blue},
    };
    for (const auto& c : cases) {
        auto root = Layer::layer();
        root->setFrame({0, 0, 100, 100});
        std::shared_ptr<Layer> holder =
            c.keep3D ? std::shared_ptr<Layer>(TransformLayer::layer()) : Layer::layer();
        holder->setFrame({0, 0, 100, 100});
        // The turn is set as the sublayer transform, so it moves the two squares and not the
        // holder's own plane. With -0.002, a point at z = 10 gets w = 0.98 and looks larger, so
        // here a greater z means nearer.
        holder->setSublayerTransform(rotated(perspective(-0.002), c.turn, 0, 1, 0));
        auto near = square({30, 30, 40, 40}, Qt::red);
        near->setTransform(translated({}, 0, 0, 10));
        auto far = square({30, 30, 40, 40}, Qt::blue);
        far->setTransform(translated({}, 0, 0, -10));
        // Red goes in first, so by order alone blue would cover it. Red on top can therefore come
        // just from sorting by depth.
        holder->addSublayer(near);
        holder->addSublayer(far);
        root->addSublayer(holder);
        QImage image = root->renderImage(1);
        // The centre lies under both squares at each of these turns. At 0.2 pi their middles have
        // moved about 5.9 sideways, but they still reach about 16 to either side.
        EXPECT_EQ(image.pixelColor(50, 50), c.front) << c.keep3D << " " << c.turn;
    }
}

TEST_F(LayerTest, SingleSidedLayerTurnedAwayIsNotDrawn) {
    struct Case {
        bool doubleSided;
        double turn;
        bool drawn;
    };
    // What counts is which side faces the viewer, not whether the layer is turned: at 60 degrees
    // the front still shows, at 180 the back does.
    const Case cases[] = {
        {true, 0, true},      {false, 0, true},        {true, M_PI, true},
        {false, M_PI, false}, {false, M_PI / 3, true},
    };
    for (const auto& c : cases) {
        auto root = Layer::layer();
        root->setFrame({0, 0, 20, 20});
        auto face = square({0, 0, 20, 20});
        face->setDoubleSided(c.doubleSided);
        face->setTransform(rotated(perspective(0.0005), c.turn, 0, 1, 0));
        root->addSublayer(face);
        QImage image = root->renderImage(1);
        // The turn goes about the face's centre, so this pixel stays covered whenever the face is
        // drawn, even at 60 degrees where it is about half as wide.
        EXPECT_EQ(image.pixelColor(10, 10) == QColor(Qt::red), c.drawn)
            << c.doubleSided << " " << c.turn;
    }
}

TEST_F(LayerTest, ContentsSublayersAndHiddenAreDrawnInOrder) {
    auto root = Layer::layer();
    root->setFrame({0, 0, 30, 10});
    // Three pixels stretched over 30 points give bands 10 wide, with their middles at x = 5, 15
    // and 25.
    QImage picture(3, 1, QImage::Format_ARGB32);
    picture.setPixelColor(0, 0, Qt::red);
    picture.setPixelColor(1, 0, Qt::green);
    picture.setPixelColor(2, 0, Qt::blue);
    auto image = Layer::layer();
    image->setFrame({0, 0, 30, 10});
    image->setContents(picture);
    root->addSublayer(image);
    auto cover = square({20, 0, 10, 10}, Qt::white);
    root->addSublayer(cover);
    // Added last and black, it would cover the red band at x = 5 if hiding failed.
    auto hidden = square({0, 0, 10, 10}, Qt::black);
    hidden->setHidden(true);
    root->addSublayer(hidden);
    QImage drawn = root->renderImage(1);
    // The picture is scaled smoothly: its pixels' middles keep their colours.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
               std::abs(a.blue() - b.blue()) < 24;
    };
    EXPECT_TRUE(near(drawn.pixelColor(5, 5), Qt::red));
    EXPECT_TRUE(near(drawn.pixelColor(15, 5), Qt::green));
    EXPECT_EQ(drawn.pixelColor(25, 5), QColor(Qt::white));
}

TEST_F(LayerTest, FillModesDecideTheValueOutsideTheActiveTime) {
    struct Case {
        FillMode fill;
        double before, during, after;  // opacity at 0.05 s, 0.2 s, 0.4 s
    };
    // Model opacity 1; animation 0 -> 0.5 from 0.1 s for 0.2 s.
    const Case cases[] = {
        {FillMode::Removed, 1, 0.25, 1},
        {FillMode::Forwards, 1, 0.25, 0.5},
        {FillMode::Backwards, 0, 0.25, 1},
        {FillMode::Both, 0, 0.25, 0.5},
    };
    for (const auto& c : cases) {
        auto layer = square({0, 0, 10, 10});
        auto fade = BasicAnimation::animationWithKeyPath("opacity");
        fade->fromValue = 0.0;
        fade->toValue = 0.5;
        // The begin time is a point on the clock, not a delay, so it is counted from mediaTime().
        fade->beginTime = mediaTime() + 0.1;
        fade->duration = 0.2;
        fade->fillMode = c.fill;
        // Keeps the animation on the layer after its end, so that the last sample tests the fill
        // mode rather than the removal.
        fade->removedOnCompletion = false;
        layer->addAnimation(fade, "fade");
        // The steps add up to the sample times: 0.05 s is before the start, 0.2 s is half way (0
        // to 0.5 gives 0.25), and 0.4 s is past the end at 0.3 s.
        advance(50ms);
        EXPECT_NEAR(layer->presentationOpacity(), c.before, 1e-6) << int(c.fill);
        advance(150ms);
        EXPECT_NEAR(layer->presentationOpacity(), c.during, 1e-6) << int(c.fill);
        advance(200ms);
        EXPECT_NEAR(layer->presentationOpacity(), c.after, 1e-6) << int(c.fill);
        EXPECT_EQ(layer->opacity(), 1.0);
    }
}

TEST_F(LayerTest, EachAnimationStopsOnceFinishedOrTakenOff) {
    auto recorder = std::make_shared<Recorder>();
    auto layer = square({0, 0, 10, 10});
    double start = mediaTime();
    auto make = [&](double duration, bool removed) {
        auto a = BasicAnimation::animationWithKeyPath("opacity");
        a->toValue = 0.0;
        a->duration = duration;
        a->removedOnCompletion = removed;
        a->delegate = recorder;
        return a;
    };
    layer->addAnimation(make(0.2, true), "removed");
    layer->addAnimation(make(0.3, false), "kept");
    layer->addAnimation(make(1.0, true), "taken");
    layer->addAnimation(make(1.0, true), "replaced");
    // Fetched before the key is used again, since afterwards the key leads to the new animation.
    // Holding it also keeps the recorded pointer comparable.
    auto replaced = layer->animationForKey("replaced");
    layer->addAnimation(make(0.5, true), "replaced");
    advance(100ms);
    layer->removeAnimationForKey("taken");
    // One second in all, so the animations taken off or replaced reach the time they would have
    // ended; a second stop from them would show in the count.
    advance(900ms);
    // Replaced unfinished at once, taken off at 0.1 s, the rest at their ends.
    ASSERT_EQ(recorder->stops.size(), 5u);
    EXPECT_EQ(recorder->stops[0].animation, replaced.get());
    EXPECT_FALSE(recorder->stops[0].finished);
    EXPECT_FALSE(recorder->stops[1].finished);
    EXPECT_NEAR(recorder->stops[1].at - start, 0.1, 0.005);
    for (int i = 2; i < 5; ++i) {
        EXPECT_TRUE(recorder->stops[i].finished);
    }
    // The rest finish in order of length: "removed" at 0.2 s, "kept" at 0.3 s and the replacement
    // at 0.5 s.
    EXPECT_NEAR(recorder->stops[2].at - start, 0.2, 0.005);
    EXPECT_NEAR(recorder->stops[3].at - start, 0.3, 0.005);
    EXPECT_NEAR(recorder->stops[4].at - start, 0.5, 0.005);
    // Not removed on completion: still there, with no effect after its end.
    EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"kept"});
    EXPECT_EQ(layer->presentationOpacity(), 1.0);
    // "kept" has already told of its stop, so taking it off now must not tell again.
    layer->removeAllAnimations();
    advance(20ms);
    EXPECT_EQ(recorder->stops.size(), 5u);
}

TEST_F(LayerTest, TurnsMoveTheirAngleTheWayStated) {
    QMatrix4x4 t = perspective(0.0005);
    // Half turns either way end in the same matrix, and 1.5 pi ends where a quarter turn backwards
    // would. Start and end matrices can't tell these apart, so the samples on the way check that
    // the stated angle is followed.
    for (double turn : {M_PI, -M_PI, 1.5 * M_PI}) {
        auto layer = square({0, 0, 10, 10});
        auto spin = BasicAnimation::turn("transform", t, turn, {0, 1, 0});
        spin->duration = 1.0;
        layer->addAnimation(spin);
        advance(250ms);
        expectMatrix(layer->presentationTransform(), rotated(t, turn / 4, 0, 1, 0));
        advance(250ms);
        expectMatrix(layer->presentationTransform(), rotated(t, turn / 2, 0, 1, 0));
    }
    // Matrices alone: the rotation goes by its angle about its axis while
    // scale and perspective move in a line.
    QMatrix4x4 to = scaled(rotated(t, M_PI / 2, -0.5, 0, 0), 0.5, 0.5, 1);
    // Half of 90 degrees is 45, and the scale is half way from 1 to 0.5, at 0.75. The axis differs
    // in length alone, which does not change the turn.
    expectMatrix(interpolate(t, to, 0.5), scaled(rotated(t, M_PI / 4, -1, 0, 0), 0.75, 0.75, 1));
    QMatrix4x4 far = translated({}, -160, -460, 0);
    expectMatrix(interpolate({}, far, 0.25), translated({}, -40, -115, 0));
}

TEST_F(LayerTest, MissingFromValueStartsFromWhatIsShown) {
    auto layer = square({0, 0, 10, 10});
    layer->setTransform(scaled({}, 2, 2, 1));
    auto shrink = BasicAnimation::animationWithKeyPath("transform");
    shrink->toValue = QMatrix4x4();
    shrink->duration = 1.0;
    layer->addAnimation(shrink);
    advance(500ms);
    expectMatrix(layer->presentationTransform(), scaled({}, 1.5, 1.5, 1));
    // At 1.1 s the animation is over, so the model's scale of 2 shows again. The half-way 1.5
    // before it proves that the start was 2, not the identity.
    advance(600ms);
    expectMatrix(layer->presentationTransform(), scaled({}, 2, 2, 1));
}

TEST_F(LayerTest, GroupRunsItsAnimationsOnItsOwnTimeLine) {
    auto recorder = std::make_shared<Recorder>();
    auto layer = square({0, 0, 10, 10});
    auto fade = BasicAnimation::animationWithKeyPath("opacity");
    fade->fromValue = 1.0;
    fade->toValue = 0.0;
    fade->duration = 0.4;
    auto move = BasicAnimation::animationWithKeyPath("position");
    move->fromValue = QPointF(0, 0);
    move->toValue = QPointF(100, 0);
    move->beginTime = 0.2;  // after the group's start
    move->duration = 1.0;   // clipped by the group
    auto group = std::make_shared<AnimationGroup>();
    // Just the group gets a delegate and a key; its members run by times counted from the group's
    // start.
    group->animations = {fade, move};
    group->duration = 0.6;
    group->delegate = recorder;
    layer->addAnimation(group, "both");
    advance(100ms);
    // At 0.1 s the fade is a quarter through its 0.4 s, giving 0.75. The move has not begun, so x
    // is the middle of the 10-wide square.
    EXPECT_NEAR(layer->presentationOpacity(), 0.75, 1e-6);
    EXPECT_NEAR(layer->presentationPosition().x(), 5, 1e-6);  // model position
    advance(300ms);
    // At 0.4 s the move has run for 0.2 s of its 1.0 s, so x is 20.
    EXPECT_NEAR(layer->presentationPosition().x(), 20, 1e-6);
    advance(300ms);
    // The group ended at 0.6 s with the move at 40 of 100. It is cut off there, and the model
    // position returns.
    EXPECT_NEAR(layer->presentationPosition().x(), 5, 1e-6);
    ASSERT_EQ(recorder->stops.size(), 1u);
    EXPECT_TRUE(recorder->stops[0].finished);
    EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(LayerTest, PushTransitionComesInFromEachSide) {
    struct Case {
        Transition::Subtype side;
        QPoint oldColourAt, newColourAt;  // half way, in a 20 x 20 layer
    };
    const Case cases[] = {
        {Transition::Subtype::FromRight, {2, 10}, {17, 10}},
        {Transition::Subtype::FromLeft, {17, 10}, {2, 10}},
        {Transition::Subtype::FromTop, {10, 17}, {10, 2}},
        {Transition::Subtype::FromBottom, {10, 2}, {10, 17}},
    };
    for (const auto& c : cases) {
        auto root = Layer::layer();
        root->setFrame({0, 0, 20, 20});
        auto page = square({0, 0, 20, 20}, Qt::red);
        // Clips the sliding pictures to the page while they are partly outside it.
        page->setMasksToBounds(true);
        root->addSublayer(page);
        auto push = std::make_shared<Transition>();
        push->subtype = c.side;
        push->duration = 0.4;
        // The push is added while the page is red and the colour changes afterwards: red is the
        // old picture that slides out, blue the new one that slides in.
        page->addAnimation(push, "push");
        page->setBackgroundColor(Qt::blue);
        advance(200ms);
        // Half way, the pictures have moved by 10 of 20 points. From the right, red covers x below
        // 10 and blue the rest, so x = 2 and x = 17 fall clearly on either side.
        QImage half = root->renderImage(1);
        EXPECT_EQ(half.pixelColor(c.oldColourAt), QColor(Qt::red)) << int(c.side);
        EXPECT_EQ(half.pixelColor(c.newColourAt), QColor(Qt::blue)) << int(c.side);
        advance(250ms);
        QImage after = root->renderImage(1);
        EXPECT_EQ(after.pixelColor(c.oldColourAt), QColor(Qt::blue)) << int(c.side);
    }
}

TEST_F(LayerTest, ViewLayerDrawsSublayersAndTakesItsTransform) {
    auto* host = new View(QRectF(100, 100, 100, 100));
    window->addSubview(host);
    auto panel = square({0, 0, 50, 100}, Qt::green);
    host->layer()->addSublayer(panel);
    QImage shot = window->grab(1);
    // The panel covers x from 100 to 150 in the window, so 120 is on it and 170 is on the bare
    // half of the view.
    EXPECT_EQ(shot.pixelColor(120, 150), QColor(Qt::green));
    EXPECT_NE(shot.pixelColor(170, 150), QColor(Qt::green));
    // Layers standing out of the view are drawn too.
    auto outside = square({-40, 0, 30, 30}, Qt::blue);
    host->layer()->addSublayer(outside);
    // The layer's -40 is counted from the view's corner at 100, so it spans x 60 to 90 and y 100
    // to 130, and this is its middle.
    EXPECT_EQ(window->grab(1).pixelColor(75, 115), QColor(Qt::blue));
    outside->removeFromSuperlayer();
    // A half turn of the view's layer about its centre shows the panel on
    // the other side.
    auto turn = BasicAnimation::turn("transform", perspective(0.0005), M_PI, {0, 1, 0});
    turn->duration = 0.5;
    // The picture is taken 0.1 s after the turn's end, so the end value has to hold and the
    // animation has to stay on.
    turn->fillMode = FillMode::Forwards;
    turn->removedOnCompletion = false;
    host->layer()->addAnimation(turn, "turn");
    advance(600ms);
    shot = window->grab(1);
    EXPECT_EQ(shot.pixelColor(170, 150), QColor(Qt::green));
    EXPECT_NE(shot.pixelColor(120, 150), QColor(Qt::green));
    // The snapshot of the view is its own plane, untransformed.
    QImage picture = host->snapshot(1);
    EXPECT_EQ(picture.size(), QSize(100, 100));
    // In the view's own coordinates the panel is still on the left, although the window shows it
    // on the right.
    EXPECT_EQ(picture.pixelColor(20, 50), QColor(Qt::green));
}

}  // namespace
