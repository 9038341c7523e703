/*
 * Checks how a photo's date is read, from the raw TIFF block up to the order of a folder listing.
 * The helpers build the input in layers: tiffBlock() makes the EXIF data, app1() wraps it in a
 * JPEG segment, and jpegWith() inserts segments into a really encoded picture. The tests go up the
 * same way, through dateTimeOriginal() on a block, jpegExifBlock() on a JPEG's bytes, photoDate()
 * on a file, and finally FolderPhotoLibrary. Expected times are Unix seconds from utc() or, for
 * dates without a usable zone, from local().
 */
#include "platform/ExifDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/PhotoLibrary.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::ExifDate::dateTimeOriginal;
using platform::ExifDate::jpegExifBlock;
using platform::ExifDate::photoDate;

namespace {

// A TIFF block as a camera writes it: IFD0 with the pointer to the EXIF
// IFD, which holds DateTimeOriginal and, when given, OffsetTimeOriginal.
std::string tiffBlock(bool little, const std::string& date, const std::string& zone = "") {
    std::string out;
    // Appends a 16-bit value in the chosen byte order: 0x8769 becomes 69 87 in little-endian order
    // and 87 69 in big-endian.
    auto u16 = [&](unsigned v) {
        char a = static_cast<char>(v & 0xFF), b = static_cast<char>((v >> 8) & 0xFF);
        out += little ? std::string{a, b} : std::string{b, a};
    };
    // The order of the halves has to follow the byte order too: 26 is written as 1A 00 00 00 or as
    // 00 00 00 1A.
    auto u32 = [&](std::uint32_t v) {
        little ? (u16(v & 0xFFFF), u16(v >> 16)) : (u16(v >> 16), u16(v & 0xFFFF));
    };
    const unsigned entries = zone.empty() ? 1 : 2;
    // Offsets count from the start of the block: 8 bytes of header, 2 for the entry count, 12 for
    // the one entry and 4 for the next-IFD link put the EXIF IFD at 26. With a zone it has two
    // entries, so the date starts at 26 + 2 + 24 + 4 = 56, and a 19-character date with its zero
    // byte puts the zone at 76. The writes below must keep exactly this layout, since nothing
    // fixes the offsets up afterwards.
    const std::uint32_t exifIfd = 8 + 2 + 12 + 4;
    const std::uint32_t dateAt = exifIfd + 2 + 12 * entries + 4;
    const std::uint32_t zoneAt = dateAt + static_cast<std::uint32_t>(date.size()) + 1;
    out += little ? "II" : "MM";
    u16(42);
    u32(8);
    // IFD0: the EXIF IFD pointer (LONG, 1).
    u16(1);
    u16(0x8769), u16(4), u32(1), u32(exifIfd);
    u32(0);
    // The EXIF IFD.
    u16(entries);
    // Type 2 is ASCII, whose count includes the closing zero. Text longer than 4 bytes does not
    // fit in the entry, so the entry holds its offset instead.
    u16(0x9003), u16(2), u32(static_cast<std::uint32_t>(date.size()) + 1), u32(dateAt);
    if (!zone.empty()) {
        u16(0x9011), u16(2), u32(static_cast<std::uint32_t>(zone.size()) + 1), u32(zoneAt);
    }
    u32(0);
    out += date;
    out += '\0';
    if (!zone.empty()) {
        out += zone;
        out += '\0';
    }
    return out;
}

// The length field counts its own two bytes but not the marker. It has 16 bits, so a payload may
// have at most 65533 bytes; the largest one used here is 61440.
std::string segment(unsigned marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           payload;
}

std::string app1(const std::string& tiff) {
    // The count of 6 keeps both zero bytes of the identifier, which would otherwise end the string
    // after "Exif".
    return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// A real picture with the segments put right after its start marker.
std::string jpegWith(const std::string& segments) {
    platform::Image image(16, 12, 3);
    std::string bytes = *image.encodeJpeg(90);
    // The first two bytes are the start marker; everything the encoder wrote after it follows the
    // inserted segments unchanged.
    return bytes.substr(0, 2) + segments + bytes.substr(2);
}

// Whole days since 1970 times 86400, plus the time of day, without any use of the machine's time
// zone.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    return sys_days(year(y) / mo / d).time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
}

// The epoch of file_clock is left to the implementation, so the date goes through the system clock
// instead of being counted directly.
fs::file_time_type fileTimeOf(int y) {
    using namespace std::chrono;
    return file_clock::from_sys(sys_seconds(sys_days(year(y) / 1 / 1)));
}

// mktime reads the fields in the time zone of the process, so the expected value moves with the
// machine the test runs on. An isdst of -1 leaves it to mktime to find out whether summer time
// applied on that date.
std::int64_t local(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(ExifDate, DateTimeOriginalOfATiffBlock) {
    struct Case {
        const char* what;
        bool little;
        std::string date;
        std::string zone;
        std::optional<std::int64_t> seconds;
    };
    // The zone is subtracted from the written time: 10:30:05 at +02:00 is 08:30:05 UTC, and 23:00
    // at -05:30 is 04:30 on the next day, here also in the next year. A zone without a sign is
    // ignored rather than making the date invalid. Second 60 is taken as 59, whereas any other
    // field out of range, a wrong separator or a missing part gives no date.
    const Case cases[] = {
        {"Intel order, zone", true, "2019:07:14 10:30:05", "+02:00", utc(2019, 7, 14, 8, 30, 5)},
        {"Motorola order, zone", false, "2019:07:14 10:30:05", "+02:00",
         utc(2019, 7, 14, 8, 30, 5)},
        {"west of UTC", true, "2001:12:31 23:00:00", "-05:30", utc(2002, 1, 1, 4, 30, 0)},
        {"no zone: local time", true, "2015:03:01 12:00:00", "", local(2015, 3, 1, 12, 0, 0)},
        {"bad zone: local time", false, "2015:03:01 12:00:00", "02:00",
         local(2015, 3, 1, 12, 0, 0)},
        {"leap second kept in the minute", true, "2016:12:31 23:59:60", "+00:00",
         utc(2016, 12, 31, 23, 59, 59)},
        {"camera without a clock", true, "0000:00:00 00:00:00", "", std::nullopt},
        {"blanks", true, "                   ", "", std::nullopt},
        {"month 13", true, "2019:13:01 00:00:00", "", std::nullopt},
        {"30 February", true, "2019:02:30 00:00:00", "", std::nullopt},
        {"hour 24", true, "2019:02:03 24:00:00", "", std::nullopt},
        {"dashes", true, "2019-02-03 10:00:00", "", std::nullopt},
        {"short", true, "2019:02:03 10:00", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dateTimeOriginal(tiffBlock(c.little, c.date, c.zone)), c.seconds);
    }
}

TEST(ExifDate, DamagedBlocksGiveNothing) {
    const std::string good = tiffBlock(true, "2019:07:14 10:30:05", "+02:00");
    ASSERT_TRUE(dateTimeOriginal(good));
    // Every cut short of the whole block.
    for (std::size_t n = 0; n < good.size() - 7; ++n) {
        EXPECT_FALSE(dateTimeOriginal(good.substr(0, n))) << n;
    }
    struct Case {
        const char* what;
        std::size_t at;
        std::string bytes;
    };
    // The positions follow the layout of tiffBlock(). The IFD0 entry starts at 10, with its type
    // at 12 and its value at 18; the date entry starts at 28, with its type at 30, count at 32 and
    // offset at 36. The block is little-endian, so the single byte at 2 turns 42 into 43. The s
    // suffix keeps zero bytes that a plain literal would end at.
    const Case cases[] = {
        {"not TIFF", 0, "XX"s},
        {"not 42", 2, "\x2B"s},
        {"IFD0 past the end", 4, "\xF0\xFF\xFF\xFF"s},
        {"IFD0 of 65535 entries", 8, "\xFF\xFF"s},
        {"EXIF pointer past the end", 18, "\x00\x00\x00\x7F"s},
        {"EXIF pointer of another type", 12, "\x03"s},
        {"date count past the end", 32, "\xFF\xFF\xFF\x0F"s},
        {"date offset past the end", 36, "\xFF\xFF\xFF\xFF"s},
        {"date not ASCII", 30, "\x07"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        // Overwrites as many bytes as it puts in, so all the other offsets stay valid and only the
        // named field is wrong.
        bad.replace(c.at, c.bytes.size(), c.bytes);
        EXPECT_FALSE(dateTimeOriginal(bad));
    }
}

TEST(ExifDate, FindsTheExifSegmentOfAJpeg) {
    const std::string tiff = tiffBlock(false, "2020:01:02 03:04:05", "+00:00");
    const std::string jfif = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    // XMP uses the same marker as EXIF, so a search that went by the marker alone would stop at
    // this segment.
    const std::string xmp = segment(0xE1, "http://ns.adobe.com/xap/1.0/");
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
    };
    // A block added behind the complete picture must not count, as the search ends where the image
    // data begins. Cut to 40 bytes, the file ends inside a segment that would reach to byte 95. A
    // length below 2 cannot even cover the length field itself.
    const Case cases[] = {
        {"first", jpegWith(app1(tiff)), true},
        {"after JFIF and XMP", jpegWith(jfif + xmp + app1(tiff)), true},
        {"after fill bytes", jpegWith("\xFF\xFF" + app1(tiff)), true},
        {"none", jpegWith(jfif), false},
        {"after the image data", jpegWith(jfif) + app1(tiff), false},
        {"segment longer than the file", jpegWith(app1(tiff)).substr(0, 40), false},
        {"segment length below 2", "\xFF\xD8\xFF\xE1\x00\x01"s + app1(tiff), false},
        {"not a JPEG", "\x89PNG"s + app1(tiff), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = jpegExifBlock(c.bytes);
        EXPECT_EQ(block.has_value(), c.found);
        if (block && c.found) {
            EXPECT_EQ(*block, tiff);
        }
    }
    // The picture with its segment still decodes.
    EXPECT_TRUE(platform::Image::decode(jpegWith(jfif + app1(tiff))));
}

TEST(ExifDate, APhotosDateIsItsExifDateElseItsFileTime) {
    testing_support::TempDir dir;
    const auto withDate = dir / "a.jpg";
    const auto withoutDate = dir / "b.JPEG";
    const auto png = dir / "c.png";
    const auto damaged = dir / "d.jpg";
    // Behind a colour profile of 40 KiB: found after reading further.
    const auto behindProfile = dir / "e.jpg";
    // Behind more segments than a date is worth reading: the file time.
    const auto tooFar = dir / "f.jpg";
    ASSERT_TRUE(platform::writeFileAtomically(
        withDate, jpegWith(app1(tiffBlock(true, "2010:06:01 08:00:00", "+08:00")))));
    ASSERT_TRUE(platform::writeFileAtomically(withoutDate, jpegWith("")));
    ASSERT_TRUE(platform::writeFileAtomically(png, *platform::Image(4, 4, 3).encodePng()));
    // The segment claims 65535 bytes in a file of only 6.
    ASSERT_TRUE(platform::writeFileAtomically(damaged, "\xFF\xD8\xFF\xE1\xFF\xFF"s));
    const std::string profile = segment(0xE2, std::string(40 * 1024, 'p'));
    const std::string exif = app1(tiffBlock(false, "2011:02:03 04:05:06", "+00:00"));
    ASSERT_TRUE(platform::writeFileAtomically(behindProfile, jpegWith(profile + exif)));
    std::string many;
    // Five segments of 61444 bytes put 307220 bytes in front of the EXIF data, against about 40
    // KiB in the case above.
    for (int i = 0; i < 5; ++i) {
        many += segment(0xE2, std::string(60 * 1024, 'p'));
    }
    ASSERT_TRUE(platform::writeFileAtomically(tooFar, jpegWith(many + exif)));
    // 2012 is in none of the EXIF dates, so each result shows which source it came from. The times
    // are set after all the writing, since a write would replace them.
    const auto fileTime = fileTimeOf(2012);
    for (const auto& p : {withDate, withoutDate, png, damaged, behindProfile, tooFar}) {
        fs::last_write_time(p, fileTime);
    }
    auto seconds = [](const fs::path& p) {
        return std::chrono::duration_cast<std::chrono::seconds>(photoDate(p).time_since_epoch())
            .count();
    };
    EXPECT_EQ(seconds(withDate), utc(2010, 6, 1, 0, 0, 0));
    EXPECT_EQ(seconds(withoutDate), utc(2012, 1, 1, 0, 0, 0));
    EXPECT_EQ(seconds(png), utc(2012, 1, 1, 0, 0, 0));
    EXPECT_EQ(seconds(damaged), utc(2012, 1, 1, 0, 0, 0));
    EXPECT_EQ(seconds(behindProfile), utc(2011, 2, 3, 4, 5, 6));
    EXPECT_EQ(seconds(tooFar), utc(2012, 1, 1, 0, 0, 0));
}

// Dates written by an independent tool, as a camera or a photo program
// leaves them.
TEST(ExifDate, ReadsWhatExiftoolWrites) {
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    }
    testing_support::TempDir dir;
    struct Case {
        const char* args;
        std::int64_t seconds;
    };
    // The tag with "<=" is quoted to keep the shell from taking "<" as a redirection. The embedded
    // thumbnail is itself a JPEG, and the date must still be found with it in place.
    const Case cases[] = {
        {"-DateTimeOriginal='2018:05:06 07:08:09' -OffsetTimeOriginal='+03:00'",
         utc(2018, 5, 6, 4, 8, 9)},
        {"-DateTimeOriginal='1999:12:31 23:59:59' -OffsetTimeOriginal='-08:00' "
         "-ExifByteOrder=Little-endian",
         utc(2000, 1, 1, 7, 59, 59)},
        {"-DateTimeOriginal='2021:02:03 04:05:06' '-ThumbnailImage<=THUMB'",
         local(2021, 2, 3, 4, 5, 6)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto picture = dir / ("p" + std::to_string(n++) + ".jpg");
        const auto thumb = dir / "THUMB";
        ASSERT_TRUE(platform::writeFileAtomically(picture, jpegWith("")));
        ASSERT_TRUE(platform::writeFileAtomically(thumb, jpegWith("")));
        std::string args = c.args;
        // THUMB stands for a path known only at run time; the first two cases do not contain it
        // and run as written.
        if (auto at = args.find("THUMB"); at != std::string::npos) {
            args.replace(at, 5, thumb.string());
        }
        const std::string command = "cd '" + dir.path().string() +
                                    "' && exiftool -q -overwrite_original " + args + " '" +
                                    picture.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(photoDate(picture).time_since_epoch())
                .count(),
            c.seconds);
    }
}

TEST(ExifDate, TheFolderLibraryOrdersItsPhotosByTheirDates) {
    testing_support::TempDir root;
    fs::create_directories(root / "Trip");
    // The file time is set after the write, which would otherwise leave the current time. A failed
    // ASSERT in here leaves only the lambda, and the test goes on.
    auto put = [&](const std::string& name, const std::string& bytes, int fileYear) {
        const auto path = root / "Trip" / name;
        ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
        fs::last_write_time(path, fileTimeOf(fileYear));
    };
    // Copied in one go (the same file time), taken years apart.
    put("a.jpg", jpegWith(app1(tiffBlock(true, "2017:01:01 00:00:00", "+00:00"))), 2023);
    put("b.jpg", jpegWith(app1(tiffBlock(true, "2009:01:01 00:00:00", "+00:00"))), 2023);
    // Without a date: its file time.
    put("c.jpg", jpegWith(""), 2013);
    put("d.mp4", "movie", 2011);
    platform::FolderPhotoLibrary library(root.path());
    auto listing = library.list();
    ASSERT_EQ(listing.groups.size(), 1u);
    std::vector<std::string> names;
    for (const auto& asset : listing.groups[0].assets) {
        names.push_back(asset.path.filename().string());
    }
    // Oldest first, with both sources of dates mixed: 2009 from EXIF, 2011 and 2013 from file
    // times, 2017 from EXIF. By file time alone d.mp4 would come first.
    EXPECT_EQ(names, (std::vector<std::string>{"b.jpg", "d.mp4", "c.jpg", "a.jpg"}));
    auto a = library.asset(platform::FolderPhotoLibrary::urlForPath(root / "Trip" / "a.jpg"));
    ASSERT_TRUE(a);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(a->date.time_since_epoch()).count(),
              utc(2017, 1, 1, 0, 0, 0));
    // A rewritten picture is read again.
    put("a.jpg", jpegWith(app1(tiffBlock(true, "2005:01:01 00:00:00", "+00:00"))), 2024);
    listing = library.list();
    EXPECT_EQ(listing.groups[0].assets[0].path.filename(), "a.jpg");
}

}  // namespace
