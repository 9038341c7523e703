#include "ui/shell/TransferFailure.h"

#include "peer/task/TpFileInfo.h"
#include "ui/kit/ShownName.h"

namespace transfer_failure {

namespace {

// The error code whose words say the file could not be written.
constexpr std::int32_t kWriteFailedCode = 3;

}  // namespace

bool failed(const TpFileInfo& file) {
    return file.mStatus() == TpFileStatusFailed;
}

QString words(std::int32_t type) {
    switch (type) {
        case TpTaskTypeSend:
        case TpTaskTypeRelaySent:
            return QStringLiteral("发送失败");
        case TpTaskTypeReceive:
        case TpTaskTypeRelayReceived:
            return QStringLiteral("接收失败");
        case TpTaskTypeShare:
        case TpTaskTypeReceiveShare:
            return QStringLiteral("分享失败");
        default:
            return {};
    }
}

QString codeReason(const TpFileInfo& file) {
    switch (file.mWriteFailed() ? kWriteFailedCode : file.mErrCode()) {
        case TpFileErrRefused:
            return QStringLiteral("(拒绝接收)");
        case TpFileErrTimeout:
            return QStringLiteral("(连接超时)");
        case kWriteFailedCode:
            return QStringLiteral("(写文件失败)");
        default:
            return {};
    }
}

QString reason(const TpFileInfo& file) {
    // A reason may name a path, which holds a name a peer gave.
    return kit::shownName(file.mFailReason().value_or(""));
}

}  // namespace transfer_failure
