#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer/TpPeer.h"
#include "ui/kit/Controls.h"
#include "ui/kit/View.h"

// What the tests of the device lists share.
namespace ui_testing {

// A peer found over Wi-Fi, at port 9 of this machine (nothing answers there).
inline std::shared_ptr<TpPeer> wifiPeer(const std::string& id, const std::string& name,
                                        int product = TpProductIPhone) {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId(id);
    peer->setMDeviceName(name);
    peer->setMProductType(product);
    peer->setMDeviceType(TpDeviceTypeWifi);
    peer->setMIp("127.0.0.1");
    peer->setMPort("9");
    return peer;
}

// The texts of the labels not hidden themselves at or under the view.
inline std::vector<QString> shownLabelTexts(kit::View* root) {
    std::vector<QString> out;
    std::function<void(kit::View*)> walk = [&](kit::View* v) {
        if (auto* l = dynamic_cast<kit::Label*>(v); l && !l->isHidden()) {
            out.push_back(l->text());
        }
        for (auto* c : v->subviews()) {
            walk(c);
        }
    };
    if (root != nullptr) {
        walk(root);
    }
    return out;
}

}  // namespace ui_testing
