/*
 * Makes a vertical push out of a still picture and the real new view: the old content is
 * photographed, the stack changes at once, and both then move by the same distance.
 */
#include "ui/shell/NavigationTransition.h"

#include <QPointer>

#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"

void navigationPushTransition(kit::NavigationController& nav, double duration, TransitionSide side,
                              const std::function<void()>& change) {
    kit::View* host = nav.view();
    const QRectF area = host->bounds();
    // The former picture, taken before the change.
    auto* before = new kit::ImageView(area);
    before->setImage(host->snapshot(2));
    before->setUserInteractionEnabled(false);
    change();
    kit::View* incoming = nav.topViewController() ? nav.topViewController()->view() : nullptr;
    if (incoming == nullptr) {
        // The picture has no superview yet, so it has to be deleted here.
        delete before;
        return;
    }
    host->addSubview(before);
    host->bringSubviewToFront(incoming);
    // For an area 800 high, FromTop gives -800: the new view starts 800 above its place and moves
    // down, and the picture leaves 800 downwards.
    const double shift = side == TransitionSide::FromTop ? -area.height() : area.height();
    const QRectF end = incoming->frame();
    incoming->setFrame(end.translated(0, shift));
    QPointer<kit::View> in(incoming);
    QPointer<kit::View> out(before);
    kit::View::animate(
        duration,
        [in, out, end, shift] {
            in->setFrame(end);
            out->setFrame(out->frame().translated(0, -shift));
        },
        [out](bool) {
            if (out) {
                out->removeFromSuperview();
                out->deleteLater();
            }
        },
        0, kit::Curve::EaseInOut);
}
