#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/BpFile.h"
#include "cloud/StandInControl.h"
#include "services/BPSystem.h"
#include "ui/ShellFixture.h"
#include "ui/StandInFixture.h"
#include "ui/drive/LinkOpener.h"
#include "ui/drive/NetBoxShowListViewController.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"

namespace drive_testing {

// A window on the manual clock with a navigation stack, the stand-in cloud
// service (one per suite) behind every cloud.* address, a network, and a
// member of a drive of its own signed in. Web links the pages open are
// recorded instead of reaching a browser.
class DriveFixture : public StandInFixture {
protected:
    explicit DriveFixture(double height = 568) : f(height) {}

    void SetUp() override {
        useStandIn();
        static int next = 0;
        userId = "77" + std::to_string(::getpid()) + std::to_string(++next);
        std::string session = "drive-session-" + userId;
        testing_support::signInMember(userId, session, "cloud-" + session, "drive-" + userId,
                                      sStandIn.get());
        AppNetwork::reader() = [this] { return netStatus; };
        LinkOpener::browser() = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        kit::settle();
    }

    void TearDown() override {
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        kit::advance(std::chrono::milliseconds(1000));
        page.reset();
        nav.reset();
        kit::settle();
        LinkOpener::browser() = nullptr;
        BPSystem::logout();
        leaveStandIn();
        mSettings.reset();
    }

    // Puts a node in the member's drive (missing folders appear).
    void put(const std::string& path, int type = 1, std::uint64_t size = 1000) const {
        cloud_testing::standInPost(
            *sStandIn, "/_drive/put",
            {{"userid", userId}, {"path", path}, {"type", type}, {"size", size}});
    }
    void putText(const std::string& path, const std::string& content) const {
        cloud_testing::standInPost(
            *sStandIn, "/_drive/put",
            {{"userid", userId}, {"path", path}, {"type", 1}, {"content", content}});
    }
    // Another device of the member acts on the drive: each action as a
    // commit's ({"type": "rm", "path": "/a"}, {"type": "mv", "path": "/b",
    // "path_dest": "/a"}...), carried out in order.
    void elsewhere(const nlohmann::json& actions) const {
        cloud_testing::standInPost(*sStandIn, "/_drive/act",
                                   {{"userid", userId}, {"actions", actions}});
    }
    nlohmann::json tree() const {
        return cloud_testing::standInCall(*sStandIn, "/_drive/tree?userid=" + userId);
    }
    // The documents of the portal commands of a type ("list_req") so far.
    static std::vector<std::string> documentsOf(const std::string& type) {
        std::vector<std::string> out;
        for (const auto& r : sStandIn->requests()) {
            std::string document = r.value("document", "");
            if (document.find("\"" + type + "\"") != std::string::npos) {
                out.push_back(document);
            }
        }
        return out;
    }
    static std::vector<std::string> listRequests() { return documentsOf("list_req"); }
    // The offset the newest listing request asked for.
    static int lastListOffset() {
        auto all = listRequests();
        if (all.empty()) {
            return -1;
        }
        auto at = all.back().find("offset=\"");
        return at == std::string::npos ? -1 : std::stoi(all.back().substr(at + 8));
    }

    // The cloud drive page as the root of the navigation stack.
    void openPage() {
        page = std::make_shared<NetBoxShowListViewController>(nullptr);
        nav = std::make_shared<kit::NavigationController>(page);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, f.window->size().height() - 20));
        f.window->addSubview(nav->view());
        kit::settle();
    }
    // Serves the loop until the page has nothing loading (real time passes
    // for the service's replies; the manual clock stands).
    bool waitIdle() {
        return waitFor([this] { return page->mRequestId == 0 && page->isNothingLoading(); });
    }

    // The names the rows show, in order (the back and load-more rows left
    // out).
    std::vector<std::string> shownNames() const {
        std::vector<std::string> out;
        for (const auto& f : page->mCurFileList->mFileList) {
            out.push_back(f->mFileName.value_or(""));
        }
        return out;
    }
    kit::TableViewCell* row(int index) const {
        return page->mTableView->cellForRow(kit::IndexPath{0, index});
    }
    // Taps the row and lets its highlight pass.
    void tapRow(int index) {
        auto* cell = row(index);
        ASSERT_NE(cell, nullptr) << "row " << index << " is not on screen";
        uitest::tap(*f.window, cell->frameInWindow().center());
        kit::advance(std::chrono::milliseconds(200));
    }
    // Presses an alert's button (KSAlertView::kConfirmIndex or kCancelIndex)
    // and lets the alert go.
    static void pressAlert(const std::shared_ptr<KSAlertView>& alert, int index) {
        ASSERT_NE(alert, nullptr);
        for (auto* child : alert->promptImageView->subviews()) {
            auto* button = dynamic_cast<kit::Button*>(child);
            if (button != nullptr && button->tag() == index) {
                button->sendActions();
                kit::advance(std::chrono::milliseconds(600));
                return;
            }
        }
        FAIL() << "no button " << index;
    }

    // Presses the delete-mode's delete button: the alert that asks.
    std::shared_ptr<KSAlertView> pressDelete() {
        page->mEditDeleteBtn->sendActions();
        return StandInFixture::lastAlert();
    }
    // Confirms the delete asked and serves the loop until its outcome shows
    // with nothing loading: the outcome's alert, or none when it never came.
    std::shared_ptr<KSAlertView> confirmDelete(const std::shared_ptr<KSAlertView>& asked) {
        pressAlert(asked, KSAlertView::kConfirmIndex);
        const bool came = waitFor([&] {
            auto last = StandInFixture::lastAlert();
            return last && last != asked && page->mEntryCheck == nullptr && page->mRequestId == 0 &&
                   page->isNothingLoading();
        });
        return came ? StandInFixture::lastAlert() : nullptr;
    }
    // The paths of the member's drive, sorted.
    std::vector<std::string> drivePaths() const {
        std::vector<std::string> out;
        const nlohmann::json nodes = tree();
        for (const auto& [path, node] : nodes.items()) {
            out.push_back(path);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    ShellFixture f;
    std::string userId;
    int netStatus = 1;
    std::vector<std::string> opened;
    std::shared_ptr<NetBoxShowListViewController> page;
    std::shared_ptr<kit::NavigationController> nav;
};

}  // namespace drive_testing
