/*
 * Shows one local file in a web view under a title bar with a back and a reload button.
 * viewDidLoad builds the views, and begin, stop and reshow then drive the web view, doing nothing
 * to it while its pointer is null. A failed load writes the failure text, raises a question and
 * closes the way out through isCanExit until the question is answered. One answer passes the
 * matter on to mDelegate after a short delay.
 */
#include "ui/viewer/WebViewController.h"

#include <QUrl>

#include <chrono>
#include <numbers>

#include "platform/Log.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"

using namespace kit;

namespace {

constexpr double kWebTitleHeight = 44;
// The engine hands this load to a plug-in: not a failure.
constexpr int kPlugInWillHandleLoad = 204;

}  // namespace

WebViewController::WebViewController(const std::string& path) : mUrl(path) {}

// Delayed calls made with this object as their owner are cancelled first, since their lambdas hold
// a bare this.
WebViewController::~WebViewController() {
    cancelDelayed(this);
    if (mWebView != nullptr) {
        mWebView->setDelegate(nullptr);
    }
    mDelegate = nullptr;
}

void WebViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    auto makeButton = [this](double x, const char* normal, const char* pressed, const char* title) {
        // The button is centred in the bar: (44 - 31) / 2 puts its top at 6.5.
        auto* button = new Button(QRectF(x, (kWebTitleHeight - 31) / 2, 61, 31));
        button->setBackgroundImage(normal, ControlState::Normal);
        button->setBackgroundImage(pressed, ControlState::Highlighted);
        button->setTitle(QString::fromUtf8(title));
        button->setTitleFont(Fonts::system(14));
        titleLayerView->addSubview(button);
        return button;
    };
    mBack = makeButton(6, "bt_normal_back.png", "bt_press_back.png", " 返回");
    mBack->addTarget([this](Button&) { exit(); });
    mReload = makeButton(253, "bt_normal_bg.png", "bt_press_bg.png", "重载");
    mReload->addTarget([this](Button& b) { reshow(&b); });

    // The page takes the whole height under the title bar: on the tall
    // screen a page 416 high left a band of the backdrop at the foot.
    mWebView =
        new WebView(QRectF(0, kWebTitleHeight, 320, view()->bounds().height() - kWebTitleHeight));
    mWebView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    mWebView->setBackgroundColor(Qt::transparent);
    mWebView->setDelegate(this);
    mWebView->setScalesPageToFit(true);
    view()->addSubview(mWebView);

    mLabel = new Label(QRectF(0, 0, 320, 25));
    mLabel->setBackgroundColor(Qt::transparent);
    mLabel->setTextAlignment(TextAlignment::Center);
    mLabel->setCenter(view()->bounds().center());
    view()->addSubview(mLabel);
    // The flag starts false, so exit does nothing until the views are built.
    isCanExit = true;
}

// The pointers are cleared so that the null checks in the other methods hold after the views go.
void WebViewController::viewDidUnload() {
    TwoLayerViewController::viewDidUnload();
    mWebView = nullptr;
    mLabel = nullptr;
}

void WebViewController::begin() {
    if (!mUrl.empty() && mWebView != nullptr) {
        const QString url = QUrl::fromLocalFile(QString::fromStdString(mUrl)).toString();
        mWebView->loadRequest(platform::UrlRequest(url.toStdString()));
    }
}

void WebViewController::stop() {
    if (mWebView != nullptr) {
        mWebView->stopLoading();
    }
}

void WebViewController::exit() {
    if (!isCanExit) {
        return;
    }
    stop();
    if (mWebView != nullptr) {
        // A load error that arrives after this must not raise the question over the page beneath.
        mWebView->setDelegate(nullptr);
    }
    auto* nav = navigationController();
    // Only the page on top pops, so a repeated call cannot take another page off the stack.
    if (nav != nullptr && nav->topViewController() == this) {
        // The stack may hold the last reference; this one keeps the object alive until the pop
        // returns.
        auto self = shared_from_this();
        nav->popViewController(true);
    }
}

void WebViewController::reshow(Button* button) {
    if (button != nullptr) {
        button->setEnabled(false);
        // The button may be destroyed within the half second; the weak pointer then reads null and
        // the cast yields null.
        QPointer<View> weak(button);
        performAfter(
            std::chrono::milliseconds(500),
            [weak] {
                if (auto* b = dynamic_cast<Button*>(weak.data())) {
                    b->setEnabled(true);
                }
            },
            this);
    }
    if (mLabel != nullptr) {
        mLabel->setText(QString());
    }
    if (mWebView != nullptr) {
        mWebView->reload();
    }
}

void WebViewController::openLocalFile() {
    if (mDelegate != nullptr) {
        mDelegate->WebViewControllerCallBackToOpenFileWithOtherApp();
    }
}

void WebViewController::changeInterfaceOrientation() {
    if (Window* window = Window::main()) {
        window->setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    }
    View::animate(View::kDefaultDuration, [this] { view()->setRotation(std::numbers::pi / 2); });
}

void WebViewController::webViewDidFinishLoad(WebView&) {}

void WebViewController::webViewDidFailLoadWithError(WebView&, const WebError& error) {
    // Either code field may carry the value; returning here leaves the back button working and
    // asks nothing.
    if (error.code == kPlugInWillHandleLoad || error.engineCode == kPlugInWillHandleLoad) {
        return;
    }
    isCanExit = false;
    if (mLabel != nullptr) {
        mLabel->setText(QString::fromUtf8("打开文件失败"));
    }
    platform::logf("%s didFailLoadWithError, error:%s", __func__, error.description.c_str());
    auto alert =
        std::make_shared<KSAlertView>("", QString::fromUtf8("打开文件失败,是否用第三方程序打开?"),
                                      this, QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    alert->show();
}

void WebViewController::KSAlertViewClickedButtonAtIndex(KSAlertView&, int index) {
    // Any answer reopens the way out, but only index 10 goes on to the delegate.
    isCanExit = true;
    if (index == 10) {
        performAfter(
            std::chrono::milliseconds(300), [this] { openLocalFile(); }, this);
    }
}
