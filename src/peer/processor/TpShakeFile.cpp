/*
 * Reads one "file" element of a peer's request into an entry and gives locked access to the
 * entry's texts. The factory decides the request type's effect: a share entry takes its URL from
 * the element, while for other types the URL is worked out from the name. Nobody else holds an
 * entry while the factory fills it.
 */
#include "peer/processor/TpShakeFile.h"

#include "peer/PeerFileName.h"
#include "peer/processor/TextNumbers.h"

namespace {

constexpr int kShareType = 2;

// A missing key and a value that is not a string both give none, so a size sent as a JSON number
// counts as absent.
Text stringAt(const nlohmann::json& dictionary, const char* key) {
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

// The offered name and the path stay none, and the type stays 0 although a URL is given.
TpShakeFile::TpShakeFile(Text fileName, std::uint64_t fileSize, Text shareUrl)
    : mCategoryNameValue(std::move(fileName)),
      mUrlValue(std::move(shareUrl)),
      mFileSizeValue(fileSize) {}

std::shared_ptr<TpShakeFile> TpShakeFile::createShakeFileFromDictionary(
    const nlohmann::json& dictionary, int type) {
    if (!dictionary.is_object()) {
        return nullptr;
    }
    // An entry without a name can be neither stored nor matched to its
    // upload.
    Text name = stringAt(dictionary, "name");
    if (!name) {
        return nullptr;
    }
    auto file = std::make_shared<TpShakeFile>();
    file->setMType(type);
    // The key must keep this spelling; under another one each entry would land in the first branch
    // as category 4.
    Text category = stringAt(dictionary, "catolog");
    if (!category) {
        file->setMCategory(4);
        file->setMCategoryName("other");
    } else if (*category == "music") {
        file->setMCategory(0);
        file->setMCategoryName("music");
    } else if (*category == "video") {
        file->setMCategory(1);
        file->setMCategoryName("video");
    } else if (*category == "image") {
        file->setMCategory(2);
        file->setMCategoryName("image");
    } else {
        // "document", "txt" and every other text, "other" included.
        file->setMCategory(3);
        file->setMCategoryName("txt");
    }
    file->setMOfferedName(name);
    // The offered name keeps the peer's text whole, while the path and the upload target share
    // this shortened one.
    std::string fileName = lastPathComponent(*name);
    file->setMFilePath(fileName);
    file->setMFileSize(unsignedValueOfText(stringAt(dictionary, "size").value_or("")));
    // A plain send's upload comes to the path the server reads for the
    // name, which folds what the sender's name may hold.
    file->setMUrl(type == kShareType ? stringAt(dictionary, "url") : Text(uploadTarget(fileName)));
    return file;
}

// Returns a copy made under the lock, so a later set cannot change the text a caller holds. Two
// getter calls lock separately and may see different states.
Text TpShakeFile::mCategoryName() const {
    std::scoped_lock lock(mMutex);
    return mCategoryNameValue;
}

void TpShakeFile::setMCategoryName(Text value) {
    std::scoped_lock lock(mMutex);
    mCategoryNameValue = std::move(value);
}

Text TpShakeFile::mFilePath() const {
    std::scoped_lock lock(mMutex);
    return mFilePathValue;
}

void TpShakeFile::setMFilePath(Text value) {
    std::scoped_lock lock(mMutex);
    mFilePathValue = std::move(value);
}

Text TpShakeFile::mUrl() const {
    std::scoped_lock lock(mMutex);
    return mUrlValue;
}

void TpShakeFile::setMUrl(Text value) {
    std::scoped_lock lock(mMutex);
    mUrlValue = std::move(value);
}

Text TpShakeFile::mOfferedName() const {
    std::scoped_lock lock(mMutex);
    return mOfferedNameValue;
}

void TpShakeFile::setMOfferedName(Text value) {
    std::scoped_lock lock(mMutex);
    mOfferedNameValue = std::move(value);
}
