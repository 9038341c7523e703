#include "peer/TpServerRequest.h"

#include <cstdio>

namespace {

std::string addressKey(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

}  // namespace

TpServerRequest::TpServerRequest(int deviceType) : mType(deviceType), mProxy(addressKey(this)) {}

void TpServerRequest::setUserData(std::any data) {
    std::scoped_lock lock(mMutex);
    mUserData = std::move(data);
}

std::any TpServerRequest::getUserData() const {
    std::scoped_lock lock(mMutex);
    return mUserData;
}
