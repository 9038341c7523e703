#pragma once

#include <QRectF>
#include <QString>

#include <functional>
#include <string>
#include <utility>

#include "ui/kit/Controls.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

// What the two screens that add to the timeline, the memo editor and the
// recorder, do alike.
namespace timeline_adding {

// "yyyyMMddHHmmss" of now, local time: the peer id and this name the batch
// a screen submits.
std::string nowText();

// A button drawn with "<name>_normal", "<name>_hover" and, withDisabled,
// "<name>_disable", each name followed by ext.
kit::Button* button(const QRectF& frame, const std::string& name, const std::string& ext,
                    bool withDisabled);

// The title bar's back button on the left and its save button on the right,
// off until there is something to save; their art names end in ext.
std::pair<kit::Button*, kit::Button*> addBackAndSave(TwoLayerViewController& screen,
                                                     const std::string& ext,
                                                     std::function<void()> back,
                                                     std::function<void()> save);

// Asks a signed-out member to sign in before submitting; the answer goes to
// the screen, under the tag.
void askToSignIn(const QString& message, KSAlertViewDelegate* screen, int tag);

// Opens the sign-in page over the screen's navigation.
void openSignIn(kit::ViewController& screen);

}  // namespace timeline_adding
