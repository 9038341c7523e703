#include "platform/PhotoLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/RunLoop.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string jpeg(int w, int h) {
    platform::Image image(w, h, 3);
    return *image.encodeJpeg(80);
}

void write(const fs::path& path, const std::string& bytes, int ageSeconds = 0) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

std::vector<std::string> namesOf(const platform::PhotoGroup& group) {
    std::vector<std::string> out;
    for (const auto& a : group.assets) {
        out.push_back(a.path.filename().string() + (a.isPhoto ? "" : "*"));
    }
    return out;
}

TEST(PhotoLibrary, FoldersAreGroupsOldestFirstAndTheRootsOwnFilesComeLast) {
    testing_support::TempDir dir;
    const auto root = dir / "Pictures";
    write(root / "Trip/b.jpg", jpeg(8, 8), 30);
    write(root / "Trip/a.PNG", "png?", 60);
    write(root / "Trip/clip.mp4", "video", 10);
    write(root / "Trip/notes.txt", "text", 10);
    write(root / "Trip/.c.jpg.part", "half", 10);
    write(root / "Trip/Deeper/d.jpg", jpeg(8, 8), 10);
    write(root / "Cats/x.jpeg", jpeg(8, 8), 10);
    write(root / "shot.jpg", jpeg(8, 8), 10);
    fs::create_directories(root / "Empty");
    platform::FolderPhotoLibrary library(root);
    auto listing = library.list();
    ASSERT_FALSE(listing.failed());
    ASSERT_EQ(listing.groups.size(), 4u);
    EXPECT_EQ(listing.groups[0].name, "Cats");
    EXPECT_EQ(listing.groups[1].name, "Empty");
    EXPECT_TRUE(listing.groups[1].assets.empty());
    EXPECT_EQ(listing.groups[2].name, "Trip");
    EXPECT_EQ(namesOf(listing.groups[2]),
              (std::vector<std::string>{"a.PNG", "b.jpg", "clip.mp4*"}));
    EXPECT_EQ(listing.groups[3].name, "Pictures");
    EXPECT_EQ(namesOf(listing.groups[3]), std::vector<std::string>{"shot.jpg"});
    // Items are found again by their URL; nothing outside the tree is.
    const auto& url = listing.groups[2].assets[1].url;
    EXPECT_TRUE(library.asset(url));
    EXPECT_TRUE(library.thumbnail(url));
    EXPECT_FALSE(library.asset(platform::FolderPhotoLibrary::urlForPath(dir / "elsewhere.jpg")));
    EXPECT_FALSE(
        library.asset(platform::FolderPhotoLibrary::urlForPath(root / "Trip/Deeper/d.jpg")));
    EXPECT_FALSE(library.asset("file://" + (root / "Trip/../../x.jpg").string()));
    // A damaged picture is an item whose picture cannot be had.
    const auto& damaged = listing.groups[2].assets[0].url;
    EXPECT_TRUE(library.asset(damaged));
    EXPECT_FALSE(library.fullImage(damaged));
    EXPECT_FALSE(library.thumbnail(damaged));
}

TEST(PhotoLibrary, ThumbnailsAreSquaresOfTheMiddle) {
    testing_support::TempDir dir;
    testing_support::ScopedSettings s([](platform::Settings& st) { st.photos.thumbnailSide = 50; });
    write(dir / "lib/A/wide.jpg", jpeg(400, 100));
    platform::FolderPhotoLibrary library(dir / "lib");
    auto thumb = library.thumbnail(library.list().groups.at(0).assets.at(0).url);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 50);
    EXPECT_EQ(thumb->height(), 50);
}

TEST(PhotoLibrary, ChangesInTheTreeAreToldOnceTheySettle) {
    testing_support::TempDir dir;
    testing_support::ScopedSettings s(
        [](platform::Settings& st) { st.photos.changeSettleMs = 20; });
    const auto root = dir / "Pictures";
    fs::create_directories(root / "A");
    platform::FolderPhotoLibrary library(root);
    int told = 0;
    int id = library.addChangeHandler([&] { ++told; });
    auto& loop = platform::RunLoop::main();
    write(root / "A/one.jpg", jpeg(8, 8));
    write(root / "A/two.jpg", jpeg(8, 8));
    ASSERT_TRUE(loop.runUntil([&] { return told > 0; }, 5s));
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(told, 1);
    // A new folder is watched too.
    write(root / "B/three.jpg", jpeg(8, 8));
    ASSERT_TRUE(loop.runUntil([&] { return told > 1; }, 5s));
    loop.runUntil([] { return false; }, 100ms);
    const int before = told;
    write(root / "B/four.jpg", jpeg(8, 8));
    ASSERT_TRUE(loop.runUntil([&] { return told > before; }, 5s));
    library.removeChangeHandler(id);
}

}  // namespace
