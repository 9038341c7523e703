#include "ui/settings/PaymentViewController.h"

#include "platform/Log.h"
#include "ui/kit/Alert.h"
#include "ui/settings/MyStoreObserver.h"

void PaymentViewController::setPayment(const std::string& productIdentifier) {
    platform::logf("productId %s", productIdentifier.c_str());
    if (!platform::PaymentQueue::canMakePayments()) {
        return;
    }
    inAppPurchase = productIdentifier;
    requestProductData();
}

void PaymentViewController::requestProductData() {
    platform::logf("kMyFeatureIdentifier %s", inAppPurchase.c_str());
    // The request holds this controller until it answers.
    auto self = std::static_pointer_cast<PaymentViewController>(shared_from_this());
    platform::PaymentQueue::defaultQueue().requestProducts(
        {inAppPurchase}, [self](const platform::ProductsResponse& response) {
            self->productsRequestDidReceiveResponse(response);
        });
}

void PaymentViewController::productsRequestDidReceiveResponse(const platform::ProductsResponse&) {
    // Whatever the store lists, even no valid product, the payment goes to
    // the queue. The process's one observer is in place before the payment
    // is added, so that no answer of the queue passes unheard.
    MyStoreObserver::shared();
    platform::PaymentQueue::defaultQueue().addPayment(inAppPurchase, 1);
}

void PaymentViewController::requestDidFailWithError(const std::string& description) {
    platform::logf("error %s", description.c_str());
    platform::logf("[error localizedDescription] %s", description.c_str());
    auto alert = std::make_shared<kit::AlertView>(
        QString("Alert"), QString::fromStdString(description), nullptr, QString("Close"));
    alert->show();
}
