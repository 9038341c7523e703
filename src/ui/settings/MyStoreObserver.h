#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/loader/BpDataLoaderResult.h"
#include "platform/Store.h"

class BpXmlLoader;

// Watches the store's payment queue for the process: a completed purchase
// is reported to the cloud service ("commit_purchase_req"), which grants
// the quota, and the account's figures are asked again after a 200. No
// receipt is sent.
//
// There is one observer for the process, registered with the queue once,
// so that each completed transaction is reported and finished once however
// many purchases a run makes.
class MyStoreObserver : public platform::PaymentTransactionObserver,
                        public std::enable_shared_from_this<MyStoreObserver> {
public:
    static constexpr const char* kPurchasePath = "/wireless_interface_purchase";

    // The process's observer, registered with the default queue (again
    // after a queue reset, never twice).
    static std::shared_ptr<MyStoreObserver> shared();

    void updatedTransactions(
        const std::vector<platform::PaymentTransaction>& transactions) override;
    void completeTransaction(const platform::PaymentTransaction& transaction);
    void failedTransaction(const platform::PaymentTransaction& transaction);
    void restoreTransaction(const platform::PaymentTransaction& transaction);
    void recordTransaction(const platform::PaymentTransaction&) {}
    void provideContent(const std::string& productIdentifier);
    // Sends the purchase report, straight to a loader of its own (no task
    // id, no cancel).
    void getBatchDetailList();
    void onGetBatchDetailListRet(const std::shared_ptr<BpDataLoaderResult>& result);

    // The report document, built line by line: the device's nickname, the
    // member, the cloud session and the peer id are escaped for XML.
    static std::string purchaseReport(const std::string& device, const std::string& userId,
                                      const std::string& sessionId, const std::string& peerId);
    // The report of the member signed in now.
    static std::string currentPurchaseReport();

    std::string productId;  // unused

private:
    // Loaders waiting for their answer.
    std::set<std::shared_ptr<BpXmlLoader>> mLoaders;
};
