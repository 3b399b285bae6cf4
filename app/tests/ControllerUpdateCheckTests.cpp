#include <gtest/gtest.h>

#include "app/tests/ControllerTestSupport.hpp"
#include "core/AppConfig.hpp"
#include "core/AppVersion.hpp"
#include "platform/Http/FakeHttpClient.hpp"
#include "platform/Http/HttpError.hpp"

namespace orvanta::controllerUpdateCheckTests {

using namespace orvanta::controllerTestSupport;
namespace http = platform::http;

namespace {

// A controller whose site answers through a scripted client.
struct SiteHarness {
    http::FakeHttpClient site;
    Harness h{HarnessOptions{.adjust = [this](AppControllerServices& s) { s.http = &site; }}};

    void answer(std::function<http::Response()> reply) {
        site.fallback([reply](const http::Request& request) {
            if (!request.url.ends_with("/api/v1/version")) return http::Response{404, {}, "", request.url};
            return reply();
        });
    }
    // What "Vérifier maintenant" reports, once the check is over.
    std::optional<UpdateCheck> check() {
        std::optional<UpdateCheck> found;
        h.controller->settingsActions().checkForUpdates([&](const UpdateCheck& c) { found = c; });
        h.settle();
        return found;
    }
};

http::Response document(const std::string& body, int status = 200) { return {status, {}, body, ""}; }

std::string build(std::int64_t offset) { return std::to_string(AppVersion::build() + offset); }

}  // namespace

TEST(ControllerUpdateCheck, EachOutcomeIsSaidInPlainWords) {
    const std::string site(AppConfig::builtInSiteURL);
    struct Case {
        const char* what;
        std::function<http::Response()> reply;
        std::string text;
    };
    const Case cases[] = {
        {"up to date", [] { return document(R"({"version":"2.4.1","build":)" + build(0) + "}"); },
         "✓ Orva est à jour : aucune version plus récente sur le site."},
        {"a newer version and its page on the site",
         [site] {
             return document(R"({"version":"2.5.0","build":)" + build(1) + R"(,"download_url":")" + site +
                             "/telecharger/2.5.0\"}");
         },
         "Nouvelle version 2.5.0 disponible : téléchargez-la sur " + site +
             "/telecharger/2.5.0, puis installez-la à la place de celle-ci."},
        {"a newer version whose page is elsewhere is sent to the site's own page",
         [] {
             return document(R"({"version":"2.5.0","build":)" + build(1) +
                             R"(,"download_url":"https://ailleurs.example/orva.deb"})");
         },
         "Nouvelle version 2.5.0 disponible : téléchargez-la sur " + std::string(DashboardModel::defaultDownloadURL) +
             ", puis installez-la à la place de celle-ci."},
        {"no server", []() -> http::Response { throw http::HttpError(http::HttpErrorKind::connect, "refused"); },
         "✗ La recherche de mise à jour a échoué : impossible de se connecter au serveur. Vérifiez la connexion à "
         "Internet de cet ordinateur, puis réessayez."},
        {"no name resolution", []() -> http::Response { throw http::HttpError(http::HttpErrorKind::dns, "x"); },
         "✗ La recherche de mise à jour a échoué : serveur introuvable. Vérifiez la connexion à Internet de cet "
         "ordinateur, puis réessayez."},
        {"a server error", [] { return document("<html>busy</html>", 503); },
         "✗ La recherche de mise à jour a échoué : le site a répondu par une erreur (503). Réessayez plus tard."},
        {"an unreadable answer", [] { return document("<html>busy</html>"); },
         "✗ La recherche de mise à jour a échoué : la réponse du site est illisible. Réessayez plus tard."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SiteHarness s;
        s.answer(c.reply);
        const auto found = s.check();
        ASSERT_TRUE(found.has_value());
        EXPECT_NE(found->outcome, UpdateCheck::Outcome::checking);
        EXPECT_EQ(found->text(), c.text);
        EXPECT_EQ(s.h.desktop->opened.size(), 0u) << "nothing is downloaded or opened by the check itself";
    }
}

TEST(ControllerUpdateCheck, TheMenuSaysItIsLookingThenWhatItFound) {
    SiteHarness s;
    s.answer([] { return document(R"({"version":"2.4.1","build":)" + build(0) + "}"); });
    std::optional<MenuItem> item;
    for (auto& entry : s.h.controller->statusMenu())
        if (entry.title == "Rechercher des mises à jour…") item = entry;
    ASSERT_TRUE(item && item->action);
    const std::size_t before = s.h.overlay ? s.h.overlay->banners.size() : 0;
    item->action();
    s.h.settle();
    ASSERT_NE(s.h.overlay, nullptr);
    const auto& banners = s.h.overlay->banners;
    ASSERT_EQ(banners.size(), before + 2);
    EXPECT_EQ(banners[before].first, "Recherche d'une nouvelle version…");
    EXPECT_EQ(banners[before + 1].first, "✓ Orva est à jour : aucune version plus récente sur le site.");
}

TEST(ControllerUpdateCheck, ThePeriodicCheckStaysSilent) {
    SiteHarness s;
    s.answer([]() -> http::Response { throw http::HttpError(http::HttpErrorKind::connect, "refused"); });
    s.h.controller->checkRemoteVersion();
    s.h.settle();
    EXPECT_EQ(s.site.requestCount(), 1u);
    EXPECT_FALSE(s.h.controller->dashboard().issue.has_value());
    EXPECT_FALSE(s.h.controller->dashboard().updateAvailable);
}

}  // namespace orvanta::controllerUpdateCheckTests
