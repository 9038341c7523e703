#pragma once

// Whether a picture of the window leaves the window's own black showing
// along an edge: the page does not reach the window's foot, or a page
// half slid in or out leaves a side bare.
//
// What is dark on purpose stays clear of it: the status strip is a band
// at the top, a viewer's black above and below a picture is broken by the
// picture in each column, and a picture narrower than the window leaves
// both its sides alike, where a page half in or out leaves one.

#include <QImage>

#include <optional>
#include <string>

namespace gallery {

// What is bare ("a black band at the foot of the window", "a black band
// over 60% of the width at the right edge"), or nothing.
std::optional<std::string> blackBand(const QImage& picture);

}  // namespace gallery
