/*
 * Gives the album tests a scripted photo library in place of the shared one, and a recorder that
 * keeps what an album read reports. AlbumFixture installs the library before a test can start a
 * read, readWith starts one and pumps until a group list has come, and the destructor takes it all
 * down again.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/PhotoLibrary.h"
#include "services/ServicesTest.h"
#include "ui/ShellFixture.h"
#include "ui/album/AlbumThumbnails.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SystemAlbumManager.h"

namespace albumtest {

using servicestest::jpeg;

using uitest::pumpUntil;

// What the album reader reported to one observer.
struct Recorder : LocalAlbumDelegate {
    void currentStateOfLocalAlbumManager(int state) override { states.push_back(state); }
    void currentFileIndex(int index, int total) override { progress.emplace_back(index, total); }
    void arrayOfAllFile(const ImageGroupList& list) override { groups.push_back(list); }
    // Only the last report counts: {3, 3} ends the copy, {2, 3} does not, and without a report it
    // has not ended.
    bool copyEnded() const {
        return !progress.empty() && progress.back().first >= progress.back().second;
    }
    std::vector<int> states;
    std::vector<std::pair<int, int>> progress;
    std::vector<ImageGroupList> groups;
};

// A shell window in a home of its own with a scripted photo library behind
// both album readers.
struct AlbumFixture : ShellFixture {
    AlbumFixture() {
        library = std::make_shared<platform::ScriptedPhotoLibrary>();
        platform::PhotoLibrary::setShared(library);
        AlbumThumbnails::shared().clear();
    }
    ~AlbumFixture() {
        // Thumbnail work has to end first, while the managers and the scripted library it may
        // still use are in place.
        AlbumThumbnails::shared().waitIdle();
        LocalAlbumManager::resetInstance();
        SystemAlbumManager::resetInstance();
        kit::settle();
        platform::PhotoLibrary::setShared(nullptr);
        AlbumThumbnails::shared().clear();
    }
    std::shared_ptr<Recorder> readWith() {
        auto recorder = std::make_shared<Recorder>();
        LocalAlbumManager::instance()->getDataWithObserver(recorder);
        pumpUntil([&] { return !recorder->groups.empty(); });
        return recorder;
    }
    std::shared_ptr<platform::ScriptedPhotoLibrary> library;
};

}  // namespace albumtest
