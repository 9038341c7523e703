/*
 * Finds the moment a photo was taken. photoDate() reads the start of a JPEG, findExifBlock() walks
 * its segments to the EXIF block or says how many bytes it needs to go on, and dateTimeOriginal()
 * follows the TIFF directories in that block to the date text and an optional zone. When no date
 * comes of this, photoDate() takes the file's modification time, or the epoch if that cannot be
 * read either.
 */
#include "platform/ExifDate.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/TextUtil.h"

namespace platform::ExifDate {

namespace fs = std::filesystem;

namespace {

// The length is given because the text holds two zero bytes, and a view made from the bare literal
// would end at the first.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr unsigned kExifIfdTag = 0x8769;
constexpr unsigned kDateTimeOriginalTag = 0x9003;
constexpr unsigned kOffsetTimeOriginalTag = 0x9011;
constexpr unsigned kAsciiType = 2;
constexpr unsigned kLongType = 4;
// More entries than an IFD of a real camera ever has; a larger count is
// damage, not data.
constexpr unsigned kMostEntries = 1000;
// What a photo's date costs at first: its first bytes.
constexpr std::size_t kFirstRead = 16 * 1024;

// Reads the integers of one TIFF block in its byte order; every read is
// bounds-checked by the caller through fits().
class Tiff {
public:
    explicit Tiff(std::string_view bytes) : mBytes(bytes) {}
    // Has to succeed before anything else is read: it sets the byte order, which even the check
    // for 42 depends on, and makes sure of the 8 header bytes, where the first IFD's offset sits
    // at 4.
    bool open() {
        if (mBytes.size() < 8) {
            return false;
        }
        if (mBytes.substr(0, 2) == "II") {
            mLittle = true;
        } else if (mBytes.substr(0, 2) != "MM") {
            return false;
        }
        return u16(2) == 42;
    }
    bool fits(std::uint64_t at, std::uint64_t length) const {
        // Subtracts instead of adding at and length, so that a huge length cannot wrap round and
        // pass.
        return at <= mBytes.size() && length <= mBytes.size() - at;
    }
    unsigned u16(std::uint64_t at) const {
        auto b = [&](std::uint64_t i) { return static_cast<unsigned char>(mBytes[at + i]); };
        // The bytes 2A 00 are 42 in little-endian order and 10752 in big-endian order.
        return mLittle ? b(0) | (b(1) << 8) : (b(0) << 8) | b(1);
    }
    std::uint64_t u32(std::uint64_t at) const {
        return mLittle ? (std::uint64_t{u16(at + 2)} << 16) | u16(at)
                       : (std::uint64_t{u16(at)} << 16) | u16(at + 2);
    }
    // The entry of a tag in the IFD at the offset: its position, or
    // nothing.
    std::optional<std::uint64_t> find(std::uint64_t ifd, unsigned tag) const {
        if (!fits(ifd, 2)) {
            return std::nullopt;
        }
        const unsigned count = u16(ifd);
        // An IFD is a two-byte count followed by entries of 12 bytes. The whole table is checked
        // here, so callers may read the fields of a found entry without a check of their own.
        if (count > kMostEntries || !fits(ifd + 2, 12ull * count)) {
            return std::nullopt;
        }
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t entry = ifd + 2 + 12ull * i;
            if (u16(entry) == tag) {
                return entry;
            }
        }
        return std::nullopt;
    }
    // The text of an ASCII entry, without its closing zero.
    std::optional<std::string_view> ascii(std::uint64_t entry) const {
        if (u16(entry + 2) != kAsciiType) {
            return std::nullopt;
        }
        const std::uint64_t count = u32(entry + 4);
        // Text of up to four bytes sits in the entry itself; longer text lies at the offset stored
        // there. A date of 19 characters and its zero has a count of 20 and is read through the
        // offset.
        const std::uint64_t at = count <= 4 ? entry + 8 : u32(entry + 8);
        if (count == 0 || !fits(at, count)) {
            return std::nullopt;
        }
        std::string_view text = mBytes.substr(at, count);
        if (auto zero = text.find('\0'); zero != std::string_view::npos) {
            text = text.substr(0, zero);
        }
        return text;
    }

private:
    std::string_view mBytes;
    bool mLittle = false;
};

// The value of the digits at [at, at + n), or -1.
int digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "+HH:MM" or "-HH:MM" in seconds east of UTC.
std::optional<int> zoneOffset(std::string_view text) {
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') {
        return std::nullopt;
    }
    const int hours = digits(text, 1, 2);
    const int minutes = digits(text, 4, 2);
    // Also turns away the -1 of digits(). The zone furthest east is UTC+14. "+05:30" passes and
    // gives 5 * 3600 + 30 * 60 = 19800, "-05:30" gives -19800.
    if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) {
        return std::nullopt;
    }
    const int seconds = hours * 3600 + minutes * 60;
    return text[0] == '-' ? -seconds : seconds;
}

// The walk of jpegExifBlock. When a segment runs past the bytes given,
// wanted is set to the length the walk needs to go on (0 otherwise).
std::optional<std::string_view> findExifBlock(std::string_view jpeg, std::size_t& wanted) {
    wanted = 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at + 1 < jpeg.size()) {
        if (byte(at) != 0xFF) {
            return std::nullopt;
        }
        const unsigned marker = byte(at + 1);
        // A marker may be preceded by several FF bytes; stepping by one lets the last of them pair
        // with the marker.
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return std::nullopt;  // the image data begins: no EXIF before it
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;  // markers without a length
            continue;
        }
        if (at + 4 > jpeg.size()) {
            wanted = at + 4;
            return std::nullopt;
        }
        // The length counts its own two bytes but not the marker, so less than 2 is damage. A
        // segment at 2 with length 16 has 14 bytes of payload from 6 on, and the next one starts
        // at 20.
        const std::size_t length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
        if (length < 2) {
            return std::nullopt;
        }
        // The four bytes at the position are known to be there, so the subtraction cannot go below
        // zero.
        if (length > jpeg.size() - at - 2) {
            wanted = at + 2 + length;
            return std::nullopt;
        }
        std::string_view payload = jpeg.substr(at + 4, length - 2);
        // Other data, such as XMP, uses the same marker, so the header decides; a segment without
        // it is passed over.
        if (marker == 0xE1 && payload.substr(0, kExifHeader.size()) == kExifHeader) {
            return payload.substr(kExifHeader.size());
        }
        at += 2 + length;
    }
    // The bytes ended where the next marker should begin, so two more are asked for.
    if (at + 1 >= jpeg.size()) {
        wanted = at + 2;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> jpegExifBlock(std::string_view jpeg) {
    std::size_t wanted = 0;
    return findExifBlock(jpeg, wanted);
}

std::optional<std::int64_t> dateTimeOriginal(std::string_view bytes) {
    Tiff tiff(bytes);
    if (!tiff.open()) {
        return std::nullopt;
    }
    auto pointer = tiff.find(tiff.u32(4), kExifIfdTag);
    // The entry must be a single LONG, because its value field is then the EXIF directory's offset
    // itself.
    if (!pointer || tiff.u16(*pointer + 2) != kLongType || tiff.u32(*pointer + 4) != 1) {
        return std::nullopt;
    }
    const std::uint64_t exifIfd = tiff.u32(*pointer + 8);
    auto dateEntry = tiff.find(exifIfd, kDateTimeOriginalTag);
    auto text = dateEntry ? tiff.ascii(*dateEntry) : std::nullopt;
    // The only shape taken is that of "2024:05:01 12:30:00".
    if (!text || text->size() != 19 || (*text)[4] != ':' || (*text)[7] != ':' ||
        (*text)[10] != ' ' || (*text)[13] != ':' || (*text)[16] != ':') {
        return std::nullopt;
    }
    const int year = digits(*text, 0, 4);
    const int month = digits(*text, 5, 2);
    const int day = digits(*text, 8, 2);
    const int hour = digits(*text, 11, 2);
    const int minute = digits(*text, 14, 2);
    const int second = digits(*text, 17, 2);
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // "0000:00:00 00:00:00" and blanks are what cameras write for no date.
    if (year < 1 || !date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return std::nullopt;
    }
    // A leap second, 60, counts as 59 and so stays within its minute.
    const std::int64_t clock = hour * 3600 + minute * 60 + std::min(second, 59);
    std::optional<int> offset;
    if (auto zoneEntry = tiff.find(exifIfd, kOffsetTimeOriginalTag)) {
        if (auto zone = tiff.ascii(*zoneEntry)) {
            offset = zoneOffset(*zone);
        }
    }
    // With a zone the result does not depend on the machine: 2024-05-01 12:30:00 at +02:00 is day
    // 19844, so 1714521600 + 45000 - 7200 = 1714559400, which is 10:30 UTC.
    if (offset) {
        const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
        return days * 86400 + clock - *offset;
    }
    // Without a usable zone the time is read as the machine's local time. tm counts years from
    // 1900 and months from 0, and -1 for tm_isdst leaves it to mktime to find whether summer time
    // applied.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = std::min(second, 59);
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

std::chrono::system_clock::time_point photoDate(const fs::path& path) {
    const std::string ext = toLower(path.extension().string());
    std::ifstream in;
    if (ext == ".jpg" || ext == ".jpeg") {
        in.open(path, std::ios::binary);
    }
    if (in.is_open()) {
        // Most pictures keep their EXIF block in the first few KiB: read
        // those, and more only as far as the segments say they need.
        std::string head;
        std::size_t want = kFirstRead;
        // Goes round only while more is wanted than is there, within the limit. A read cut short
        // by the end of the file fails the stream, so what did arrive is searched once and the
        // loop ends.
        while (want > head.size() && want <= kReadLimit && in) {
            const std::size_t have = head.size();
            head.resize(want);
            in.read(head.data() + have, static_cast<std::streamsize>(want - have));
            // Cut to what arrived, so that the zeros put in by resize() are not taken for file
            // data.
            head.resize(have + static_cast<std::size_t>(in.gcount()));
            std::size_t wanted = 0;
            // The block is a view into head and has to be used before head grows again. A block
            // without a usable date ends the search.
            if (auto block = findExifBlock(head, wanted)) {
                if (auto seconds = dateTimeOriginal(*block)) {
                    return std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
                }
                break;
            }
            if (wanted == 0) {
                break;
            }
            // Grows by at least 4096 bytes where the limit allows, so that short segments do not
            // cost a read each: with 16384 bytes there and 16390 wanted, the next size is 20480.
            want = std::max(wanted, std::min(head.size() + 4096, kReadLimit));
        }
    }
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) {
        return {};
    }
    // The file clock may count from another epoch, so the time is converted to the system clock
    // first.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written));
}

}  // namespace platform::ExifDate
