#include "app/ControlChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/AppDelegate.h"
#include "peer/TpProxyDevice.h"
#include "peer/TpRerave.h"
#include "platform/Log.h"
#include "ui/album/CloudAblumCell.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/device/DeviceTransferPageViewController.h"
#include "ui/device/TransferSendDevListViewController.h"
#include "ui/inbox/LocalPictureViewController.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/MoviePlayerController.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/Switch.h"
#include "ui/kit/TextView.h"
#include "ui/settings/ShareViewController.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferController.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"
#include "ui/viewer/VideoConsumer.h"

namespace {

std::string className(const void* object, const std::type_info& type) {
    (void)object;
    std::string name = type.name();
    // Itanium names: length-prefixed; strip the digits of a plain name.
    std::size_t i = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
        ++i;
    }
    return name.substr(i);
}

// "#rrggbb" of a picture's mean colour, from a small copy.
std::string meanColour(const QImage& picture) {
    const QImage small = picture.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    long r = 0, g = 0, b = 0;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            const QRgb pixel = small.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
        }
    }
    const long n = std::max(1, small.width() * small.height());
    return QColor(int(r / n), int(g / n), int(b / n)).name().toStdString();
}

// One view's fields, without its subviews.
nlohmann::json describe(const kit::View* view, int depth, bool shown) {
    QRectF f = view->frameInWindow();
    nlohmann::json item = {{"class", className(view, typeid(*view))},
                           {"depth", depth},
                           {"x", f.x()},
                           {"y", f.y()},
                           {"w", f.width()},
                           {"h", f.height()},
                           {"visible", shown},
                           {"moving", kit::View::isAnimating(view)},
                           {"tag", view->tag()}};
    if (auto* label = dynamic_cast<const kit::Label*>(view)) {
        item["text"] = label->text().toStdString();
    }
    if (auto* button = dynamic_cast<const kit::Button*>(view)) {
        item["title"] = button->currentTitle().toStdString();
        item["image"] = button->image();
        item["background"] = button->backgroundImage();
    }
    if (auto* image = dynamic_cast<const kit::ImageView*>(view)) {
        item["image"] = image->imageName();
        // A raster (a photo, an avatar): its mean colour tells which.
        if (!image->image().isNull()) {
            item["picture"] = meanColour(image->image());
        }
    }
    // A text field: its text, or only the length of a hidden one.
    if (auto* field = dynamic_cast<const kit::TextField*>(view)) {
        const QLineEdit* edit = field->lineEdit();
        if (edit->echoMode() == QLineEdit::Normal) {
            item["text"] = edit->text().toStdString();
        } else {
            item["length"] = edit->text().size();
        }
        item["placeholder"] = edit->placeholderText().toStdString();
    }
    if (auto* textView = dynamic_cast<const kit::TextView*>(view)) {
        item["text"] = textView->editor()->toPlainText().toStdString();
    }
    // A scroll view that zooms: how far.
    if (auto* scroll = dynamic_cast<const kit::ScrollView*>(view);
        scroll && scroll->maximumZoomScale() > scroll->minimumZoomScale()) {
        item["zoom"] = scroll->zoomScale();
    }
    // An album tile: the file it stands for and whether it is chosen.
    if (auto* tile = dynamic_cast<const UIImageViewAdditions*>(view)) {
        if (const auto& entry = tile->fileInfo(); entry && entry->mFileItem) {
            const auto& item2 = *entry->mFileItem;
            std::string where = item2.mLocalPath ? *item2.mLocalPath : item2.mUrl.value_or("");
            item["file"] = std::filesystem::path(where).filename().string();
            item["chosen"] = entry->mFileStatus == 1;
        } else if (tile->mImageView &&
                   tile->mImageView->tag() == UIImageViewAdditions::kCameraTag) {
            item["file"] = "camera";
        }
    }
    // A tile of the cloud album: the cloud file it stands for, its content
    // id and whether its thumbnail came (not the placeholder).
    if (auto* tile = dynamic_cast<const UIImageAdditionCloud*>(view)) {
        if (const auto& entry = tile->cloudInfo(); entry && entry->mFile) {
            item["file"] = entry->mFile->mFileName.value_or("");
            item["cid"] = entry->mFile->mCid.value_or("");
            item["thumbnail"] = tile->mImageView && !tile->mImageView->image().isNull();
        } else if (tile->mImageView &&
                   tile->mImageView->tag() == UIImageAdditionCloud::kCameraTag) {
            item["file"] = "camera";
        }
    }
    if (auto* toggle = dynamic_cast<const kit::Switch*>(view)) {
        item["on"] = toggle->isOn();
    }
    // A picture of the inbox's grid: its file and whether it is chosen.
    if (auto* cell = dynamic_cast<const LocalPictureCell*>(view)) {
        item["file"] = std::filesystem::path(cell->localPath()).filename().string();
        const auto* owner = cell->_ownerController;
        const auto index = static_cast<std::size_t>(cell->getIndex());
        item["chosen"] =
            owner && index < owner->selectedArray.size() && owner->selectedArray[index];
    }
    return item;
}

void collect(const kit::View* view, int depth, bool visible, nlohmann::json& out) {
    const bool shown = visible && !view->isHidden() && view->alpha() > 0.01;
    out.push_back(describe(view, depth, shown));
    for (const auto* child : const_cast<kit::View*>(view)->subviews()) {
        collect(child, depth + 1, shown, out);
    }
}

// Whether a tree item has every field the matcher names, as given.
bool matches(const nlohmann::json& item, const nlohmann::json& match) {
    for (const auto& [key, value] : match.items()) {
        if (!item.contains(key) || item[key] != value) {
            return false;
        }
    }
    return true;
}

// The nth visible view below this one whose fields equal the match's.
kit::View* findView(kit::View* view, int depth, bool visible, const nlohmann::json& match,
                    int& nth) {
    const bool shown = visible && !view->isHidden() && view->alpha() > 0.01;
    if (shown && matches(describe(view, depth, shown), match) && nth-- == 0) {
        return view;
    }
    for (auto* child : view->subviews()) {
        if (auto* found = findView(child, depth + 1, shown, match, nth)) {
            return found;
        }
    }
    return nullptr;
}

// Whether a touch that starts on target reaches view: one holds the other.
bool sameChain(const kit::View* view, const kit::View* target) {
    if (target == nullptr) {
        return false;
    }
    for (const kit::View* v = target; v; v = v->superview()) {
        if (v == view) {
            return true;
        }
    }
    for (const kit::View* v = view; v; v = v->superview()) {
        if (v == target) {
            return true;
        }
    }
    return false;
}

// The pinch of the front-most visible view at the point that follows one,
// or of the nearest view around it that does.
kit::PinchGestureRecognizer* pinchAt(kit::View* view, const QPointF& at, bool visible) {
    const bool shown = visible && !view->isHidden() && view->alpha() > 0.01;
    if (!shown || !view->frameInWindow().contains(at)) {
        return nullptr;
    }
    const auto children = view->subviews();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (auto* found = pinchAt(*it, at, shown)) {
            return found;
        }
    }
    for (const auto& recognizer : view->gestureRecognizers()) {
        auto* pinch = dynamic_cast<kit::PinchGestureRecognizer*>(recognizer.get());
        if (pinch && pinch->isEnabled()) {
            return pinch;
        }
    }
    return nullptr;
}

void mouse(QGraphicsView* graphics, QEvent::Type type, QPointF scenePoint) {
    QPoint at = graphics->mapFromScene(scenePoint);
    QPointF global = graphics->viewport()->mapToGlobal(at);
    Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(graphics->viewport(), &event);
}

// What a command's field holds, and whether the command needs it.
enum class Kind { Number, Integer, Boolean, String, Object, Array };

enum class Need { Optional, Required };

struct Field {
    const char* name;
    Kind kind;
    Need need = Need::Optional;
    // Required unless the command has this field instead.
    const char* unless = nullptr;
};

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Number:
            return "a number";
        case Kind::Integer:
            return "an integer";
        case Kind::Boolean:
            return "a boolean";
        case Kind::String:
            return "a string";
        case Kind::Object:
            return "an object";
        case Kind::Array:
            return "an array";
    }
    return "";
}

bool isOfKind(const nlohmann::json& value, Kind kind) {
    switch (kind) {
        case Kind::Number:
            return value.is_number();
        case Kind::Integer:
            return value.is_number_integer();
        case Kind::Boolean:
            return value.is_boolean();
        case Kind::String:
            return value.is_string();
        case Kind::Object:
            return value.is_object();
        case Kind::Array:
            return value.is_array();
    }
    return false;
}

// The first field, in the order given, that the command needs and lacks or
// has of another kind, said as the command's error; nothing when all fit.
std::optional<std::string> fieldProblem(const nlohmann::json& command,
                                        const std::vector<Field>& fields) {
    for (const Field& field : fields) {
        if (!command.contains(field.name)) {
            const bool needed = field.need == Need::Required &&
                                (field.unless == nullptr || !command.contains(field.unless));
            if (needed) {
                return std::string("missing field: ") + field.name;
            }
            continue;
        }
        if (!isOfKind(command[field.name], field.kind)) {
            return std::string("field ") + field.name + " is not " + kindName(field.kind);
        }
    }
    return std::nullopt;
}

nlohmann::json refused(std::string error) {
    return {{"ok", false}, {"error", std::move(error)}};
}

}  // namespace

ControlChannel::ControlChannel(AppDelegate& app, std::string path)
    : mApp(app), mPath(std::move(path)) {
    sockaddr_un address{};
    if (mPath.empty()) {
        return;
    }
    if (mPath.size() >= sizeof(address.sun_path)) {
        mError = "the path is longer than the " + std::to_string(sizeof(address.sun_path) - 1) +
                 " bytes a socket's address holds";
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        mError = std::strerror(errno);
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, mPath.c_str(), mPath.size());
    ::unlink(mPath.c_str());
    // Only the user that started the program may drive it.
    mode_t old = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(old);
    if (bound != 0 || ::listen(fd, 1) != 0) {
        // Said once, by the caller that gave the path.
        mError = std::strerror(errno);
        ::close(fd);
        return;
    }
    mListen = fd;
    mListenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(mListenNotifier.get(), &QSocketNotifier::activated, this,
                     [this] { accept(); });
    platform::logf("control channel listening on %s", mPath.c_str());
}

ControlChannel::~ControlChannel() {
    closeClient();
    mListenNotifier.reset();
    if (mListen >= 0) {
        ::close(mListen);
        ::unlink(mPath.c_str());
    }
}

void ControlChannel::accept() {
    int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    closeClient();
    mClient = fd;
    mClientNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(mClientNotifier.get(), &QSocketNotifier::activated, this,
                     [this] { readClient(); });
}

void ControlChannel::closeClient() {
    mClientNotifier.reset();
    if (mClient >= 0) {
        ::close(mClient);
        mClient = -1;
    }
    mPending.clear();
}

void ControlChannel::readClient() {
    char buffer[4096];
    ssize_t n = ::read(mClient, buffer, sizeof(buffer));
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            closeClient();
        }
        return;
    }
    mPending.append(buffer, static_cast<std::size_t>(n));
    if (mPending.size() > (1u << 20)) {
        closeClient();
        return;
    }
    for (auto end = mPending.find('\n'); end != std::string::npos; end = mPending.find('\n')) {
        std::string line = mPending.substr(0, end);
        mPending.erase(0, end + 1);
        auto command = nlohmann::json::parse(line, nullptr, false);
        nlohmann::json answer = command.is_object()
                                    ? handle(command)
                                    : nlohmann::json{{"ok", false}, {"error", "not JSON"}};
        std::string out = answer.dump() + "\n";
        std::size_t sent = 0;
        while (sent < out.size() && mClient >= 0) {
            ssize_t w = ::send(mClient, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                ::usleep(1000);
                continue;
            }
            if (w <= 0) {
                closeClient();
                return;
            }
            sent += static_cast<std::size_t>(w);
        }
    }
}

nlohmann::json ControlChannel::tree() const {
    nlohmann::json views = nlohmann::json::array();
    collect(mApp.window()->rootView(), 0, true, views);
    std::string top;
    if (auto* nav = mApp.navigationController(); nav && nav->topViewController()) {
        const kit::ViewController& shown = *nav->topViewController();
        top = className(&shown, typeid(shown));
    }
    nlohmann::json stack = nlohmann::json::array();
    if (auto* nav = mApp.navigationController()) {
        for (const auto& controller : nav->viewControllers()) {
            const kit::ViewController& shown = *controller;
            stack.push_back(className(&shown, typeid(shown)));
        }
    }
    // The peer ids of the devices the engine lists as nearby now: what a
    // tap on a device, or a send, goes by.
    nlohmann::json nearby = nlohmann::json::array();
    for (const auto& device : TpRerave::defaultRerave()->getDeviceList()) {
        nearby.push_back(device->getPeerId().value_or(""));
    }
    nlohmann::json answer = {{"ok", true},
                             {"top", top},
                             {"stack", stack},
                             {"network", mApp.getCurNetStatus()},
                             {"nearby", nearby},
                             {"transition", kit::ViewController::inTransition()},
                             {"views", views}};
    // The window as the desktop has it.
    const QWidget* window = mApp.window()->graphicsView()->window();
    answer["window"] = {{"visible", window->isVisible()},
                        {"minimized", window->isMinimized()},
                        {"id", static_cast<unsigned long long>(window->winId())}};
    // A movie on top: whether it plays and where it is, in seconds.
    if (auto* nav = mApp.navigationController()) {
        if (auto* video = dynamic_cast<VideoConsumer*>(nav->topViewController())) {
            if (auto* player = video->mMoviePlayerControler()) {
                answer["movie"] = {
                    {"playing",
                     player->playbackState() == kit::MoviePlayerController::PlaybackState::Playing},
                    {"position", player->currentPlaybackTime()},
                    {"duration", player->duration()}};
            }
        }
    }
    return answer;
}

nlohmann::json ControlChannel::handle(const nlohmann::json& command) {
    // A value the checks below let through that still does not fit is
    // refused as well; a malformed line never ends the application.
    try {
        return handleCommand(command);
    } catch (const nlohmann::json::exception& e) {
        return refused(std::string("malformed command: ") + e.what());
    }
}

namespace {

constexpr const char* kNoNavigation = "no navigation stack";

// What a command acts on.
struct CommandContext {
    AppDelegate& app;
    const ControlChannel& channel;
    kit::NavigationController* nav;
};

nlohmann::json treeCommand(CommandContext& c, const nlohmann::json&) {
    kit::settle();
    return c.channel.tree();
}

// A press and release at a point, or at the centre of a view found by its
// fields, read and tapped in one go so that nothing moves in between; a
// view that is still sliding is not where it is painted and is not tapped.
nlohmann::json tapCommand(CommandContext& c, const nlohmann::json& command) {
    QPointF at(command.value("x", 0.0), command.value("y", 0.0));
    if (command.contains("match")) {
        kit::settle();
        const auto& match = command["match"];
        int nth = command.value("nth", 0);
        nlohmann::json found;
        const nlohmann::json now = c.channel.tree();
        for (const auto& item : now["views"]) {
            if (item.value("visible", false) && matches(item, match) && nth-- == 0) {
                found = item;
                break;
            }
        }
        if (found.is_null()) {
            return refused("not found");
        }
        if (found.value("moving", false)) {
            return refused("moving");
        }
        at = QPointF(found["x"].get<double>() + found["w"].get<double>() / 2,
                     found["y"].get<double>() + found["h"].get<double>() / 2);
        // A view that another lies over (a page behind the one shown, a
        // menu under the page) is listed as visible, but a finger there
        // reaches the view in front. Asked with "reach", such a view is
        // not tapped; a label under a tap area of its own row is not
        // covered, so the check is asked for, not always made.
        if (command.value("reach", false)) {
            int again = command.value("nth", 0);
            const kit::View* view = findView(c.app.window()->rootView(), 0, true, match, again);
            const kit::View* target = kit::View::touchTargetAt(*c.app.window()->scene(), at);
            if (view == nullptr || !sameChain(view, target)) {
                return refused("covered");
            }
        }
    }
    auto* graphics = c.app.window()->graphicsView();
    mouse(graphics, QEvent::MouseButtonPress, at);
    mouse(graphics, QEvent::MouseButtonRelease, at);
    kit::settle();
    return {{"ok", true}};
}

// A drag in steps, as a finger does.
nlohmann::json swipeCommand(CommandContext& c, const nlohmann::json& command) {
    QPointF from(command.value("x1", 0.0), command.value("y1", 0.0));
    QPointF to(command.value("x2", 0.0), command.value("y2", 0.0));
    auto* graphics = c.app.window()->graphicsView();
    mouse(graphics, QEvent::MouseButtonPress, from);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        mouse(graphics, QEvent::MouseMove, from + (to - from) * (double(i) / kSteps));
    }
    mouse(graphics, QEvent::MouseButtonRelease, to);
    kit::settle();
    return {{"ok", true}};
}

// Two fingers about a point moving apart (or together) in steps until
// they are "scale" times as far apart, as a person zooms.
nlohmann::json pinchCommand(CommandContext& c, const nlohmann::json& command) {
    kit::settle();
    const QPointF at(command.value("x", 0.0), command.value("y", 0.0));
    const double scale = command.value("scale", 2.0);
    if (!(scale > 0.1 && scale < 10)) {
        return refused("scale is 0.1 to 10");
    }
    auto* pinch = pinchAt(c.app.window()->rootView(), at, true);
    if (pinch == nullptr) {
        return refused("not found");
    }
    constexpr double kHalfSpan = 40;
    constexpr int kSteps = 8;
    for (int i = 0; i <= kSteps; ++i) {
        const double half = kHalfSpan * (1 + (scale - 1) * i / kSteps);
        pinch->setTouchPoints(at - QPointF(half, 0), at + QPointF(half, 0), i == kSteps);
    }
    kit::settle();
    return {{"ok", true}};
}

// Keys into a text field or text view found by its fields, as a keyboard
// types them; "return" ends with the return key.
nlohmann::json typeCommand(CommandContext& c, const nlohmann::json& command) {
    kit::settle();
    int nth = command.value("nth", 0);
    kit::View* found = findView(c.app.window()->rootView(), 0, true,
                                command.value("match", nlohmann::json::object()), nth);
    QWidget* edit = nullptr;
    if (auto* field = dynamic_cast<kit::TextField*>(found)) {
        edit = field->lineEdit();
    } else if (auto* textView = dynamic_cast<kit::TextView*>(found)) {
        edit = textView->editor();
    }
    if (edit == nullptr) {
        return refused("not found");
    }
    // A finger first: the tap focuses it as it would on the device, in a
    // window that has the keyboard (an X server without a window manager
    // activates none).
    auto* graphics = c.app.window()->graphicsView();
    if (QApplication::activeWindow() != graphics->window()) {
        graphics->window()->activateWindow();
        QApplication::setActiveWindow(graphics->window());
    }
    const QPointF centre = found->frameInWindow().center();
    mouse(graphics, QEvent::MouseButtonPress, centre);
    mouse(graphics, QEvent::MouseButtonRelease, centre);
    kit::settle();
    edit->setFocus(Qt::OtherFocusReason);
    if (command.value("clear", false)) {
        // Everything chosen, then deleted, as a person clears a field.
        QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        QApplication::sendEvent(edit, &all);
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(edit, &erase);
    }
    const QString text = QString::fromStdString(command.value("text", ""));
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
    if (command.value("return", false)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
    }
    kit::settle();
    return {{"ok", true}};
}

// The send-to-device list pushed and handed the files, as a picker does.
nlohmann::json sendCommand(CommandContext& c, const nlohmann::json& command) {
    if (c.nav == nullptr) {
        return refused(kNoNavigation);
    }
    SendDictionary files;
    for (const auto& path : command["files"]) {
        if (!path.is_string()) {
            return refused("field files holds a value that is not a string");
        }
        files.localFileList.push_back(path.get<std::string>());
    }
    auto list = std::make_shared<TransferSendListDevViewPlugController>();
    c.nav->pushViewController(list, true);
    list->startPushView(files);
    return {{"ok", true}};
}

nlohmann::json historyCommand(CommandContext& c, const nlohmann::json&) {
    if (c.nav == nullptr) {
        return refused(kNoNavigation);
    }
    auto history = std::make_shared<DeviceHistoryRecordViewController>();
    c.nav->pushViewController(history, false);
    history->view()->setTag(24);
    return {{"ok", true}};
}

// The pages that no control of the application opens.
nlohmann::json openCommand(CommandContext& c, const nlohmann::json& command) {
    if (c.nav == nullptr) {
        return refused(kNoNavigation);
    }
    const std::string page = command["page"].get<std::string>();
    std::shared_ptr<kit::ViewController> screen;
    if (page == "device-list") {
        screen = std::make_shared<TransferSendDevListViewController>();
    } else if (page == "device-grid") {
        screen = std::make_shared<DeviceTransferPageViewController>();
    } else if (page == "transfer-tabs") {
        screen = std::make_shared<TransferController>();
    } else if (page == "tencent-share" || page == "sina-share") {
        // The invitation page's Weibo operations, from an invitation page
        // pushed for them.
        auto invitation = std::make_shared<ShareViewController>();
        c.nav->pushViewController(invitation, false);
        kit::settle();
        bool opened =
            page == "tencent-share" ? invitation->goToQQShare() : invitation->goToSinaShare();
        kit::settle();
        if (!opened) {
            c.nav->popViewController(false);
            kit::settle();
            return refused("nothing opened");
        }
        return {{"ok", true}};
    } else {
        return refused("no such page");
    }
    c.nav->pushViewController(screen, false);
    kit::settle();
    return {{"ok", true}};
}

// The device turned to 1..4; the interface follows when the screen on top
// agrees.
nlohmann::json rotateCommand(CommandContext& c, const nlohmann::json& command) {
    const auto to = command["orientation"].get<long long>();
    if (to < 1 || to > 4) {
        return refused("orientation is 1 to 4");
    }
    auto* window = c.app.window();
    window->setDeviceOrientation(static_cast<kit::InterfaceOrientation>(to),
                                 command.value("animated", true));
    kit::settle();
    return {{"ok", true},
            {"orientation", static_cast<int>(window->interfaceOrientation())},
            {"w", window->size().width()},
            {"h", window->size().height()}};
}

// As the person does on the desktop: the window minimised or hidden.
nlohmann::json windowCommand(CommandContext& c, const nlohmann::json& command) {
    QWidget* window = c.app.window()->graphicsView()->window();
    const std::string state = command.value("state", "");
    if (state == "minimized") {
        window->showMinimized();
    } else if (state == "hidden") {
        window->hide();
    } else {
        return refused("state is minimized or hidden");
    }
    kit::settle();
    return {{"ok", true}};
}

nlohmann::json screenshotCommand(CommandContext& c, const nlohmann::json& command) {
    const std::string path = command["path"].get<std::string>();
    if (!c.app.window()->saveScreenshot(QString::fromStdString(path))) {
        return refused("cannot write " + path);
    }
    return {{"ok", true}};
}

// One command of the channel: the fields it reads, checked in this order
// before it runs.
struct ControlCommand {
    const char* name;
    std::vector<Field> fields;
    nlohmann::json (*run)(CommandContext&, const nlohmann::json&);
};

const std::vector<ControlCommand>& commands() {
    static const std::vector<ControlCommand> table = {
        {"tree", {}, &treeCommand},
        {"tap",
         {{"match", Kind::Object},
          {"nth", Kind::Integer},
          {"reach", Kind::Boolean},
          {"x", Kind::Number, Need::Required, "match"},
          {"y", Kind::Number, Need::Required, "match"}},
         &tapCommand},
        {"swipe",
         {{"x1", Kind::Number, Need::Required},
          {"y1", Kind::Number, Need::Required},
          {"x2", Kind::Number, Need::Required},
          {"y2", Kind::Number, Need::Required}},
         &swipeCommand},
        {"pinch",
         {{"x", Kind::Number}, {"y", Kind::Number}, {"scale", Kind::Number}},
         &pinchCommand},
        {"type",
         {{"match", Kind::Object, Need::Required},
          {"text", Kind::String, Need::Required},
          {"nth", Kind::Integer},
          {"clear", Kind::Boolean},
          {"return", Kind::Boolean}},
         &typeCommand},
        {"send", {{"files", Kind::Array, Need::Required}}, &sendCommand},
        {"history", {}, &historyCommand},
        {"open", {{"page", Kind::String, Need::Required}}, &openCommand},
        {"rotate",
         {{"orientation", Kind::Integer, Need::Required}, {"animated", Kind::Boolean}},
         &rotateCommand},
        {"window", {{"state", Kind::String}}, &windowCommand},
        {"screenshot", {{"path", Kind::String, Need::Required}}, &screenshotCommand},
    };
    return table;
}

}  // namespace

nlohmann::json ControlChannel::handleCommand(const nlohmann::json& command) {
    if (auto problem = fieldProblem(command, {{"cmd", Kind::String, Need::Required}})) {
        return refused(*problem);
    }
    const std::string name = command["cmd"].get<std::string>();
    const auto& table = commands();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const ControlCommand& c) { return name == c.name; });
    if (found == table.end()) {
        return refused("unknown command");
    }
    if (auto problem = fieldProblem(command, found->fields)) {
        return refused(*problem);
    }
    CommandContext context{mApp, *this, mApp.navigationController()};
    return found->run(context, command);
}
