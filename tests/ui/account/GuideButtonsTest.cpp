/*
 * Checks that the guide the root controller shows at index 3 leads to the sign-in and registration
 * pages, and that it goes after a sign-in. The fixture puts a navigation stack with a
 * KSViewController at its root in place of the base's own, so the tests watch stack and not nav.
 * Page changes and the late notification wait for kit::advance, while waitFor lets the service's
 * replies come in.
 */
#include "ui/account/AccountFixture.h"
#include "ui/account/NetBoxLoginViewController.h"
#include "ui/account/NetBoxRegisterViewController.h"
#include "ui/shell/KSViewController.h"

using namespace std::chrono_literals;

namespace {

class GuideButtonsTest : public account_testing::AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        // Both stacks would cover the same 320 x 548 points below y = 20 (568 - 20 = 548), so the
        // base's view leaves the window first.
        nav->view()->removeFromSuperview();
        rootController = std::make_shared<KSViewController>();
        stack = std::make_shared<kit::NavigationController>(rootController);
        stack->setNavigationBarHidden(true);
        stack->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(stack->view());
        kit::settle();
        rootController->setViewControllerIndex(3, false);
        kit::settle();
    }
    void TearDown() override {
        // Delays shorter than a second, such as the half second before the notification, run out
        // while the controllers still exist.
        kit::advance(1000ms);
        stack.reset();
        rootController.reset();
        AccountFixture::TearDown();
    }
    // Looks by title among the direct subviews of the guide's content layer, null when none
    // matches. Call it while mProductGuideView is set.
    kit::Button* guideButton(const char* title) {
        for (auto* v : rootController->mProductGuideView->contentLayerView->subviews()) {
            if (auto* b = dynamic_cast<kit::Button*>(v);
                b && b->currentTitle() == QString::fromUtf8(title)) {
                return b;
            }
        }
        return nullptr;
    }
    std::shared_ptr<KSViewController> rootController;
    std::shared_ptr<kit::NavigationController> stack;
};

TEST_F(GuideButtonsTest, SignInFromTheGuideRemovesTheGuide) {
    addAccount("guide-reader", "Read 42!", "90001");
    ASSERT_NE(rootController->mProductGuideView, nullptr);
    auto* signIn = guideButton("登录");
    ASSERT_NE(signIn, nullptr);
    uitest::tap(*f.window, signIn->frameInWindow().center());
    kit::advance(500ms);
    auto* page = dynamic_cast<NetBoxLoginViewController*>(stack->topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->view()->tag(), 0);
    type(page->mNameTextField, "guide-reader");
    type(page->mPasswordTextField, "Read 42!");
    uitest::tap(*f.window, page->mLoginButton->frameInWindow().center());
    // The manual clock stands during this wait, so the page is gone while the notification is
    // still to come.
    ASSERT_TRUE(waitFor([&] { return stack->topViewController() == rootController.get(); }));
    // The guide goes when the notification comes, half a second later.
    EXPECT_NE(rootController->mProductGuideView, nullptr);
    kit::advance(600ms);
    EXPECT_EQ(rootController->mProductGuideView, nullptr);
    EXPECT_TRUE(
        rootController->mViewControllers[3]->view()->isDescendantOf(rootController->mContentView));
}

TEST_F(GuideButtonsTest, TheRegistrationButtonOpensTheRegistrationPage) {
    auto* regist = guideButton("注册Tavrel帐号");
    ASSERT_NE(regist, nullptr);
    uitest::tap(*f.window, regist->frameInWindow().center());
    kit::advance(500ms);
    auto* page = dynamic_cast<NetBoxRegisterViewController*>(stack->topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->titleLayerTitleLabel->text(), QString::fromUtf8("注册"));
    // The page asks for a picture by itself as it opens; its key is looked at once that request
    // has ended.
    ASSERT_TRUE(waitFor([&] { return !page->mCodeActivityIndicator->isAnimating(); }));
    EXPECT_TRUE(page->mVerifyKey.has_value());
    uitest::tap(*f.window, page->mBackButton->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_EQ(stack->topViewController(), rootController.get());
}

}  // namespace
