#include "fmdb/FMValue.h"
#include "platform/TextUtil.h"

#include <cstdio>
#include <ctime>

namespace {

using platform::Overloaded;

}  // namespace

double fmSecondsSince1970(FMDate date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

FMDate fmDateFromSeconds(double seconds) {
    return FMDate(
        std::chrono::duration_cast<FMDate::duration>(std::chrono::duration<double>(seconds)));
}

std::string FMValue::description() const {
    return std::visit(Overloaded{
                          [](const FMNull&) { return std::string("<null>"); },
                          [](bool v) { return std::string(v ? "1" : "0"); },
                          [](std::int64_t v) { return std::to_string(v); },
                          [](std::uint64_t v) { return std::to_string(v); },
                          [](double v) {
                              char buffer[32];
                              std::snprintf(buffer, sizeof buffer, "%.17g", v);
                              return std::string(buffer);
                          },
                          [](const std::string& v) { return v; },
                          [](const FMBlob& v) {
                              static constexpr char kHex[] = "0123456789abcdef";
                              std::string out = "<";
                              for (std::size_t i = 0; i < v.size(); ++i) {
                                  if (i > 0 && i % 4 == 0) {
                                      out.push_back(' ');
                                  }
                                  out.push_back(kHex[v[i] >> 4]);
                                  out.push_back(kHex[v[i] & 0xf]);
                              }
                              out.push_back('>');
                              return out;
                          },
                          [](const FMDate& v) {
                              std::time_t t = std::chrono::system_clock::to_time_t(v);
                              std::tm tm{};
                              ::gmtime_r(&t, &tm);
                              char buffer[40];
                              std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
                              return std::string(buffer);
                          },
                      },
                      mValue);
}
