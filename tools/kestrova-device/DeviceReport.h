#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"

// What the device says on standard output, one line per event. For people a
// sentence; for a program that drives the device (--control) the event's
// kind and its fields split by tabs. Either way a backslash and every
// control character of what is said are written as an escape (\\, \t, \n,
// \r, \xHH): a name cannot end its line or pass for another field.
class DeviceReport {
public:
    explicit DeviceReport(bool lines) : mLines(lines) {}
    DeviceReport(const DeviceReport&) = delete;
    DeviceReport& operator=(const DeviceReport&) = delete;

    bool lines() const { return mLines; }
    // An empty sentence says nothing to people.
    void say(std::string_view kind, const std::vector<std::string>& fields,
             const std::string& sentence) const;

    // Lines said while one is held leave in one write when the last one held
    // goes: a list of thousands of files is not a system call per line.
    // Nothing is held back beyond the burst that holds it.
    class Burst {
    public:
        explicit Burst(const DeviceReport& report);
        ~Burst();
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;

    private:
        const DeviceReport& mReport;
    };

    // Byte counts as the system shows them ("12.3M"), "unknown size" for
    // one no file can have.
    static std::string bytes(std::uint64_t count);
    static std::string percent(std::uint64_t part, std::uint64_t whole);
    // A running total of file sizes: an offer may name sizes that add up
    // past 2^64 - 1, where the total stays.
    static std::uint64_t addSize(std::uint64_t total, std::uint64_t size) {
        return size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    static std::string field(const Text& text) { return text.value_or(""); }

    // A peer as people are told of it: its name and peer id, or an unknown
    // device's.
    static std::string named(const std::string& name, const std::string& peerId);
    // Discovery met the peer under the name.
    void meet(const std::string& peerId, const std::string& name) const;
    // Discovery no longer knows the peer (it left, or was given up for
    // room): its name goes too, so that the names kept are never more than
    // the peers discovery keeps, however many strangers it meets.
    void forget(const std::string& peerId) const;
    // A peer of an offer or a transfer, whose name (from the offer's
    // cookies) may be missing where discovery has given one: a nickname that
    // is not UTF-8 is none there, and discovery's address stands for it.
    std::string peer(const std::string& name, const std::string& peerId) const;

private:
    void write(const std::string& line) const;

    const bool mLines;
    mutable std::mutex mMutex;

    mutable int mBursts = 0;                          // under mMutex
    mutable std::map<std::string, std::string> mMet;  // name by peer id, under mMutex
};
