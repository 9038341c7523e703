/*
 * Checks the paths TpFileManager builds and what it reads or removes beneath them. A fixture
 * spells out the expected root and engine folder by hand, so a path is compared with text that
 * does not come from the manager itself. Tests of pure naming touch no files, while the others
 * first write files of known sizes at paths the manager gave and then ask it for existence, sizes
 * or lists. Thumbnail names are compared with the digest of an outside tool.
 */
#include "peer/TpFileManager.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "peer/CategoryUtil.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path& path, std::size_t count) {
    // An output stream does not create missing folders; it would fail silently and leave the test
    // without its file.
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the full size is on disk
    // before the caller measures it.
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

// The MD5 of the text as the md5sum tool writes it.
std::string md5sum(const std::string& text) {
    // Quotes the text for the shell. A single quote cannot be escaped inside single quotes, so
    // each one closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    // printf %s adds no newline, which would otherwise be hashed with the text. An MD5 is 32 hex
    // digits, so substr keeps the digest without any line end after it.
    return testing_support::runCommand("printf %s " + quoted + " | md5sum | cut -c1-32")
        .substr(0, 32);
}

class TpFileManagerTest : public ::testing::Test {
protected:
    testing_support::TempHome home;
    // Members are initialised in the order they are declared: home must stay above root, which
    // asks for the documents folder, and root above rerave, which is built from it.
    std::string root = (platform::Paths::documents() / "Kestrova").string() + "/";
    std::string rerave = root + "Cache/Rerave/";
    TpFileManager files;
};

TEST_F(TpFileManagerTest, EveryManagerNamesTheSameFoldersAndMakesNone) {
    auto a = TpFileManager::manager();
    auto b = TpFileManager::manager();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->mRootDir(), b->mRootDir());
    EXPECT_FALSE(fs::exists(root));

    const std::pair<std::string, std::string> layout[] = {
        {files.mRootDir(), root},
        {files.mCachePath(), root + "Cache/"},
        {files.mReravePath(), rerave},
        {*files.getReraveHomePathForType(0), rerave + "Home/music/"},
        {*files.getReraveHomePathForType(3), rerave + "Home/txt/"},
        {*files.getReraveFilePath("a.jpg", 2), rerave + "Home/image/a.jpg"},
        {*files.getAvatarPath("a0b1c2d3e4f5"), rerave + "Avatar/a0b1c2d3e4f5"},
        {files.getAvatarTempPath(), rerave + "Avatar/spiderman/"},
        {files.getReraveAlumbBackupPath(), rerave + "Alumb/"},
        {files.getVirtualHomePath(), rerave + "VirtualHome/"},
        {files.getReraveDbPath() + files.getReraveDbName(), rerave + "DB/Rerave.db"},
        {files.getPhotoBackupDbPath() + files.getPhotoBackupDbName(), root + "DB/PhotoBackup.db"},
        {files.getThumbHomePath(), root + "Thumb/"},
    };
    for (const auto& [path, expected] : layout) {
        EXPECT_EQ(path, expected);
    }
    // Types run from 0 to 4, so these are the nearest values outside on either side.
    EXPECT_EQ(files.getReraveHomePathForType(5), std::nullopt);
    EXPECT_EQ(files.getReraveHomePathForType(-1), std::nullopt);
    // Asking for all of the paths above must not have created a folder either.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(TpFileManagerTest, AnAvatarIsNamedOnlyByASafePeerId) {
    for (const char* unsafe : {"..", ".", "../x", "a/b", "a\\b", "", "12345678901234567890"}) {
        EXPECT_EQ(files.getAvatarPath(std::string(unsafe)), std::nullopt) << unsafe;
    }
    EXPECT_EQ(files.getAvatarPath(std::nullopt), std::nullopt);
    // Dots within a name are fine; it is the whole names "." and ".." that are refused above.
    EXPECT_EQ(files.getAvatarPath("192.168.1.7"), rerave + "Avatar/192.168.1.7");
    EXPECT_FALSE(files.isAvatarExist("a0b1c2d3e4f5"));
    EXPECT_TRUE(files.ensureAvatarHome());
    writeBytes(*files.getAvatarPath("a0b1c2d3e4f5"), 70);
    EXPECT_TRUE(files.isAvatarExist("a0b1c2d3e4f5"));
}

TEST_F(TpFileManagerTest, NamesFallIntoFiveCategoriesByTheirExtension) {
    struct Case {
        const char* name;
        int category;
        const char* text;
        const char* folder;
    };
    // The extension counts whatever its case. A leading dot does not start one (.jpg), nor does a
    // dot in a folder's name (dir.png/notes). Category 3 reads "document" as text but its folder
    // is txt.
    const Case cases[] = {
        {"IMG_0001.JPG", 2, "image", "image"}, {"/music/song.MP3", 0, "music", "music"},
        {"README", 4, "other", "other"},       {"report.docx", 3, "document", "txt"},
        {"clip.rmvb", 1, "video", "video"},    {".jpg", 4, "other", "other"},
        {"archive.zip", 4, "other", "other"},  {"dir.png/notes", 4, "other", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TpFileManager::categoryOfFile(std::string(c.name)), c.category);
        EXPECT_EQ(TpFileManager::categoryStringOfFile(std::string(c.name)), c.text);
        EXPECT_EQ(files.getReraveHomePathForType(c.category), rerave + "Home/" + c.folder + "/");
    }
    EXPECT_EQ(TpFileManager::categoryOfFile(std::nullopt), 4);
    const std::pair<const char*, const char*> catalog[] = {
        {"a.gif", "image"}, {"a.wav", "music"}, {"a.3gp", "video"},
        {"a.doc", "txt"},   {"a.pdf", "other"},
    };
    for (const auto& [name, folder] : catalog) {
        EXPECT_EQ(CategoryUtil::getCatologNameWithFilename(std::string(name)), folder) << name;
    }
}

TEST_F(TpFileManagerTest, ThumbnailNamesAreTheMd5OfThePath) {
    const std::string path = "/home/user/Documents/视频 1.mov";
    auto plain = files.getThumbPathForFullPath(path);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, files.getThumbHomePath() + md5sum(path));
    // For type 7 the suffix goes into the hashed text, whereas the video sizes below are appended
    // after the plain digest.
    EXPECT_EQ(files.getThumbPathForFullPath(path, 7),
              files.getThumbHomePath() + md5sum(path + "ThumbWidth320"));
    // Types other than 1 and 2 are expected to fall back to the largest size, shown here by 0 and
    // 9.
    const std::pair<int, const char*> sizes[] = {
        {1, "size_80x60"}, {2, "size_160x120"}, {0, "size_360x480"}, {9, "size_360x480"}};
    for (const auto& [type, suffix] : sizes) {
        EXPECT_EQ(files.vieoThumbnailPath(path, type), *plain + suffix) << type;
    }
    // A null text and an empty one are both treated as having no path, so no digest of an empty
    // string becomes a name.
    for (const Text& none : {Text(), Text("")}) {
        EXPECT_EQ(files.getThumbPathForFullPath(none), std::nullopt);
        EXPECT_EQ(files.getThumbPathForFullPath(none, 1), std::nullopt);
        EXPECT_EQ(files.vieoThumbnailPath(none, 1), std::nullopt);
    }
}

TEST_F(TpFileManagerTest, ClearingTheCacheTakesTheEngineHomeAndLeavesThumbnails) {
    EXPECT_TRUE(files.clearCache());  // nothing there yet
    writeBytes(files.getReraveDbPath() + "Rerave.db", 10);
    writeBytes(files.getReraveDbPath() + "old.db", 20);
    writeBytes(*files.getReraveFilePath("a.jpg", 2), 30);
    writeBytes(files.getThumbHomePath() + "t", 40);
    writeBytes(files.getPhotoBackupDbPath() + files.getPhotoBackupDbName(), 50);
    // Only what lies under Cache/ counts: 10 + 20 + 30 = 60. The 40 bytes in Thumb/ and the 50 in
    // the root's DB/ are outside it, which is also why they survive the clearing.
    EXPECT_EQ(files.getCacheSize(), 60u);
    EXPECT_TRUE(files.clearCache());
    EXPECT_FALSE(fs::exists(files.mCachePath()));
    EXPECT_TRUE(TpFileManager::isFileExist(files.getThumbHomePath() + "t"));
    EXPECT_TRUE(TpFileManager::isDirExist(files.getPhotoBackupDbPath()));
    EXPECT_EQ(files.getCacheSize(), 0u);
}

TEST_F(TpFileManagerTest, FolderSizesCountLinksAsLinksAndNeverFollowThem) {
    testing_support::TempDir outside;
    writeBytes(outside / "big.bin", 1 << 20);
    std::string home = *files.getReraveHomePathForType(4);
    writeBytes(home + "a.bin", 100);
    writeBytes(home + "sub/b.bin", 23);
    fs::create_symlink(outside / "big.bin", home + "file-link");
    fs::create_directory_symlink(outside.path(), home + "dir-link");
    // A link counts with the length of its target's path. Following either link would instead add
    // the megabyte of big.bin to the 100 + 23 bytes of real files.
    std::uint64_t links = fs::read_symlink(home + "file-link").string().size() +
                          fs::read_symlink(home + "dir-link").string().size();
    EXPECT_EQ(TpFileManager::getDirSize(home), 123 + links);
    // A link to a folder is not followed even when it is the path asked about, and a plain file
    // has no folder size.
    EXPECT_EQ(TpFileManager::getDirSize(home + "dir-link"), 0u);
    EXPECT_EQ(TpFileManager::getDirSize(home + "a.bin"), 0u);
    EXPECT_EQ(TpFileManager::getFileSize(home + "a.bin"), 100u);
}

TEST_F(TpFileManagerTest, FileListsGoCategoryByCategory) {
    // A missing folder gives no list for a single type, but an empty list when all types are asked
    // for.
    EXPECT_EQ(files.getReraveFileListForType(0), std::nullopt);
    EXPECT_TRUE(files.getReraveFileListForAllType().empty());
    writeBytes(*files.getReraveFilePath("z.jpg", 2), 1);
    writeBytes(*files.getReraveFilePath("b.mp3", 0), 1);
    writeBytes(*files.getReraveFilePath("a.mp3", 0), 1);
    EXPECT_TRUE(files.isReraveFileExist("z.jpg", 2));
    EXPECT_FALSE(files.isReraveFileExist("z.jpg", 0));
    auto music = files.getReraveFileListForType(0);
    ASSERT_TRUE(music);
    // Folder listings come in no fixed order, so sort before comparing.
    std::sort(music->begin(), music->end());
    EXPECT_EQ(*music, (std::vector<std::string>{*files.getReraveFilePath("a.mp3", 0),
                                                *files.getReraveFilePath("b.mp3", 0)}));
    auto all = files.getReraveFileListForAllType();
    ASSERT_EQ(all.size(), 3u);
    // z.jpg was written first yet comes last, because category 0 is listed before category 2. The
    // order of the two music files is left unchecked.
    EXPECT_EQ(all.back(), *files.getReraveFilePath("z.jpg", 2));
}

}  // namespace
