#pragma once

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

// Stands in for the cloud drive's load-more row of paged lists
// (NetBoxFileListTableViewMoreInfoCell) until the timeline's lists use that
// one: the same looks and wait sign, nothing more.
class TimeLineMoreInfoCell : public kit::TableViewCell {
public:
    explicit TimeLineMoreInfoCell(const std::string& reuseIdentifier = "morecell");
    void makeNormalUI();
    void makeNomoreUI();
    void makeBadKSUI();
    void beginWait();
    void endWait();

    kit::Label* mLabel = nullptr;
    kit::ActivityIndicator* mIndicator = nullptr;
    bool mWaiting = false;
};
