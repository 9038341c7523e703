#pragma once

#include <functional>

// The network status the application delegate keeps (0 none or not yet
// known, 1 Wi-Fi, 2 and 3 cellular), for the screens and queues below the
// application that cannot reach the delegate itself. The delegate installs
// the reader at launch; without one the status is 0.
class AppNetwork {
public:
    static std::function<int()>& reader();
    static int getCurNetStatus();
};
