/*
 * Puts a scrolling label through its two cases, text that fits and text that overflows, by setting
 * font and text and then calling labelDidScroll by hand. The kit clock is moved forward to sample
 * presentationFrame() during a pass, while frame() gives the geometry once scrolling is set up or
 * over. Expected times come from the metrics of the same font, not from fixed numbers.
 */
#include "ui/shell/BoxScrollLabel.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>

#include "ui/UiTest.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"

namespace {

class BoxScrollLabelTest : public uitest::KitFixture {};

TEST_F(BoxScrollLabelTest, ATextThatFitsDoesNotScroll) {
    auto* label = new BoxScrollLabel(QRectF(80, 12, 160, 25));
    window->addSubview(label);
    label->mLabel()->setFont(kit::Fonts::system(17));
    label->mLabel()->setText(QStringLiteral("song.mp3"));
    label->labelDidScroll();
    EXPECT_FALSE(label->isLabelScrolling());
    EXPECT_EQ(label->mTime(), 0);
    EXPECT_EQ(label->mLabel()->frame(), QRectF(0, 0, 160, 25));
}

TEST_F(BoxScrollLabelTest, ALongTitleScrollsForItsOverflowPlusElevenUnitsAndStartsAgain) {
    auto* label = new BoxScrollLabel(QRectF(80, 12, 160, 25));
    window->addSubview(label);
    const QFont font = kit::Fonts::system(17);
    label->mLabel()->setFont(font);
    const QString text =
        QString::fromUtf8("一首名字很长很长很长很长很长的歌曲 - a long song title.mp3");
    label->mLabel()->setText(text);
    label->labelDidScroll();

    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text);
    const double unit = metrics.horizontalAdvance(QString::fromUtf8("年"));
    // A pass lasts 0.3 seconds for each whole 年-width of overflow, plus eleven more. With w = 400
    // and a unit of 17, floor(240 / 17) is 14, so (14 + 11) * 0.3 gives 7.5 seconds.
    const double expected = (std::floor((w - 160) / unit) + 11) * 0.3;
    ASSERT_GT(w, 160);
    EXPECT_TRUE(label->isLabelScrolling());
    EXPECT_DOUBLE_EQ(label->mTime(), expected);
    EXPECT_EQ(label->mLabel()->frame().width(), w);

    // Halfway through a pass the text has moved half its width to the left.
    kit::advance(std::chrono::milliseconds(std::llround(expected * 500)));
    EXPECT_NEAR(label->mLabel()->presentationFrame().x(), -w / 2, w * 0.05);
    // At the end of the pass it starts again from the left edge.
    kit::advance(std::chrono::milliseconds(std::llround(expected * 500) + 20));
    // The extra 20 ms puts the clock just inside the second pass, so the text has left zero but
    // moved less than a tenth of its width.
    EXPECT_LT(label->mLabel()->presentationFrame().x(), 0);
    EXPECT_GT(label->mLabel()->presentationFrame().x(), -w * 0.1);
    EXPECT_TRUE(label->isLabelScrolling());

    // Ending the scroll lets the pass under way finish and starts no other.
    label->labelEndScroll();
    kit::advance(std::chrono::milliseconds(std::llround(expected * 1000) + 50));
    EXPECT_FALSE(label->isLabelScrolling());
    EXPECT_EQ(label->mLabel()->frame(), QRectF(0, 0, 160, 25));
}

}  // namespace
