/*
 * Joins the client and server halves of the command exchange behind one object and forwards each
 * call to the half that handles it. Both halves share one task manager, so outgoing and incoming
 * transfers are reported to the same place. The order of construction and teardown matters: the
 * server half is registered once both exist, and at the end it is detached from its observers
 * before it is stopped.
 */
#include "peer/processor/TpProcessor.h"

#include "peer/processor/TpClientProcessor.h"
#include "peer/processor/TpServerProcessor.h"

TpProcessor::TpProcessor(std::shared_ptr<TpTaskManager> taskManager)
    : mClientValue(std::make_shared<TpClientProcessor>(taskManager)),
      mServerValue(std::make_shared<TpServerProcessor>(taskManager)) {
    // Runs in the body, when both halves are fully built, since requests may arrive once the
    // server side is registered.
    mServerValue->registerWithContexts();
}

TpProcessor::~TpProcessor() {
    // The transports may outlive this (or be gone already at the process's
    // end): the server side stays their delegate, refusing what comes.
    mServerValue->setReraveMonitor(nullptr);
    // Both observers are let go before onServerStopping, so the stop finds neither of them set.
    mServerValue->setDataFlowDelegate(nullptr);
    mServerValue->onServerStopping();
    // The client half is shared, so releasing the pointer alone might not end it; its recorded
    // commands are cancelled explicitly.
    mClientValue->removeAll();
}

std::shared_ptr<TpToken> TpProcessor::getInfoForDevice(
    std::shared_ptr<TpDevice> device, std::shared_ptr<ITpDeviceInfoListener> listener) {
    return mClientValue->getInfoForDevice(std::move(device), std::move(listener));
}

std::shared_ptr<TpToken> TpProcessor::sendFiles(const std::vector<std::string>& paths,
                                                std::shared_ptr<TpDevice> device) {
    return mClientValue->sendFiles(paths, std::move(device));
}

std::shared_ptr<TpToken> TpProcessor::shareFiles(
    const std::vector<std::shared_ptr<TpShakeFile>>& entries, std::shared_ptr<TpDevice> device) {
    return mClientValue->shareFiles(entries, std::move(device));
}

void TpProcessor::removeByToken(const std::shared_ptr<TpToken>& token,
                                const std::shared_ptr<TpDevice>& device) {
    mClientValue->removeByToken(token, device);
}

void TpProcessor::setReraveMonitor(std::shared_ptr<ITpServerMonitor> monitor) {
    mServerValue->setReraveMonitor(std::move(monitor));
}

void TpProcessor::setDataFlowDelegate(std::shared_ptr<ITpServerDelegate> delegate) {
    mServerValue->setDataFlowDelegate(std::move(delegate));
}

void TpProcessor::sendChangeMyDeviceInfo(const std::vector<std::shared_ptr<TpDevice>>& devices) {
    for (const auto& device : devices) {
        // With no listener, nobody is told of the answer, and the dropped token means the request
        // cannot be cancelled singly through removeByToken; removeAll in the destructor still
        // reaches it.
        mClientValue->getInfoForDevice(device, nullptr);
    }
}
