// The drive page's two operations no control reaches: the device panel slid
// in beside the page and back, and leaving the page with its request
// cancelled.
#include "app/AppScreenOpener.h"
#include "support/OwnNetwork.h"
#include "ui/drive/DriveFixture.h"
#include "ui/kit/TimingFunction.h"

using namespace std::chrono_literals;
using drive_testing::DriveFixture;

namespace {

using Page = NetBoxShowListViewController;

// What the page told its panel, with where the page view stood then.
struct PanelCall {
    std::string what;
    double pageX;
};

// The application's own device panel, with what it is told recorded.
class RecordedPanel : public HomeDevicePanel {
public:
    RecordedPanel(std::shared_ptr<HomeDevicePanel> real, kit::View* const* page,
                  std::vector<PanelCall>* calls)
        : mReal(std::move(real)), mPage(page), mCalls(calls) {}
    kit::View* panelView() override { return mReal->panelView(); }
    void OutsideviewWillAppear() override {
        mCalls->push_back({"appear", (*mPage)->frame().x()});
        mReal->OutsideviewWillAppear();
    }
    void OutsideviewWillDisappear() override {
        mCalls->push_back({"disappear", (*mPage)->frame().x()});
        mReal->OutsideviewWillDisappear();
    }

private:
    std::shared_ptr<HomeDevicePanel> mReal;
    kit::View* const* mPage;
    std::vector<PanelCall>* mCalls;
};

class RecordingOpener : public AppScreenOpener {
public:
    std::shared_ptr<HomeDevicePanel> homeDevicePanel(
        std::shared_ptr<TpRerave> rerave, std::function<void()> onPop,
        std::function<kit::NavigationController*()> mainNavigation) override {
        ++made;
        pop = onPop;
        navigation = mainNavigation;
        return std::make_shared<RecordedPanel>(
            AppScreenOpener::homeDevicePanel(std::move(rerave), std::move(onPop),
                                             std::move(mainNavigation)),
            &pageView, &calls);
    }
    int made = 0;
    std::function<void()> pop;
    std::function<kit::NavigationController*()> navigation;
    kit::View* pageView = nullptr;
    std::vector<PanelCall> calls;
};

class BrowserPanelTest : public DriveFixture, public ::testing::WithParamInterface<double> {
protected:
    BrowserPanelTest() : DriveFixture(GetParam()) {}
    void SetUp() override {
        DriveFixture::SetUp();
        opener = std::make_shared<RecordingOpener>();
        ScreenOpener::install(opener);
    }
    void TearDown() override {
        AppScreenOpener::installShared();
        DriveFixture::TearDown();
        home.reset();
    }
    // The drive page pushed over a home page, its root listed.
    void openOverHome() {
        put("/d1/inner.txt");
        put("/d1/more.txt");
        put("/a.txt");
        home = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(home);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, f.window->size().height() - 20));
        f.window->addSubview(nav->view());
        page = std::make_shared<NetBoxShowListViewController>(nullptr);
        nav->pushViewController(page, false);
        kit::settle();
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(shownNames(), (std::vector<std::string>{"d1", "a.txt"}));
        opener->pageView = page->view();
    }
    double pageX() const { return page->view()->presentationFrame().x(); }

    std::shared_ptr<RecordingOpener> opener;
    std::shared_ptr<kit::ViewController> home;
};

TEST_P(BrowserPanelTest, TheDevicePanelSlidesInBesideThePageAndBack) {
    SKIP_WITHOUT_OWN_NETWORK();
    openOverHome();
    const double h = GetParam() == 568 ? 548 : 460;
    page->transferTap();
    ASSERT_EQ(opener->made, 1);
    ASSERT_NE(page->mDevListController, nullptr);
    kit::View* panel = page->mDevListController->panelView();
    EXPECT_EQ(panel->superview(), page->view());
    EXPECT_EQ(panel->frame(), QRectF(320, 0, 320, h));
    // The panel pushes its screens on the page's stack.
    ASSERT_TRUE(opener->navigation);
    EXPECT_EQ(opener->navigation(), nav.get());
    // Told before the page moves; then 0.25 s, slow at both ends.
    ASSERT_EQ(opener->calls.size(), 1u);
    EXPECT_EQ(opener->calls[0].what, "appear");
    EXPECT_EQ(opener->calls[0].pageX, 0);
    EXPECT_EQ(page->view()->frame().x(), Page::kPanelShift);
    const auto curve = kit::TimingFunction::easeInOut();
    // A block starts on the clock's next frame, 4 ms on.
    const std::pair<int, const char*> steps[] = {{40, "early"}, {125, "half way"}, {225, "late"}};
    int last = 0;
    for (const auto& [ms, when] : steps) {
        kit::advance(std::chrono::milliseconds(ms - last));
        last = ms;
        const double shown = pageX() / Page::kPanelShift;
        EXPECT_GE(shown, curve.valueAt((ms - 9) / 250.0) - 1e-3) << when;
        EXPECT_LE(shown, curve.valueAt((ms + 1) / 250.0) + 1e-3) << when;
    }
    kit::advance(100ms);
    EXPECT_EQ(pageX(), Page::kPanelShift);
    // The panel's pop asks the page for nothing: it stays out.
    ASSERT_TRUE(opener->pop);
    opener->pop();
    kit::advance(300ms);
    EXPECT_EQ(pageX(), Page::kPanelShift);
    EXPECT_EQ(opener->calls.size(), 1u);

    // Again: the panel is told first, and the page comes back to x 0.
    page->transferTap();
    EXPECT_EQ(opener->made, 1);
    ASSERT_EQ(opener->calls.size(), 2u);
    EXPECT_EQ(opener->calls[1].what, "disappear");
    EXPECT_EQ(opener->calls[1].pageX, Page::kPanelShift);
    kit::advance(125ms);
    EXPECT_GT(pageX(), Page::kPanelShift);
    EXPECT_LT(pageX(), 0);
    kit::advance(200ms);
    EXPECT_EQ(pageX(), 0);
    // A third time out, with the same panel in the same place.
    page->transferTap();
    kit::advance(300ms);
    EXPECT_EQ(opener->made, 1);
    EXPECT_EQ(pageX(), Page::kPanelShift);
    EXPECT_EQ(page->mDevListController->panelView(), panel);
    EXPECT_EQ(panel->frame(), QRectF(320, 0, 320, h));
    EXPECT_EQ(opener->calls.back().what, "appear");
}

TEST_P(BrowserPanelTest, GoingHomeCancelsTheRequestEndsTheWaitAndPopsAnimated) {
    openOverHome();
    // Into a folder: the activity runs and the listing is asked.
    page->cellCilck(page->mCurFileList->mFileList.at(0));
    const std::uint32_t cancelled = page->mRequestId;
    ASSERT_NE(cancelled, 0u);
    ASSERT_FALSE(page->isNothingLoading());
    const auto level = page->mCurFileList;
    page->gotoHomeView();
    EXPECT_EQ(page->mRequestId, 0u);
    EXPECT_TRUE(page->isNothingLoading());
    EXPECT_FALSE(page->isLoading);
    // The page the cancelled request counted is not counted as asked.
    EXPECT_EQ(level->mCurPageNumber, 0);
    EXPECT_TRUE(level->mFileList.empty());
    // Popped with the slide: the page still leaves while home is on top.
    EXPECT_EQ(nav->topViewController(), home.get());
    EXPECT_TRUE(page->view()->isDescendantOf(nav->view()));
    kit::advance(500ms);
    EXPECT_FALSE(page->view()->isDescendantOf(nav->view()));
    // Asked again (the load-more row drawn on the way out asks too), the
    // folder's first page comes, not the one after it.
    page->getMoreFile();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastListOffset(), 0);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"inner.txt", "more.txt"}));
    // An answer of the cancelled request still under way is left out.
    auto late = std::make_shared<BpFileList>();
    auto entry = std::make_shared<BpFile>();
    entry->mFileName = "late.txt";
    entry->mPath = "/";
    entry->mType = 1;
    late->mFileList.push_back(entry);
    late->mPageNum = 1;
    page->getUserFileListRet(late, 0, cancelled);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"inner.txt", "more.txt"}));
    EXPECT_TRUE(page->isNothingLoading());
}

TEST_P(BrowserPanelTest, GoingHomeWithTheRefreshHeaderAndTheLoadMoreRowWaiting) {
    openOverHome();
    page->refreshCurList();
    ASSERT_TRUE(page->mRefreshView->isLoading);
    ASSERT_NE(page->mRequestId, 0u);
    page->gotoHomeView();
    EXPECT_FALSE(page->mRefreshView->isLoading);
    EXPECT_TRUE(page->isNothingLoading());
    EXPECT_EQ(page->mCurFileList->mCurPageNumber, 0);
    // Nothing pending: going home again only pops (the home page stays).
    page->gotoHomeView();
    kit::advance(500ms);
    EXPECT_EQ(nav->topViewController(), home.get());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothHeights, BrowserPanelTest, ::testing::Values(568.0, 480.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Height" + std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
