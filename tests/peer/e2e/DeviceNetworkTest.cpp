/*
 * Gives the end-to-end tests their network, devices, files to send and ways to inspect results.
 * SetUp builds the network that host() fills on demand, and device() starts a program on such a
 * host. Files written to the outbox go to a device by path; what arrived is then checked through
 * its engine folder, its database or a checksum.
 */
#include "peer/e2e/DeviceNetworkTest.h"

#include <fstream>
#include <iterator>
#include <random>

#include "support/SqliteShell.h"

namespace e2e {

using testing_support::DeviceAgent;
using testing_support::DeviceLan;

void DeviceNetworkTest::SetUp() {
    if (!testing_support::NetNamespace::available()) {
        // The skip returns from SetUp with lan still null; gtest then does not run the test body.
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    lan = std::make_unique<DeviceLan>();
    ASSERT_TRUE(lan->ok());
}

const testing_support::NetNamespace& DeviceNetworkTest::host(int octet) {
    // Looking the host up first lets a test change its link or addresses and then start a device
    // on that same host.
    if (const auto* ns = lan->host(octet)) {
        return *ns;
    }
    const auto* ns = lan->addHost(octet);
    EXPECT_NE(ns, nullptr) << "host " << octet;
    return *ns;
}

std::unique_ptr<DeviceAgent> DeviceNetworkTest::device(
    int octet, const std::string& nickname, std::vector<std::string> arguments,
    const nlohmann::json& settings, const std::vector<std::string>& environment) {
    auto made = std::make_unique<DeviceAgent>(host(octet), nickname, settings, std::move(arguments),
                                              environment);
    // ASSERT_TRUE cannot be used here, since it returns no value from a function that must return
    // one.
    EXPECT_TRUE(made->ok()) << nickname << " did not start";
    return made;
}

std::string DeviceNetworkTest::outboxFile(const std::string& name, const std::string& bytes) const {
    auto path = outbox / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

std::string DeviceNetworkTest::outboxJpeg(const std::string& name, int width, int height) const {
    std::string ppm = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red rises with x and green with y: at width 100, x = 50 gives 127.
            ppm += static_cast<char>(x * 255 / width);
            ppm += static_cast<char>(y * 255 / height);
            ppm += static_cast<char>(96);
        }
    }
    auto source = outboxFile(name + ".ppm", ppm);
    auto path = (outbox / name).string();
    int status = -1;
    testing_support::runCommand("cjpeg -quality 90 '" + source + "' > '" + path + "'", &status);
    EXPECT_EQ(status, 0) << "cjpeg";
    std::filesystem::remove(source);
    return path;
}

std::string DeviceNetworkTest::randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word = random();
        // Each word fills eight bytes, lowest first; for size 13 the second word gives only five.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>(word >> (8 * k));
        }
    }
    return bytes;
}

std::filesystem::path DeviceNetworkTest::engineFolder(const DeviceAgent& device) {
    return device.home() / "home" / "Documents" / "Kestrova";
}

std::string DeviceNetworkTest::sql(const DeviceAgent& device, const std::string& query) {
    int status = -1;
    auto database = engineFolder(device) / "Cache" / "Rerave" / "DB" / "Rerave.db";
    // The timeout lets the query wait up to five seconds for a lock the running device may hold.
    std::string rows = testing_support::sqliteShell(database, ".timeout 5000\n" + query, &status);
    EXPECT_EQ(status, 0) << query << "\n" << rows;
    return rows;
}

std::size_t DeviceNetworkTest::openDescriptors(pid_t pid) {
    auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

std::string DeviceNetworkTest::sha256(const std::filesystem::path& file) {
    int status = -1;
    std::string out = testing_support::runCommand("sha256sum < '" + file.string() + "'", &status);
    // Reading from standard input keeps the file name out of the output, whose first 64 characters
    // are the hex digest. The failure text includes the path, so two different unreadable files do
    // not compare equal.
    return status == 0 ? out.substr(0, 64) : "(unreadable " + file.string() + ")";
}

std::vector<DeviceNetworkTest::Line> DeviceNetworkTest::linesOf(const DeviceAgent& device,
                                                                const std::string& kind,
                                                                const std::string& second) {
    std::vector<Line> lines;
    for (const auto& line : device.linesOf(kind)) {
        if (line.size() > 1 && line[1] == second) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace e2e
