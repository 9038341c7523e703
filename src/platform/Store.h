#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The store's payment queue. The device has no store: the products it knows
// are services.storeProducts, a payment is put to the user on the store's
// confirmation sheet (installed by the interface), and what was bought is
// recorded in the outbox ("purchases.jsonl") instead of being charged.
struct PaymentTransaction {
    enum State { Purchasing = 0, Purchased = 1, Failed = 2, Restored = 3 };
    static constexpr int kErrorPaymentCancelled = 2;
    static constexpr int kErrorPaymentNotAllowed = 4;

    unsigned identifier = 0;
    std::string productIdentifier;
    int quantity = 1;
    State state = Purchasing;
    int errorCode = 0;  // when failed
    std::string errorDescription;
};

class PaymentTransactionObserver {
public:
    virtual ~PaymentTransactionObserver() = default;
    virtual void updatedTransactions(const std::vector<PaymentTransaction>& transactions) = 0;
};

struct ProductsResponse {
    std::vector<std::string> products;  // known to the store
    std::vector<std::string> invalidProductIdentifiers;
};

class PaymentQueue {
public:
    static PaymentQueue& defaultQueue();

    static bool canMakePayments();
    // Answers on the main loop, after the caller's turn.
    void requestProducts(const std::vector<std::string>& identifiers,
                         std::function<void(const ProductsResponse&)> answer);
    // Queues a payment; observers hear it purchasing at once, then purchased
    // or failed once the confirmation sheet is answered.
    unsigned addPayment(const std::string& productIdentifier, int quantity = 1);
    void addTransactionObserver(std::shared_ptr<PaymentTransactionObserver> observer);
    void removeTransactionObserver(const PaymentTransactionObserver* observer);
    // Drops a purchased or failed transaction from the queue.
    void finishTransaction(unsigned identifier);
    const std::vector<PaymentTransaction>& transactions() const { return mTransactions; }

    // The confirmation sheet: shows the product and calls back with the
    // user's answer. Unset, every payment fails as not allowed.
    using Confirmation =
        std::function<void(const PaymentTransaction&, std::function<void(bool buy)> answer)>;
    void setConfirmation(Confirmation confirmation) { mConfirmation = std::move(confirmation); }

    // Back to an empty queue without observers (tests).
    void reset();

private:
    void settle(unsigned identifier, bool bought);
    void notify(const PaymentTransaction& transaction);

    std::vector<PaymentTransaction> mTransactions;
    std::vector<std::shared_ptr<PaymentTransactionObserver>> mObservers;
    Confirmation mConfirmation;
    unsigned mNextId = 0;
};

}  // namespace platform
