#pragma once

#include <string>
#include <vector>

#include "platform/Store.h"
#include "ui/kit/Controller.h"

// Asks the store for the product and queues its payment. Never shown: it
// lives from the confirm tap until the store has answered its request.
class PaymentViewController : public kit::ViewController {
public:
    // Buys the product when the device takes payments; otherwise nothing
    // more happens and the user is told nothing.
    void setPayment(const std::string& productIdentifier);
    void requestProductData();
    void productsRequestDidReceiveResponse(const platform::ProductsResponse& response);
    // The store could not answer: the platform's alert with its reason.
    void requestDidFailWithError(const std::string& description);

    std::string inAppPurchase;
    std::vector<std::string> listData;  // unused
};
