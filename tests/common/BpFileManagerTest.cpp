/*
 * Checks the cache file manager on real folders: the mapping between users, cloud paths and local
 * paths, thumbnail names, file operations, moves, folder sizes and listings. Tests that need the
 * manager's root declare a TempHome first; the static file operations work in a TempDir. The write
 * and read helpers bypass the manager, so its results are checked by independent means. Refusals
 * are expected as an empty optional, false or zero, not as an exception.
 */
#include "common/BpFileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// Makes missing parent folders and replaces a file that is there. The content is a run of x, so
// the length alone tells two files apart.
void write(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(BpFileManagerTest, LayoutUnderTheDocumentsFolder) {
    TempHome home;
    auto m = BpFileManager::manager();
    std::string root = (platform::Paths::documents() / "Kestrova" / "Cache").string() + "/";
    EXPECT_EQ(m->rootDir(), root);
    EXPECT_EQ(m->getUserDir("12345"), root + "Home/12345");
    EXPECT_EQ(m->getUserFilePath("12345", "/电影/a.mp4"), root + "Home/12345/电影/a.mp4");
    EXPECT_EQ(m->getUserFilePath("12345", "/手机相册/"), root + "Home/12345/手机相册/");
    EXPECT_EQ(m->getUserFromLocalFilePath(root + "Home/12345/电影/a.mp4"), "12345");
    EXPECT_EQ(m->getCloudFilePathFromLocalFilePath(root + "Home/12345/电影/a.mp4"), "/电影/a.mp4");
    EXPECT_EQ(m->getUserFromLocalFilePath("/elsewhere/Home/1/a"), std::nullopt);
    EXPECT_EQ(m->getCloudFilePathFromLocalFilePath(root + "Thumb/abc"), std::nullopt);
    std::string url = "http://img.invalid/p/1.jpg";
    // The hash covers the URL with its size suffix, so one picture has a separate cache file for
    // each size.
    EXPECT_EQ(m->getThumbFilePath(url, 104), root + "Thumb/" + m->getMd5ByUrl(url + "?s=320X"));
    EXPECT_EQ(m->getImageCloudPath(), "/手机相册/");
    EXPECT_EQ(m->getRecordCloudPath(), "/录音");
}

TEST(BpFileManagerTest, ServerGivenNamesThatWouldLeaveTheUserFolderAreRefused) {
    TempHome home;
    auto m = BpFileManager::manager();
    // The explicit length keeps the NUL inside the string; a plain literal would end at a and pass
    // as a good user. A backslash is refused in a user id, although file names may hold one.
    const Text badUsers[] = {"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), std::nullopt};
    for (const Text& user : badUsers) {
        EXPECT_EQ(m->getUserDir(user), std::nullopt) << textOrNull(user);
        EXPECT_EQ(m->getUserFilePath(user, "/a.txt"), std::nullopt) << textOrNull(user);
    }
    // A cloud path must start with a slash and have no . or .. component and no empty one in the
    // middle. A slash at the end is accepted, as the layout test shows. /a/.. is refused too,
    // though it wouldn't climb above the user's folder.
    const Text badPaths[] = {"",      "a.txt", "/../other/a.txt",       "/x/../../a", "/./a", "//a",
                             "/a//b", "/a/..", std::string("/a\0b", 4), std::nullopt};
    for (const Text& path : badPaths) {
        EXPECT_EQ(m->getUserFilePath("12345", path), std::nullopt) << textOrNull(path);
        EXPECT_FALSE(m->isUserFilePathExist("12345", path)) << textOrNull(path);
    }
    EXPECT_EQ(m->getUserFromLocalFilePath(m->rootDir() + "Home/../x"), std::nullopt);
    // The reverse mapping is as strict: followed step by step, this path would end at a file of
    // user 2.
    EXPECT_EQ(m->getCloudFilePathFromLocalFilePath(m->rootDir() + "Home/1/a/../../2/b"),
              std::nullopt);
}

// A backslash is a byte of the name on this system, not a separator: a
// cloud name that holds one (another device's file) has its copy under its
// own name, below the user's folder, and maps back to its cloud path.
TEST(BpFileManagerTest, NamesWithABackslashKeepTheirCopyUnderTheirOwnName) {
    TempHome home;
    auto m = BpFileManager::manager();
    const std::string user = *m->getUserDir("12345");
    // Only / splits components here, so a\..\b is one file name and its dots do not climb. The
    // last path is the folder x with one name below it.
    for (const std::string path :
         {"/a\\b.txt", "/a\\..\\b", "/\\", "/d\\/..\\", "/x/\\..\\..\\y"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m->getUserFilePath("12345", path), user + path);
        EXPECT_EQ(m->getCloudFilePathFromLocalFilePath(user + path), path);
    }
    // Apart from the full-width sign that marks one elsewhere.
    const std::string fullWidth =
        "/a\xEF\xBC\xBC"
        "b.txt";
    // The full-width literal is split because b is a hex digit and would otherwise be read as part
    // of the escape before it.
    EXPECT_NE(m->getUserFilePath("12345", "/a\\b.txt"), m->getUserFilePath("12345", fullWidth));
}

TEST(BpFileManagerTest, ThumbUrlsAndPaths) {
    TempHome home;
    auto m = BpFileManager::manager();
    EXPECT_EQ(m->getThumbUrl("http://h/a.jpg", 104), "http://h/a.jpg?s=320X");
    EXPECT_EQ(m->getThumbUrl("http://h/a.jpg?v=1", 104), "http://h/a.jpg?v=1&s=320X");
    EXPECT_EQ(m->getThumbUrl("u", 100), "u?s=sqX72");
    EXPECT_EQ(m->getThumbUrl("u", 107), "u?s=1024X");
    // Types run from 100 to 107. The values just outside and a negative one give nothing, with no
    // fallback to a default size.
    for (int type : {99, 108, -1}) {
        EXPECT_EQ(m->getThumbUrl("u", type), std::nullopt);
        EXPECT_EQ(m->getThumbFilePath("u", type), std::nullopt);
        EXPECT_FALSE(m->isThumbFileExist("u", type));
    }
    EXPECT_EQ(m->getThumbFilePath(std::nullopt, 104), std::nullopt);
    Text path = m->getThumbFilePath("u", 101);
    ASSERT_TRUE(path);
    EXPECT_FALSE(m->isThumbFileExist("u", 101));
    ASSERT_TRUE(BpFileManager::createFile(path));
    EXPECT_TRUE(m->isThumbFileExist("u", 101));
}

TEST(BpFileManagerTest, FolderAndFileOperations) {
    TempDir dir;
    std::string deep = (dir / "a/b/c").string();
    EXPECT_TRUE(BpFileManager::mkDir(deep));
    EXPECT_TRUE(BpFileManager::mkDir(deep));  // a deeper path that is there already
    EXPECT_TRUE(BpFileManager::isDirExist(deep));
    EXPECT_FALSE(BpFileManager::isFileExist(deep));
    EXPECT_FALSE(BpFileManager::mkDir(std::string()));
    EXPECT_FALSE(BpFileManager::mkDir(std::nullopt));
    {
        // A single component makes no parents.
        char cwd[4096];
        // A relative name depends on the working folder, which belongs to the whole process, so it
        // is saved here and put back before the block ends.
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        EXPECT_TRUE(BpFileManager::mkDir("single"));
        // Unlike the deeper path above, a single name that exists already gives false.
        EXPECT_FALSE(BpFileManager::mkDir("single"));
        EXPECT_TRUE(BpFileManager::isDirExist("single"));
        ASSERT_EQ(::chdir(cwd), 0);
    }

    std::string file = (dir / "x/y/new.txt").string();
    EXPECT_TRUE(BpFileManager::createFile(file));
    EXPECT_TRUE(BpFileManager::isFileExist(file));
    EXPECT_FALSE(BpFileManager::isDirExist(file));
    write(file, 10);
    EXPECT_EQ(BpFileManager::getFileSize(file), 10u);
    EXPECT_TRUE(BpFileManager::createFile(file));  // replaced by an empty one
    EXPECT_EQ(BpFileManager::getFileSize(file), 0u);
    // A missing file and an empty one both report 0; isFileExist tells them apart.
    EXPECT_EQ(BpFileManager::getFileSize((dir / "missing").string()), 0u);
    EXPECT_FALSE(BpFileManager::isFileExist((dir / "missing").string()));
    EXPECT_FALSE(BpFileManager::isDirExist((dir / "missing").string()));

    EXPECT_TRUE(BpFileManager::removeFile(file));
    EXPECT_FALSE(BpFileManager::removeFile(file));
    EXPECT_TRUE(BpFileManager::removeDir((dir / "a").string()));
    EXPECT_FALSE(BpFileManager::isDirExist(deep));
    EXPECT_FALSE(BpFileManager::removeDir((dir / "a").string()));
}

TEST(BpFileManagerTest, MoveNeverReplacesTheDestination) {
    TempDir dir;
    // /dev/shm is another file system here: the move copies across.
    std::vector<std::filesystem::path> places = {dir.path()};
    std::string shmPattern = "/dev/shm/kestrova-test-XXXXXX";
    struct stat shm;
    // mkdtemp overwrites the run of X in place, so afterwards the string holds the real folder
    // name. Where /dev/shm is missing or refuses, the loop runs with the one place.
    if (::stat("/dev/shm", &shm) == 0 && ::mkdtemp(shmPattern.data()) != nullptr) {
        places.push_back(shmPattern);
    }
    for (const auto& place : places) {
        std::filesystem::path src = dir / "src.bin";
        std::filesystem::path dst = place / "dst.bin";
        // Five bytes for the source and seven for the destination: the length read back shows
        // which file survived.
        write(src, 5);
        write(dst, 7);
        EXPECT_FALSE(BpFileManager::moveFile(src.string(), dst.string())) << place;
        EXPECT_EQ(read(dst), std::string(7, 'x'));
        EXPECT_TRUE(std::filesystem::exists(src));
        std::filesystem::remove(dst);
        EXPECT_TRUE(BpFileManager::moveFile(src.string(), dst.string())) << place;
        EXPECT_EQ(read(dst), std::string(5, 'x'));
        EXPECT_FALSE(std::filesystem::exists(src));

        // Folders too, also onto an empty folder.
        write(dir / "folder/inner/f", 3);
        // A bare rename may replace an empty folder with the source folder, so refusing this case
        // takes more than that.
        std::filesystem::create_directories(place / "taken");
        EXPECT_FALSE(
            BpFileManager::moveFile((dir / "folder").string(), (place / "taken").string()));
        EXPECT_TRUE(BpFileManager::moveFile((dir / "folder").string(), (place / "moved").string()));
        EXPECT_EQ(read(place / "moved/inner/f"), "xxx");
        EXPECT_FALSE(std::filesystem::exists(dir / "folder"));
        std::filesystem::remove_all(place / "taken");
        std::filesystem::remove_all(place / "moved");
        std::filesystem::remove(dst);
    }
    EXPECT_FALSE(BpFileManager::moveFile(std::nullopt, (dir / "x").string()));
    EXPECT_FALSE(BpFileManager::moveFile((dir / "nothing").string(), (dir / "x").string()));
    if (places.size() > 1) {
        std::filesystem::remove_all(places[1]);
    }
}

// A move onto another file system with no room fails with the system's
// reason for it, leaving the source whole and nothing at the destination.
TEST(BpFileManagerTest, AMoveIntoAFullFileSystemSaysWhy) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    TempDir dir;
    // The disk has 65536 bytes and the source 200000, so the copy can't fit.
    testing_support::SmallDisk disk(dir / "full", 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    std::filesystem::path src = dir / "src.bin";
    write(src, 200000);
    // Cleared first, since a leftover ENOSPC would pass for the reason of this failure.
    errno = 0;
    EXPECT_FALSE(BpFileManager::moveFile(src.string(), (dir / "full/dst.bin").string()));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(std::filesystem::file_size(src), 200000u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "full"));
}

TEST(BpFileManagerTest, FolderSizeCountsLinksWithoutFollowingThem) {
    TempDir dir;
    TempDir outside;
    // Lies outside the measured tree: if a link to it were followed, the total would jump by
    // 100000.
    write(outside / "big", 100000);
    write(dir / "a", 100);
    write(dir / "sub/b", 20);
    write(dir / "sub/deeper/c", 3);
    std::filesystem::create_symlink(outside.path(), dir / "sub/link-to-folder");
    std::filesystem::create_symlink(outside / "big", dir / "link-to-file");
    // Points back at the root, so a walk that follows folder links would circle.
    std::filesystem::create_directory_symlink(dir.path(), dir / "sub/loop");
    std::uint64_t links = 0;
    for (const char* l : {"sub/link-to-folder", "link-to-file", "sub/loop"}) {
        struct stat st;
        // lstat measures the link itself, whose size is the length of its target path. That varies
        // with the temporary folder's name, so the sum is taken at run time.
        ASSERT_EQ(::lstat((dir / l).c_str(), &st), 0);
        links += static_cast<std::uint64_t>(st.st_size);
    }
    // The plain files add up to 100 + 20 + 3 = 123.
    EXPECT_EQ(BpFileManager::getDirSize(dir.path().string()), 123 + links);
    // A root that isn't a real folder, be it a file, a link to a folder or a missing path, counts
    // as 0.
    EXPECT_EQ(BpFileManager::getDirSize((dir / "a").string()), 0u);
    EXPECT_EQ(BpFileManager::getDirSize((dir / "sub/link-to-folder").string()), 0u);
    EXPECT_EQ(BpFileManager::getDirSize((dir / "missing").string()), 0u);
}

TEST(BpFileManagerTest, ListingsOfAUsersDownloads) {
    TempHome home;
    auto m = BpFileManager::manager();
    std::filesystem::path user = *m->getUserDir("42");
    write(user / "手机相册/a.jpg", 5);
    // Empty files are left out of the listings, and so is the folder below whose name ends in
    // .jpg.
    write(user / "手机相册/empty.png", 0);
    write(user / "手机相册/anim.gif", 5);
    write(user / "电影/b.mp4", 5);
    write(user / "doc.txt", 5);
    std::filesystem::create_directories(user / "folder.jpg");

    // The order in which a folder is read isn't fixed, so lists with more than one entry are
    // compared sorted.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::string u = user.string() + "/";
    EXPECT_EQ(
        sorted(m->getAllLocalPathListWithUserID("42")),
        sorted({u + "手机相册/a.jpg", u + "手机相册/anim.gif", u + "电影/b.mp4", u + "doc.txt"}));
    // A fresh manager is used for each kind, since results pile up in one that is asked again. The
    // gif counts as other, not as an image.
    auto images = BpFileManager::manager()->getImageLocalPathListWithUserID("42");
    EXPECT_EQ(images, std::vector<std::string>{u + "手机相册/a.jpg"});
    EXPECT_EQ(BpFileManager::manager()->getVideoLocalPathListWithUserID("42"),
              std::vector<std::string>{u + "电影/b.mp4"});
    EXPECT_EQ(sorted(BpFileManager::manager()->getOtherLocalPathListWithUserID("42")),
              sorted({u + "手机相册/anim.gif", u + "doc.txt"}));
    // The same manager's list only grows.
    EXPECT_EQ(m->getAllLocalPathListWithUserID("42").size(), 8u);
    EXPECT_EQ(BpFileManager::manager()->getAllLocalPathListWithUserID("..").size(), 0u);
    // The files relayed to the user are listed with the downloads.
    std::filesystem::path relayed = *m->getUserRelayDir("42");
    EXPECT_EQ(relayed, std::filesystem::path(m->rootDir()) / "Relayed/42");
    write(relayed / "sent.txt", 5);
    // The gif, doc.txt and sent.txt make three.
    EXPECT_EQ(BpFileManager::manager()->getOtherLocalPathListWithUserID("42").size(), 3u);
    EXPECT_FALSE(m->getUserRelayDir("a/b"));
    EXPECT_FALSE(m->getUserRelayDir(".."));

    EXPECT_GT(m->getCacheSize(), 0u);
    EXPECT_TRUE(m->clearCache());
    EXPECT_FALSE(BpFileManager::isDirExist(m->rootDir()));
    // Clearing a cache that is already gone succeeds too.
    EXPECT_TRUE(m->clearCache());
    EXPECT_EQ(m->getCacheSize(), 0u);
}
