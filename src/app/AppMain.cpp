#include "app/AppMain.h"

#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/AppDelegate.h"
#include "app/ControlChannel.h"
#include "common/ks_common.h"
#include "platform/FileUtil.h"
#include "platform/NetworkNamespace.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SettingsGiven.h"
#include "ui/kit/Art.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/Services.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova [options]\n"
    "  --allow-host-network   run on this machine's own network (discovery sends\n"
    "                         broadcast and multicast texts there)\n"
    "  --home DIR             keep every file of the application below DIR\n"
    "  --settings JSON|FILE   settings overrides\n"
    "  --screenshots DIR      write the home page and the opened menu to DIR as\n"
    "                         PNG files (device pixel ratio 2), then quit\n"
    "  --art-sheet FILE       write every picture of the application at 2x to\n"
    "                         one PNG sheet for people to check, then quit\n"
    "  --nickname NAME        the name other devices see\n"
    "  --control-socket PATH  (tests) listen on a local socket for commands that\n"
    "                         inject input, read the view tree and hand files\n"
    "                         to the send-to-device list\n"
    "  --help                 this text\n";

struct Options {
    bool allowHostNetwork = false;
    bool help = false;
    std::string home;
    std::string settings;
    std::string screenshots;
    std::string artSheet;
    std::string nickname;
    std::string controlSocket;
};

bool parse(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *into = argv[++i];
            return true;
        };
        if (a == "--allow-host-network") {
            o->allowHostNetwork = true;
        } else if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--home") {
            if (!value(&o->home))
                return false;
        } else if (a == "--settings") {
            if (!value(&o->settings))
                return false;
        } else if (a == "--art-sheet") {
            if (!value(&o->artSheet))
                return false;
        } else if (a == "--nickname") {
            if (!value(&o->nickname))
                return false;
        } else if (a == "--control-socket") {
            if (!value(&o->controlSocket))
                return false;
        } else if (a == "--screenshots") {
            if (!value(&o->screenshots))
                return false;
        } else if (a.rfind("-", 0) == 0 && a.find("platform") == std::string::npos) {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

// Every picture in a grid of cells, drawn at 2x with its name below it.
int writeArtSheet(int argc, char** argv, const std::string& file) {
    // Drawn off screen: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    kit::Fonts::load();
    auto names = kit::Art::names();
    const int columns = 6;
    const double cell = 150;
    const double scale = 2;
    int rows = (static_cast<int>(names.size()) + columns - 1) / columns;
    QImage sheet(QSize(columns * cell, rows * cell) * scale, QImage::Format_ARGB32);
    sheet.fill(QColor(200, 200, 200));
    QPainter painter(&sheet);
    painter.scale(scale, scale);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    int i = 0;
    for (const auto& name : names) {
        QRectF box((i % columns) * cell, (i / columns) * cell, cell, cell);
        // A mid grey shows white and dark pictures alike.
        painter.fillRect(box.adjusted(2, 2, -2, -2), QColor(150, 160, 170));
        QSizeF natural = kit::Art::size(name);
        double shrink = std::min((cell - 20) / std::max(natural.width(), 1.0),
                                 (cell - 40) / std::max(natural.height(), 1.0));
        QSizeF fit = natural * shrink;
        if (natural.width() <= cell - 20 && natural.height() <= cell - 40) {
            fit = natural;
        }
        QRectF pic(QPointF(0, 0), fit);
        pic.moveCenter(QPointF(box.center().x(), box.top() + (cell - 30) / 2 + 4));
        kit::Art::draw(painter, name, pic);
        painter.setPen(Qt::black);
        painter.setFont(kit::Fonts::system(10));
        painter.drawText(QRectF(box.left() + 4, box.bottom() - 24, cell - 8, 20), Qt::AlignCenter,
                         QString::fromStdString(name));
        ++i;
    }
    painter.end();
    if (!sheet.save(QString::fromStdString(file), "PNG")) {
        std::fprintf(stderr, "kestrova: cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("kestrova: %zu pictures in %s\n", names.size(), file.c_str());
    return 0;
}

}  // namespace

int appMain(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    Options options;
    std::string error;
    if (!parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "kestrova: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.artSheet.empty()) {
        return writeArtSheet(argc, argv, options.artSheet);
    }
    if (platform::NetworkNamespace::current() != platform::NetworkNamespace::Kind::Named &&
        !options.allowHostNetwork) {
        std::fprintf(stderr,
                     "kestrova: refused: this is not a network namespace made with `ip netns "
                     "add`, and discovery would put broadcast and multicast texts on a real "
                     "network. Run it with `ip netns exec NAME kestrova`, or give "
                     "--allow-host-network to use this network on purpose.\n");
        return 3;
    }
    if (!options.home.empty()) {
        std::error_code made;
        std::filesystem::create_directories(options.home, made);
        platform::Paths::setRoot(std::filesystem::absolute(options.home));
        platform::Settings::reset();
    }
    if (!platform::applyGivenSettings(options.settings, &error)) {
        std::fprintf(stderr, "kestrova: %s\n", error.c_str());
        return 2;
    }

    if (!options.nickname.empty()) {
        ks_common::setNickName(options.nickname);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("kestrova");
    kit::Runtime runtime;
    kit::installPlatformServices();
    AppDelegate delegate(AppEngine::peerEngine());
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });
    delegate.didFinishLaunching();
    std::unique_ptr<ControlChannel> control;
    if (!options.controlSocket.empty()) {
        control = std::make_unique<ControlChannel>(delegate, options.controlSocket);
        if (!control->listening()) {
            std::fprintf(stderr, "kestrova: cannot listen on %s\n", options.controlSocket.c_str());
            return 2;
        }
    }

    if (!options.screenshots.empty()) {
        QString folder = QString::fromStdString(options.screenshots);
        QDir().mkpath(folder);
        // Once the window is painted: the home page, then the opened menu.
        QTimer::singleShot(1500, [&delegate, folder] {
            delegate.window()->saveScreenshot(folder + "/home.png");
            // What the display itself shows, where there is one.
            if (QGuiApplication::platformName() == "xcb") {
                QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/screen.png");
            }
            delegate.viewController()->showTabBar(false);
            kit::settle();
            delegate.window()->saveScreenshot(folder + "/menu.png");
            std::printf("kestrova: screenshots in %s\n", folder.toUtf8().constData());
            QApplication::quit();
        });
    }
    return app.exec();
}
