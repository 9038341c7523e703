/*
 * Turns a loader's result code into text for a person. serviceFailureReason tries a lost answer,
 * then an unreached service, then the answered status, and the first that fits wins.
 */
#include "ui/shell/ServiceReason.h"

#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "platform/UrlConnection.h"

QString serviceUnreachedReason(int code) {
    switch (code) {
        case platform::UrlError::CannotConnectToHost:
        case platform::UrlError::CannotFindHost:
        case platform::UrlError::NetworkConnectionLost:
            return QString::fromUtf8("无法连接服务");
        case platform::UrlError::TimedOut:
        case BpUrlLoader::kWatchdogCode:
        case BpDataLoaderResult::kWatchdogCode:
            return QString::fromUtf8("服务未及时回应");
        case BpXmlLoader::kUnreadableCode:
            return QString::fromUtf8("服务的回应无法读取");
        default:
            // An unlisted negative code is shown by its number; 0 and unlisted positive codes give
            // an empty text, which serviceFailureReason takes as not unreached.
            return code < 0 ? QString::fromUtf8("代码 %1").arg(code) : QString();
    }
}

bool serviceAnswerLost(int code) {
    return BpUrlLoader::mayHaveActed(code);
}

QString serviceAnswerLostReason() {
    return QString::fromUtf8("服务的回应丢失，可能已经执行");
}

QString serviceFailureReason(int code) {
    // Tested first, so a code that also has an unreached reason still warns that the command may
    // have run.
    if (serviceAnswerLost(code)) {
        return serviceAnswerLostReason();
    }
    if (QString reason = serviceUnreachedReason(code); !reason.isEmpty()) {
        return reason;
    }
    // 404 gives the status text with 404; 0 gives an empty text.
    return code > 0 ? QString::fromUtf8("服务回应状态 %1").arg(code) : QString();
}
