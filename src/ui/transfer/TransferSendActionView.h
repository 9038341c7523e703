#pragma once

#include <QRectF>

#include "ui/kit/Controls.h"
#include "ui/kit/View.h"

class TransferDevInteractionViewController;

// The bar a conversation lays over its list to send pictures or videos to
// its device: each button opens the matching picker for that conversation
// and takes the bar away.
class TransferSendActionView : public kit::View {
public:
    static inline const QRectF kImageButtonFrame{13, 10.75, 139.5, 67};
    static inline const QRectF kVideoButtonFrame{167.5, 10.75, 139.5, 67};

    explicit TransferSendActionView(const QRectF& frame);

    TransferDevInteractionViewController* interactionView() const { return mInteractionView; }
    void setInteractionView(TransferDevInteractionViewController* conversation) {
        mInteractionView = conversation;
    }
    void clickAction(kit::Button& sender);

    kit::Button* imgBtn = nullptr;
    kit::Button* videoBtn = nullptr;

private:
    // Not owned: the conversation owns the bar through its view.
    TransferDevInteractionViewController* mInteractionView = nullptr;
};
