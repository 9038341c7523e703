#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/RunLoop.h"
#include "support/TempDir.h"

namespace servicestest {

// Runs the main loop until nothing is ready. Under a manual clock time does
// not move.
inline void settle() {
    while (platform::RunLoop::main().runOnce(std::chrono::milliseconds(0))) {
    }
}

// Serves the main loop until the condition holds (workers answer there),
// for at most a few seconds of real time.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        settle();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    settle();
    return done();
}

// A JPEG of one colour.
inline std::string jpeg(int width, int height, std::uint8_t shade = 120) {
    platform::Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        auto* row = image.row(y);
        for (int x = 0; x < width * 3; ++x) {
            row[x] = static_cast<std::uint8_t>(shade + (x / 3 + y) % 40);
        }
    }
    return *image.encodeJpeg(90);
}

// A home of its own on the manual clock.
class ServicesFixture {
public:
    ServicesFixture() {
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
    }
    ~ServicesFixture() {
        settle();
        platform::Clock::installReal();
    }
    testing_support::TempHome home;
    std::shared_ptr<platform::ManualClock> clock;
};

}  // namespace servicestest
