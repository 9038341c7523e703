/*
 * Builds the file list of a request from local paths, from ready share entries or from parsed
 * JSON. One mutex guards the list and the type, but not the entries, which are shared and lock
 * themselves. Two of the factories write the members without the lock, because no other thread can
 * reach a group before it is returned.
 */
#include "peer/processor/TpShakeFileGroup.h"

#include "peer/PeerFileName.h"
#include "peer/TpFileManager.h"
#include "peer/processor/TextNumbers.h"

namespace {

constexpr std::size_t kNewGroupCapacity = 4;

}  // namespace

TpShakeFileGroup::TpShakeFileGroup() {
    mFiles.reserve(kNewGroupCapacity);
}

std::shared_ptr<TpShakeFileGroup> TpShakeFileGroup::createSendFileGroupFromPaths(
    const std::vector<std::string>& paths, const std::vector<std::uint64_t>& sizes) {
    auto group = std::make_shared<TpShakeFileGroup>();
    // The names the offer gives them (TpProcessorParser writes the same).
    std::vector<std::string> names = offeredNames(paths);
    // Names and sizes pair with the paths by position, so offeredNames must return one name per
    // path. With three paths and two sizes, the third file gets size 0; surplus sizes are ignored.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto file = std::make_shared<TpShakeFile>();
        file->setMFilePath(paths[i]);
        file->setMOfferedName(names[i]);
        file->setMCategoryName(TpFileManager::categoryStringOfFile(paths[i]));
        file->setMFileSize(i < sizes.size() ? sizes[i] : 0);
        group->mFiles.push_back(std::move(file));
    }
    return group;
}

std::shared_ptr<TpShakeFileGroup> TpShakeFileGroup::createShareFileGroupFromPaths(
    const std::vector<std::shared_ptr<TpShakeFile>>& entries) {
    auto group = std::make_shared<TpShakeFileGroup>();
    for (const auto& entry : entries) {
        // Going through addFile drops null entries, so the group can be shorter than the input.
        group->addFile(entry);
    }
    return group;
}

std::shared_ptr<TpShakeFileGroup> TpShakeFileGroup::createShareFileGroupFromDictionary(
    const nlohmann::json& request) {
    if (!request.is_object()) {
        return nullptr;
    }
    auto group = std::make_shared<TpShakeFileGroup>();
    // The type has to be read before the files, since add passes it to each entry to choose where
    // its URL comes from. A type that is not a string leaves 0.
    if (auto type = request.find("type"); type != request.end() && type->is_string()) {
        group->mTypeValue = intValueOfText(type->get<std::string>());
    }
    auto files = request.find("file");
    // A request without files gives an empty group; null is kept for input that is not an object.
    if (files == request.end()) {
        return group;
    }
    // One "file" element reads as a dictionary, several as an array of them.
    auto add = [&](const nlohmann::json& element) {
        // Elements the entry factory refuses are skipped: of three elements, one of them nameless,
        // two entries remain.
        if (auto file = TpShakeFile::createShakeFileFromDictionary(element, group->mTypeValue)) {
            group->mFiles.push_back(std::move(file));
        }
    };
    if (files->is_array()) {
        for (const auto& element : *files) {
            add(element);
        }
    } else {
        add(*files);
    }
    return group;
}

int TpShakeFileGroup::mType() const {
    std::scoped_lock lock(mMutex);
    return mTypeValue;
}

void TpShakeFileGroup::setMType(int value) {
    std::scoped_lock lock(mMutex);
    mTypeValue = value;
}

// The copied vector lets callers iterate without the lock, yet its pointers lead to the same
// entries the group holds.
std::vector<std::shared_ptr<TpShakeFile>> TpShakeFileGroup::mFileList() const {
    std::scoped_lock lock(mMutex);
    return mFiles;
}

void TpShakeFileGroup::setMFileList(std::vector<std::shared_ptr<TpShakeFile>> files) {
    std::scoped_lock lock(mMutex);
    mFiles = std::move(files);
}

void TpShakeFileGroup::addFile(std::shared_ptr<TpShakeFile> file) {
    if (!file) {
        return;
    }
    std::scoped_lock lock(mMutex);
    mFiles.push_back(std::move(file));
}
