#pragma once

#include <any>
#include <cstdint>
#include <memory>

#include "cloud/CloudNotifications.h"
#include "cloud/loader/BpDataLoader.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/scheduler/BpRunner.h"

// The base of every cloud command: a runner with the caller's user data,
// whose future is the loader it waits for.
//
// A family command keeps its listener, clears it in clearListener() (called
// by stop), and in its reply handler first asks isStopped(): a cancel that
// came from another thread while the reply was on its way leaves the
// listener unheard.
class BpBox : public BpRunner {
public:
    // Queues the command on the command manager; its task id.
    static std::uint32_t runBox(const std::shared_ptr<BpBox>& box);
    static void cancelBox(std::uint32_t taskId);

    static std::shared_ptr<BpDataLoader> createDataLoader();
    static std::shared_ptr<BpJsonLoader> createJsonLoader();
    static std::shared_ptr<BpXmlLoader> createXmlLoader();

    // The "status" of "Pondrel"/"Command": -1 without them, 0 without the
    // attribute. 403 posts kAppSessionExpireNotification first, on the main
    // thread (handed there when read on another).
    static int getStatusCodeFromParseResult(const BpDataLoaderResult& result);
    // The error code, else the reply's "rtn" (-1 without it); 11 tells the
    // facade's session listener.
    static int getRtnCodeFromParseResult(const BpDataLoaderResult& result);

    bool stop() override;
    bool pause() override { return false; }
    bool resume() override { return false; }

    void setUserData(std::any data) { mUserData = std::move(data); }
    const std::any& getUserData() const { return mUserData; }

protected:
    virtual void clearListener() {}
    bool isStopped() const { return getRunnerStatus() == BpRunnerStatusStopped; }
    // Ends the exchange of the loader held as the future: releases it.
    void releaseFuture() { setFuture(nullptr); }

    std::any mUserData;
};
