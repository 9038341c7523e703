#include "peer/TpWifiConnection.h"

#include "platform/Settings.h"

TpWifiConnection::TpWifiConnection(std::shared_ptr<ITpConnectionDelegate> listener)
    : mListener(std::move(listener)) {
    // A peer answers with a command document (a host-information reply
    // carries the avatar in it), never with a redirect: the reply is held
    // to the bound our own server puts on command bodies.
    setFollowRedirects(false);
    setMaxReplyBytes(platform::settings()->codec.xmlMaxInput);
}

void TpWifiConnection::cancel() {
    TpURLLoader::cancel();
    mListener.reset();
}

void TpWifiConnection::setMDelegate(std::weak_ptr<TpURLLoaderDelegate> /*delegate*/) {
    TpURLLoader::setMDelegate({});
}

void TpWifiConnection::onConnectionResponse(int status, const platform::HeaderFields& headers) {
    if (auto listener = mListener) {
        listener->onResponseWithStatus(status, headers, this);
    }
}

void TpWifiConnection::onConnectionSent(std::int64_t bytesWritten, std::int64_t /*totalWritten*/,
                                        std::int64_t totalExpected) {
    if (auto listener = mListener) {
        listener->onDataSent(static_cast<std::uint64_t>(bytesWritten > 0 ? bytesWritten : 0),
                             static_cast<std::uint64_t>(totalExpected > 0 ? totalExpected : 0),
                             this);
    }
}

void TpWifiConnection::onConnectionData(std::string_view data) {
    if (auto listener = mListener) {
        listener->onDataReceived(data, this);
    }
}

void TpWifiConnection::onConnectionFailed(int error) {
    complete(error);
}

void TpWifiConnection::onConnectionFinished() {
    complete(0);
}

void TpWifiConnection::complete(int error) {
    // Held for the call: the listener may cancel or drop the connection
    // from inside it.
    if (auto listener = std::move(mListener)) {
        listener->onCompletedWitErr(error, this);
    }
}
