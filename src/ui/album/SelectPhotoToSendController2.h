#pragma once

#include <memory>

#include "ui/album/SelectPhotoToSendController.h"
#include "ui/album/SystemAlbumManager.h"

// The photo picker that the device panel opens for one device: the photos
// the system album reader reports and the engine's videos in one section
// "我的相册", behind the camera tile; sent directly (page type 1) or through
// the relay (page type 2) after the copy and the letter.
class SelectPhotoToSendController2 : public SelectPhotoToSendController,
                                     public SystemAlbumManagerProtocol {
public:
    static constexpr const char* kSectionName = "我的相册";

    using SelectPhotoToSendController::SelectPhotoToSendController;
    ~SelectPhotoToSendController2() override;

    void viewDidLoad() override;
    void configTitleLayer() override;

    void systemAlbumManager(SystemAlbumManager& manager,
                            const UrlThumbnailMap& urlAndThumbnailDictionary) override;
    void systemAlbumManager(SystemAlbumManager& manager, const UrlThumbnailMap& addImage,
                            const std::vector<std::string>& deleteImage) override;
    // One section per group, every entry unchosen (a camera movie's list).
    void arrayOfAllFile(const ImageGroupList& groups) override;
    void rebuildGridData();

    UrlThumbnailMap mDictionary;
    kit::Label* mProgressLabel = nullptr;
    kit::Button* _exitBtn = nullptr;

protected:
    void registerWithReader() override;
    void leaveReaders() override;

private:
    void afterAlbumReport();
    std::shared_ptr<SystemAlbumForwarder> mSystemObserver;
};
