#pragma once

#include <memory>
#include <string>
#include <vector>

class ITpDeviceInfoListener;
class ITpServerDelegate;
class ITpServerMonitor;
class TpClientProcessor;
class TpDevice;
class TpServerProcessor;
class TpShakeFile;
class TpTaskManager;
class TpToken;

// The engine's command processor: the client side, which sends commands to
// peers, and the server side, which answers theirs. It adds nothing of its
// own but telling every device the local host information again.
class TpProcessor {
public:
    // Both sides report to the task manager; the server side becomes the
    // transports' server delegate.
    explicit TpProcessor(std::shared_ptr<TpTaskManager> taskManager);
    // Lets go of the monitor and the data-flow delegate.
    ~TpProcessor();
    TpProcessor(const TpProcessor&) = delete;
    TpProcessor& operator=(const TpProcessor&) = delete;

    std::shared_ptr<TpToken> getInfoForDevice(std::shared_ptr<TpDevice> device,
                                              std::shared_ptr<ITpDeviceInfoListener> listener);
    std::shared_ptr<TpToken> sendFiles(const std::vector<std::string>& paths,
                                       std::shared_ptr<TpDevice> device);
    std::shared_ptr<TpToken> shareFiles(const std::vector<std::shared_ptr<TpShakeFile>>& entries,
                                        std::shared_ptr<TpDevice> device);
    void removeByToken(const std::shared_ptr<TpToken>& token,
                       const std::shared_ptr<TpDevice>& device);
    void setReraveMonitor(std::shared_ptr<ITpServerMonitor> monitor);
    void setDataFlowDelegate(std::shared_ptr<ITpServerDelegate> delegate);
    // Asks every device for its host information, which also tells it the
    // local one.
    void sendChangeMyDeviceInfo(const std::vector<std::shared_ptr<TpDevice>>& devices);

    const std::shared_ptr<TpClientProcessor>& mClient() const { return mClientValue; }
    const std::shared_ptr<TpServerProcessor>& mServer() const { return mServerValue; }

private:
    std::shared_ptr<TpClientProcessor> mClientValue;
    std::shared_ptr<TpServerProcessor> mServerValue;
};
