#include <gtest/gtest.h>

#include <atomic>

#include "nimbrel/Shared/AssetDownloader.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace assetDownloaderTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;

class AssetDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/lexicon.txt", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("lexicon v" + std::to_string(requests.load()), "text/plain");
        });
        server.server().Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        server.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 304;
        });
        server.start();
    }

    AssetDownloader::Descriptor descriptor(const std::string& path, bool skip, bool fileMode) {
        AssetDownloader::Descriptor d;
        d.description = "lexicon";
        d.remoteURL = server.url(path);
        d.destinationURL = dir / "voices" / "en" / "lexicon.txt";
        d.skipIfExists = skip;
        if (fileMode) d.transferMode = AssetDownloader::FileMode{AssetDownloader::defaultFileMover()};
        return d;
    }

    std::size_t entries() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "voices" / "en")) ++n;
        return n;
    }

    orvanta::testing::LocalHttpServer server;
    orvanta::testing::TempDir dir;
    std::atomic<int> requests{0};
    AppLogger logger{"AssetDownloader"};
    orvanta::platform::http::HttpClient& session = orvanta::platform::http::HttpClient::shared();
};

TEST_F(AssetDownloads, FetchesOnceThenTakesTheFileThatIsThere) {
    for (bool fileMode : {false, true}) {
        fs::remove_all(dir / "voices");
        requests = 0;
        const auto path = AssetDownloader::ensure(descriptor("/lexicon.txt", true, fileMode), session, logger);
        EXPECT_EQ(path, dir / "voices" / "en" / "lexicon.txt");
        EXPECT_EQ(files::readFile(path), "lexicon v1");
        AssetDownloader::ensure(descriptor("/lexicon.txt", true, fileMode), session, logger);
        EXPECT_EQ(requests.load(), 1) << "present: no request";
        AssetDownloader::ensure(descriptor("/lexicon.txt", false, fileMode), session, logger);
        EXPECT_EQ(files::readFile(path), "lexicon v2") << "replaced";
        EXPECT_EQ(entries(), 1u) << "no temporary file left";
    }
}

TEST_F(AssetDownloads, AnswersOutsideTwoHundredFailAndLeaveTheDestinationAlone) {
    for (bool fileMode : {false, true}) {
        fs::remove_all(dir / "voices");
        files::createPrivateDirectory(dir / "voices" / "en");
        files::writeAtomically(dir / "voices" / "en" / "lexicon.txt", "old");
        for (const auto& [path, status] : {std::pair<std::string, int>{"/missing", 404}, {"/moved", 304}}) {
            try {
                AssetDownloader::ensure(descriptor(path, false, fileMode), session, logger);
                ADD_FAILURE() << path;
            } catch (const AssetDownloader::Error& e) {
                EXPECT_EQ(e.statusCode(), status);
                EXPECT_EQ(std::string(e.what()), "Unexpected response (status " + std::to_string(status) + ") while downloading lexicon");
            }
        }
        EXPECT_EQ(files::readFile(dir / "voices" / "en" / "lexicon.txt"), "old");
        EXPECT_EQ(entries(), 1u);
    }
    EXPECT_EQ(AssetDownloader::fetchData(server.url("/lexicon.txt"), "lexicon", session, logger).substr(0, 7), "lexicon");
    EXPECT_THROW(AssetDownloader::fetchData(server.url("/missing"), "lexicon", session, logger), AssetDownloader::Error);
}

}  // namespace

}  // namespace assetDownloaderTests
