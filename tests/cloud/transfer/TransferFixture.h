#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/CloudFixture.h"
#include "cloud/StandInControl.h"
#include "cloud/transfer/IBpDownloadListenner.h"
#include "cloud/transfer/IBpUploadListenner.h"
#include "common/BpFileManager.h"
#include "support/TempDir.h"

namespace cloud_testing {

// The bytes the stand-in's downloads carry, from offset 0.
inline std::string downloadPattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The pattern repeats after 251 bytes, and within a run each value from 0 to 250 occurs
        // once: offsets 0, 1 and 36 give 3, 10 and 4. As 251 is prime, a block shifted by a power
        // of two shows up as wrong bytes.
        out[i] = static_cast<char>(((i % 251) * 7 + 3) % 251);
    }
    return out;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    std::uint32_t taskId;
    std::int32_t code;
};

// Keeps every end a transfer listener hears.
struct TransferRecorder : IBpDownloadListenner, IBpUploadListenner {
    // In order of arrival; downloads and uploads share the list, so an entry doesn't tell which
    // kind it was.
    std::vector<Outcome> outcomes;
    void onDownloadCompleted(std::uint32_t taskId, std::int32_t code) override {
        outcomes.push_back({taskId, code});
    }
    void onUploadCompleted(std::uint32_t taskId, std::int32_t code) override {
        outcomes.push_back({taskId, code});
    }
};

// The cloud fixture with the transfer parts of the stand-in reset and the
// upload queries 20 ms apart.
class TransferFixture : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        mQuick = std::make_unique<testing_support::ScopedSettings>(
            [](platform::Settings& s) { s.cloud.uploadQueryIntervalMs = 20; });
        standInCall("POST", "/_transfer/reset", "{}");
    }
    void TearDown() override {
        // Undone in reverse order, before the base class takes down its own setup.
        mQuick.reset();
        CloudFixture::TearDown();
    }

    static std::string standInCall(const std::string& method, const std::string& path,
                                   const std::string& body = {}) {
        // A body goes along for POST alone, even an empty one; with other methods it is dropped.
        return cloud_testing::standInRequest(standIn(), path, method == "POST" ? &body : nullptr);
    }
    static void script(const nlohmann::json& plan) {
        standInCall("POST", "/_transfer/script", plan.dump());
    }
    static nlohmann::json uploads() {
        return nlohmann::json::parse(standInCall("GET", "/_transfer/uploads"));
    }
    // The requests since the test began whose path starts with the prefix.
    std::vector<nlohmann::json> requestsTo(const std::string& prefix) const {
        std::vector<nlohmann::json> out;
        for (auto& r : newRequests()) {
            if (r["path"].get<std::string>().starts_with(prefix)) {
                out.push_back(r);
            }
        }
        return out;
    }

    static std::filesystem::path cacheRoot() { return BpFileManager().rootDir(); }

    std::unique_ptr<testing_support::ScopedSettings> mQuick;
};

}  // namespace cloud_testing
