#pragma once

#include <memory>

#include "peer/ITpConnection.h"
#include "peer/http/TpURLLoader.h"

// One outgoing peer request over Wi-Fi: a URL loader that reports to its
// listener, never to a loader delegate. The listener is held until the
// request completes or is cancelled, and then hears nothing more.
class TpWifiConnection : public TpURLLoader, public ITpConnection {
public:
    explicit TpWifiConnection(std::shared_ptr<ITpConnectionDelegate> listener);

    void cancel() override;
    bool requestLeftTheSocket() const override { return TpURLLoader::requestLeftTheSocket(); }
    void setUserData(std::any data) override { TpURLLoader::setUserData(std::move(data)); }
    std::any getUserData() const override { return TpURLLoader::getUserData(); }
    // Leaves the connection without a loader delegate, whatever is given.
    void setMDelegate(std::weak_ptr<TpURLLoaderDelegate> delegate) override;

protected:
    void onConnectionResponse(int status, const platform::HeaderFields& headers) override;
    void onConnectionSent(std::int64_t bytesWritten, std::int64_t totalWritten,
                          std::int64_t totalExpected) override;
    void onConnectionData(std::string_view data) override;
    void onConnectionFailed(int error) override;
    void onConnectionFinished() override;

private:
    void complete(int error);

    std::shared_ptr<ITpConnectionDelegate> mListener;
};
