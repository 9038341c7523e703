#pragma once

#include <optional>

#include "platform/Device.h"
#include "ui/kit/View.h"

namespace kit {

// A view as something that paints itself into a bitmap, for the layers
// below the kit (the session store's screen shot).
class ViewSnapshot : public platform::Snapshotting {
public:
    explicit ViewSnapshot(View& view) : mView(&view) {}
    std::optional<platform::Image> snapshotImage() override;

private:
    QPointer<View> mView;
};

}  // namespace kit
