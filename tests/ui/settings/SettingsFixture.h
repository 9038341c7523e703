#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/User.h"
#include "platform/NotificationCenter.h"
#include "platform/Store.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/RecordingBackupRunner.h"
#include "ui/ShellFixture.h"
#include "ui/StandInFixture.h"
#include "ui/settings/SettingViewController.h"
#include "ui/settings/SettingsLook.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"

namespace settings_testing {

using namespace std::chrono_literals;

// The root controller at the bottom of the navigation stack with the
// settings page selected, on the manual clock, with the stand-in cloud
// service (one per suite) behind every cloud address.
class SettingsFixture : public StandInFixture {
protected:
    void SetUp() override {
        useStandIn([this](platform::Settings& s) {
            if (settingsChange) {
                settingsChange(s);
            }
        });
        mFirstRequest = sStandIn->requests().size();
        AppNetwork::reader() = [] { return 1; };
        UploadManager::getUPloadList().clear();
        RecordingBackupRunner::install();
        platform::PaymentQueue::defaultQueue().reset();
        KSViewController::settingsPageFactory = [](KSViewController* r) {
            return std::make_shared<SettingViewController>(r);
        };
        root = std::make_shared<KSViewController>();
        root->onOnlineReport = [] {};
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        kit::settle();
        root->setViewControllerIndex(4, false);
        kit::settle();
    }

    void TearDown() override {
        dismissAlerts();
        kit::advance(1000ms);
        nav.reset();
        root.reset();
        KSViewController::settingsPageFactory = nullptr;
        RecordingBackupRunner::uninstall();
        UploadManager::getUPloadList().clear();
        BPSystem::logout();
        platform::PaymentQueue::defaultQueue().reset();
        leaveStandIn();
        kit::settle();
        mSettings.reset();
    }

    SettingViewController& page() {
        return dynamic_cast<SettingViewController&>(*root->mViewControllers.at(4));
    }

    // A member signed in to the stand-in, with a cloud session.
    // Each test has a member of its own, whose quota starts afresh.
    std::shared_ptr<User> signIn(const std::string& nickname = "Mira") {
        static int next = 1000;
        const std::string userId = std::to_string(++next) + "-" + std::to_string(::getpid());
        auto user = std::make_shared<User>();
        user->mUserId = userId;
        user->mUserName = "mira" + userId;
        user->mNickName = nickname;
        user->mJumpKey = "jump";
        user->mSessionId = "member-" + userId;
        testing_support::signInMember(user, "cloud-" + userId, "drive-" + userId, sStandIn.get());
        return user;
    }

    // Taps what lies at the centre of the view as a finger would.
    void tap(kit::View* view) {
        ASSERT_NE(view, nullptr);
        uitest::tap(*f.window, view->frameInWindow().center());
        kit::advance(1000ms);
    }
    // Taps the row's text (away from its switch).
    void tapRow(kit::TableView& table, const kit::IndexPath& path) {
        kit::TableViewCell* cell = table.cellForRow(path);
        ASSERT_NE(cell, nullptr);
        const QRectF r = cell->frameInWindow();
        uitest::tap(*f.window, QPointF(r.left() + 60, r.center().y()));
        kit::advance(1000ms);
    }
    // Lets slides and fades end.
    void pass() {
        for (int i = 0; i < 10; ++i) {
            kit::advance(100ms);
        }
        kit::settle();
    }
    // A new page of the kind, pushed over the settings page.
    template <class Page>
    std::shared_ptr<Page> open() {
        auto page = std::make_shared<Page>();
        nav->pushViewController(page, false);
        pass();
        return page;
    }

    // Taps the alert's button of that index.
    void answer(const std::shared_ptr<KSAlertView>& alert, int index) {
        ASSERT_TRUE(alert);
        tap(alert->promptImageView->viewWithTag(index));
    }
    // The requests of this test the service logged.
    std::vector<nlohmann::json> requests() const {
        auto all = sStandIn->requests();
        all.erase(all.begin(), all.begin() + std::min(mFirstRequest, all.size()));
        return all;
    }
    // Those whose path ends so.
    std::vector<nlohmann::json> requestsEnding(const std::string& tail) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : requests()) {
            const std::string path = r.value("path", "");
            if (path.size() >= tail.size() &&
                path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }
    // The text of a row as shown now.
    static QString text(kit::TableView& table, const kit::IndexPath& path) {
        kit::TableViewCell* cell = table.cellForRow(path);
        kit::Label* label = cell ? settings_look::rowText(*cell) : nullptr;
        return label ? label->text() : QString();
    }

    ShellFixture f;
    std::size_t mFirstRequest = 0;
    std::function<void(platform::Settings&)> settingsChange;
    std::shared_ptr<KSViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
};

}  // namespace settings_testing
