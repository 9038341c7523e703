#pragma once

// Told when the cloud relay receiver's download queue has run empty.
class TransferLocalBoxInterfaceDelegate {
public:
    virtual ~TransferLocalBoxInterfaceDelegate() = default;
    virtual void TransferonGetSupFileListRet() = 0;
};
