#pragma once

#include <functional>

namespace kit {
class Button;
}

// Moves a row of the transfer lists into or out of editing: the changes run
// over 0.25 s when animated, else at once. A check button given is
// unselected once the move is done (if it is still there).
void slideEditing(bool animated, const std::function<void()>& changes,
                  kit::Button* unselectAfter = nullptr);
