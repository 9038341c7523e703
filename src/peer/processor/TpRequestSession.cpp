#include "peer/processor/TpRequestSession.h"

std::shared_ptr<TpPeer> TpRequestSession::mPeer() const {
    std::scoped_lock lock(mMutex);
    return mPeerValue;
}

void TpRequestSession::setMPeer(std::shared_ptr<TpPeer> peer) {
    std::scoped_lock lock(mMutex);
    mPeerValue = std::move(peer);
}

bool TpRequestSession::appendContent(std::string_view data, std::size_t bound) {
    std::scoped_lock lock(mMutex);
    if (mOverflow || mContentValue.size() + data.size() > bound) {
        // Too large to be a command document: it is not kept, and the
        // command is answered as one that does not parse.
        mOverflow = true;
        mContentValue.clear();
        return false;
    }
    mContentValue.append(data);
    return true;
}

std::string TpRequestSession::mContent() const {
    std::scoped_lock lock(mMutex);
    return mContentValue;
}
