#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/box/BpBox.h"
#include "cloud/relay/IBpSameUserPipeListener.h"

// One same-account relay command: registers or unregisters this device,
// lists the account's devices, leaves a file notice or lists the notices
// for this device. Every command ends succeeded, whatever its result code.
class BpSameUserPipeImpl : public BpBox {
public:
    // The runner's own start, beside the private start of one command.
    using BpBox::start;

    // The device kind this device gives the relay registry.
    static constexpr const char* kComputerName = "iPhone";
    // How long a notice lives with the portal, in seconds.
    static constexpr const char* kNoticeLiveTime = "1250000";
    // The drive's folder that relayed files go up to and are fetched from.
    static constexpr const char* kTransportFolder = "/.transport/";
    // The highest number a relayed file's name is given to find one that
    // the transport folder has free.
    static constexpr int kMostNumbered = 1000;

    ~BpSameUserPipeImpl() override;

    std::uint32_t loginSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                       std::any userData);
    std::uint32_t logoutSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                        std::any userData);
    // Unregisters the device of that peer id: the one this device was
    // registered as, where its hardware address is now another.
    std::uint32_t logoutSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                        std::any userData, const std::string& peerId);
    std::uint32_t getSupPeerListWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                             std::any userData);
    std::uint32_t addSupFile(const BpSupFile& file,
                             std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData);
    std::uint32_t getSupFileListForFileStatus(int readType, bool allDevice,
                                              std::shared_ptr<IBpSameUserPipeListener> listener,
                                              std::any userData);

    // The name this device goes by, as discovery announces it: its
    // nickname, or the device name when none is set or the stored one is
    // refused by the nickname rule (never an empty or placeholder text).
    static std::string deviceNickname();
    // The documents, as they go out (before the frame).
    static std::string loginDocument(bool add);
    static std::string loginDocument(bool add, const std::string& peerId);
    static std::string addFileDocument(const BpSupFile& file);
    static std::string listDevicesDocument();
    static std::string listFilesDocument(int readType, bool allDevice);

    // Runs the function once every unregistration of this device sent so
    // far has been answered (or given up), at once when none is on its way.
    // Signing out of the cloud ends the session an unregistration needs:
    // sent beside it, the unregistration may find the session gone and
    // leave the device listed with the account.
    static void whenLetGoAnswered(std::function<void()> then);

protected:
    void clearListener() override { mListener = nullptr; }

private:
    enum class Kind { Login, Logout, PeerList, AddFile, FileList };

    std::uint32_t start(Kind kind, std::string document,
                        std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData);
    void onReply(const BpDataLoaderResult& result);
    // This unregistration is over: what waits on it may go.
    void letGoAnswered();

    Kind mKind = Kind::Login;
    bool mLetGoPending = false;
    std::shared_ptr<IBpSameUserPipeListener> mListener;
};
