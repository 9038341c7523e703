/*
 * Carries each payment from purchasing to purchased or failed and tells the observers at both
 * steps. Adding a payment lists it and asks the confirmation; the answer comes back through
 * settle, which records a purchase in the outbox before calling it purchased. The entry then stays
 * listed until it is finished or the queue is reset. Later steps carry the transaction's number
 * and look it up again, because the list may have changed meanwhile. Nothing here locks, so calls
 * belong on the main loop's thread.
 */
#include "platform/Store.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "platform/Settings.h"

namespace platform {

PaymentQueue& PaymentQueue::defaultQueue() {
    static PaymentQueue queue;
    return queue;
}

bool PaymentQueue::canMakePayments() {
    return settings()->services.canMakePayments;
}

void PaymentQueue::requestProducts(const std::vector<std::string>& identifiers,
                                   std::function<void(const ProductsResponse&)> answer) {
    const auto& known = settings()->services.storeProducts;
    ProductsResponse response;
    for (const auto& id : identifiers) {
        // Order and repeats are kept: asked for a, x, a with only a known, the products are a, a
        // and the invalid ones x.
        bool found = std::find(known.begin(), known.end(), id) != known.end();
        (found ? response.products : response.invalidProductIdentifiers).push_back(id);
    }
    RunLoop::main().post([answer = std::move(answer), response] { answer(response); });
}

unsigned PaymentQueue::addPayment(const std::string& productIdentifier, int quantity) {
    PaymentTransaction transaction;
    transaction.identifier = ++mNextId;
    transaction.productIdentifier = productIdentifier;
    transaction.quantity = quantity;
    mTransactions.push_back(transaction);
    // The local copy is passed on because an observer may queue another payment, which can move
    // the list's elements.
    notify(transaction);
    unsigned id = transaction.identifier;
    if (!canMakePayments() || !mConfirmation) {
        // Posted so that the caller has the number in hand before the failure is heard.
        RunLoop::main().post([this, id] {
            auto it = std::find_if(mTransactions.begin(), mTransactions.end(),
                                   [id](const auto& t) { return t.identifier == id; });
            if (it == mTransactions.end() || it->state != PaymentTransaction::Purchasing) {
                return;
            }
            it->state = PaymentTransaction::Failed;
            it->errorCode = PaymentTransaction::kErrorPaymentNotAllowed;
            it->errorDescription = "Payments are not allowed on this device.";
            notify(*it);
        });
        return id;
    }
    // A confirmation that answers inside this call settles the payment before its number is
    // returned.
    mConfirmation(transaction, [this, id](bool buy) { settle(id, buy); });
    return id;
}

void PaymentQueue::settle(unsigned identifier, bool bought) {
    auto it = std::find_if(mTransactions.begin(), mTransactions.end(),
                           [identifier](const auto& t) { return t.identifier == identifier; });
    if (it == mTransactions.end() || it->state != PaymentTransaction::Purchasing) {
        return;  // answered twice, or the queue was reset
    }
    if (bought) {
        nlohmann::json record = {{"product", it->productIdentifier},
                                 {"quantity", it->quantity},
                                 {"time", static_cast<long long>(std::time(nullptr))}};
        // The state turns to purchased only once the record is written. A failed write leaves
        // errorCode at 0, unlike the other two failures.
        if (Outbox::append("purchases.jsonl", record)) {
            it->state = PaymentTransaction::Purchased;
        } else {
            it->state = PaymentTransaction::Failed;
            it->errorDescription = "The purchase could not be recorded.";
        }
    } else {
        it->state = PaymentTransaction::Failed;
        it->errorCode = PaymentTransaction::kErrorPaymentCancelled;
        it->errorDescription = "Cancelled.";
    }
    notify(*it);
}

void PaymentQueue::notify(const PaymentTransaction& transaction) {
    // The copy also shares ownership, so an observer removed during the round stays alive and
    // still hears this update; one added meanwhile does not.
    auto observers = mObservers;  // an observer may remove itself
    for (const auto& observer : observers) {
        observer->updatedTransactions({transaction});
    }
}

void PaymentQueue::addTransactionObserver(std::shared_ptr<PaymentTransactionObserver> observer) {
    // A null is ignored, and an observer added twice is kept once, or it would hear each update
    // twice.
    if (observer && std::find(mObservers.begin(), mObservers.end(), observer) == mObservers.end()) {
        mObservers.push_back(std::move(observer));
    }
}

void PaymentQueue::removeTransactionObserver(const PaymentTransactionObserver* observer) {
    // Only the address is compared, so an observer can pass its own this.
    std::erase_if(mObservers, [observer](const auto& o) { return o.get() == observer; });
}

void PaymentQueue::finishTransaction(unsigned identifier) {
    std::erase_if(mTransactions, [identifier](const auto& t) {
        // A payment still purchasing stays, since its answer is due: with the entry gone, settle
        // would return without recording the purchase.
        return t.identifier == identifier && t.state != PaymentTransaction::Purchasing;
    });
}

// mNextId is left to run on, so a late answer to a payment from before the reset finds no match
// among the new ones.
void PaymentQueue::reset() {
    mTransactions.clear();
    mObservers.clear();
    mConfirmation = nullptr;
}

}  // namespace platform
