#include "cloud/transfer/BpUploadTask.h"

#include "cloud/BpFile.h"
#include "cloud/BpXmlBuilder.h"
#include "cloud/RecordReaders.h"
#include "cloud/Util.h"
#include "cloud/box/BpBox.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/loader/BpUrlLoader.h"
#include "platform/FileInputStream.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UrlConnection.h"

#include <utility>

namespace {

// The codes of a request whose answer did not come in time: the
// connection's silence, or a watchdog over the whole exchange.
bool answerCameLate(int code) {
    return code == platform::UrlError::TimedOut || code == BpUrlLoader::kWatchdogCode ||
           code == BpDataLoaderResult::kWatchdogCode;
}

// A query answered neither in time nor at all: its connection was lost.
bool answerLost(int code) {
    return code == platform::UrlError::NetworkConnectionLost;
}

}  // namespace

BpUploadTask::BpUploadTask(std::shared_ptr<BpTaskInfo> info, Text url, std::string localPath,
                           std::shared_ptr<IBpUploadListenner> listener)
    : BpUploader(std::move(info), std::move(url), std::move(localPath)),
      mUploaderListenner(std::move(listener)) {
    auto& box = BpFeedBox::instance();
    mRemotePath = mTaskInfo->mCloudPath;
    mPondrelSessionId = box.getPondrelSessionId();
    mMemberSessionId = box.getSessionId();
    mPeerId = Util::getPeerId();
    mUserId = box.getUserId();
    mGcid = mTaskInfo->mGcid;
    mCid = mTaskInfo->mCid;
    mFileSize = mTaskInfo->mFileSize;
}

BpUploadTask::~BpUploadTask() {
    releaseLogSecret();
}

void BpUploadTask::keepLogSecret(const Text& transactionId) {
    std::scoped_lock lock(mLogSecretMutex);
    if (!transactionId || transactionId->empty() || *transactionId == mLogSecret) {
        return;
    }
    if (!mLogSecret.empty()) {
        platform::removeLogSecret(mLogSecret);
    }
    mLogSecret = *transactionId;
    platform::addLogSecret(mLogSecret);
}

void BpUploadTask::releaseLogSecret() {
    std::scoped_lock lock(mLogSecretMutex);
    if (!mLogSecret.empty()) {
        platform::removeLogSecret(std::exchange(mLogSecret, std::string()));
    }
}

void BpUploadTask::setListener(std::shared_ptr<IBpUploadListenner> listener) {
    std::scoped_lock lock(mListenerMutex);
    mUploaderListenner = std::move(listener);
}

std::shared_ptr<IBpUploadListenner> BpUploadTask::listener() const {
    std::scoped_lock lock(mListenerMutex);
    return mUploaderListenner;
}

// Every value goes through the attribute escape, the ids too: they come
// from servers like the paths do.
std::string BpUploadTask::commitDocument() const {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    doc += "<Pondrel version=\"1.0\" device=\"iOS\">\n";
    doc += "<Command type=\"commit_req\">\n";
    doc += "<Request" + BpXmlBuilder::attribute("userid", textOrNull(mUserId)) +
           BpXmlBuilder::attribute("sessionid", textOrNull(mPondrelSessionId)) + ">\n";
    doc += "<action" + BpXmlBuilder::attribute("type", "add_file") +
           BpXmlBuilder::attribute("overwrite", "true") +
           BpXmlBuilder::attribute("path", textOrNull(mRemotePath)) +
           BpXmlBuilder::attribute("gcid", mGcid.value_or("")) +
           BpXmlBuilder::attribute("cid", "") + BpXmlBuilder::attribute("from", "1") +
           BpXmlBuilder::attribute("size", std::to_string(mFileSize)) +
           BpXmlBuilder::attribute("last_modified", "") +
           BpXmlBuilder::attribute("upload_type", "2") + "/>\n";
    doc += "</Request>\n</Command>\n</Pondrel>\n";
    return doc;
}

std::string BpUploadTask::queryDocument() const {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    doc += "<Pondrel version=\"1.0\" device=\"iOS\">";
    doc += "<Command type=\"query_req\">";
    doc += "<Request" + BpXmlBuilder::attribute("userid", textOrNull(mUserId)) +
           BpXmlBuilder::attribute("sessionid", textOrNull(mPondrelSessionId)) +
           BpXmlBuilder::attribute("transaction_id", textOrNull(mTransactionId)) + ">";
    doc += "<node" + BpXmlBuilder::attribute("path", textOrNull(mRemotePath)) + "/>";
    doc += "</Request></Command></Pondrel>\r\n";
    return doc;
}

bool BpUploadTask::start() {
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    if (info->mStatus != BpRunnerStatusWaiting) {
        return false;
    }
    mInvokeThread = platform::RunLoop::currentShared();
    setRunnerStatus(BpRunnerStatusRunning);
    // A file that cannot be read would go out as an empty body and be
    // confirmed as uploaded: it fails before anything is sent.
    if (platform::FileInputStream local(mLocalPath); !local.isOpen()) {
        mTaskInfo->mSystemError = local.openError();
        platform::logf("cloud: %s cannot be read; nothing is uploaded", mLocalPath.c_str());
        auto self = std::static_pointer_cast<BpUploadTask>(shared_from_this());
        mInvokeThread->post([self] { self->onUploadError(kUnreadableFileCode); }, this);
        return true;
    }
    // Its size and content id are no longer the file's: the commit would
    // announce what is not sent.
    if (sourceChanged()) {
        platform::logf("cloud: %s changed since it was offered; nothing is uploaded",
                       mLocalPath.c_str());
        auto self = std::static_pointer_cast<BpUploadTask>(shared_from_this());
        mInvokeThread->post([self] { self->onUploadError(kSourceChangedCode); }, this);
        return true;
    }
    addFile();
    return true;
}

bool BpUploadTask::stop() {
    if (mInvokeThread) {
        // The pending query, and the body's outcomes on their way.
        mInvokeThread->cancelOwner(this);
        mInvokeThread->cancelOwner(static_cast<BpUploader*>(this));
    }
    bool stopped = BpUploader::stop();
    releaseLogSecret();
    return stopped;
}

void BpUploadTask::sendCommand(
    std::string document,
    void (BpUploadTask::*handler)(const std::shared_ptr<BpDataLoaderResult>&),
    bool changesService) {
    auto loader = BpBox::createXmlLoader();
    loader->setUrl(
        BpProtocolAdapter::serviceUrl(BpService::Portal, kPortalPath).value_or(std::string()));
    loader->setHttpMethodPostWithData(std::move(document));
    if (changesService) {
        loader->setChangesService();
    }
    auto self = std::static_pointer_cast<BpUploadTask>(shared_from_this());
    loader->setTarget([self, handler](const std::shared_ptr<BpDataLoaderResult>& result) {
        ((*self).*handler)(result);
    });
    setFuture(loader);
    loader->run();
}

void BpUploadTask::addFile() {
    sendCommand(commitDocument(), &BpUploadTask::onAddFile, true);
}

void BpUploadTask::onAddFile(const std::shared_ptr<BpDataLoaderResult>& result) {
    setFuture(nullptr);
    if (isStopped()) {
        return;
    }
    if (result->mErrCode != 0) {
        fail(result->mErrCode);
        return;
    }
    int status = BpBox::getStatusCodeFromParseResult(*result);
    if (status != 200) {
        fail(status);
        return;
    }
    const nlohmann::json* reply = result->mParseResult ? &*result->mParseResult : nullptr;
    auto proxy = BpFileProxy::createFileProxyFromDictionary(reply);
    if (proxy && proxy->mStatus != 0) {
        platform::logf("%s : status = %d", __func__, proxy->mStatus);
        fail(proxy->mStatus);
        return;
    }
    if (proxy && proxy->mIsNeedUpload) {
        mUrl = proxy->mUploadUrl;
        mTransactionId = proxy->mTransactionId;
        keepLogSecret(mTransactionId);
        mNodeId = proxy->mNodeId;
        // The portal hands out the upload address: it gets the session
        // cookies as the portal does.
        if (mUrl) {
            BpProtocolAdapter::trustOrigin(*mUrl);
        }
        uploadFile();
        return;
    }
    setRunnerStatus(BpRunnerStatusVerifying);
    scheduleQuery();
}

void BpUploadTask::prepareBodyLoader(BpUrlLoader& loader) {
    // After the loader's own cookies; "sessionid" keeps its place there.
    const std::pair<const char*, std::string> cookies[] = {
        {"sessionid", mMemberSessionId.value_or("")},
        {"userid", mUserId.value_or("")},
        {"peerid", mPeerId},
        {"transactionid", mTransactionId.value_or("")},
        {"nodeid", mNodeId.value_or("")},
        {"encrypttype", "0"},
        {"iscompress", "0"},
        {"filesize", std::to_string(mFileSize)},
        {"chunksize", std::to_string(mFileSize)},
        {"chunkseq", "0"},
    };
    for (const auto& [key, value] : cookies) {
        loader.addCookieWithKey(key, value);
    }
}

void BpUploadTask::onBeginUpload() {
    if (isStopped()) {
        return;
    }
    mTaskInfo->setErrCode(0);
}

void BpUploadTask::onUploadError(std::int32_t code) {
    if (isStopped()) {
        return;
    }
    fail(code);
}

void BpUploadTask::onFinishUpload() {
    if (isStopped()) {
        return;
    }
    mTaskInfo->setErrCode(0);
    setRunnerStatus(BpRunnerStatusVerifying);
    scheduleQuery();
}

void BpUploadTask::scheduleQuery() {
    auto self = std::static_pointer_cast<BpUploadTask>(shared_from_this());
    auto interval = platform::ms(platform::settings()->cloud.uploadQueryIntervalMs);
    mInvokeThread->postDelayed(
        interval, [self] { self->queryFile(); }, this);
}

void BpUploadTask::queryFile() {
    if (isStopped()) {
        return;
    }
    ++mQueryCount;
    sendCommand(queryDocument(), &BpUploadTask::onQueryFile, false);
}

void BpUploadTask::onQueryFile(const std::shared_ptr<BpDataLoaderResult>& result) {
    setFuture(nullptr);
    if (isStopped()) {
        return;
    }
    // A query only reads: one whose answer did not come in time, whose
    // connection was lost, or that the service failed on (a server error)
    // changed nothing and is asked again after the query interval, as an
    // unsettled node is (a service that fails is not asked again at once).
    // Once the queries are spent, the body (or the commit) went out and
    // whether the service took the file in is not known: it may have.
    // No space left in the drive (507) or no traffic left to the account
    // (509) is an answer, not a failure of the service.
    const bool serverError = result->mErrCode >= 500 && result->mErrCode <= 599 &&
                             result->mErrCode != 507 && result->mErrCode != 509;
    if (answerCameLate(result->mErrCode) || answerLost(result->mErrCode) || serverError) {
        ++mLateQueries;
        if (mLateQueries <= kMaxLateQueriesAskedAgain && mQueryCount < kMaxQueryCount) {
            platform::logf("cloud: the query of the upload of %s was not answered (code %d); "
                           "asked again",
                           textOrNull(mRemotePath).c_str(), result->mErrCode);
            scheduleQuery();
            return;
        }
        fail(serverError                    ? kQueriesFailedCode
             : answerLost(result->mErrCode) ? BpUrlLoader::kAnswerLostCode
                                            : BpUrlLoader::kAnswerLateCode);
        return;
    }
    mLateQueries = 0;
    if (result->mErrCode != 0) {
        fail(result->mErrCode);
        return;
    }
    const nlohmann::json* reply = result->mParseResult ? &*result->mParseResult : nullptr;
    const auto* command = records::command(reply);
    if (command == nullptr || records::attribute(command, "type") != "query_resp") {
        fail(-1);
        return;
    }
    int status = BpBox::getStatusCodeFromParseResult(*result);
    if (status != 200) {
        fail(status);
        return;
    }
    auto node = BpFileQuery::createBpFileQueryFromDictionary(reply);
    int nodeStatus = node ? node->mStatus : -1;
    if (nodeStatus == 4) {
        succeed();
        return;
    }
    if (nodeStatus == 1 || nodeStatus == 6) {
        // The last allowed query's answer is read like the others: a node
        // that settles on it is not given up.
        if (mQueryCount >= kMaxQueryCount) {
            platform::logf("cloud: upload of %s unsettled after %d queries",
                           textOrNull(mRemotePath).c_str(), static_cast<int>(mQueryCount));
            fail(-1);
            return;
        }
        scheduleQuery();
        return;
    }
    fail(-1);
}

void BpUploadTask::fail(std::int32_t code) {
    releaseLogSecret();
    mTaskInfo->setErrCode(code);
    if (auto l = listener()) {
        l->onUploadCompleted(getRunnerId(), code);
    }
    if (!isStopped()) {
        setRunnerStatus(BpRunnerStatusFailed);
    }
}

void BpUploadTask::succeed() {
    releaseLogSecret();
    mTaskInfo->setErrCode(0);
    if (auto l = listener()) {
        l->onUploadCompleted(getRunnerId(), 0);
    }
    if (!isStopped()) {
        setRunnerStatus(BpRunnerStatusSucceeded);
    }
}
