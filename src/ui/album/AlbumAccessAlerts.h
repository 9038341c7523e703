#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "platform/PhotoLibrary.h"

class KSAlertView;

// What a reader of the photo library logs and tells the person when the
// library refuses a reading: one-button alerts without a title, the busy
// library's after a second. Delayed alerts go with their owner.
class AlbumAccessAlerts {
public:
    static constexpr int kAccessBusy = -3310;
    static constexpr int kAccessDenied = -3311;

    AlbumAccessAlerts() = default;
    ~AlbumAccessAlerts();
    AlbumAccessAlerts(const AlbumAccessAlerts&) = delete;
    AlbumAccessAlerts& operator=(const AlbumAccessAlerts&) = delete;

    // The failed listing's log lines and alert.
    void report(const platform::PhotoListing& listing);

private:
    void show(const QString& message, bool delayed);

    std::vector<std::shared_ptr<KSAlertView>> mAlerts;
};
