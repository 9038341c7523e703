/*
 * Turns the payment queue's transaction updates into purchase reports to the cloud service. A
 * batch is dispatched by state; a purchased transaction with a product identifier sends a report
 * and is finished in the queue straight after. The report's answer comes back through a callback
 * that holds the observer weakly, and a good answer makes the feed box ask for the account's
 * figures again. A loader stays in mLoaders from before its start until its answer.
 */
#include "ui/settings/MyStoreObserver.h"

#include "cloud/Util.h"
#include "cloud/box/BpBox.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "common/ks_common.h"
#include "platform/Log.h"

std::shared_ptr<MyStoreObserver> MyStoreObserver::shared() {
    // The static is initialised on the first call alone, while the registration after it runs on
    // each call.
    static std::shared_ptr<MyStoreObserver> observer = std::make_shared<MyStoreObserver>();
    // The queue takes an observer it already holds only once.
    platform::PaymentQueue::defaultQueue().addTransactionObserver(observer);
    return observer;
}

void MyStoreObserver::updatedTransactions(
    const std::vector<platform::PaymentTransaction>& transactions) {
    for (const auto& transaction : transactions) {
        switch (transaction.state) {
            case platform::PaymentTransaction::Purchased:
                completeTransaction(transaction);
                break;
            case platform::PaymentTransaction::Failed:
                failedTransaction(transaction);
                break;
            case platform::PaymentTransaction::Restored:
                restoreTransaction(transaction);
                break;
            // The remaining states are passed over: their transactions are neither reported nor
            // finished here.
            default:
                break;
        }
    }
}

void MyStoreObserver::completeTransaction(const platform::PaymentTransaction& transaction) {
    const std::string& product = transaction.productIdentifier;
    if (!product.empty()) {
        getBatchDetailList();
    }
    // The part after the last dot, or the whole identifier when it has none: "a.b" gives "b",
    // "abc" gives "abc", and "a." gives an empty text, which skips the two calls below.
    const std::string last =
        product.substr(product.rfind('.') == std::string::npos ? 0 : product.rfind('.') + 1);
    if (!last.empty()) {
        recordTransaction(transaction);
        provideContent(product);
    }
    // Finished at once, without waiting for the report's answer.
    platform::PaymentQueue::defaultQueue().finishTransaction(transaction.identifier);
}

void MyStoreObserver::failedTransaction(const platform::PaymentTransaction& transaction) {
    platform::logf("失败");
    platform::PaymentQueue::defaultQueue().finishTransaction(transaction.identifier);
}

void MyStoreObserver::restoreTransaction(const platform::PaymentTransaction&) {
    platform::logf(" 交易恢复处理");
}

void MyStoreObserver::provideContent(const std::string&) {
    platform::logf("下载");
}

// The text depends on nothing but its four arguments, which currentPurchaseReport() fills from the
// feed box and the device.
std::string MyStoreObserver::purchaseReport(const std::string& device, const std::string& userId,
                                            const std::string& sessionId,
                                            const std::string& peerId) {
    std::string report;
    report += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    report += "<Pondrel version=\"1.0\" device=\"" + Util::stringByEscape(device) + "\">\n";
    report += "<Command type=\"commit_purchase_req\">\n";
    report += "<Request userid=\"" + Util::stringByEscape(userId) + "\" sessionid=\"" +
              Util::stringByEscape(sessionId) + "\" peerid=\"" + Util::stringByEscape(peerId) +
              "\">\n";
    report += "<action type = \"add\" add_space = \"53687091200\"\n";
    report += " add_flow = \"53687091200\"\n";
    report += " period =\"365\"/>\n";
    report += "</Request>\n";
    report += "</Command>\n";
    report += "</Pondrel>\r\n";
    return report;
}

std::string MyStoreObserver::currentPurchaseReport() {
    // The device goes by the name peers are told.
    std::string device = ks_common::announcedName();
    auto& box = BpFeedBox::instance();
    // A missing user id, session or peer id goes out as an empty attribute.
    return purchaseReport(device, box.getUserId().value_or(""),
                          box.getPondrelSessionId().value_or(""),
                          ks_common::getPeerIdStr().value_or(""));
}

void MyStoreObserver::getBatchDetailList() {
    auto loader = BpBox::createXmlLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Portal, kPurchasePath).value_or(""));
    loader->setHttpMethodPostWithData(currentPurchaseReport());
    loader->setChangesService();
    // Held before run(), because the local pointer ends with this method and the callback keeps
    // only weak ones.
    mLoaders.insert(loader);
    // A strong loader pointer inside the loader's own target would keep the loader alive through
    // itself; a weak observer lets an answer that comes too late be dropped.
    std::weak_ptr<MyStoreObserver> weak = weak_from_this();
    std::weak_ptr<BpXmlLoader> weakLoader = loader;
    loader->setTarget([weak, weakLoader](const std::shared_ptr<BpDataLoaderResult>& result) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (auto done = weakLoader.lock()) {
            self->mLoaders.erase(done);
        }
        self->onGetBatchDetailListRet(result);
    });
    loader->run();
}

void MyStoreObserver::onGetBatchDetailListRet(const std::shared_ptr<BpDataLoaderResult>& result) {
    // No retry and no message: the store's transaction is already finished.
    if (!result || result->mErrCode != 0) {
        return;
    }
    // Both levels must agree: the load's error code is 0 and the status inside the parsed answer
    // is 200. Error code 0 with status 500 ends here.
    if (BpBox::getStatusCodeFromParseResult(*result) != 200) {
        return;
    }
    auto& box = BpFeedBox::instance();
    box.getAccountInfo(box.getUserId(), {}, nullptr);
}
