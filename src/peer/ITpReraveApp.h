#pragma once

// Listeners of the application's lifecycle.
class ITpReraveApp {
public:
    virtual ~ITpReraveApp() = default;
    virtual void onAppWillEnterForeground() = 0;
    virtual void onAppDidEnterBackground() = 0;
    virtual void onAppWillTerminate() = 0;
};
