#pragma once

#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

// The footer row under the last entry of a paged cloud list: "loading", "no
// more" or "failed", with a grey spinner while its owner waits for a page.
// The owner keeps one and reads isWaiting as its guard against asking for
// a second page at once.
class NetBoxFileListTableViewMoreInfoCell : public kit::TableViewCell {
public:
    static constexpr const char* kNormalText = "正在加载中...";
    static constexpr const char* kNomoreText = "没有更多可加载了";
    static constexpr const char* kBadText = "加载失败，请稍后再试";

    explicit NetBoxFileListTableViewMoreInfoCell(const std::string& reuseIdentifier);
    ~NetBoxFileListTableViewMoreInfoCell() override;

    void makeNormalUI();
    void makeNomoreUI();
    void makeBadKSUI();
    void beginWait();
    void endWait();
    bool isWaiting() const { return mWaiting; }

    kit::Label* mLabel = nullptr;
    kit::ActivityIndicator* mActivityIndicatorView = nullptr;
    // The white line of the "no more" and "failed" states.
    kit::View* mLine = nullptr;

private:
    void build(bool withLine);
    bool mWaiting = false;
};
