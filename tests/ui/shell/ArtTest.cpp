#include <gtest/gtest.h>

#include "ui/ShellFixture.h"
#include "ui/kit/Art.h"
#include "ui/shell/DownloadView.h"
#include "ui/shell/HintView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/RefreshView.h"
#include "ui/shell/TextFields.h"

namespace {

std::string join(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        out += n + " ";
    }
    return out;
}

// Every image name the shell's screens ask for has a picture of its own.
TEST(Art, EveryNameTheScreensUseHasAPicture) {
    ShellFixture f;
    auto root = std::make_shared<KSViewController>();
    f.window->addSubview(root->view());
    for (unsigned i = 0; i < 5; ++i) {
        root->setViewControllerIndex(i, false);
    }
    auto alert = std::make_shared<KSAlertView>("t", "m", nullptr, "no", "yes");
    alert->show();
    for (int type : {HintView::kTypeRight, HintView::kTypeWrong}) {
        (new HintView(QRectF(0, 0, 184, 87)))->showHintInView(root->view(), "t", "x", 1, type);
    }
    f.window->addSubview(new DownloadView("", ""));
    RefreshView refresh;
    refresh.startLoading();
    refresh.stopLoading();
    refresh.refreshStatusImageView->setImageName("pulldown_refresh_release.png");
    for (const char* name :
         {"edit_button_normal.png", "edit_button_select.png", "tablecell_side", "tablecell_bottom",
          "icon_transfer.png", "main_menu_hover.png", "bomb_box_button_hover", "guide_btn_h.png",
          "guide_point_h.png", "download_cancel_l.png", "login_guide2.png", "login_guide3.png"}) {
        kit::Art::exists(name);
    }
    f.window->grab(1);  // paints everything once
    EXPECT_TRUE(kit::Art::missing().empty()) << join(kit::Art::missing());
    EXPECT_GE(kit::Art::names().size(), 44u);
}

TEST(Art, AMissingNameDrawsAPlaceholderAndIsListed) {
    // The name is forgotten after, so that the cases that want every name
    // found can run after this one.
    struct Forget {
        ~Forget() { kit::Art::forgetMissing(); }
    } forget;
    ShellFixture f;
    auto* image = new kit::ImageView(QRectF(0, 0, 40, 40), "no_such_picture.png");
    f.window->addSubview(image);
    QImage shot = f.window->grab(1);
    EXPECT_EQ(kit::Art::missing(), std::set<std::string>{"no_such_picture"});
    EXPECT_NE(shot.pixel(20, 20), shot.pixel(300, 500));  // something visible is drawn
    kit::Art::forgetMissing();
    EXPECT_TRUE(kit::Art::missing().empty());
    f.window->grab(1);  // asked again, listed again
    EXPECT_EQ(kit::Art::missing(), std::set<std::string>{"no_such_picture"});
}

// A picture asked into an empty frame (a progress piece at width 0, a
// view not laid out yet) paints nothing, neither there nor around it.
TEST(Art, AnEmptyFrameDrawsNothing) {
    ShellFixture f;
    auto* ground = new kit::View(QRectF(0, 0, 320, 568));
    ground->setBackgroundColor(Qt::white);
    f.window->addSubview(ground);
    for (QRectF frame : {QRectF(100, 100, 0, 6), QRectF(40, 300, 65, 0), QRectF(200, 200, 0, 0)}) {
        ground->addSubview(new kit::ImageView(frame, "transfer_progress"));
    }
    QImage shot = f.window->grab(1);
    int painted = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            painted += shot.pixel(x, y) != qRgb(255, 255, 255);
        }
    }
    EXPECT_EQ(painted, 0);
}

}  // namespace
