/*
 * Keeps the state of the signed-in member for the whole process and offers the cloud commands as
 * methods that return task ids. The setters swap shared records and the getters read from
 * whichever record is current, giving an empty optional or zero while there is none. Code that
 * builds requests can therefore ask for ids at any time, but finds them only after sign-in has
 * stored its records. A task id can be handed to cancel to stop that command. The observer or
 * listener passed with a command belongs to that call, while the one session listener set here
 * serves all JSON replies whose code is read through BpBox.
 */
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/Pondrel.h"
#include "cloud/User.h"

// Declarations are enough here because the signatures use these types only by reference or through
// shared_ptr. A source file that touches their members has to include their headers.
class UserCenterListener;
class FileListener;
class IBpSameUserPipeListener;
class BpSupFile;
class TimeLineListener;
class FileRecord;
class UserFeedbackListener;

// Told when a JSON reply reports an invalid session.
class IBpSessionListener {
public:
    // Lets an implementation be destroyed correctly through a pointer to this type.
    virtual ~IBpSessionListener() = default;
    // Runs on the thread that read the reply, with no lock of BpFeedBox held, so it may call back
    // into it. It can come once for each failing reply, and the id is empty when no user is stored
    // any more.
    virtual void onSessionIdError(const std::optional<std::string>& /*userId*/) {}
};

// The front door of the cloud client: who is signed in, and the command
// operations of the families (added by each family's own file). One per
// process. The records are replaced whole under a lock, so the worker
// thread may read ids while the main thread signs in or out.
class BpFeedBox {
public:
    // The first call creates the object, and the language makes that first call safe when several
    // threads race for it.
    static BpFeedBox& instance();

    // Null signs the member out. After this call the record should be treated as fixed: readers
    // use its strings without a lock, and a session id changed in place would not reach the log
    // secrets, which are updated only when a record is replaced.
    void setUser(std::shared_ptr<User> user);
    std::shared_ptr<User> getUser() const;
    // Null clears the cloud session, after which the ids from it are empty and the sizes zero.
    // This and setUser leave each other's record alone, so clearing one keeps the ids of the other
    // readable.
    void setPondrel(std::shared_ptr<Pondrel> pondrel);
    std::shared_ptr<Pondrel> getPondrel() const;
    // Swaps this record only, without effect on the log secrets or the portal's addresses.
    void setAccountInfo(std::shared_ptr<BpAccountInfo> info);
    std::shared_ptr<BpAccountInfo> getAccountInfo() const;

    // Empty both without a user and for a user whose record lacks the id. Each getter takes its
    // own snapshot, so code that needs an id and a session id of the same member should call
    // getUser() once and read both from it.
    std::optional<std::string> getUserId() const;
    std::optional<std::string> getUserName() const;
    // The member session id.
    std::optional<std::string> getSessionId() const;
    std::optional<std::string> getJumpKey() const;
    // Comes from the Pondrel record, not from the user, and so may be empty while a member is
    // already signed in.
    std::optional<std::string> getXDriveId() const;
    // The cloud session id.
    std::optional<std::string> getPondrelSessionId() const;
    // A caller working out free space must allow for zero, and for a used size read from a newer
    // record than the total; subtracting the larger from the smaller would wrap round, as both are
    // unsigned.
    std::uint64_t getAllSpace() const;
    std::uint64_t getUsedSpace() const;
    std::uint64_t getAllBandwidth() const;
    std::uint64_t getUsedBandwidth() const;

    std::string getUIVersion() const { return "1.9.1.0"; }
    std::string getComputerName() const { return "ipad"; }
    std::string getDeviceName() const;

    // The listener is owned from here on. Since this object lasts as long as the process, a
    // listener lives until another one or null takes its place.
    void setSessionListener(std::shared_ptr<IBpSessionListener> listener);
    // Gives a shared copy, so the caller can test it and call it without holding the lock.
    std::shared_ptr<IBpSessionListener> getSessionListener() const;
    void setOsVersion(std::string version);
    // Both sizes are written under one lock, so they always change as a pair.
    void setScreenWidth(std::int32_t width, std::int32_t height);

    // Stops the command with that task id; its listener hears nothing more.
    // An unknown id does nothing.
    void cancel(std::uint32_t taskId);
    // Nothing here schedules delayed work aimed at observers, so there is
    // nothing to withdraw.
    void cancelBoxByObserver(const void* observer);

    // Member sign-in, account and registration (BpFeedBoxMember.cpp). Each
    // returns the task id, or BpRefusedTaskId when nothing is sent.
    std::uint32_t login(const std::string& account, const std::string& password,
                        const std::string& verifyCode, const std::optional<std::string>& verifyKey,
                        std::any userData, std::shared_ptr<UserCenterListener> observer);
    std::uint32_t checkVerifyCodeWithUser(const std::string& account, std::any userData,
                                          std::shared_ptr<UserCenterListener> observer);
    std::uint32_t getVerifyCode(std::any userData, std::shared_ptr<UserCenterListener> observer);
    std::uint32_t logout(std::any userData, std::shared_ptr<UserCenterListener> observer);
    // Shares its name with the getter that takes no arguments. That one returns the stored record
    // at once; this one returns a task id for a command.
    std::uint32_t getAccountInfo(const std::optional<std::string>& userId, std::any userData,
                                 std::shared_ptr<UserCenterListener> observer);
    std::uint32_t getBasicInfo(const std::optional<std::string>& userId, std::any userData,
                               std::shared_ptr<UserCenterListener> observer);
    std::uint32_t queryIsAvailableAccount(const std::optional<std::string>& account, int type,
                                          std::any userData,
                                          std::shared_ptr<UserCenterListener> observer);
    std::uint32_t queryIsAvailablePassword(const std::optional<std::string>& password,
                                           std::any userData,
                                           std::shared_ptr<UserCenterListener> observer);
    std::uint32_t sendVerifyCodeToMobile(const std::optional<std::string>& mobile,
                                         std::any userData,
                                         std::shared_ptr<UserCenterListener> observer);
    // The account and the password have the same type, so swapping them still compiles; the order
    // matters at each call.
    std::uint32_t registerAccount(const std::optional<std::string>& account,
                                  const std::optional<std::string>& password,
                                  const std::string& nickname, int type,
                                  const std::string& verifyCode,
                                  const std::optional<std::string>& verifyKey, std::any userData,
                                  std::shared_ptr<UserCenterListener> observer);
    std::uint32_t getImageVerification(std::any userData,
                                       std::shared_ptr<UserCenterListener> observer);

    // Cloud drive files (BpFeedBoxFile.cpp). The user arguments are not
    // used; each returns the task id, or BpRefusedTaskId when nothing is sent.
    std::uint32_t deleteFile(const std::any& user, const std::string& path, int typeFile,
                             std::any userData, std::shared_ptr<FileListener> observer);
    // Here the user argument follows the two lists, whereas in the other file commands it comes
    // first.
    std::uint32_t deleteFilesWithPaths(const std::vector<std::string>& paths,
                                       const std::vector<int>& pathTypes, const std::any& user,
                                       std::any userData, std::shared_ptr<FileListener> observer);
    // The source path comes before the target, as in copyFile. Both are plain strings, so the
    // compiler cannot notice an exchange.
    std::uint32_t moveFile(const std::any& user, const std::string& fromPath,
                           const std::string& toPath, bool overwrite, std::any userData,
                           std::shared_ptr<FileListener> observer);
    std::uint32_t copyFile(const std::any& user, const std::string& fromPath,
                           const std::string& toPath, bool overwrite, std::any userData,
                           std::shared_ptr<FileListener> observer);
    std::uint32_t makeDir(const std::any& user, const std::string& path, std::any userData,
                          std::shared_ptr<FileListener> observer);
    std::uint32_t getFileProperty(const std::any& user, const std::string& path, std::any userData,
                                  std::shared_ptr<FileListener> observer);
    // Takes a page number where getUserFileListFromOffset takes an offset. Both are 32-bit
    // integers, so one passed for the other goes unnoticed.
    std::uint32_t getUserFileList(const std::any& user, const std::string& path,
                                  std::int32_t pageNo, std::any userData,
                                  std::shared_ptr<FileListener> observer);
    std::uint32_t getUserFileListFromOffset(const std::any& user, const std::string& path,
                                            std::int32_t offset, std::any userData,
                                            std::shared_ptr<FileListener> observer);

    // Same-account relay, timeline and feedback commands (BpFeedBoxRelay.cpp).
    // Each returns the command's task id at once; the result comes to the
    // listener, which may be nothing.
    std::uint32_t loginSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                       std::any userData);
    // Without a peer id in the call; the overload below names the device explicitly.
    std::uint32_t logoutSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                        std::any userData);
    // The unregistration of the device of that peer id, which this device
    // was registered as.
    std::uint32_t logoutSupWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                        std::any userData, const std::string& peerId);
    std::uint32_t getSupPeerListWithObserver(std::shared_ptr<IBpSameUserPipeListener> listener,
                                             std::any userData);
    std::uint32_t addSupFile(const BpSupFile& file,
                             std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData);
    std::uint32_t getSupFileListForFileStatus(int readType, bool allDevice,
                                              std::shared_ptr<IBpSameUserPipeListener> listener,
                                              std::any userData);
    // The memo text comes before the batch id, and both are plain strings.
    std::uint32_t commitMemoRecord(const std::string& memo, const std::string& batchId,
                                   std::any userData, std::shared_ptr<TimeLineListener> listener);
    std::uint32_t commitAutoRecord(const std::string& path, std::uint64_t recordLength,
                                   const std::string& batchId, std::any userData,
                                   std::shared_ptr<TimeLineListener> listener);
    std::uint32_t commitAddFileRecord(const std::string& path, const std::string& batchId,
                                      std::any userData,
                                      std::shared_ptr<TimeLineListener> listener);
    std::uint32_t deleteRecord(const std::vector<std::string>& batchIds, std::any userData,
                               std::shared_ptr<TimeLineListener> listener);
    std::uint32_t getRecordList(int page, std::any userData,
                                std::shared_ptr<TimeLineListener> listener);
    std::uint32_t getBatchDetailList(const std::string& batchId, int page, std::any userData,
                                     std::shared_ptr<TimeLineListener> listener);
    std::uint32_t getImageInfo(const std::vector<std::shared_ptr<FileRecord>>& files,
                               std::any userData, std::shared_ptr<TimeLineListener> listener);
    std::uint32_t commitFeedback(const std::string& text, const std::string& qq,
                                 const std::string& mail, std::any userData,
                                 std::shared_ptr<UserFeedbackListener> listener);

private:
    // Private, so that instance() is the only way to get an object and all callers share the same
    // state.
    BpFeedBox() = default;

    // Guards every field below. It is not recursive, so a method holding it must not call another
    // method that locks; mutable lets the const getters take it.
    mutable std::mutex mMutex;
    // Null while nobody is signed in. Its session id and jump key are registered as log secrets
    // when it is set and withdrawn when it is replaced.
    std::shared_ptr<User> mUser;
    // Null until a cloud session is stored. Its session id is a log secret too, registered
    // separately from the user's.
    std::shared_ptr<Pondrel> mPondrel;
    std::shared_ptr<BpAccountInfo> mAccountInfo;
    // Empty until it is set; used for the device name.
    std::string mOsVersion;
    std::int32_t mScreenWidth = 0;
    std::int32_t mScreenHeight = 0;
    // Null when nobody wants to hear of session errors, which is why callers test it first.
    std::shared_ptr<IBpSessionListener> mSessionListener;
};
