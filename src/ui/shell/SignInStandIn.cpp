// Stand-in for the cloud sign-in page.
#include "ui/shell/SignInStandIn.h"

#include "platform/Log.h"
#include "ui/shell/CloudStandIn.h"

namespace {
// One count for all instances: it grows each time such a page loads its view, so reloading the
// same page counts again.
int gOpened = 0;
}

void SignInPageStandIn::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("登录"));
    ++gOpened;
    CloudStandIn::instance().record("sign-in page");
    platform::logf("sign-in page stand-in opened");
}

int SignInPageStandIn::openedCount() {
    return gOpened;
}
