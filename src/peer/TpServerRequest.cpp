/*
 * Keeps a request's user data and its answered flag under one mutex, so that of several threads
 * answering, the first wins; both answer calls here only fill the reply's cookies, and sending is
 * left to overrides.
 */
#include "peer/TpServerRequest.h"

#include <cstdio>
#include <utility>

#include "peer/processor/TpProcessorParser.h"

namespace {

// Two live objects never share an address, but a later request may get the key of a destroyed one.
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

std::any TpServerRequest::takeUserData() {
    std::scoped_lock lock(mMutex);
    return std::exchange(mUserData, std::any());
}

bool TpServerRequest::takeAnswer(const std::shared_ptr<TpDevice>& device) {
    {
        std::scoped_lock lock(mMutex);
        if (mAnswered) {
            return false;
        }
        mAnswered = true;
    }
    // Runs unlocked: the flag set above already turns later callers away.
    if (mResponse) {
        TpProcessorParser::addCookiesToResponse(*mResponse, device);
    }
    return true;
}

void TpServerRequest::responseWithDevice(const std::shared_ptr<TpDevice>& device) {
    takeAnswer(device);
}

void TpServerRequest::interruptWithDevice(const std::shared_ptr<TpDevice>& device) {
    takeAnswer(device);
}
