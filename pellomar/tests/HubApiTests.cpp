/*
 * Exercises the hub client from its error texts and constructor defaults to repository listings
 * over HTTP. Creation tests clear the relevant environment variables first, because token,
 * endpoint and the CI switch are looked up there. Listing tests talk to a FakeHub: a test puts
 * files or chosen statuses into it, calls getFilenames through a fresh client, then compares the
 * returned names and the requests the fake recorded. The last test covers the JSON form, equality
 * and hashing of the repository types.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Http/HttpError.hpp"

namespace hubApiTests {

namespace {

using pellomar::hub::EnvironmentError;
using pellomar::hub::HubApi;
using pellomar::hub::HubClientError;
using pellomar::hub::Repo;
using pellomar::hub::RepoType;
using pellomar::testing::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// Clears the client's environment variables for one test.
struct CleanEnvironment {
    // These members keep their variables unset while the struct lives, so settings of the machine
    // cannot change a result. A test that needs a value nests another ScopedEnv in an inner scope,
    // after which the variable is unset again.
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv modelToken{"MODEL_HUB_TOKEN", std::nullopt};
    ScopedEnv endpoint{"HUB_ENDPOINT", std::nullopt};
    ScopedEnv ci{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
};

// Runs fn and returns a copy of the E it throws, so a test can look at the error after the call.
// Exceptions of other types pass through to the test framework.
template <class E, class Fn>
E thrown(Fn&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e;
    }
    // ADD_FAILURE only records the failure and carries on. There is no E to return at this point,
    // so the throw below ends the test.
    ADD_FAILURE() << "expected exception not thrown";
    throw std::logic_error("no exception");
}

TEST(HubClientErrorTest, DescriptionsFollowTheCaseAndItsPayload) {
    using E = HubClientError;
    // AuthorizationRequired has two texts, depending on whether a status is given.
    // JsonSerialization shows its message unchanged, so "%@" and "%lld" must not be treated as
    // format specifiers. NetworkError shows only its second field, "refused".
    const std::vector<std::pair<E::Case, std::string>> cases = {
        {E::AuthorizationRequired{}, "Authentication required. Please provide a valid model hub token."},
        {E::AuthorizationRequired{401},
         "Authentication failed with status code: 401. Please check your model hub token."},
        {E::HttpStatusCode{500}, "HTTP error with status code: 500"},
        {E::HttpStatusCode{-3}, "HTTP error with status code: -3"},
        {E::JsonSerialization{"/x/c.json", "exactly this, %@ %lld"}, "exactly this, %@ %lld"},
        {E::DownloadError{"timed out"}, "Download failed: timed out"},
        {E::FileNotFound{"config.json"}, "File not found: config.json"},
        {E::NetworkError{"connect", "refused"}, "Network error: refused"},
        {E::ResourceNotFound{"o/n"}, "Resource not found: o/n"},
        {E::ConfigurationMissing{"tokenizer.json"}, "Required configuration file missing: tokenizer.json"},
        {E::FileSystemError{"denied", nullptr}, "File system error: denied"},
        {E::ParseError{"why"}, "Parse error: why"},
        {E::Parse{}, "Failed to parse server response."},
        {E::UnexpectedError{}, "An unexpected error occurred."},
    };
    for (const auto& [kind, text] : cases) {
        E error(kind);
        EXPECT_EQ(error.errorDescription(), text);
        // what() must agree with errorDescription(), so code that catches a plain std::exception
        // sees the same text.
        EXPECT_STREQ(error.what(), text.c_str());
        EXPECT_FALSE(error.failureReason());
        EXPECT_FALSE(error.recoverySuggestion());
        EXPECT_FALSE(error.helpAnchor());
    }
}

TEST(HubClientErrorTest, EnvironmentErrorsPrefixTheirMessage) {
    EXPECT_EQ(EnvironmentError::invalidMetadata("m").errorDescription(), "Invalid metadata: m");
    EXPECT_EQ(EnvironmentError::offlineMode("m").errorDescription(), "Offline mode error: m");
    EXPECT_EQ(EnvironmentError::fileIntegrity("m").errorDescription(), "File integrity check failed: m");
    EXPECT_EQ(EnvironmentError::fileWrite("m").errorDescription(), "Failed to write file: m");
    auto e = EnvironmentError::offlineMode("Repository not available locally");
    EXPECT_TRUE(e.is<EnvironmentError::OfflineModeError>());
    // message() returns the bare text; the prefix for the kind of error is added only in
    // errorDescription().
    EXPECT_EQ(e.message(), "Repository not available locally");
    EXPECT_FALSE(e.failureReason());
}

TEST(HubApiCreation, TokenComesFromArgumentThenTheFirstNonEmptyVariable) {
    CleanEnvironment clean;
    pellomar::testing::fakeNetwork();
    {
        // An empty HUB_TOKEN counts as not set, so the lookup moves on to the second variable.
        ScopedEnv a("HUB_TOKEN", "");
        ScopedEnv b("MODEL_HUB_TOKEN", "second");
        EXPECT_EQ(HubApi().hubToken, "second");
        EXPECT_EQ(HubApi(std::nullopt, std::string("")).hubToken, "");  // explicit wins, even empty
    }
    {
        ScopedEnv a("HUB_TOKEN", "first");
        ScopedEnv b("MODEL_HUB_TOKEN", "second");
        EXPECT_EQ(HubApi().hubToken, "first");
    }
    // Both variables are unset again here, and the result is no token at all rather than an empty
    // one.
    EXPECT_FALSE(HubApi().hubToken);
}

TEST(HubApiCreation, ReportsWhetherThereIsATokenOnlyWhenTheCiSwitchIsExactlyOne) {
    CleanEnvironment clean;
    pellomar::testing::fakeNetwork();
    struct Case {
        std::optional<std::string> ci;
        std::optional<std::string> token;
        std::string printed;
    };
    // Only the exact value "1" turns the report on: "true" prints nothing, with or without a token
    // to report. The rows without a token rely on the cleared environment, because a missing
    // argument falls back to the variables.
    const std::vector<Case> cases = {
        {"1", std::nullopt, "🔴 NO TOKEN **\n"},
        {"1", "secret-token", "✅ got token\n"},
        {"true", std::nullopt, ""},
        {std::nullopt, "secret-token", ""},
    };
    for (const auto& c : cases) {
        // The switch has to be set and the capture started before the client is built, since the
        // constructor does the printing.
        ScopedEnv ci("CI_DISABLE_NETWORK_MONITOR", c.ci);
        ::testing::internal::CaptureStdout();
        HubApi api(std::nullopt, c.token);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.printed);
        // The report may say that a token exists but must not contain its text.
        EXPECT_EQ(out.find("secret-token"), std::string::npos);
    }
}

TEST(HubApiCreation, EndpointAndDownloadBaseDefaults) {
    CleanEnvironment clean;
    pellomar::testing::fakeNetwork();
    TempDir home;
    // With XDG_DOCUMENTS_DIR unset the download folder is derived from HOME, so a temporary home
    // makes the expected path predictable.
    ScopedEnv homeVar("HOME", home.path().string());
    ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);

    HubApi plain;
    EXPECT_EQ(plain.endpoint, HubApi::defaultEndpoint);
    EXPECT_EQ(plain.downloadBase, home.path() / "Documents" / "modelhub");
    EXPECT_FALSE(plain.useOfflineMode);
    EXPECT_TRUE(plain.networkMonitor());
    {
        // Unlike the token, an empty endpoint variable is taken as it is and does not fall back to
        // the default. An explicit argument still wins over it.
        ScopedEnv endpoint("HUB_ENDPOINT", "");
        EXPECT_EQ(HubApi().endpoint, "");
        EXPECT_EQ(HubApi(std::nullopt, std::nullopt, std::string("https://mirror.example")).endpoint,
                  "https://mirror.example");
    }
    HubApi copy = plain;
    EXPECT_EQ(copy.networkMonitor(), plain.networkMonitor());
}

// Gives each listing test its own fake hub and download folder. The environment is cleared first,
// because members are built in the order of their declaration, and it is restored last.
class HubListing : public ::testing::Test {
protected:
    CleanEnvironment clean;
    FakeHub hub;
    TempDir base;

    // Builds a new client on each call. Without a token argument the client searches the
    // environment, which clean has emptied; an empty string is an explicit choice of no
    // credentials.
    HubApi api(std::optional<std::string> token = std::nullopt) {
        return HubApi(base.path(), std::move(token), hub.endpoint(), false, false);
    }
};

TEST_F(HubListing, RequestsTheRevisionListingOfTheRepositoryKind) {
    // The same owner and name exist under two kinds, so a client that ignored the kind would
    // return the wrong file.
    hub.put("models/owner/name", "config.json", "{}");
    hub.put("datasets/owner/name", "data.csv", "a,b");

    EXPECT_EQ(api().getFilenames({"owner/name", RepoType::models}, "main"), std::vector<std::string>{"config.json"});
    EXPECT_EQ(api().getFilenames({"owner/name", RepoType::datasets}, "main"), std::vector<std::string>{"data.csv"});
    auto seen = hub.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/models/owner/name/revision/main");
    EXPECT_EQ(seen[1].target, "/api/datasets/owner/name/revision/main");
    // The fake records a request without the header as an empty string.
    EXPECT_EQ(seen[0].authorization, "");

    // A revision with "/" stays one segment.
    hub.clearSeen();
    // The slashes are percent-encoded, so "refs/pr/1" is sent as "refs%2Fpr%2F1" and adds no path
    // levels.
    api().getFilenames({"owner/name", RepoType::models}, "refs/pr/1");
    EXPECT_EQ(hub.seen().at(0).target, "/api/models/owner/name/revision/refs%2Fpr%2F1");
}

TEST_F(HubListing, SendsTheTokenAsBearerCredentialsUnlessEmpty) {
    hub.put("models/o/n", "a.json", "{}");
    api("tok").getFilenames({"o/n", RepoType::models}, "main");
    // An empty token leaves the header out, rather than sending "Bearer" with nothing behind it.
    api("").getFilenames({"o/n", RepoType::models}, "main");
    auto seen = hub.seen();
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
    EXPECT_EQ(seen[1].authorization, "");
}

TEST_F(HubListing, GlobPatternsSelectEachMatchingNameOnce) {
    for (const char* name : {"config.json", "sub/dir/tokenizer.json", "model.bin", ".hidden.json"})
        hub.put("models/o/n", name, "x");
    hub.listExtra("models/o/n", "model.bin");  // the hub may repeat a name
    const Repo repo{"o/n", RepoType::models};

    // Without patterns the listing is passed on as received, in the hub's order and with the
    // repeated name.
    EXPECT_EQ(api().getFilenames(repo, "main"),
              (std::vector<std::string>{"config.json", "sub/dir/tokenizer.json", "model.bin", ".hidden.json",
                                        "model.bin"}));

    struct Case {
        std::vector<std::string> globs;
        std::vector<std::string> expected;
    };
    // In the third row "model.bin" is listed twice and fits both patterns, which makes four hits,
    // yet it must appear once. A pattern without wildcards has to match the whole name, so
    // "config.json" selects one file. No match gives an empty list, not an error.
    const std::vector<Case> cases = {
        {{"*.json"}, {"config.json", "sub/dir/tokenizer.json", ".hidden.json"}},  // "*" crosses "/" and dots
        {{"config.json"}, {"config.json"}},
        {{"*.bin", "model.*"}, {"model.bin"}},
        {{"nothing*"}, {}},
    };
    for (const auto& c : cases) {
        auto names = api().getFilenames(repo, "main", c.globs);
        // Both sides are sorted because the order of a filtered listing is not part of what is
        // checked. Duplicates would still show up, since sorting keeps them.
        std::sort(names.begin(), names.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.globs.front();
    }
}

TEST_F(HubListing, UnsuccessfulAnswersBecomeTypedErrors) {
    const std::string prefix = "/api/models/o/n/revision/";
    hub.statusForPath[prefix + "locked"] = 401;
    hub.statusForPath[prefix + "forbidden"] = 403;
    hub.statusForPath[prefix + "busy"] = 429;
    hub.statusForPath[prefix + "moved"] = 302;  // no Location: nothing to follow
    hub.statusForPath[prefix + "broken"] = 500;
    // Offers the client a reason to wait and ask again. The count of one request below shows that
    // it does not.
    hub.headersForStatus["Retry-After"] = "1";
    const Repo repo{"o/n", RepoType::models};

    struct Case {
        std::string revision;
        HubClientError::Case expected;
    };
    // 401 and 403 share one error case but keep their own status. No status is set for "v2" and
    // nothing was put in the repository, so that row covers a missing revision, which is reported
    // under the revision's name. The other statuses end up as plain HTTP errors.
    const std::vector<Case> cases = {
        {"locked", HubClientError::AuthorizationRequired{401}},
        {"forbidden", HubClientError::AuthorizationRequired{403}},
        {"v2", HubClientError::FileNotFound{"v2"}},
        {"busy", HubClientError::HttpStatusCode{429}},
        {"moved", HubClientError::HttpStatusCode{302}},
        {"broken", HubClientError::HttpStatusCode{500}},
    };
    for (const auto& c : cases) {
        // Forgets earlier rows, so the count below belongs to this call alone.
        hub.clearSeen();
        auto error = thrown<HubClientError>([&] { api().getFilenames(repo, c.revision); });
        EXPECT_EQ(error.kind(), c.expected) << c.revision;
        EXPECT_EQ(hub.seen().size(), 1u) << "no retry for " << c.revision;
    }
}

TEST_F(HubListing, TransportFailuresAndBadListingsAreReported) {
    const Repo repo{"o/n", RepoType::models};
    // Copied before the server stops, so the client gets a well-formed address where nothing
    // answers any more.
    const std::string endpoint = hub.endpoint();
    hub.server.stop();
    HubApi closed(base.path(), std::nullopt, endpoint, false, false);
    auto error = thrown<HubClientError>([&] { closed.getFilenames(repo, "main"); });
    ASSERT_TRUE(error.is<HubClientError::DownloadError>());
    // Only the prefix is compared; the detail behind it is left open.
    EXPECT_TRUE(error.errorDescription()->starts_with("Download failed: "));

    FakeHub other;
    // The entry has "name" but no "rfilename". Such a listing is a JsonReadError, a different type
    // from the HubClientError used for failed requests.
    other.listingBody = R"({"siblings":[{"name":"x"}]})";
    HubApi api2(base.path(), std::nullopt, other.endpoint(), false, false);
    EXPECT_THROW(api2.getFilenames(repo, "main"), pellomar::hub::JsonReadError);
    // Unknown keys, here "size" and "other", are ignored, so extra fields in an answer do no harm.
    other.listingBody = R"({"siblings":[{"rfilename":"a","size":3}],"other":1})";
    EXPECT_EQ(api2.getFilenames(repo, "main"), std::vector<std::string>{"a"});
}

TEST(HubRepo, JsonFormAndKinds) {
    // Kinds are matched exactly, in lower case and plural: "model" and "Models" are no kinds.
    EXPECT_EQ(pellomar::hub::repoTypeFromRaw("spaces"), RepoType::spaces);
    EXPECT_FALSE(pellomar::hub::repoTypeFromRaw("model"));
    EXPECT_FALSE(pellomar::hub::repoTypeFromRaw("Models"));
    const Repo repo{"a/b", RepoType::datasets};
    EXPECT_EQ(pellomar::hub::decodeRepo(pellomar::hub::encodeRepo(repo)), repo);
    // Fixes the text itself, including the key order, which the round trip above would not notice.
    EXPECT_EQ(pellomar::hub::encodeRepo(repo), R"({"id":"a/b","type":"datasets"})");
    EXPECT_THROW(pellomar::hub::decodeRepo(R"({"id":"a/b","type":"dataset"})"), pellomar::hub::JsonReadError);
    EXPECT_THROW(pellomar::hub::decodeRepo(R"({"type":"models"})"), pellomar::hub::JsonReadError);
    // The kind is part of a repository's identity. Equal values must have equal hashes; different
    // hashes for different values are not demanded, because collisions are allowed.
    EXPECT_NE(Repo({"a/b", RepoType::models}), Repo({"a/b", RepoType::spaces}));
    EXPECT_EQ(std::hash<Repo>{}(repo), std::hash<Repo>{}(Repo{"a/b", RepoType::datasets}));

    const pellomar::hub::SiblingsResponse listing{{{"a.json"}, {"sub/b.bin"}}};
    EXPECT_EQ(pellomar::hub::decodeSiblingsResponse(pellomar::hub::encodeSiblingsResponse(listing)), listing);
}

}  // namespace

}  // namespace hubApiTests
