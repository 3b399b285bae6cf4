#pragma once

#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <optional>

namespace nimbrel::testsupport {

// A local hub the model downloads go to, no hub token, and a fresh HOME (so
// the synthesis cache starts empty), for a test's lifetime.
struct HubHome {
    FakeHub hub;
    orvanta::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    orvanta::testing::TempDir home;
    orvanta::testing::ScopedEnv homeEnv{"HOME", home.path().string()};
};

}  // namespace nimbrel::testsupport
