#include "app/AppMain.h"

#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/ControlChannel.h"
#include "app/HandOver.h"
#include "app/QuitSignals.h"
#include "common/NicknameRule.h"
#include "common/ks_common.h"
#include "peer/RunDescriptors.h"
#include "peer/ssdp/UdpSocket.h"
#include "platform/DescriptorCount.h"
#include "platform/FileKind.h"
#include "platform/FileUtil.h"
#include "platform/FolderHold.h"
#include "platform/NetworkNamespace.h"
#include "platform/Paths.h"
#include "platform/PhotoLibrary.h"
#include "platform/Settings.h"
#include "platform/SettingsGiven.h"
#include "platform/StandardOutput.h"
#include "platform/WriteSignals.h"
#include "ui/kit/Art.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/Services.h"
#include "ui/kit/StartupNotice.h"

namespace {

// The name the application holds its data folder under.
constexpr const char* kProgram = "kestrova";

std::string usage() {
    std::string text =
        "usage: kestrova [options]\n"
        "The nearby file-transfer application with its cloud-drive client.\n"
        "  --allow-host-network   run on this machine's own network (discovery sends\n"
        "                         broadcast and multicast texts there, and unicast\n"
        "                         texts to the subnet's first host, often the router)\n"
        "  --home DIR             keep every file of the application below DIR\n"
        "  --settings JSON|FILE   settings overrides\n"
        "  --screenshots DIR      write the home page and the opened menu to DIR as\n"
        "                         PNG files (device pixel ratio 2), then quit\n"
        "  --art-sheet FILE       write every picture of the application at 2x to\n"
        "                         one PNG sheet for people to check, then quit\n"
        "  --nickname NAME        the name other devices see: at most 42 bytes of UTF-8,\n"
        "                         no control character, U+FFFE or U+FFFF\n"
        "  --control-socket PATH  (tests) listen on a local socket for commands that\n"
        "                         inject input, read the view tree and hand files\n"
        "                         to the send-to-device list\n"
        "  --help, -h             this text\n"
        "A start on a data folder that the application already holds brings that\n"
        "application's window to the front and ends.\n"
        "\n"
        "Exit status:\n";
    for (const auto& exit : kAppExitTexts) {
        std::string meaning(exit.meaning);
        for (std::size_t at = 0; (at = meaning.find('\n', at)) != std::string::npos; at += 7) {
            meaning.insert(at + 1, 6, ' ');
        }
        text += "  " + std::to_string(static_cast<int>(exit.code)) + "   " + meaning + "\n";
    }
    text += "\nThe whole of it, with the files, settings and examples: docs/kestrova.md\n";
    return text;
}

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
            if (std::string fault = nicknameFault(o->nickname); !fault.empty()) {
                *error = "--nickname " + fault;
                return false;
            }
        } else if (a == "--control-socket") {
            if (!value(&o->controlSocket))
                return false;
        } else if (a == "--screenshots") {
            if (!value(&o->screenshots))
                return false;
        } else if (a.rfind("-", 0) == 0 && a.find("platform") != std::string::npos) {
            // Qt's own (-platform NAME, -platformtheme NAME), which Qt reads.
            if (i + 1 < argc) {
                ++i;
            }
        } else if (a.rfind("-", 0) == 0) {
            *error = "unknown option " + a;
            return false;
        } else {
            *error = "unexpected argument " + a;
            return false;
        }
    }
    return true;
}

// Every picture in a grid of cells, drawn at 2x with its name below it.
// Where a picture is to be written: what a link names, when a plain file
// or nothing stands there. Anything else (a device, a FIFO, a folder, a
// link to nothing) is never written over: the reason goes to *why.
std::optional<std::string> pictureDestination(const std::string& path, std::string* why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *why = path + " is " + platform::fileKindInWords(st.st_mode) +
                   ": nothing is written over it";
            return std::nullopt;
        }
        std::error_code error;
        auto target = std::filesystem::canonical(path, error);
        return error ? path : target.string();
    }
    if (errno != ENOENT) {
        *why = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (::lstat(path.c_str(), &st) == 0) {
        *why = path + " is a link to nothing: nothing is written there";
        return std::nullopt;
    }
    return path;
}

// The status of a start whose report went to standard output: a report
// that could not be written is said once, as --help's text is.
int reported(AppExit status) {
    if (!platform::StandardOutput::flush()) {
        platform::StandardOutput::sayLoss();
        return static_cast<int>(AppExit::WriteFailed);
    }
    return static_cast<int>(status);
}

int writeArtSheet(int argc, char** argv, const std::string& file) {
    // Drawn off screen: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    kit::Fonts::load();
    auto names = kit::Art::names();
    if (names.empty()) {
        std::fprintf(stderr,
                     "kestrova: no art in %s: it holds no names.txt to read (KESTROVA_RESOURCES "
                     "names the folder that holds art/)\n",
                     (kit::Art::resources() / "art").c_str());
        return static_cast<int>(AppExit::WriteFailed);
    }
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
    // Encoded here and written by us, so that a write that fails says why.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !sheet.save(&buffer, "PNG")) {
        std::fprintf(stderr, "kestrova: cannot make the art sheet's picture\n");
        return static_cast<int>(AppExit::WriteFailed);
    }
    std::string why;
    const auto destination = pictureDestination(file, &why);
    if (!destination) {
        std::fprintf(stderr, "kestrova: cannot write the art sheet: %s\n", why.c_str());
        return static_cast<int>(AppExit::WriteFailed);
    }
    if (!platform::writeFileAtomically(*destination,
                                       std::string_view(png.constData(), png.size()), 0644)) {
        std::fprintf(stderr, "kestrova: cannot write %s: %s\n", file.c_str(),
                     std::strerror(errno));
        return static_cast<int>(AppExit::WriteFailed);
    }
    platform::StandardOutput::line("kestrova: " + std::to_string(names.size()) + " pictures in " +
                                   file);
    return reported(AppExit::Done);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The holder of the data folder that a start found there.
bool isApplication(const platform::FolderHold::Holder& holder) {
    // A holder that has not written its name yet may be an application
    // still starting: it is asked all the same. A shared holder (the
    // command-line cloud client) writes no name and is never one.
    return !holder.shared && (holder.program.empty() || holder.program == kProgram);
}

// A start that found the data folder held by an application asks it to
// come to the front and ends; one that finds nobody there any more (the
// holder quit meanwhile) runs itself. The status to end with, or nothing
// when the hold went. Every ask keeps within the deadline.
std::optional<int> handOver(const Options& options, const std::string& startupId,
                            const std::filesystem::path& folder,
                            const platform::FolderHold::Holder& holder,
                            std::chrono::steady_clock::time_point deadline, bool* launchTaken) {
    std::string why;
    if (!isApplication(holder)) {
        // A device program, or the cloud client, has no window to bring
        // forward.
    } else if (!options.screenshots.empty()) {
        why = ", and --screenshots cannot hand its pictures over to it";
    } else if (!options.controlSocket.empty()) {
        why = ", and --control-socket cannot hand its channel over to it";
    } else {
        HandOverRequest request{environment("XDG_ACTIVATION_TOKEN"), startupId};
        auto reply = askToComeToFront(folder, request, deadline, [&folder] {
            auto now = platform::FolderHold::holder(folder);
            return now && isApplication(*now);
        });
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g",
                      platform::settings()->ui.handOverTimeoutMs / 1000.0);
        switch (reply.outcome) {
            case HandOverReply::Outcome::InFront:
                // Its window completes the launch.
                *launchTaken = true;
                platform::StandardOutput::line(
                    "kestrova: the application already runs on " + folder.string() + " (pid " +
                    std::to_string(static_cast<int>(reply.pid)) + "); it was brought to the front");
                return reported(AppExit::Done);
            case HandOverReply::Outcome::NotInFront:
                *launchTaken = true;
                why = ", whose window did not come to the front: " + reply.why;
                break;
            case HandOverReply::Outcome::Unconfirmed:
                // Told to go on, its window may still complete the launch.
                *launchTaken = true;
                why = std::string(", whose window did not come to the front within ") + seconds +
                      " s";
                break;
            case HandOverReply::Outcome::Withdrawn:
                // Nothing comes forward for this start, now or later: the
                // launch ends here.
                why = std::string(", whose window did not come to the front within ") + seconds +
                      " s";
                break;
            case HandOverReply::Outcome::Gone:
                // Quit while this start asked, or a device took its place:
                // looked at again from the start.
                return std::nullopt;
            case HandOverReply::Outcome::Unanswered:
                why = std::string(", which did not answer within ") + seconds + " s";
                break;
        }
    }
    // Named as it stands now: the holder may have written itself since.
    platform::FolderHold::Holder now = platform::FolderHold::holder(folder).value_or(holder);
    std::fprintf(stderr, "kestrova: not started: the data folder %s is held by %s%s\n",
                 folder.c_str(), now.describe().c_str(), why.c_str());
    return static_cast<int>(AppExit::FolderHeld);
}

// Lets the hand-over listener's calls stop before what they reach goes.
struct HandOverHandlerReset {
    HandOverListener& listener;
    ~HandOverHandlerReset() { listener.setHandler(nullptr); }
};

// The command line read into the options; the status to end with when
// that is all the run does (a bad command line, --help, the art sheet).
std::optional<int> readCommandLine(int argc, char** argv, Options* options) {
    std::string error;
    if (!parse(argc, argv, options, &error)) {
        std::fprintf(stderr, "kestrova: %s (see --help)\n", error.c_str());
        return static_cast<int>(AppExit::Usage);
    }
    if (options->help) {
        platform::StandardOutput::write(usage());
        return reported(AppExit::Done);
    }
    if (!options->artSheet.empty()) {
        return writeArtSheet(argc, argv, options->artSheet);
    }
    return std::nullopt;
}

// The home and the settings the command line names, taken; the status to
// end with when they cannot be.
std::optional<int> takeHomeAndSettings(const Options& options) {
    if (!options.home.empty()) {
        const std::filesystem::path root = std::filesystem::absolute(options.home);
        platform::Paths::setRoot(root);
        // A home that cannot be a folder holds no settings either: its
        // refusal is the start's one failure, said before any settings are
        // looked for there.
        struct stat home{};
        if (::stat(root.c_str(), &home) == 0 ? !S_ISDIR(home.st_mode) : errno == ENOTDIR) {
            auto taken = platform::FolderHold::take(platform::Paths::home(), kProgram);
            if (taken.outcome == platform::FolderHold::Outcome::Failed) {
                std::fprintf(stderr, "kestrova: not started: %s\n", taken.error.c_str());
                return static_cast<int>(AppExit::WriteFailed);
            }
        }
        platform::Settings::reset();
    }
    std::string error;
    if (!platform::applyGivenSettings(options.settings, &error)) {
        std::fprintf(stderr, "kestrova: %s\n", error.c_str());
        return static_cast<int>(AppExit::Usage);
    }
    // Folders that lie below a home that cannot be found are nowhere: never
    // another user's.
    if (platform::Paths::homeLocation().empty() || platform::Paths::configLocation().empty() ||
        platform::PhotoLibrary::defaultFolder().empty()) {
        std::string why;
        platform::Paths::userHome(&why);
        std::fprintf(stderr, "kestrova: not started: %s; set HOME, or give --home DIR\n",
                     why.c_str());
        return static_cast<int>(AppExit::WriteFailed);
    }
    return std::nullopt;
}

// One running application per data folder: the folder held from here until
// the process ends. Who holds it is looked at first, without making
// anything there: a start that hands over, or is refused, leaves the folder
// as it was and needs no network. The status to end with when this start
// does not run.
std::optional<int> holdDataFolder(const Options& options, const std::string& startupId,
                                  const std::filesystem::path& folder, bool* launchTaken) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(platform::settings()->ui.handOverTimeoutMs);
    bool networkChecked = false;
    for (;;) {
        if (auto holder = platform::FolderHold::holder(folder)) {
            if (auto ended = handOver(options, startupId, folder, *holder, deadline, launchTaken)) {
                return *ended;
            }
            continue;
        }
        if (!networkChecked) {
            if (platform::NetworkNamespace::current() != platform::NetworkNamespace::Kind::Named &&
                !options.allowHostNetwork) {
                std::fprintf(
                    stderr,
                    "kestrova: refused: this is not a network namespace made with `ip netns "
                    "add`, and discovery would put its texts (broadcast, multicast, and to the "
                    "subnet's first host) on a real network. Run it with `ip netns exec NAME "
                    "kestrova`, or give --allow-host-network to use this network on purpose.\n");
                return static_cast<int>(AppExit::HostNetwork);
            }
            networkChecked = true;
        }
        // Held from before any file is opened there until the process ends.
        auto taken = platform::FolderHold::take(platform::Paths::home(), kProgram);
        if (taken.outcome == platform::FolderHold::Outcome::Failed) {
            std::fprintf(stderr, "kestrova: not started: %s\n", taken.error.c_str());
            return static_cast<int>(AppExit::WriteFailed);
        }
        if (taken.outcome == platform::FolderHold::Outcome::Taken) {
            platform::FolderHold::keepUntilExit(std::move(taken.hold));
            return std::nullopt;
        }
        // Another start took it first: asked as any holder is.
    }
}

// The status to end with when the process has too few descriptors left to
// run: looked at before anything else is opened, so that a want of them is
// told as such.
std::optional<int> shortOfDescriptors() {
    if (std::string shortage = runDescriptorShortage("before its start"); !shortage.empty()) {
        std::fprintf(stderr, "kestrova: not started: %s\n", shortage.c_str());
        return static_cast<int>(AppExit::CannotServe);
    }
    return std::nullopt;
}

// What the command line and the settings give the engine before it starts.
void prepareEngine(const Options& options) {
    // The Wi-Fi interface the settings name carries the group texts too, as
    // the device's --interface does, also where no route names the group.
    if (const std::string wifi = platform::settings()->identity.wifiInterface;
        !wifi.empty() && platform::settings()->discovery.multicastInterface.empty() &&
        ::if_nametoindex(wifi.c_str()) != 0) {
        platform::Settings::update(
            [&](platform::Settings& s) { s.discovery.multicastInterface = wifi; });
    }
    if (!options.nickname.empty()) {
        ks_common::setNickName(options.nickname);
    }
}

// The engine and the window started; the status to end with when they
// cannot be.
std::optional<int> launch(AppDelegate& delegate) {
    if (!delegate.didFinishLaunching()) {
        std::fprintf(stderr, "kestrova: not started: %s\n", delegate.whyNotStarted().c_str());
        delegate.applicationWillTerminate();
        return static_cast<int>(AppExit::CannotServe);
    }
    // Without a Wi-Fi interface of its own hardware address the peer id the
    // engine announces is not the device's: said once, in the identity
    // program's words.
    if (const std::string fault = ks_common::peerIdFault(); !fault.empty()) {
        std::fprintf(stderr,
                     "kestrova: warning: %s%s; name the interface with identity.wifiInterface in "
                     "the settings\n",
                     fault.c_str(),
                     ks_common::getPeerId() ? ""
                                            : ": the application announces its address as its "
                                              "peer id");
    }
    return std::nullopt;
}

// A signal ends the application as closing its window does; a second start
// asks for the window, its pages staying as they are.
void answerSignalsAndSecondStarts(QuitSignals& quitSignals, HandOverListener& handOverListener,
                                  AppDelegate& delegate) {
    quitSignals.watch([&delegate] {
        kit::Window* window = delegate.window();
        QWidget* top = window != nullptr ? window->graphicsView()->window() : nullptr;
        if (top != nullptr && top->isVisible()) {
            top->close();
        }
        QApplication::quit();
    });
    handOverListener.setHandler(
        [&delegate](const HandOverRequest& request, const HandOverListener::Teller& tell) {
            std::chrono::milliseconds within = request.within;
            if (within.count() == 0) {
                within = std::chrono::milliseconds(platform::settings()->ui.handOverTimeoutMs);
            }
            delegate.window()->bringToFront(request.activationToken, request.startupId, within,
                                            tell);
        });
}

// The control channel --control-socket asks for, listening; the status to
// end with when it cannot listen.
std::optional<int> openControl(const Options& options, AppDelegate& delegate,
                               std::unique_ptr<ControlChannel>* control) {
    if (!options.controlSocket.empty()) {
        *control = std::make_unique<ControlChannel>(delegate, options.controlSocket);
        if (!(*control)->listening()) {
            std::fprintf(stderr, "kestrova: cannot listen on %s: %s\n",
                         options.controlSocket.c_str(), (*control)->error().c_str());
            return static_cast<int>(AppExit::Usage);
        }
    }
    return std::nullopt;
}

// The pictures --screenshots asks for, taken once the window is painted,
// after which the application ends; the status to end with when they
// cannot be written.
std::optional<int> planScreenshots(const Options& options, AppDelegate& delegate) {
    if (!options.screenshots.empty()) {
        std::error_code made;
        std::filesystem::create_directories(options.screenshots, made);
        if (made) {
            std::fprintf(stderr, "kestrova: cannot make %s: %s\n", options.screenshots.c_str(),
                         made.message().c_str());
            return static_cast<int>(AppExit::WriteFailed);
        }
        // Each picture's place is looked at before anything is drawn.
        std::map<std::string, QString> places;
        for (const char* name : {"home.png", "menu.png", "screen.png"}) {
            std::string why;
            auto place = pictureDestination(options.screenshots + "/" + name, &why);
            if (!place) {
                std::fprintf(stderr, "kestrova: cannot write the screenshots: %s\n",
                             why.c_str());
                return static_cast<int>(AppExit::WriteFailed);
            }
            places[name] = QString::fromStdString(*place);
        }
        const std::string folder = options.screenshots;
        // Once the window is painted: the home page, then the opened menu.
        QTimer::singleShot(1500, [&delegate, folder, places] {
            auto written = [&](bool saved, const char* name) {
                if (!saved) {
                    std::fprintf(stderr, "kestrova: cannot write %s\n",
                                 places.at(name).toUtf8().constData());
                }
                return saved;
            };
            bool saved = written(delegate.window()->saveScreenshot(places.at("home.png")),
                                 "home.png");
            // What the display itself shows, where there is one.
            if (QGuiApplication::platformName() == "xcb") {
                saved = written(QGuiApplication::primaryScreen()->grabWindow(0).save(
                                    places.at("screen.png")),
                                "screen.png") &&
                        saved;
            }
            delegate.viewController()->showTabBar(false);
            kit::settle();
            saved = written(delegate.window()->saveScreenshot(places.at("menu.png")), "menu.png") &&
                    saved;
            if (!saved) {
                QApplication::exit(static_cast<int>(AppExit::WriteFailed));
                return;
            }
            platform::StandardOutput::line("kestrova: screenshots in " + folder);
            QApplication::exit(reported(AppExit::Done));
        });
    }
    return std::nullopt;
}

// The start itself, step by step; *launchTaken tells whether a window, its
// own or the one it handed over to, took the launch's startup notification
// over.
int start(int argc, char** argv, const std::string& startupId, bool* launchTaken) {
    Options options;
    if (auto ended = readCommandLine(argc, argv, &options)) {
        return *ended;
    }
    if (auto ended = takeHomeAndSettings(options)) {
        return *ended;
    }
    const std::filesystem::path folder = platform::Paths::homeLocation();
    if (auto ended = holdDataFolder(options, startupId, folder, launchTaken)) {
        return *ended;
    }
    if (auto ended = shortOfDescriptors()) {
        return *ended;
    }
    // Before the socket, which the ending takes away: a signal from now on
    // waits for the main loop.
    QuitSignals quitSignals;
    // Listening at once: a second start is answered while this one starts.
    HandOverListener handOverListener(folder);
    prepareEngine(options);

    QApplication app(argc, argv);
    QApplication::setApplicationName("kestrova");
    kit::Runtime runtime;
    kit::installPlatformServices();
    AppDelegate delegate(AppEngine::peerEngine());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate, &handOverListener] {
        // A start from now on finds nobody to hand over to, and waits for
        // the hold to go instead.
        handOverListener.stop();
        delegate.applicationWillTerminate();
    });
    if (auto ended = launch(delegate)) {
        return *ended;
    }
    answerSignalsAndSecondStarts(quitSignals, handOverListener, delegate);
    HandOverHandlerReset handOverReset{handOverListener};
    std::unique_ptr<ControlChannel> control;
    if (auto ended = openControl(options, delegate, &control)) {
        return *ended;
    }
    if (auto ended = planScreenshots(options, delegate)) {
        return *ended;
    }
    // The window is shown: it completes the launch.
    *launchTaken = true;
    return app.exec();
}

}  // namespace

int appMain(int argc, char** argv) {
    platform::keepStandardDescriptors();
    platform::ignoreWriteSignals();
    platform::StandardOutput::setSpeaker("kestrova");
    // A port discovery cannot have is said once, in the application's own
    // words; the engine's "Bind error" at every try goes to the log.
    setUdpComplaintsToLog(true);
    // Read before Qt takes it out of the environment.
    const std::string startupId = environment("DESKTOP_STARTUP_ID");
    bool launchTaken = false;
    const int status = start(argc, argv, startupId, &launchTaken);
    if (!launchTaken) {
        // Whatever ended it (refused, a bad command line, --help): the
        // launcher's busy cursor ends now, not when the launcher gives up.
        kit::StartupNotice::remove(startupId);
    }
    return status;
}
