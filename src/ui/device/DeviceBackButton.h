#pragma once

#include <QString>

#include <functional>

#include "ui/kit/Controls.h"

// The button at the left of a device page's title bar: the back arrow with
// the page's word beside it; pressing it runs the page's way back.
kit::Button* makeDeviceBackButton(const QString& word, std::function<void()> back);
