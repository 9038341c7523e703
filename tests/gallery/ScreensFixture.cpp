#include "gallery/ScreensFixture.h"

#include <QDir>
#include <QGraphicsScene>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <typeinfo>
#include <vector>

#include "cloud/box/BpFeedBox.h"
#include "gallery/BlackBand.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "platform/PhotoLibrary.h"
#include "platform/Services.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "support/OwnNetwork.h"
#include "ui/UiTest.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/kit/Alert.h"
#include "ui/kit/Controls.h"
#include "ui/shell/KSAlertView.h"

using namespace std::chrono_literals;

namespace gallery {

namespace {

// WCAG's relative luminance of an sRGB colour.
double luminance(QRgb rgb) {
    auto channel = [](int v) {
        double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

double contrastRatio(QRgb a, QRgb b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WCAG 2.1's least contrast for graphics a person needs to see to use the
// page (success criterion 1.4.11, non-text contrast).
constexpr double kLeastContrast = 3.0;
// A glyph is seen when its most contrasting tenth reaches that ratio: an
// outline or a mark is enough, soft tints and anti-aliased edges inside the
// art may blend in.
constexpr double kSeenShare = 0.10;
constexpr double kScale = 2;
// Art that covers this much of its bounds is a surface, not a glyph.
constexpr double kSurfaceShare = 0.9;

// What the window shows in one rectangle of points, at the screenshot scale.
QImage render(kit::Window& window, const QRectF& area) {
    QImage image((area.size() * kScale).toSize().expandedTo(QSize(1, 1)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    window.scene()->render(&painter, QRectF(QPointF(0, 0), area.size() * kScale), area);
    return image;
}

std::string describe(kit::View* view) {
    std::string name = typeid(*view).name();
    name.erase(0, name.find_first_not_of("0123456789"));
    std::ostringstream out;
    out << name;
    if (auto* b = dynamic_cast<kit::Button*>(view)) {
        out << " image '" << b->image() << "' background '" << b->currentBackgroundImage()
            << "' title '" << b->currentTitle().toStdString() << "'";
    } else if (auto* i = dynamic_cast<kit::ImageView*>(view)) {
        out << " '" << i->imageName() << "'";
    }
    const QRectF f = view->frameInWindow();
    out << " at (" << f.x() << ", " << f.y() << ", " << f.width() << ", " << f.height() << ")";
    return out.str();
}

// How far the view's own drawing stands out from what lies under it where
// a person sees it: the ratio its most contrasting tenth of opaque pixels
// reaches, or nothing when too little of it shows (covered, off screen, or
// it draws nothing).
std::optional<double> standsOut(kit::Window& window, kit::View* view) {
    const QRectF frame = view->frameInWindow();
    const QRectF area = frame & QRectF(QPointF(0, 0), window.size());
    if (area.width() < 1 || area.height() < 1) {
        return std::nullopt;
    }
    // The view's drawing alone: its subviews are checked on their own.
    std::vector<kit::View*> shown;
    for (auto* child : view->subviews()) {
        if (!child->isHidden()) {
            child->setHidden(true);
            shown.push_back(child);
        }
    }
    const QImage art = view->snapshot(kScale);
    const QImage with = render(window, area);
    // A probe over the view tells where it can be seen at all.
    auto* probe = new kit::View(view->bounds());
    probe->setBackgroundColor(QColor(255, 0, 255));
    view->addSubview(probe);
    const QImage probed = render(window, area);
    delete probe;
    for (auto* child : shown) {
        child->setHidden(false);
    }
    view->setHidden(true);
    const QImage without = render(window, area);
    view->setHidden(false);

    // A surface (a bar, a panel, a filled button) is what the things on it
    // are seen against: its own edge is not what a person looks for.
    int opaque = 0;
    for (int y = 0; y < art.height(); ++y) {
        for (int x = 0; x < art.width(); ++x) {
            opaque += qAlpha(art.pixel(x, y)) >= 128;
        }
    }
    if (opaque >= kSurfaceShare * art.width() * art.height()) {
        return std::nullopt;
    }
    const QPoint offset = ((area.topLeft() - frame.topLeft()) * kScale).toPoint();
    std::vector<double> ratios;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const QPoint a = offset + QPoint(x, y);
            if (!art.rect().contains(a) || qAlpha(art.pixel(a)) < 128) {
                continue;
            }
            const QRgb under = without.pixel(x, y);
            const QRgb p = probed.pixel(x, y);
            const int seen = std::abs(qRed(p) - qRed(under)) + std::abs(qGreen(p) - qGreen(under)) +
                             std::abs(qBlue(p) - qBlue(under));
            if (seen < 60) {
                continue;
            }
            ratios.push_back(contrastRatio(with.pixel(x, y), under));
        }
    }
    if (ratios.size() < 8) {
        return std::nullopt;
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[static_cast<std::size_t>(double(ratios.size() - 1) * (1 - kSeenShare))];
}

// The outline pieces of the conversation's bubbles are drawn faint on
// purpose: the icon and the texts inside a bubble are what a person reads,
// and they are checked on their own.
bool isBubbleOutline(const std::string& name) {
    return name.rfind("talk_", 0) == 0;
}

void visibleControls(kit::View* view, std::vector<kit::View*>& out) {
    if (view->isHidden() || view->alpha() < 0.01) {
        return;
    }
    if (auto* image = dynamic_cast<kit::ImageView*>(view)) {
        // Photos and avatars are the person's own pictures, not our art.
        if (image->image().isNull() && !image->imageName().empty() &&
            !isBubbleOutline(image->imageName())) {
            out.push_back(view);
        }
    } else if (dynamic_cast<kit::Button*>(view) != nullptr) {
        out.push_back(view);
    }
    for (auto* child : view->subviews()) {
        visibleControls(child, out);
    }
}

// The texts of the labels shown below the view.
void shownTexts(kit::View* view, std::vector<kit::Label*>& out) {
    if (view->isHidden() || view->alpha() < 0.01) {
        return;
    }
    if (auto* label = dynamic_cast<kit::Label*>(view)) {
        out.push_back(label);
    }
    for (auto* child : view->subviews()) {
        shownTexts(child, out);
    }
}

// Whether a label's text holds a character that breaks a line, vanishes or
// passes for a blank (a line break of our own in a label of several lines
// aside): a name from outside shows such characters as marks.
bool holdsRawControl(const kit::Label& label) {
    const QString& text = label.text();
    return std::any_of(text.begin(), text.end(), [&label](QChar c) {
        return (c.unicode() < 0x20 && (c != QLatin1Char('\n') || label.numberOfLines() == 1)) ||
               c.unicode() == 0x7F ||
               c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

// A button a person can press that shows nothing at all.
bool drawsNothing(kit::Button* button) {
    return button->receivesTouches() && button->image().empty() &&
           button->currentBackgroundImage().empty() && button->currentTitle().isEmpty() &&
           button->backgroundColor().alpha() == 0;
}

}  // namespace

bool pageWanted(const std::string& name) {
    const char* only = std::getenv("KESTROVA_SCREENS_ONLY");
    return !only || name.rfind(only, 0) == 0;
}

void ScreensFixture::launch(int height) {
    // Each page in a home of its own: nothing one page stored shows on
    // the next.
    homeFolder.emplace();
    settings.emplace([height](platform::Settings& s) {
        s.ui.screenHeight = height;
        s.ui.checkNetworkDelayMs = 3600 * 1000;
    });
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder({});
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    platform::PhotoLibrary::setShared(std::make_shared<platform::ScriptedPhotoLibrary>());
    rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    delegate = std::make_unique<AppDelegate>(AppEngine{});
    delegate->didFinishLaunching();
    control = std::make_unique<ControlChannel>(*delegate, "");
    kit::settle();
}

void ScreensFixture::close() {
    for (auto& alert : KSAlertView::showing()) {
        alert->hidden();
    }
    for (auto& sheet : kit::ActionSheet::showing()) {
        sheet->dismissWithClickedButtonIndex(0);
    }
    control.reset();
    delegate.reset();
    platform::OtherApplications::install(nullptr);
    AppDelegate::getGlobalUploadManager()->deleteUploadList();
    kit::settle();
    rerave.reset();
    LocalAlbumManager::resetInstance();
    SystemAlbumManager::resetInstance();
    kit::settle();
    SMPDbUtil::releaseDefault();
    platform::PhotoLibrary::setShared(nullptr);
    // The drive's pages sign a member in.
    BPSystem::setUser(nullptr);
    BpFeedBox::instance().setPondrel(nullptr);
    settings.reset();
    homeFolder.reset();
}

void ScreensFixture::SetUp() {
    SKIP_WITHOUT_OWN_NETWORK();
    uitest::app();
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
}

void ScreensFixture::TearDown() {
    close();
    platform::Clock::installReal();
}

void ScreensFixture::pass() {
    for (int i = 0; i < 10; ++i) {
        kit::advance(100ms);
    }
    kit::settle();
}

bool ScreensFixture::waitReally(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        kit::settle();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void ScreensFixture::push(std::shared_ptr<kit::ViewController> screen) {
    nav().pushViewController(std::move(screen), false);
    pass();
}

void ScreensFixture::showPage(const std::string& name, int height,
                              const std::function<void()>& reach) {
    SCOPED_TRACE(name + " at 320 x " + std::to_string(height));
    launch(height);
    reach();
    auto& window = *delegate->window();
    if (const char* folder = std::getenv("KESTROVA_SCREENS_DIR")) {
        QDir().mkpath(folder);
        window.saveScreenshot(
            QString("%1/%2-%3.png").arg(folder, QString::fromStdString(name)).arg(height));
    }
    // Nothing of the page leaves the window's own black showing: every
    // page reaches the bottom of the window and both its sides.
    if (auto band = blackBand(window.grab(kScale))) {
        ADD_FAILURE() << name << " (" << height << "): " << *band;
    }
    // What a modal overlay over the whole window (an alert's dimming) lies
    // over is dimmed on purpose and cannot be pressed: only the overlay and
    // what stands above it are looked at.
    std::vector<kit::View*> controls;
    const auto layers = window.rootView()->subviews();
    auto from = layers.begin();
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        if (!(*it)->isHidden() && (*it)->alpha() >= 0.01 && (*it)->receivesTouches() &&
            (*it)->frame().contains(window.rootView()->bounds())) {
            from = it;
        }
    }
    for (auto it = from; it != layers.end(); ++it) {
        visibleControls(*it, controls);
    }
    // No label shows a raw control character (the pages of hostile names
    // bring them).
    std::vector<kit::Label*> labels;
    shownTexts(window.rootView(), labels);
    for (auto* label : labels) {
        if (holdsRawControl(*label)) {
            ADD_FAILURE() << name << " (" << height << "): " << describe(label)
                          << " shows a raw control character: "
                          << QString(label->text()).toUtf8().toPercentEncoding(" ").constData();
        }
    }
    EXPECT_GT(controls.size(), 0u);
    for (auto* view : controls) {
        if (auto* button = dynamic_cast<kit::Button*>(view); button && drawsNothing(button)) {
            ADD_FAILURE() << name << " (" << height << "): " << describe(view)
                          << " can be pressed but shows nothing";
            continue;
        }
        if (auto ratio = standsOut(window, view); ratio && *ratio < kLeastContrast) {
            ADD_FAILURE() << name << " (" << height << "): " << describe(view)
                          << " stands out from what is behind it by " << *ratio
                          << ":1 only (at least " << kLeastContrast << ":1)";
        }
    }
    close();
}

}  // namespace gallery
