#pragma once

#include <memory>
#include <string>
#include <vector>

#include "peer/ITpDiscovera.h"
#include "peer/ITpReraveApp.h"

class ITpConnection;
class ITpConnectionDelegate;
class ITpServerDelegate;
class TpClientRequestInfo;
class TpDevice;

// Sends one request to a device through a transport.
class ITpClient {
public:
    virtual ~ITpClient() = default;
    // The connection of the started request, or none.
    virtual std::shared_ptr<ITpConnection> sendRequest(
        std::shared_ptr<TpClientRequestInfo> request, std::shared_ptr<TpDevice> device,
        std::shared_ptr<ITpConnectionDelegate> delegate) = 0;
    // The file at path is likely the next request's body: a transport may
    // read it now, while the request before it waits for its answer.
    virtual void readAhead(const std::string& /*path*/) {}
};

// A transport's server.
class ITpServer {
public:
    virtual ~ITpServer() = default;
    virtual void setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) = 0;
    // Peers that the server learns of (optional).
    virtual void setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> /*delegate*/) {}
    // The paths of the uploads from the address whose heads the server has
    // read and that wait in its own queue for their turn (optional).
    virtual std::vector<std::string> queuedUploads(const std::string& /*address*/) const {
        return {};
    }
};

// One way of reaching peers: discovery, client requests, a server and the
// lifecycle. The base does nothing; a transport overrides what it offers.
class TpDeviceContext : public ITpDiscovera,
                        public ITpClient,
                        public ITpServer,
                        public ITpReraveApp {
public:
    // The context of a device type: the Wi-Fi context for type 1 (or the
    // one a test put in its place), none for any other type.
    static std::shared_ptr<TpDeviceContext> getContextByType(int type);
    // Puts a context in place of a type's own (tests, and programs that
    // watch the transport); none restores it. Before the facade is made.
    static void setContextForType(int type, std::shared_ptr<TpDeviceContext> context);

    void startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate>) override {}
    void stopDiscover() override {}
    std::shared_ptr<TpPeer> getCurrentPeer() override { return nullptr; }
    std::shared_ptr<ITpConnection> sendRequest(std::shared_ptr<TpClientRequestInfo>,
                                               std::shared_ptr<TpDevice>,
                                               std::shared_ptr<ITpConnectionDelegate>) override {
        return nullptr;
    }
    void setServerDelegate(std::shared_ptr<ITpServerDelegate>) override {}
    void onAppWillEnterForeground() override {}
    void onAppDidEnterBackground() override {}
    void onAppWillTerminate() override {}
    // The peer's host information arrived: its transport keeps it before
    // peers that never answered when its tables are full.
    virtual void onPeerAnswered(const std::string& /*peerId*/) {}
    // Whether the transport's discovery heard another device from the
    // address and port after it last heard the peer from there (optional).
    virtual bool heardAnotherAt(const std::string& /*peerId*/, const std::string& /*ip*/,
                                const std::string& /*port*/) const {
        return false;
    }
};
