/*
 * Starts the cloud drive operations of BpFeedBox, each by making a new BpFileImpl and calling its
 * method of the same name. Arguments pass through unchecked, and the value that comes back is
 * returned unchanged. User data and observer are moved into the command, while paths and the user
 * argument go by reference. None of these methods takes the lock of BpFeedBox, so a command can
 * ask it for ids during the call without a deadlock.
 */
#include "cloud/box/BpFeedBox.h"
#include "cloud/file/BpFileImpl.h"

namespace {

// A fresh object for each call keeps one operation's observer and user data apart from another's.
// The returned pointer is a temporary that ends with the caller's return statement, so the command
// lives on only if a reference to it was taken during the call.
std::shared_ptr<BpFileImpl> command() {
    return std::make_shared<BpFileImpl>();
}

}  // namespace

std::uint32_t BpFeedBox::deleteFile(const std::any& user, const std::string& path, int typeFile,
                                    std::any userData, std::shared_ptr<FileListener> observer) {
    // The path is the caller's string and is sure to exist only until this returns, so work that
    // goes on later needs its own copy.
    return command()->deleteFile(user, path, typeFile, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::deleteFilesWithPaths(const std::vector<std::string>& paths,
                                              const std::vector<int>& pathTypes,
                                              const std::any& user, std::any userData,
                                              std::shared_ptr<FileListener> observer) {
    // The lists keep their given order and are not compared in length here.
    return command()->deleteFilesWithPaths(paths, pathTypes, user, std::move(userData),
                                           std::move(observer));
}

std::uint32_t BpFeedBox::moveFile(const std::any& user, const std::string& fromPath,
                                  const std::string& toPath, bool overwrite, std::any userData,
                                  std::shared_ptr<FileListener> observer) {
    // The overwrite flag is passed on as given; nothing here looks at whether the target exists.
    return command()->moveFile(user, fromPath, toPath, overwrite, std::move(userData),
                               std::move(observer));
}

std::uint32_t BpFeedBox::copyFile(const std::any& user, const std::string& fromPath,
                                  const std::string& toPath, bool overwrite, std::any userData,
                                  std::shared_ptr<FileListener> observer) {
    return command()->copyFile(user, fromPath, toPath, overwrite, std::move(userData),
                               std::move(observer));
}

std::uint32_t BpFeedBox::makeDir(const std::any& user, const std::string& path, std::any userData,
                                 std::shared_ptr<FileListener> observer) {
    return command()->makeDir(user, path, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::getFileProperty(const std::any& user, const std::string& path,
                                         std::any userData,
                                         std::shared_ptr<FileListener> observer) {
    return command()->getFileProperty(user, path, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::getUserFileList(const std::any& user, const std::string& path,
                                         std::int32_t pageNo, std::any userData,
                                         std::shared_ptr<FileListener> observer) {
    // The page number goes on as it is, with no conversion to an offset and no range check.
    return command()->getUserFileList(user, path, pageNo, std::move(userData), std::move(observer));
}

std::uint32_t BpFeedBox::getUserFileListFromOffset(const std::any& user, const std::string& path,
                                                   std::int32_t offset, std::any userData,
                                                   std::shared_ptr<FileListener> observer) {
    return command()->getUserFileListFromOffset(user, path, offset, std::move(userData),
                                                std::move(observer));
}
