// Signing in from the dashboard while the site cannot be reached: the reason
// reaches the dashboard's state, not only the settings' account page.
#include "app/Controller/AppController.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/Account/AccountManager.hpp"
#include "app/tests/ControllerTestSupport.hpp"

namespace orvanta::controllerSignInTests {

using namespace orvanta::controllerTestSupport;

TEST(ControllerSignIn, ASignInTheSiteRefusesShowsOnTheDashboard) {
    orvanta::testing::ScopedEnv noBrowser{"ORVA_NO_BROWSER", "1"};
    Harness h;
    h.controller->applicationDidFinishLaunching();
    h.settle();
    h.site.stop();  // its port now refuses connections
    ASSERT_TRUE(h.controller->dashboard().signInProblem.empty());

    h.controller->dashboardActions().setup.signIn();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.controller->dashboard().signInProblem.empty() && std::chrono::steady_clock::now() < deadline) {
        h.queue.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string& problem = h.controller->dashboard().signInProblem;
    EXPECT_EQ(problem, h.controller->account().message());
    EXPECT_TRUE(problem.starts_with("✗ Le site de connexion ne répond pas")) << problem;

    // Giving up clears it from the card.
    h.controller->account().cancelSignIn();
    h.queue.runPending();
    EXPECT_TRUE(h.controller->dashboard().signInProblem.empty());
}

}  // namespace orvanta::controllerSignInTests
