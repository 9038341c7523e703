#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"

namespace account_testing {

// A window of the given height on the manual clock with a navigation stack,
// the stand-in cloud service (one per suite) behind every cloud.* address,
// a network, and a keychain in the test's home. Records the leaving
// notifications of the sign-in page with the clock's time.
class AccountFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sStandIn = std::make_unique<testing_support::CloudStandIn>(); }
    static void TearDownTestSuite() { sStandIn.reset(); }

    explicit AccountFixture(double height = 568) : f(height) {}

    void SetUp() override {
        mSettings = std::make_unique<testing_support::ScopedSettings>([this](auto& s) {
            sStandIn->applyTo(s);
            if (mSettingsChange) {
                mSettingsChange(s);
            }
        });
        sStandIn->control("clear", nlohmann::json::object());
        keychain =
            std::make_shared<platform::FileKeychain>(platform::Paths::config() / "keychain.json");
        platform::Keychain::install(keychain);
        AppNetwork::reader() = [this] { return netStatus; };
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, f.window->size().height() - 20));
        f.window->addSubview(nav->view());
        for (const char* name : {"LOGIN_SUCCEED_MESSAGE", "SESSION_EXPIRE_RELOGIN_SUCCEED_MESSAGE",
                                 "LOGIN_CANCEL_MESSAGE"}) {
            mObservers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification& note) {
                    heard.push_back({note.name, platform::Clock::current()->now()});
                }));
        }
        kit::settle();
    }

    void TearDown() override {
        for (auto id : mObservers) {
            platform::NotificationCenter::defaultCenter().removeObserver(id);
        }
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        kit::advance(std::chrono::milliseconds(1000));
        nav.reset();
        root.reset();
        BPSystem::setUser(nullptr);
        BPSystem::logout();
        BpFeedBox::instance().setUser(nullptr);
        BpFeedBox::instance().setPondrel(nullptr);
        BpProtocolAdapter::forgetTrustedOrigins();
        AppNetwork::reader() = nullptr;
        platform::Keychain::install(nullptr);
        mSettings.reset();
    }

    // An account the service knows.
    static void addAccount(const std::string& name, const std::string& password,
                           const std::string& userId, bool locked = false) {
        cloud_testing::standInPost(*sStandIn, "/_account/add",
                                   {{"name", name},
                                    {"password", password},
                                    {"userid", userId},
                                    {"nick", "N" + userId},
                                    {"locked", locked}});
    }
    // The code of the newest verification picture the service handed out.
    static std::string codeOf(const std::string& key) {
        return cloud_testing::standInCall(*sStandIn, "/_account/codes")["pictures"].value(key, "");
    }
    // How many requests went to the path so far.
    static std::size_t requestsTo(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& r : sStandIn->requests()) {
            if (r.value("path", "").rfind(prefix, 0) == 0) {
                ++n;
            }
        }
        return n;
    }

    // Serves the loop (real time passes for the service's replies, the
    // manual clock stands) until done or the bound.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        bool ok = platform::RunLoop::main().runUntil(
            [&] {
                kit::settle();
                return done();
            },
            bound);
        kit::settle();
        return ok;
    }

    static std::vector<std::shared_ptr<KSAlertView>> alerts() { return KSAlertView::showing(); }
    static std::shared_ptr<KSAlertView> lastAlert() {
        auto all = alerts();
        return all.empty() ? nullptr : all.back();
    }
    static void dismissAlerts() {
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        kit::settle();
    }

    // Shows the window and makes it the active one, so that fields take
    // the keyboard as a finger's tap gives it to them.
    void activate() {
        f.window->show();
        QApplication::setActiveWindow(f.window->graphicsView());
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window->graphicsView()));
    }

    static void type(kit::TextField* field, const QString& text) {
        field->setText(text);
        kit::settle();
    }

    struct Heard {
        std::string name;
        platform::Clock::time_point at;
    };

    ShellFixture f;
    std::function<void(platform::Settings&)> mSettingsChange;
    std::unique_ptr<testing_support::ScopedSettings> mSettings;
    std::shared_ptr<platform::FileKeychain> keychain;
    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::vector<Heard> heard;
    int netStatus = 1;
    std::vector<platform::NotificationCenter::Id> mObservers;

    static inline std::unique_ptr<testing_support::CloudStandIn> sStandIn;
};

}  // namespace account_testing
