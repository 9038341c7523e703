#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/SourceStamp.h"
#include "peer/TpDeviceContext.h"
#include "platform/Clock.h"

// The Wi-Fi transport (device type 1): discovery through the discovery
// front, the server side through the HTTP front, and outgoing requests as
// Wi-Fi connections.
class TpWifiContext : public TpDeviceContext {
public:
    // The process's context, made on first use.
    static std::shared_ptr<TpWifiContext> defaultContext();

    TpWifiContext();

    std::shared_ptr<TpPeer> getCurrentPeer() override;
    void startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;
    void stopDiscover() override;
    void setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) override;
    void setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;
    std::vector<std::string> queuedUploads(const std::string& address) const override;
    // Starts the HTTP server again, or re-binds its port.
    void onAppWillEnterForeground() override;
    void onAppDidEnterBackground() override;
    void onAppWillTerminate() override {}
    void onPeerAnswered(const std::string& peerId) override;
    // Asks discovery's receiver, which alone knows where each text came
    // from; the devices the HTTP server meets neither count nor are counted.
    bool heardAnotherAt(const std::string& peerId, const std::string& ip,
                        const std::string& port) const override;

    // Starts the request with the local host information as cookies (those
    // of the current peer of the device's context), the request's own
    // cookies, and for a "POST" its bytes, else the file at its path with
    // the file's size. Runs on the calling thread's run loop.
    std::shared_ptr<ITpConnection> sendRequest(
        std::shared_ptr<TpClientRequestInfo> request, std::shared_ptr<TpDevice> device,
        std::shared_ptr<ITpConnectionDelegate> delegate) override;
    // Reads a small file now, for the upload of that path that comes next.
    void readAhead(const std::string& path) override;

protected:
    // The discover delegate as the HTTP server is given it: behind the quota
    // of desktop clients; none for none.
    std::shared_ptr<ITpDiscoveraDelegate> desktopsFor(
        std::shared_ptr<ITpDiscoveraDelegate> delegate);
    // The desktop client gave its host information.
    void desktopAnswered(const std::string& peerId);

private:
    class DesktopQuota;
    // Stands between the HTTP server and the discover delegate.
    std::shared_ptr<DesktopQuota> mDesktops;

    struct ReadAhead {
        std::string path;
        std::string bytes;
        std::optional<platform::SourceStamp> stamp;  // the file once they were read
        platform::Clock::time_point at;
    };
    // The bytes read ahead for path, taken; none when none were or they
    // were read too long ago (any other path's are dropped).
    std::optional<ReadAhead> takeReadAhead(const std::string& path);
    std::mutex mReadAheadMutex;
    std::optional<ReadAhead> mReadAhead;
};
