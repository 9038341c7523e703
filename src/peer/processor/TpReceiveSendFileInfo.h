#pragma once

#include <memory>

class ITpServerMonitorSession;
class TpPeer;
class TpShakeFileGroup;

// What the monitor is handed for one incoming offer.
struct TpReceiveSendFileInfo {
    std::shared_ptr<TpShakeFileGroup> mFileGrop;
    std::shared_ptr<ITpServerMonitorSession> mSession;
    // The sender; none when the offer carried no host information.
    std::shared_ptr<TpPeer> mDevice;
};
