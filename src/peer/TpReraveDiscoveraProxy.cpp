/*
 * Turns each discovery callback into a closure on the main run loop, tagged with the event that
 * picks the facade method to receive the peer.
 */
#include "peer/TpReraveDiscoveraProxy.h"

#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "platform/RunLoop.h"

void TpReraveDiscoveraProxy::onMeetDevice(std::shared_ptr<TpPeer> peer) {
    repost(Event::Meet, std::move(peer));
}

void TpReraveDiscoveraProxy::onUpdateDevice(std::shared_ptr<TpPeer> peer) {
    repost(Event::Update, std::move(peer));
}

void TpReraveDiscoveraProxy::onMissDevice(std::shared_ptr<TpPeer> peer) {
    repost(Event::Miss, std::move(peer));
}

void TpReraveDiscoveraProxy::repost(Event event, std::shared_ptr<TpPeer> peer) {
    if (!peer || !isAttached()) {
        return;
    }
    auto self = shared_from_this();
    // The closure owns the proxy but reaches the facade through a weak pointer, so a queued event
    // does not keep the facade alive.
    platform::RunLoop::main().post([self, event, peer] {
        auto facade = self->mFacade.lock();
        // Checked again, since detach() may have run after the post.
        if (!facade || !self->isAttached()) {
            return;
        }
        switch (event) {
            case Event::Meet:
                facade->onMeetDevice(peer);
                break;
            case Event::Update:
                facade->onUpdateDevice(peer);
                break;
            case Event::Miss:
                facade->onMissDevice(peer);
                break;
        }
    });
}
