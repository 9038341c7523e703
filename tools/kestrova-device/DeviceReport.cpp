#include "kestrova-device/DeviceReport.h"

#include "common/ks_common.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"

void DeviceReport::say(std::string_view kind, const std::vector<std::string>& fields,
                       const std::string& sentence) const {
    if (!mLines) {
        // Names from peers and from the user's files stand in sentences:
        // whatever they hold, a sentence stays one line of its own.
        if (!sentence.empty()) {
            write(platform::lineEscaped(sentence));
        }
        return;
    }
    std::string line(kind);
    for (const auto& value : fields) {
        line += '\t';
        line += platform::lineEscaped(value);
    }
    write(line);
}

void DeviceReport::write(const std::string& line) const {
    // Lock order: this report's mutex, then standard output's.
    std::scoped_lock lock(mMutex);
    platform::StandardOutput::line(line);
    if (mBursts == 0) {
        platform::StandardOutput::flush();
    }
}

DeviceReport::Burst::Burst(const DeviceReport& report) : mReport(report) {
    std::scoped_lock lock(mReport.mMutex);
    ++mReport.mBursts;
}

DeviceReport::Burst::~Burst() {
    std::scoped_lock lock(mReport.mMutex);
    if (--mReport.mBursts == 0) {
        platform::StandardOutput::flush();
    }
}

std::string DeviceReport::named(const std::string& name, const std::string& peerId) {
    return (name.empty() ? std::string("an unknown device") : name) + " (" + peerId + ")";
}

void DeviceReport::meet(const std::string& peerId, const std::string& name) const {
    std::scoped_lock lock(mMutex);
    if (!name.empty()) {
        mMet[peerId] = name;
    }
}

void DeviceReport::forget(const std::string& peerId) const {
    std::scoped_lock lock(mMutex);
    mMet.erase(peerId);
}

std::string DeviceReport::peer(const std::string& name, const std::string& peerId) const {
    if (!name.empty()) {
        return named(name, peerId);
    }
    std::scoped_lock lock(mMutex);
    auto met = mMet.find(peerId);
    return named(met == mMet.end() ? name : met->second, peerId);
}

std::string DeviceReport::bytes(std::uint64_t count) {
    // A count past the largest unit is no file's size (a size of -1 written
    // unsigned, or a total held at the largest number): it is unknown.
    return ks_common::formatFileSizeToString(count).value_or("unknown size");
}

std::string DeviceReport::percent(std::uint64_t part, std::uint64_t whole) {
    // An empty file is whole as soon as it is there.
    std::uint64_t value =
        whole == 0 || part >= whole
            ? 100
            : static_cast<std::uint64_t>(static_cast<long double>(part) * 100 / whole);
    return std::to_string(value);
}
