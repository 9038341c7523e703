#pragma once

#include <functional>

#include "ui/timeline/TimeLineViewCell.h"

// A kept web page: its picture, title and address; a tap opens the address
// in the system's browser.
class WebFavoCell : public TimeLineViewCell {
public:
    static constexpr const char* kIdentifier = "WebFavoCell";
    WebFavoCell() : TimeLineViewCell(kIdentifier) {}
    void resetUI() override;
    void launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) override;
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override;
    bool canBeSelected() const override { return false; }
    void openEntry() override;

    // The address the browser is given for a favourite's text: the text
    // itself when it is an http or https address, else the text after
    // "http://" when that makes one; nothing otherwise (other schemes such
    // as file: or javascript: are never handed on).
    static std::optional<std::string> openableUrl(const std::string& text);
    // The system's browser (the desktop's handler of web addresses); tests
    // put a recorder in its place.
    static std::function<bool(const std::string& url)>& systemBrowser();

    kit::Label* mUrlLabel = nullptr;

private:
    std::shared_ptr<KSAlertView> mAlert;
};
