#pragma once

#include <cstdint>
#include <memory>

class TpDevice;
class TpFileInfo;
class TpShakeFileGroup;
class TpToken;

// The task operations that the processors and the facade reach the tasks
// through; the task manager and each task controller answer them.
class ITpTaskManager {
public:
    virtual ~ITpTaskManager() = default;
    virtual void createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                            std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token) = 0;
    virtual void updateTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device,
                            std::uint32_t status, std::int32_t errCode) = 0;
    virtual void stopTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device) = 0;
    virtual void removeByToken(std::shared_ptr<TpToken> token,
                               std::shared_ptr<TpDevice> device) = 0;
    virtual void removeFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                            std::shared_ptr<TpDevice> device) = 0;
    virtual void retryFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                           std::shared_ptr<TpDevice> device) = 0;
};
