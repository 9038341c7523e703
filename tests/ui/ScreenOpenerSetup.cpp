// Every screen test runs with the application's screen opener, so that a
// screen opens another area's screens as it does in the application.
#include <gtest/gtest.h>

#include "app/AppScreenOpener.h"

namespace {

class ScreenOpenerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { AppScreenOpener::installShared(); }
    void TearDown() override { ScreenOpener::install(nullptr); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenOpenerEnvironment);

}  // namespace
