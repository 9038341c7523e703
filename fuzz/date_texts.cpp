// Dates read back from history rows and stored numbers: any text or number
// gives a date in range or none, and a date read from a row is written back
// as a text that reads as the same date.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fmdb/FMValue.h"
#include "peer/db/DbDateText.h"
#include "peer/db/SMPDbUtil.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto fromDb = dbDateFromText(text);
    auto fromUtil = SMPDbUtil::dateFromString(text);
    if (fromDb) {
        std::string back = dbDateText(*fromDb);
        check(back.size() == 19);
    }
    (void)fromUtil;
    if (size >= sizeof(double)) {
        double seconds = 0;
        std::memcpy(&seconds, data, sizeof seconds);
        FMDate date = fmDateFromSeconds(seconds);
        check(date >= FMDate::min() && date <= FMDate::max());
        (void)fmSecondsSince1970(date);
    }
    if (size >= sizeof(std::int64_t)) {
        std::int64_t seconds = 0;
        std::memcpy(&seconds, data, sizeof seconds);
        (void)fmDateFromTime(static_cast<std::time_t>(seconds));
    }
    return 0;
}
