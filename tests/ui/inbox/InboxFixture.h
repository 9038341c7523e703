#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "cloud/User.h"
#include "common/BpFileManager.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "services/BPSystem.h"
#include "ui/ShellFixture.h"
#include "ui/inbox/LocalFileBaseViewController.h"
#include "ui/kit/Controller.h"

namespace inboxtest {

// The lists read on threads of their own.
using uitest::pumpUntil;

inline bool loaded(LocalFileBaseViewController& list) {
    return pumpUntil([&] { return !list.threadRunning; });
}

// A window with a navigation stack, the engine's history database, and a
// member "1001" signed in (or nobody), in a home of its own.
struct InboxFixture : ShellFixture {
    explicit InboxFixture(double height = 568, bool signedIn = true) : ShellFixture(height) {
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        if (signedIn) {
            auto user = std::make_shared<User>();
            user->mUserId = "1001";
            BPSystem::setUser(user);
        }
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        stack =
            std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        stack->setNavigationBarHidden(true);
        window->addSubview(stack->view());
        kit::settle();
    }
    ~InboxFixture() {
        stack.reset();
        kit::settle();
        rerave.reset();
        BPSystem::setUser(nullptr);
        SMPDbUtil::releaseDefault();
    }

    // A received file in the engine's folder of its category (0 music,
    // 1 video, 2 image, 3 documents, 4 other).
    std::string received(int category, const std::string& name, const std::string& bytes = "data") {
        const auto folder = *TpFileManager::manager()->getReraveHomePathForType(category);
        std::filesystem::create_directories(folder);
        return write(folder + name, bytes);
    }
    // A file the member downloaded from the drive, at its cloud path.
    std::string downloaded(const std::string& cloudPath, const std::string& bytes = "data") {
        const auto path = *BpFileManager().getUserFilePath("1001", cloudPath);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return write(path, bytes);
    }
    static std::string write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A small JPEG of the size.
    static std::string jpeg(int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 40));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes.toStdString();
    }

    // The list over the stack's first screen, its first load done.
    template <class List>
    std::shared_ptr<List> show(std::shared_ptr<List> list) {
        list->mainNavigation = [this] { return stack.get(); };
        stack->viewControllers().front()->view()->addSubview(list->view());
        list->getFileList();
        EXPECT_TRUE(loaded(*list));
        return list;
    }
    static QRectF listFrame() { return QRectF(0, 73, 320, 475); }

    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<kit::NavigationController> stack;
};

}  // namespace inboxtest
