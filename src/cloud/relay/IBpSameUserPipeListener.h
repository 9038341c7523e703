#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include "cloud/relay/BpSupRecords.h"

// Hears the results of the same-account relay commands. Every operation is
// told once per command, with lists that may be empty but are never absent.
class IBpSameUserPipeListener {
public:
    virtual ~IBpSameUserPipeListener() = default;

    virtual void onLoginSupRet(int result, const std::any& userData, std::uint32_t taskId) = 0;
    virtual void onLogoutSupRet(int result, const std::any& userData, std::uint32_t taskId) = 0;
    virtual void onGetSupPeerListRet(int result,
                                     const std::vector<std::shared_ptr<BpSupLiveUserPeer>>& peers,
                                     const std::any& userData, std::uint32_t taskId) = 0;
    virtual void onAddSupFileRet(int result, const std::any& userData, std::uint32_t taskId) = 0;
    // interval: the portal's poll interval in seconds (0 on failure).
    virtual void onGetSupFileListRet(int result,
                                     const std::vector<std::shared_ptr<BpSupFile>>& files,
                                     const std::any& userData, std::uint32_t taskId,
                                     int interval) = 0;
};
