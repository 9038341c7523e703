#pragma once

#include "ui/kit/Controller.h"

// A viewer fills the whole area of its navigation stack (the screen's
// height, 568 or 480, not the base's 460), so that it follows the window
// when the device turns.
inline void fillNavigationArea(kit::ViewController& viewer) {
    if (auto* nav = viewer.navigationController()) {
        kit::View* v = viewer.view();
        v->setFrame(QRectF(v->frame().topLeft(), nav->contentSize()));
    }
}
