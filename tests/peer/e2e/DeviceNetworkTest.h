#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/TempDir.h"

namespace e2e {

// Device processes on a network of test namespaces, each its own host of
// a DeviceLan (10.213.0.N), and the means to look at what they did: their
// reported lines, their history databases through the sqlite3 shell, and
// the files they wrote.
class DeviceNetworkTest : public ::testing::Test {
protected:
    using Line = testing_support::DeviceAgent::Line;

    void SetUp() override;

    const testing_support::NetNamespace& host(int octet);
    // A device on the host, started with the program's options (and
    // NAME=VALUE entries that replace those of this process's environment).
    std::unique_ptr<testing_support::DeviceAgent> device(
        int octet, const std::string& nickname, std::vector<std::string> arguments,
        const nlohmann::json& settings = nlohmann::json::object(),
        const std::vector<std::string>& environment = {});

    // A file to send, of the bytes.
    std::string outboxFile(const std::string& name, const std::string& bytes) const;
    // A real JPEG picture of the size, made by cjpeg.
    std::string outboxJpeg(const std::string& name, int width, int height) const;
    static std::string randomBytes(std::size_t size, unsigned seed = 7);

    // Rows of the device's history database, "|" between columns.
    static std::string sql(const testing_support::DeviceAgent& device, const std::string& query);
    static std::filesystem::path engineFolder(const testing_support::DeviceAgent& device);
    // How many descriptors the process holds open now.
    static std::size_t openDescriptors(pid_t pid);
    static std::string sha256(const std::filesystem::path& file);
    // The lines of the kind whose second field (the task id, or the
    // notification's name) is the text.
    static std::vector<Line> linesOf(const testing_support::DeviceAgent& device,
                                     const std::string& kind, const std::string& second);

    std::unique_ptr<testing_support::DeviceLan> lan;
    testing_support::TempDir outbox;
};

}  // namespace e2e
