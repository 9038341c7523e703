#pragma once

#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <openssl/sha.h>

#include "cloud/loader/BpProtocolAdapter.h"
#include "common/BpFileManager.h"
#include "services/BPSystem.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"
#include "ui/CloudMember.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Controller.h"

namespace viewer_testing {

inline constexpr const char* kUserId = "10086";

// A window on the manual clock in a home of its own, one navigation stack
// in it, and (on demand) the stand-in cloud service with a member signed in
// to both the shell and the cloud client.
class ViewerFixture : public ::testing::Test {
protected:
    static void TearDownTestSuite() { sStandIn.reset(); }
    void SetUp() override {
        shell = std::make_unique<ShellFixture>();
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        shell->window->addSubview(nav->view());
    }
    void TearDown() override {
        nav.reset();
        root.reset();
        signOut();
        mSettings.reset();
        BpProtocolAdapter::forgetTrustedOrigins();
        shell.reset();
    }
    // The stand-in (one per suite) with every cloud setting pointed at it,
    // and a signed-in member.
    void useCloud(int pollMs = 300) {
        if (!sStandIn) {
            sStandIn = std::make_unique<testing_support::CloudStandIn>();
        }
        mSettings =
            std::make_unique<testing_support::ScopedSettings>([pollMs](platform::Settings& s) {
                sStandIn->applyTo(s);
                s.viewers.downloadPollMs = pollMs;
            });
        sStandIn->control("clear", nlohmann::json::object());
        signIn();
    }
    static void signIn() {
        ui_testing::signInMember(
            {kUserId, "member-session-viewer", "cloud-session-1", "drive-9", std::nullopt},
            sStandIn.get());
    }
    static void signOut() { ui_testing::signOutMember(); }
    // A URL of the stand-in that serves these bytes.
    static std::string serve(const std::string& bytes) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        std::string name;
        static const char* hex = "0123456789abcdef";
        for (unsigned char c : digest) {
            name += hex[c >> 4];
            name += hex[c & 15];
        }
        auto folder = sStandIn->stateDir() / "blobs";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return sStandIn->base("/download/" + name);
    }
    // A URL whose download fails with the HTTP status.
    static std::string failing(int status = 500) {
        return sStandIn->base("/download/broken") + "?status=" + std::to_string(status);
    }
    // The signed-in member's cached copy of the cloud path.
    static std::filesystem::path cachePath(const std::string& cloudPath) {
        return *BpFileManager().getUserFilePath(kUserId, cloudPath);
    }
    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Waits, serving the main loop, for what a worker reports; a bound for a
    // loaded machine, not a speed goal.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
    void push(std::shared_ptr<kit::ViewController> screen) {
        nav->pushViewController(screen, false);
        kit::settle();
    }
    static std::vector<QString> alertMessages() { return ui_testing::alertMessages(); }

    std::unique_ptr<ShellFixture> shell;
    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::unique_ptr<testing_support::ScopedSettings> mSettings;
    static inline std::unique_ptr<testing_support::CloudStandIn> sStandIn;
};

}  // namespace viewer_testing
