#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/UiTest.h"
#include "ui/kit/Art.h"
#include "ui/kit/ControlMarks.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Slider.h"
#include "ui/kit/Switch.h"
#include "ui/kit/TextView.h"

using namespace kit;
using namespace std::chrono_literals;

namespace {

using ControlsTest = uitest::KitFixture;

void expectRect(const QRectF& got, const QRectF& want, const std::string& what) {
    EXPECT_NEAR(got.x(), want.x(), 1e-6) << what;
    EXPECT_NEAR(got.y(), want.y(), 1e-6) << what;
    EXPECT_NEAR(got.width(), want.width(), 1e-6) << what;
    EXPECT_NEAR(got.height(), want.height(), 1e-6) << what;
}

// A 200 x 40 button with a 24 x 24 image and a two-character title: the
// image and then the title stand side by side as one group.
TEST_F(ControlsTest, ButtonPlacesImageThenTitleAsAGroupMovedByItsInsets) {
    const std::string image = "edit_button_normal.png";
    ASSERT_EQ(Art::size(image), QSizeF(24, 24));
    const QString title = QStringLiteral("全选");
    const QFont font = Fonts::system(15);
    const double tw = std::ceil(QFontMetricsF(font).horizontalAdvance(title));
    const double th = std::ceil(QFontMetricsF(font).height());
    const double w = 200, h = 40;
    using H = ContentHorizontalAlignment;
    using V = ContentVerticalAlignment;
    struct Case {
        const char* name;
        EdgeInsets content, image, title;
        H halign;
        V valign;
        QRectF wantImage, wantTitle;
    };
    const double cx = (w - 24 - tw) / 2;  // the centred group's left edge
    const Case cases[] = {
        {"centred", {}, {}, {}, H::Center, V::Center,
         {cx, 8, 24, 24}, {cx + 24, (h - th) / 2, tw, th}},
        // Content insets narrow the area the group is centred in.
        {"content inset left 20", {0, 20, 0, 0}, {}, {}, H::Center, V::Center,
         {cx + 10, 8, 24, 24}, {cx + 34, (h - th) / 2, tw, th}},
        // An element's own insets move it alone (half of it when centred).
        {"image inset left 10", {}, {0, 10, 0, 0}, {}, H::Center, V::Center,
         {cx + 5, 8, 24, 24}, {cx + 24, (h - th) / 2, tw, th}},
        {"title inset left 8, top 4", {}, {}, {4, 8, 0, 0}, H::Center, V::Center,
         {cx, 8, 24, 24}, {cx + 28, (h - th) / 2 + 2, tw, th}},
        {"left aligned", {0, 10, 0, 0}, {}, {}, H::Left, V::Center,
         {10, 8, 24, 24}, {34, (h - th) / 2, tw, th}},
        {"left aligned, title inset 6", {}, {}, {0, 6, 0, 0}, H::Left, V::Center,
         {0, 8, 24, 24}, {30, (h - th) / 2, tw, th}},
        {"right aligned", {0, 0, 0, 10}, {}, {}, H::Right, V::Center,
         {w - 10 - tw - 24, 8, 24, 24}, {w - 10 - tw, (h - th) / 2, tw, th}},
        {"top", {3, 0, 0, 0}, {}, {}, H::Center, V::Top, {cx, 3, 24, 24}, {cx + 24, 3, tw, th}},
        {"bottom", {}, {}, {}, H::Center, V::Bottom,
         {cx, h - 24, 24, 24}, {cx + 24, h - th, tw, th}},
    };
    for (const auto& c : cases) {
        Button b(QRectF(0, 0, w, h));
        b.setTitleFont(font);
        b.setImage(image);
        b.setTitle(title);
        b.setContentEdgeInsets(c.content);
        b.setImageEdgeInsets(c.image);
        b.setTitleEdgeInsets(c.title);
        b.setContentHorizontalAlignment(c.halign);
        b.setContentVerticalAlignment(c.valign);
        expectRect(b.imageRect(), c.wantImage, std::string(c.name) + ": image");
        expectRect(b.titleRect(), c.wantTitle, std::string(c.name) + ": title");
        if (c.image == EdgeInsets{} && c.title == EdgeInsets{}) {
            EXPECT_FALSE(b.imageRect().intersects(b.titleRect())) << c.name;
        }
    }
}

TEST_F(ControlsTest, ButtonNeverDrawsItsTitleOverItsImage) {
    // The image as wide as the button leaves the title no room: it is not
    // drawn rather than drawn over the picture.
    Button full(QRectF(0, 0, 63, 39));
    full.setImage("local_all_select_normal.png");
    full.setTitle(QStringLiteral("取消全选"));
    const QSizeF art = Art::size("local_all_select_normal.png");
    ASSERT_GE(art.width(), 62) << "drawn for the button";
    expectRect(full.imageRect(), {(63 - art.width()) / 2, 0, art.width(), 39}, "full image");
    EXPECT_TRUE(full.titleRect().isEmpty());
    // A long title next to a small image is cut to the room left.
    Button narrow(QRectF(0, 0, 80, 30));
    narrow.setImage("edit_button_normal.png");
    narrow.setTitle(QStringLiteral("一个很长很长很长的标题"));
    EXPECT_NEAR(narrow.imageRect().left(), 0, 1e-6);
    EXPECT_NEAR(narrow.titleRect().left(), narrow.imageRect().right(), 1e-6);
    EXPECT_NEAR(narrow.titleRect().right(), 80, 1e-6);
    // A title alone is centred; an image alone fills the content area.
    Button text(QRectF(0, 0, 100, 30));
    text.setTitle("OK");
    EXPECT_NEAR(text.titleRect().center().x(), 50, 1e-6);
    EXPECT_TRUE(text.imageRect().isEmpty());
    Button picture(QRectF(0, 0, 50, 37));
    picture.setImage("edit_button_normal.png");
    picture.setContentEdgeInsets({2, 3, 4, 5});
    expectRect(picture.imageRect(), {3, 2, 42, 31}, "image alone");
    // The state's own image is laid out: selected shows its picture.
    picture.setImage("local_all_select_normal.png", ControlState::Selected);
    picture.setTitle("x");
    picture.setSelected(true);
    EXPECT_NEAR(picture.imageRect().width(), 42, 1e-6);  // 63 bounded by the room
    EXPECT_TRUE(picture.titleRect().isEmpty());
}

// The glow shows only while a finger is on a button that asks for it; a
// label's shadow is its text again, offset, in the shadow's colour.
TEST_F(ControlsTest, AButtonGlowsUnderAFingerAndALabelDrawsItsShadow) {
    Button button(QRectF(0, 0, 48, 30));
    auto centre = [&] { return button.snapshot(1).pixelColor(24, 15); };
    const QColor plain = centre();
    button.touchesBegan({24, 15});
    EXPECT_EQ(centre(), plain) << "no glow unless asked for";
    button.touchesCancelled();
    button.setShowsTouchWhenHighlighted(true);
    button.touchesBegan({24, 15});
    EXPECT_GT(centre().alpha(), 150);
    EXPECT_GT(centre().lightness(), 200);
    button.touchesCancelled();
    EXPECT_EQ(centre(), plain);

    Label label(QRectF(0, 0, 140, 30), QString::fromUtf8("新浪微博"));
    label.setFont(Fonts::system(19));
    label.setTextColor(Qt::black);
    auto reds = [&] {
        const QImage image = label.snapshot(1);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.alpha() > 100 && c.red() > 200 && c.green() < 80;
            }
        }
        return count;
    };
    EXPECT_EQ(reds(), 0);
    label.setShadowColor(Qt::red);
    label.setShadowOffset(QSizeF(0, 1));
    EXPECT_GT(reds(), 10) << "the shadow shows below the text";
}

TEST_F(ControlsTest, SwitchTogglesOnTapAndFollowsADrag) {
    auto* sw = new Switch(QRectF(210, 20, 50, 20));
    window->addSubview(sw);
    // The switch keeps its own size.
    EXPECT_EQ(sw->frame(), QRectF(210, 20, Switch::kWidth, Switch::kHeight));
    std::vector<bool> changes;
    int upInside = 0;
    sw->addTarget(ControlEvent::ValueChanged,
                  [&](Control& c) { changes.push_back(static_cast<Switch&>(c).isOn()); });
    sw->addTarget(ControlEvent::TouchUpInside, [&](Control&) { ++upInside; });
    const QRectF offKnob = sw->knobFrame();
    EXPECT_FALSE(sw->isOn());

    // A tap turns it on; the knob slides over the animation's time.
    uitest::tap(*window, QPointF(230, 33));
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_EQ(upInside, 1);
    kit::advance(100ms);
    EXPECT_GT(sw->knobFrame().x(), offKnob.x());
    kit::advance(200ms);
    const QRectF onKnob = sw->knobFrame();
    EXPECT_NEAR(onKnob.right(), Switch::kWidth - 2, 1e-6);

    // Setting the value from code sends nothing; animated it moves on the clock.
    sw->setOn(false, true);
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(sw->knobFrame(), onKnob);
    kit::advance(300ms);
    EXPECT_EQ(sw->knobFrame(), offKnob);

    // A drag takes the knob along and leaves it on the side let go.
    uitest::press(*window, QPointF(220, 33));
    kit::advance(8ms);
    uitest::move(*window, QPointF(240, 33));
    EXPECT_NEAR(sw->knobFrame().x(), offKnob.x() + 20, 1e-6);
    kit::advance(8ms);
    uitest::move(*window, QPointF(275, 33));
    uitest::release(*window, QPointF(275, 33));
    kit::settle();
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(changes, (std::vector<bool>{true, true}));
    // Dragged back less than half way: it stays on and tells nothing.
    uitest::drag(*window, QPointF(270, 33), QPointF(258, 33));
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(changes.size(), 2u);
    kit::advance(300ms);
    EXPECT_EQ(sw->knobFrame(), onKnob);
    // Switched off, it takes no touches.
    sw->setEnabled(false);
    uitest::tap(*window, QPointF(230, 33));
    EXPECT_TRUE(sw->isOn());
}

double luminance(QColor c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
           0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ControlsTest, SwitchKnobStandsOutOfTheTrackOnAndOff) {
    Switch sw;
    const double scale = 2;
    for (bool on : {false, true}) {
        sw.setOn(on);
        QImage image = sw.snapshot(scale);
        QPointF knob = sw.knobFrame().center();
        // The track half way between the knob and the far end.
        QPointF track(on ? 8 : Switch::kWidth - 30, Switch::kHeight / 2);
        QColor k = image.pixelColor((knob * scale).toPoint());
        QColor t = image.pixelColor((track * scale).toPoint());
        EXPECT_EQ(t.rgb(), (on ? Switch::onColor() : Switch::offColor()).rgb()) << on;
        EXPECT_GE(contrast(k, t), 3.0) << on;
    }
    EXPECT_GE(contrast(Switch::onColor(), Switch::offColor()), 1.3);
}

TEST_F(ControlsTest, SliderFollowsItsThumbAndTellsTargets) {
    // The volume slider's setup: 255 x 12, range 0 to 1, at 0.3.
    auto* slider = new Slider(QRectF(48, 412, 255, 12));
    window->addSubview(slider);
    slider->setMinimumValue(0);
    slider->setMaximumValue(1);
    slider->setValue(0.3);
    std::vector<double> values;
    int upInside = 0, upOutside = 0;
    slider->addTarget(ControlEvent::ValueChanged,
                      [&](Control& c) { values.push_back(static_cast<Slider&>(c).value()); });
    slider->addTarget(ControlEvent::TouchUpInside, [&](Control&) { ++upInside; });
    slider->addTarget(ControlEvent::TouchUpOutside, [&](Control&) { ++upOutside; });
    const double room = 255 - Slider::kDefaultThumb;
    QRectF thumb = slider->currentThumbRect();
    EXPECT_NEAR(thumb.left(), 0.3 * room, 1e-6);

    // Dragging the thumb by a tenth of the room adds a tenth to the value,
    // reported on every move of a continuous slider.
    QPointF grab = slider->mapToScene(thumb.center());
    uitest::drag(*window, grab, grab + QPointF(room / 10, 0), 4);
    // Mouse events land on whole pixels: a value is good to 1/232.
    EXPECT_NEAR(slider->value(), 0.4, 0.005);
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values.back(), slider->value());
    EXPECT_EQ(upInside, 1);
    // Past the end it stops at the maximum; let go far away is outside.
    thumb = slider->currentThumbRect();
    grab = slider->mapToScene(thumb.center());
    uitest::drag(*window, grab, grab + QPointF(400, 0), 4);
    EXPECT_EQ(slider->value(), 1.0);
    EXPECT_EQ(upOutside, 1);
    // A touch on the track away from the thumb moves nothing.
    values.clear();
    uitest::drag(*window, slider->mapToScene(QPointF(10, 6)), slider->mapToScene(QPointF(60, 6)));
    EXPECT_EQ(slider->value(), 1.0);
    EXPECT_TRUE(values.empty());

    // Not continuous: one report when let go.
    slider->setContinuous(false);
    thumb = slider->currentThumbRect();
    grab = slider->mapToScene(thumb.center());
    uitest::drag(*window, grab, grab - QPointF(room / 2, 0), 5);
    EXPECT_NEAR(slider->value(), 0.5, 0.005);
    EXPECT_EQ(values, std::vector<double>{slider->value()});

    // From code: clamped, animated on the clock, no report.
    const double before = slider->currentThumbRect().left();
    slider->setValue(7, true);
    EXPECT_EQ(slider->value(), 1.0);
    EXPECT_NEAR(slider->currentThumbRect().left(), before, 1e-6);
    kit::advance(100ms);
    EXPECT_GT(slider->currentThumbRect().left(), before);
    kit::advance(200ms);
    EXPECT_NEAR(slider->currentThumbRect().left(), room, 1e-6);
    EXPECT_EQ(values.size(), 1u);
}

TEST_F(ControlsTest, SliderImagesFollowTheStateAndSplitTheTrackAtTheThumb) {
    Slider slider(QRectF(16, 53, 288, 8));
    slider.setThumbImage("edit_button_normal.png");
    slider.setThumbImage("edit_button_select.png", ControlState::Highlighted);
    slider.setMinimumTrackImage("local_all_select_normal.png");
    slider.setMaximumTrackImage("local_all_unselect_normal.png");
    slider.setValue(0.5);
    EXPECT_EQ(slider.currentThumbImage(), "edit_button_normal.png");
    EXPECT_EQ(slider.thumbImage(ControlState::Highlighted), "edit_button_select.png");
    EXPECT_EQ(slider.thumbImage(ControlState::Disabled), "edit_button_normal.png");
    // The thumb takes its picture's size and stands centred on the track.
    QRectF thumb = slider.currentThumbRect();
    EXPECT_EQ(thumb.size(), QSizeF(24, 24));
    EXPECT_NEAR(thumb.center().y(), 4, 1e-6);
    EXPECT_NEAR(thumb.left(), (288 - 24) / 2.0, 1e-6);
    auto pieces = slider.subviews();
    ASSERT_EQ(pieces.size(), 3u);
    // Minimum track up to the thumb's centre, maximum track from there.
    EXPECT_NEAR(pieces[0]->frame().right(), thumb.center().x(), 1e-6);
    EXPECT_NEAR(pieces[1]->frame().left(), thumb.center().x(), 1e-6);
    EXPECT_NEAR(pieces[1]->frame().right(), 288, 1e-6);
}

}  // namespace

namespace {

// Fields as a person uses them: a tap gives one the keyboard, a tap on
// the empty window takes it away. Each field is editing only between the
// began and the ended it told, and tells each once.
TEST_F(ControlsTest, TextFieldsTellEditingOnlyBetweenTheirOwnBeginAndEnd) {
    auto* first = new TextField(QRectF(10, 40, 200, 40));
    auto* second = new TextField(QRectF(10, 100, 200, 40));
    window->addSubview(first);
    window->addSubview(second);
    window->show();
    QApplication::setActiveWindow(window->graphicsView());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->graphicsView()));
    std::vector<std::string> told;
    for (auto [field, name] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
        field->onEditingBegan = [&told, name = std::string(name)] { told.push_back(name + "+"); };
        field->onEditingEnded = [&told, name = std::string(name)] { told.push_back(name + "-"); };
    }
    auto focus = [&](TextField* field) {
        uitest::tap(*window, field->frameInWindow().center());
        field->lineEdit()->setFocus(Qt::OtherFocusReason);
        kit::settle();
    };
    focus(first);
    focus(second);
    uitest::tap(*window, QPointF(300, 400));
    EXPECT_FALSE(first->isEditing());
    EXPECT_FALSE(second->isEditing());
    // Ending what is not being edited tells nothing.
    first->resignFirstResponder();
    second->resignFirstResponder();
    EXPECT_EQ(told, (std::vector<std::string>{"first+", "first-", "second+", "second-"}));
    // Given the keyboard again, and ended in code.
    ASSERT_TRUE(first->becomeFirstResponder());
    kit::settle();
    EXPECT_TRUE(first->isEditing());
    first->resignFirstResponder();
    EXPECT_FALSE(first->isEditing());
    EXPECT_EQ(told.size(), 6u);
}

// A field whose clear button shows while it is edited shows it only then,
// and a field not being edited shows the start of its text.
TEST_F(ControlsTest, ClearButtonWhileEditingAndTheStartOfTheTextOtherwise) {
    auto* field = new TextField(QRectF(10, 40, 120, 30));
    window->addSubview(field);
    window->show();
    QApplication::setActiveWindow(window->graphicsView());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->graphicsView()));
    field->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field->setText("an address longer than the field@example.com");
    EXPECT_FALSE(field->lineEdit()->isClearButtonEnabled());
    EXPECT_EQ(field->lineEdit()->cursorPosition(), 0);
    ASSERT_TRUE(field->becomeFirstResponder());
    kit::settle();
    ASSERT_TRUE(field->isEditing());
    EXPECT_TRUE(field->lineEdit()->isClearButtonEnabled());
    field->lineEdit()->end(false);
    field->resignFirstResponder();
    EXPECT_FALSE(field->lineEdit()->isClearButtonEnabled());
    EXPECT_EQ(field->lineEdit()->cursorPosition(), 0);
}

// A text view scrolls text longer than itself without a desktop scroll bar,
// keeps its text out of the margins it is given, and shows whole lines only:
// its viewport ends at the foot of the last line that fits, at the top and
// scrolled to the end, whatever the lines' scripts (whose heights differ).
TEST_F(ControlsTest, TextViewScrollsWithoutAScrollBarAndShowsWholeLinesInsideItsMargins) {
    QString chinese;
    QString latin;
    for (int i = 0; i < 40; ++i) {
        chinese += QString::fromUtf8("微博的一行\n");
        latin += QStringLiteral("a line of the note\n");
    }
    struct Case {
        const char* name;
        QString text;
        double height;
        EdgeInsets inset;
    } const cases[] = {
        {"chinese", chinese, 100, {}},
        {"chinese, inset", chinese, 100, {0, 0, 20, 0}},
        {"latin", latin, 100, {}},
        {"wrapped", QString(141, QChar(0x5FAE)), 150, {0, 0, 20, 0}},
        {"mixed",
         QString::fromUtf8("微博 and a note, 微博 and a note; ").repeated(12),
         131,
         {6, 0, 9, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* text = new TextView(QRectF(10, 60, 200, c.height));
        text->setFont(Fonts::system(16));
        window->addSubview(text);
        window->show();
        text->setText(c.text);
        text->setTextContainerInset(c.inset);
        kit::settle();
        auto* editor = text->editor();
        EXPECT_FALSE(editor->verticalScrollBar()->isVisible());
        EXPECT_FALSE(editor->horizontalScrollBar()->isVisible());
        EXPECT_GT(editor->verticalScrollBar()->maximum(), 0);  // still scrolls
        const double room = c.height - c.inset.top - c.inset.bottom;
        for (bool end : {false, true}) {
            SCOPED_TRACE(end ? "at the end" : "at the top");
            if (end) {
                editor->moveCursor(QTextCursor::End);
                editor->ensureCursorVisible();
                kit::settle();
            }
            const QRect viewport = editor->viewport()->geometry();
            EXPECT_EQ(viewport.topLeft(), QPoint(int(c.inset.left), int(c.inset.top)));
            EXPECT_EQ(viewport.width(), 200);
            EXPECT_LE(viewport.height(), room);
            EXPECT_GT(viewport.height(), room - 30);  // less than a line taken off
            EXPECT_EQ(uitest::cutLines(*editor), 0);
            EXPECT_GE(editor->cursorRect().top(), 0);
            EXPECT_LE(editor->cursorRect().bottom(), viewport.height());
        }
        text->removeFromSuperview();
        delete text;
    }
}

// A label drawn again after a change draws what a new label holding the
// same would, never the lines it laid out before.
TEST_F(ControlsTest, LabelDrawnAgainAfterAChangeDrawsItsNewText) {
    auto picture = [](Label& label) {
        QImage image(400, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        label.draw(painter);
        return image;
    };
    const QString longText = QStringLiteral("一个很长很长的文件名字要从中间省略掉才能放下.txt");
    struct Case {
        const char* what;
        std::function<void(Label&)> change;
    };
    const Case cases[] = {
        {"text", [](Label& l) { l.setText(QStringLiteral("短名.txt")); }},
        {"width", [](Label& l) { l.setFrame(QRectF(0, 0, 120, 40)); }},
        {"font", [](Label& l) { l.setFont(Fonts::system(20)); }},
        {"line break", [](Label& l) { l.setLineBreakMode(LineBreak::TruncateTail); }},
        {"lines", [](Label& l) { l.setNumberOfLines(2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto make = [&] {
            auto label = std::make_unique<Label>(QRectF(0, 0, 200, 40), longText);
            label->setFont(Fonts::system(14));
            label->setLineBreakMode(LineBreak::TruncateMiddle);
            return label;
        };
        auto drawn = make();
        QImage before = picture(*drawn);
        c.change(*drawn);
        auto fresh = make();
        c.change(*fresh);
        QImage after = picture(*drawn);
        EXPECT_EQ(after, picture(*fresh));
        EXPECT_NE(after, before);
    }
}

// A label of two lines given two paragraphs, the second too long for the
// line left to it: the first line shows the first paragraph and the second
// the start of the next, cut at its end with "…", just as two labels of one
// line each, one above the other, draw them.
TEST_F(ControlsTest, ATwoLineLabelCutsTheLineThatCarriesTheRestAtItsEnd) {
    const QString first = QStringLiteral("文件夹可能已新建");
    const QString rest = QStringLiteral("服务的回应丢失，服务可能已经执行，请刷新后查看");
    const double width = 200;
    auto picture = [](const std::function<void(QPainter&)>& draw) {
        QImage image(400, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(2, 2);
        draw(painter);
        return image;
    };
    for (auto alignment : {TextAlignment::Center, TextAlignment::Left}) {
        for (int size : {12, 16}) {
            SCOPED_TRACE(size);
            const QFont font = Fonts::bold(size);
            const double line = QFontMetricsF(font).height();
            ASSERT_LT(QFontMetricsF(font).horizontalAdvance(first), width);
            ASSERT_GT(QFontMetricsF(font).horizontalAdvance(rest), width);
            auto label = [&](const QString& text, int lines, double height) {
                auto made = std::make_unique<Label>(QRectF(0, 0, width, height), text);
                made->setFont(font);
                made->setTextAlignment(alignment);
                made->setNumberOfLines(lines);
                if (lines != 1) {
                    made->setLineBreakMode(LineBreak::WordWrap);
                }
                return made;
            };
            auto two = label(first + "\n" + rest, 2, 2 * line);
            EXPECT_NEAR(two->sizeThatFits(QSizeF(width, 0)).height(), 2 * line, 1);
            auto top = label(first, 1, line);
            auto bottom = label(rest, 1, line);
            const QImage drawn = picture([&](QPainter& p) { two->draw(p); });
            const QImage wanted = picture([&](QPainter& p) {
                top->draw(p);
                p.translate(0, line);
                bottom->draw(p);
            });
            EXPECT_EQ(drawn, wanted);
            // The line that carries the rest ends in the dots.
            const QString cut = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
        }
    }
}

// Lines a fixed height apart run down from the label's top, whatever its
// height, and it measures them at that height; the ink of each line ends
// at its baseline, give or take the characters' own depth.
TEST_F(ControlsTest, ALabelWithALineHeightWritesEachLineOnItsBaseline) {
    Label label(QRectF(0, 0, 100, 40),
                QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八"));
    label.setFont(Fonts::system(16));
    label.setNumberOfLines(0);
    label.setLineBreakMode(LineBreak::CharWrap);
    label.setLineHeight(22, 14);
    const QSizeF size = label.sizeThatFits(QSizeF(100, 200));
    EXPECT_EQ(size.height(), 22 * 5);
    for (double height : {40.0, size.height(), 160.0}) {
        SCOPED_TRACE(height);
        label.setFrame(QRectF(0, 0, 100, height));
        EXPECT_EQ(label.baselines(), (std::vector<double>{14, 36, 58, 80, 102}));
    }
    QImage image(200, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(2, 2);
    label.draw(painter);
    painter.end();
    // The lowest dark row of each line's band of 22 points.
    for (int line = 0; line < 5; ++line) {
        int lowest = -1;
        for (int y = line * 44; y < (line + 1) * 44; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) {
                    lowest = y;
                }
            }
        }
        EXPECT_NEAR(lowest / 2.0, 14 + 22 * line, 2) << line;
    }
}

// The marks that names with control characters show (kit::shownName puts a
// control picture in each one's place): on a row of 12 or 15 pixel text at
// 1x a tab's mark is told from a line feed's, and each stands as tall as
// the text's small letters in solid ink; a name cut to its row keeps its
// marks whole.
TEST_F(ControlsTest, ControlMarksAreReadAndToldApartAt1x) {
    auto render = [](const QString& text, int size) {
        Label label(QRectF(0, 0, 200, 30), text);
        label.setFont(Fonts::system(size));
        label.setTextColor(Qt::black);
        label.setBackgroundColor(Qt::white);
        return label.snapshot(1).convertToFormat(QImage::Format_RGB32);
    };
    // Rows with ink darker than a quarter grey, and pixels two pictures
    // differ in by more than half the scale.
    auto solidRows = [](const QImage& image) {
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) {
            bool ink = false;
            for (int x = 0; x < image.width() && !ink; ++x) {
                ink = qGray(image.pixel(x, y)) < 64;
            }
            rows += ink ? 1 : 0;
        }
        return rows;
    };
    auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                n += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 128 ? 1 : 0;
            }
        }
        return n;
    };
    for (int size : {12, 15}) {
        SCOPED_TRACE(size);
        const QImage tab = render(QString::fromUtf8("a\u2409b"), size);
        const QImage feed = render(QString::fromUtf8("a\u240Ab"), size);
        const QImage back = render(QString::fromUtf8("a\u240Db"), size);
        EXPECT_GE(differing(tab, feed), 12);
        EXPECT_GE(differing(feed, back), 12);
        EXPECT_GE(solidRows(render(QString::fromUtf8("\u2409"), size)), solidRows(render("x", size)));
    }
    struct Case {
        char16_t picture;
        const char* letters;
    } cases[] = {{0x2400, "NUL"}, {0x2401, "SOH"}, {0x2409, "HT"},
                 {0x240A, "LF"},  {0x240D, "CR"},  {0x241B, "ESC"}, {0x2421, "DEL"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ControlMarks::letters(QChar(c.picture)), c.letters);
    }
    EXPECT_EQ(ControlMarks::letters(QChar(u'A')), "");
    // Measured as drawn: a label sized to fit holds the marks whole, and one
    // cut in its middle keeps whole marks on either side of the dots.
    const QFont font = Fonts::system(12);
    const QString name = QString::fromUtf8("tab\u2409here\u240Aand\u240Dmore.txt");
    Label fitted(QRectF(0, 0, 0, 0), name);
    fitted.setFont(font);
    fitted.sizeToFit();
    EXPECT_GE(fitted.frame().width(), ControlMarks::advance(font, name) - 1);
    EXPECT_GT(ControlMarks::advance(font, name),
              QFontMetricsF(font).horizontalAdvance(name) + 10);
    for (double width : {40.0, 70.0, 100.0}) {
        SCOPED_TRACE(width);
        const QString cut = ControlMarks::elided(font, name, Qt::ElideMiddle, width);
        EXPECT_LE(ControlMarks::advance(font, cut), width);
        EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();
    }
    const auto lines = ControlMarks::wrapped(font, name + " " + name, 90, 0, false);
    ASSERT_GE(lines.size(), 2u);
    for (const QString& line : lines) {
        EXPECT_LE(ControlMarks::advance(font, line), 90);
    }
}

}  // namespace
