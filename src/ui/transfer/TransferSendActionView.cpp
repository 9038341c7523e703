/*
 * Lays out a bar with a picture button and a video button and turns a tap on either into a push of
 * the matching picker onto the conversation's navigation stack. Both buttons run clickAction,
 * which tells them apart by comparing the sender with imgBtn and videoBtn. A tap does nothing
 * until setInteractionView has supplied the conversation.
 */
#include "ui/transfer/TransferSendActionView.h"

#include "ui/shell/ScreenOpener.h"
#include "ui/transfer/TransferDevInteractionViewController.h"

TransferSendActionView::TransferSendActionView(const QRectF& frame) : kit::View(frame) {
    setBackgroundColor(QColor::fromRgbF(11 / 255.0, 58 / 255.0, 145 / 255.0, 0.949));
    auto button = [this](const QRectF& buttonFrame, const std::string& normal,
                         const std::string& hover) {
        auto* made = new kit::Button(buttonFrame);
        made->setImage(normal);
        made->setImage(hover, kit::ControlState::Highlighted);
        made->addTarget([this](kit::Button& sender) { clickAction(sender); });
        addSubview(made);
        return made;
    };
    imgBtn = button(kImageButtonFrame, "send_img.png", "send_img_hover.png");
    videoBtn = button(kVideoButtonFrame, "send_video.png", "send_video_hover.png");
}

void TransferSendActionView::clickAction(kit::Button& sender) {
    auto* conversation = mInteractionView;
    if (conversation == nullptr) {
        return;
    }
    std::shared_ptr<kit::ViewController> picker;
    if (auto* opener = ScreenOpener::current()) {
        if (&sender == imgBtn) {
            picker = opener->conversationPhotoPicker(conversation->rerave(), conversation);
        } else if (&sender == videoBtn) {
            picker = opener->conversationVideoPicker(conversation->rerave(), conversation);
        }
    }
    // The picker stays null without a current ScreenOpener; the push is then skipped, yet the bar
    // is still removed below.
    if (auto* nav = conversation->navigationController(); picker && nav) {
        nav->pushViewController(picker, true);
    }
    // Takes this bar out of the view tree; it goes once this tap is over.
    conversation->removeFileSendView();
}
