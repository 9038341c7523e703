#include "ui/share/WBLogInAlertView.h"

#include <QLineEdit>

#include <algorithm>
#include <vector>

#include "ui/kit/Controller.h"
#include "ui/kit/Fonts.h"

namespace {

std::vector<std::shared_ptr<WBLogInAlertView>>& wbLogInAlertsShown() {
    static std::vector<std::shared_ptr<WBLogInAlertView>> shown;
    return shown;
}

}  // namespace

WBLogInAlertView::WBLogInAlertView() = default;

WBLogInAlertView::~WBLogInAlertView() {
    if (mView) {
        mView->removeFromSuperview();
        delete mView.data();
    }
}

void WBLogInAlertView::build() {
    kit::Window* window = kit::Window::main();
    // A dimmed cover over the whole window, the alert's box in it.
    mView = new kit::View(window->rootView()->bounds());
    mView->setAutoresizingMask(kit::FlexibleWidth | kit::FlexibleHeight);
    mView->setBackgroundColor(QColor(0, 0, 0, 115));
    mView->setUserInteractionEnabled(true);
    mView->setSwallowsTouches(true);
    auto* box = new kit::View(QRectF(18, 0, 284, 220));
    box->setCenter(QPointF(mView->bounds().width() / 2, mView->bounds().height() / 2 - 40));
    box->setBackgroundColor(QColor(31, 54, 92, 235));
    box->setCornerRadius(8);
    mView->addSubview(box);
    auto label = [box](double y, const char* text) {
        auto* l = new kit::Label(QRectF(20, y, 90, 22), QString::fromUtf8(text));
        l->setFont(kit::Fonts::system(16));
        l->setTextColor(Qt::white);
        l->setBackgroundColor(Qt::transparent);
        l->setTextAlignment(kit::TextAlignment::Left);
        box->addSubview(l);
    };
    label(10, "用户名");
    label(80, "密码");
    auto field = [box](double y) {
        auto* f = new kit::TextField(QRectF(20, y, 245, 30));
        f->setFont(kit::Fonts::system(16));
        f->setBackgroundColor(Qt::white);
        f->lineEdit()->setClearButtonEnabled(true);
        box->addSubview(f);
        return f;
    };
    userIDTextField = field(40);
    userIDTextField->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly |
                                                     Qt::ImhNoAutoUppercase);
    passwordTextField = field(110);
    passwordTextField->setSecureTextEntry(true);
    passwordTextField->lineEdit()->setInputMethodHints(Qt::ImhNoAutoUppercase |
                                                       Qt::ImhSensitiveData);
    auto button = [this, box](double x, const char* title, int index) {
        auto* b = new kit::Button(QRectF(x, 162, 117, 40));
        b->setTitle(QString::fromUtf8(title));
        b->setTitleFont(kit::Fonts::bold(16));
        b->setTitleColor(Qt::white);
        b->setBackgroundImage("bomb_box_button_off", kit::ControlState::Normal);
        b->setBackgroundImage("bomb_box_button_hover", kit::ControlState::Highlighted);
        std::weak_ptr<WBLogInAlertView> weak = weak_from_this();
        b->addTarget([weak, index](kit::Button&) {
            if (auto self = weak.lock()) {
                self->dismissWithClickedButtonIndex(index, true);
            }
        });
        box->addSubview(b);
        return b;
    };
    cancelButton = button(20, "取消", kCancelIndex);
    logInButton = button(147, "登录", kLogInIndex);
}

void WBLogInAlertView::show() {
    kit::Window* window = kit::Window::main();
    if (!window || mView) {
        return;
    }
    build();
    window->addSubview(mView);
    auto& shown = wbLogInAlertsShown();
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [](const auto& alert) { return !alert->isShowing(); }),
                shown.end());
    shown.push_back(shared_from_this());
    userIDTextField->becomeFirstResponder();
}

void WBLogInAlertView::dismissWithClickedButtonIndex(int index, bool) {
    if (!mView) {
        return;
    }
    auto self = weak_from_this().lock();
    if (index == kLogInIndex) {
        QString userID = userIDTextField->text();
        QString password = passwordTextField->text();
        if (userID.isEmpty() || password.isEmpty()) {
            return;
        }
        if (delegate != nullptr) {
            delegate->logInAlertView(*this, userID, password);
        }
    }
    close();
}

void WBLogInAlertView::close() {
    if (mView) {
        mView->removeFromSuperview();
        mView->deleteLater();
        mView = nullptr;
    }
    userIDTextField = passwordTextField = nullptr;
    cancelButton = logInButton = nullptr;
    auto& shown = wbLogInAlertsShown();
    auto self = weak_from_this().lock();
    shown.erase(std::remove(shown.begin(), shown.end(), self), shown.end());
}
