#include "peer/TpWifiContext.h"

#include <mutex>

#include "peer/TpFileManager.h"
#include "peer/TpServerRequest.h"
#include "peer/TpWifiConnection.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/FileInputStream.h"

std::shared_ptr<TpWifiContext> TpWifiContext::defaultContext() {
    static std::mutex mutex;
    static std::shared_ptr<TpWifiContext> context;
    std::scoped_lock lock(mutex);
    if (!context) {
        context = std::make_shared<TpWifiContext>();
    }
    return context;
}

std::shared_ptr<TpPeer> TpWifiContext::getCurrentPeer() {
    return QzSsdpInterface::instance()->getCurrentPeer();
}

void TpWifiContext::startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    QzSsdpInterface::instance()->startDiscoverWithDelegate(std::move(delegate));
}

void TpWifiContext::stopDiscover() {
    QzSsdpInterface::instance()->stopDiscover();
}

void TpWifiContext::setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) {
    TpHttpInterface::instance()->setServerDelegate(std::move(delegate));
}

void TpWifiContext::setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    TpHttpInterface::instance()->setDiscoverDelegate(std::move(delegate));
}

void TpWifiContext::onAppWillEnterForeground() {
    TpHttpInterface::instance()->startServer();
}

void TpWifiContext::onAppDidEnterBackground() {
    TpHttpInterface::instance()->stopServer();
}

std::shared_ptr<ITpConnection> TpWifiContext::sendRequest(
    std::shared_ptr<TpClientRequestInfo> request, std::shared_ptr<TpDevice> device,
    std::shared_ptr<ITpConnectionDelegate> delegate) {
    auto connection = std::make_shared<TpWifiConnection>(std::move(delegate));
    auto context = device ? device->getContext() : nullptr;
    TpPeerInfo::setCookiesWithDevice(context ? context->getCurrentPeer() : nullptr, *connection);
    if (!request) {
        request = std::make_shared<TpClientRequestInfo>();
    }
    connection->setUrl(request->mUrl);
    if (request->mTimeout) {
        connection->setTimeout(*request->mTimeout);
    }
    for (const auto& [key, value] : request->mCookies) {
        connection->addCookieWithKey(key, value);
    }
    if (request->mMethod == "POST") {
        if (request->mContent) {
            connection->setHttpMethodPostWithData(*request->mContent);
        } else {
            std::uint64_t size = TpFileManager::getFileSize(request->mFilePath);
            auto stream = std::make_shared<platform::FileInputStream>(
                request->mFilePath.value_or(std::string()));
            connection->setHttpMethodPostWithInputStream(std::move(stream),
                                                         static_cast<std::int64_t>(size));
        }
    }
    connection->run();
    return connection;
}
