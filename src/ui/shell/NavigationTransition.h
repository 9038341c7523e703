#pragma once

#include <functional>

namespace kit {
class NavigationController;
}

// A push transition over the whole navigation area: what it showed before
// the change slides out towards one side while what it shows after slides
// in from the other, with ease-in-ease-out timing. The change itself (a push
// or pop without animation) happens at once, so the stack is right from the
// start; only the picture moves.
enum class TransitionSide { FromTop, FromBottom };

void navigationPushTransition(kit::NavigationController& nav, double duration, TransitionSide side,
                              const std::function<void()>& change);
