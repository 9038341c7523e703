#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/shell/TwoLayerViewController.h"

// Told after the page made its folder.
class MakeDirDelegate {
public:
    virtual ~MakeDirDelegate() = default;
    virtual void MakeDirSucceedCallBack() = 0;
};

// The small page on which the member names a new folder inside a cloud
// folder; it leaves downwards after a success or by its back button.
class NetBoxMakeDirViewController : public TwoLayerViewController {
public:
    static constexpr int kMaxNameLength = 60;
    static constexpr const char* kTitle = "新建文件夹";
    static constexpr const char* kFailedText = "新建文件夹失败";

    NetBoxMakeDirViewController();
    ~NetBoxMakeDirViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;

    void setMFilePath(std::optional<std::string> path) { mFilePath = std::move(path); }
    void setMDelegate(MakeDirDelegate* delegate) { mDelegate = delegate; }
    void folderNameDidChange();
    void commit();
    void makeDir(const QString& name);
    void makeDirRet(const std::optional<std::string>& path, int retCode, std::uint32_t taskId);
    void exit();
    void backgroundTap();
    // The folder's cloud path: the target joined with the name as one
    // component.
    static std::string joinPath(const std::string& folder, const std::string& name);

    std::optional<std::string> mFilePath;
    MakeDirDelegate* mDelegate = nullptr;
    kit::TextField* mFolderNameField = nullptr;
    int mFolderNameSize = 0;
    kit::Button* mCommitBtn = nullptr;
    kit::Button* mBackBtn = nullptr;
    std::int64_t mRequestId = -1;

private:
    class Listener;
    std::shared_ptr<Listener> mListener;
};
