/*
 * Asks the viewer factories for a viewer by local path, by cloud entry and by cloud path with URL,
 * and checks which kind comes back. One table of file names is run through the three of them, so
 * they have to agree on each extension. The second test covers what the table cannot: a misleading
 * display name, a missing address, a null entry, and the fields a new viewer is given.
 */
#include <typeinfo>

#include "cloud/BpFile.h"
#include "ui/viewer/FileConsumer.h"
#include "ui/viewer/MusicConsumer.h"
#include "ui/viewer/PhotoConsumer.h"
#include "ui/viewer/VideoConsumer.h"
#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;

namespace {

enum class Kind { None, Video, Photo, Music };

// Turns the viewer's dynamic type into a value that can be compared and printed. A null pointer
// and a viewer of another type both give None, so None in the table does not by itself prove that
// the factory returned null.
Kind kindOf(const std::shared_ptr<FileConsumer>& viewer) {
    if (!viewer) {
        return Kind::None;
    }
    if (dynamic_cast<VideoConsumer*>(viewer.get())) {
        return Kind::Video;
    }
    if (dynamic_cast<PhotoConsumer*>(viewer.get())) {
        return Kind::Photo;
    }
    if (dynamic_cast<MusicConsumer*>(viewer.get())) {
        return Kind::Music;
    }
    return Kind::None;
}

// The folder ends in a slash and the name is kept apart, as the entry's full cloud path is joined
// from the two.
std::shared_ptr<BpFile> entry(const std::string& name) {
    auto file = std::make_shared<BpFile>();
    file->mPath = "/folder/";
    file->mFileName = name;
    file->mDownloadUrl = "http://127.0.0.1:9/download/" + name;
    return file;
}

}  // namespace

TEST(FileConsumerFactory, EachFactoryChoosesTheViewerByTheFilesType) {
    // Upper and lower case extensions are mixed on purpose of matching: IMG_01.JPG and clip.MOV
    // count like their lower-case forms. Being media is not enough, as gif, avi, m4v, wma and ogg
    // get no viewer.
    struct Case {
        const char* name;
        Kind kind;
    } cases[] = {
        {"IMG_01.JPG", Kind::Photo},
        {"a.png", Kind::Photo},
        {"b.jpeg", Kind::Photo},
        {"c.bmp", Kind::Photo},
        {"d.tif", Kind::Photo},
        {"e.TIFF", Kind::Photo},
        {"anim.gif", Kind::None},
        {"clip.mp4", Kind::Video},
        {"clip.MOV", Kind::Video},
        {"clip.3gp", Kind::Video},
        {"clip.mpv", Kind::Video},
        {"movie.avi", Kind::None},
        {"movie.m4v", Kind::None},
        {"song.mp3", Kind::Music},
        {"song.wav", Kind::Music},
        {"song.aac", Kind::Music},
        {"song.aif", Kind::Music},
        {"song.aiff", Kind::Music},
        {"song.caf", Kind::Music},
        {"song.m4a", Kind::Music},
        {"song.wma", Kind::None},
        {"song.ogg", Kind::None},
        {"notes.txt", Kind::None},
        {"noextension", Kind::None},
        {"", Kind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = std::string("/tmp/files/") + c.name;
        // The display name "x" has no extension, so the choice can only come from the path.
        EXPECT_EQ(kindOf(FileConsumer::fileConsumerWithFileName("x", local, {})),
                  std::string(c.name).empty() ? Kind::None : c.kind);
        auto item = entry(c.name);
        EXPECT_EQ(kindOf(FileConsumer::fileConsumerWithFileItem(item, {item})), c.kind);
        EXPECT_EQ(kindOf(FileConsumer::fileConsumerWithCloudPath(std::string("/folder/") + c.name,
                                                                 "http://127.0.0.1:9/f")),
                  c.kind);
    }
}

TEST(FileConsumerFactory, OnlyThePathCountsAndACloudFileNeedsItsAddress) {
    // A picture's display name does not help when the path ends in .txt.
    EXPECT_EQ(kindOf(FileConsumer::fileConsumerWithFileName("a.png", "/tmp/a.txt", {})),
              Kind::None);
    EXPECT_EQ(kindOf(FileConsumer::fileConsumerWithCloudPath("/p/a.png", "")), Kind::None);
    EXPECT_EQ(kindOf(FileConsumer::fileConsumerWithFileItem(nullptr, {})), Kind::None);
    // The video test comes first: an mp4 is never the music viewer's.
    EXPECT_TRUE(FileConsumer::isSupportedAudioFormats("x.mp4"));
    // The audio check accepts mp4 as well, so the order of the tests in the factory decides;
    // moving audio ahead of video would change this result.
    auto mp4 = FileConsumer::fileConsumerWithFileName("", "/tmp/x.mp4", {});
    EXPECT_EQ(kindOf(mp4), Kind::Video);
    // A cloud entry's viewer fetches the entry's path in its folder.
    auto viewer = FileConsumer::fileConsumerWithFileItem(entry("song.mp3"), {});
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->m_fileCloudPath, "/folder/song.mp3");
    EXPECT_EQ(viewer->m_fileUrl, "http://127.0.0.1:9/download/song.mp3");
    auto local = FileConsumer::fileConsumerWithFileName("", "/tmp/v.mov", {});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->m_fileLocalPath, "/tmp/v.mov");
}
