/*
 * Exercises the voice pack download end to end against a fake model hub, with real voice bytes as
 * the payload. A test publishes a body on the hub, asks the downloader for a voice by name,
 * variant folder and variant, then checks the returned path, the bytes on disk, the requests the
 * hub saw and the log. A good raw file is stored as served; a bad one leads to the JSON form for
 * English and to a voice-not-found error for Japanese. GoogleTest builds a new fixture per test,
 * but the cases looped over inside one test share its hub, model folder and log, so leftovers must
 * be removed between them.
 */
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kokoroAneVoiceDownloadTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Downloader = KokoroAneResourceDownloader;
using testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

constexpr const char* kRepo = "Halvena/kokoro-82m-coreml";
// 510 rows of 256 four-byte floats: 510 * 256 * 4 = 522240. Divided by 1024 this is exactly 510,
// the "510 KB" expected in the log lines.
constexpr std::size_t kVoiceBytes = 522'240;

std::string read(const fs::path& p) { return orvanta::platform::files::readFile(p); }

// Creates the parent folders first, because an ofstream does not create them and would fail
// silently. Binary mode keeps newline bytes inside voice data from being translated on Windows.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A published voice pack, as raw bytes.
std::string realVoice(const std::string& name) {
    return read(orvanta::testing::kokoroVoicesDirectory() / (name + ".bin"));
}

// The hub's JSON form of a raw voice: members "1" to "510", 256 numbers each.
std::string jsonVoice(const std::string& raw) {
    // The pack is loaded from a path, so the raw bytes go through a scratch file. The folder is
    // static and lives until the process ends; each call overwrites the same voice.bin.
    const auto pack = KokoroAneVoicePack::load([&] {
        static TempDir scratch;
        const fs::path p = scratch / "voice.bin";
        write(p, raw);
        return p;
    }());
    nlohmann::json doc = nlohmann::json::object();
    for (std::size_t row = 0; row < 510; ++row) {
        nlohmann::json values = nlohmann::json::array();
        // Storage is row-major: row 1, column 2 is element 258 and lands under the key "2".
        // Widening float to double is exact, and the JSON text round-trips a double, so a reader
        // that narrows back to float gets the original bits.
        for (std::size_t col = 0; col < 256; ++col) values.push_back(static_cast<double>(pack.storage()[row * 256 + col]));
        doc[std::to_string(row + 1)] = std::move(values);
    }
    return doc.dump();
}

// Turns the outcome into text that can be compared. Only KokoroAneError is caught, so an exception
// of another type still fails the test; a normal return gives a marker that matches no expected
// message.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const KokoroAneError& e) {
        return e.what();
    }
    return "nothing thrown";
}

// Members are built in declaration order, so hub must stay above registry, which reads its base
// URL. SetUp runs after all of them, so the model registry is reset with REGISTRY_URL already set,
// and TearDown resets it again before they are destroyed.
class KokoroAneVoiceDownloads : public ::testing::Test {
protected:
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    fs::path english() const { return models / "kokoro-82m-coreml" / "ANE"; }
    fs::path japanese() const { return models / "kokoro-82m-coreml" / "ANE-ja"; }
    // Counts only requests with "/resolve/" in their path, so other kinds of request do not
    // disturb the expected number of file fetches.
    std::size_t fetches() const {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; });
    }

    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir models;
    testsupport::LogCapture log;
};

TEST_F(KokoroAneVoiceDownloads, PublishedVoicesAreFetchedOnceAndKeptByteForByte) {
    struct Case {
        std::string voice;
        KokoroAneVariant variant;
        std::string hubPath;   // inside the repository
        fs::path local;        // inside the variant folder
        std::string published; // whose bytes the hub serves
    };
    const auto zh = models / "kokoro-82m-coreml" / "ANE-zh";
    // The Spanish and French voices expect the English folder, while Mandarin and Japanese use a
    // "voices" subfolder of their own. "af heart!" loses its space and "!" and so becomes afheart,
    // not af_heart. Several voices are served another voice's bytes, since only the bytes arriving
    // intact matters here.
    const Case cases[] = {
        {"af_bella", KokoroAneVariant::english, "ANE/af_bella.bin", english() / "af_bella.bin", "af_bella"},
        {"af heart!", KokoroAneVariant::english, "ANE/afheart.bin", english() / "afheart.bin", "af_heart"},
        {"em_alex", KokoroAneVariant::spanish, "ANE/em_alex.bin", english() / "em_alex.bin", "am_adam"},
        {"ff_siwis", KokoroAneVariant::french, "ANE/ff_siwis.bin", english() / "ff_siwis.bin", "bf_emma"},
        {"zf_001", KokoroAneVariant::mandarin, "ANE-zh/voices/zf_001.bin", zh / "voices" / "zf_001.bin", "af_sky"},
        {"jf_alpha", KokoroAneVariant::japanese, "ANE-ja/voices/jf_alpha.bin", japanese() / "voices" / "jf_alpha.bin",
         "bm_george"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voice);
        const std::string bytes = realVoice(c.published);
        ASSERT_EQ(bytes.size(), kVoiceBytes);
        hub.add(kRepo, "main", c.hubPath, FakeHub::text(bytes));
        // The downloader takes the variant folder, not the file's folder. For
        // ANE-zh/voices/zf_001.bin that is two levels up, ANE-zh; for ANE/af_bella.bin it is one
        // level up, ANE.
        const fs::path repo = c.local.parent_path().filename() == "voices" ? c.local.parent_path().parent_path()
                                                                           : c.local.parent_path();
        hub.clearRequests();
        EXPECT_EQ(Downloader::ensureVoicePack(c.voice, repo, c.variant), c.local);
        EXPECT_EQ(read(c.local), bytes);
        EXPECT_EQ(fetches(), 1u);
        EXPECT_EQ(KokoroAneVoicePack::load(c.local).binaryData(), bytes);
        // Cached: no network.
        hub.remove(kRepo, "main", c.hubPath);
        EXPECT_EQ(Downloader::ensureVoicePack(c.voice, repo, c.variant), c.local);
        EXPECT_EQ(fetches(), 1u);
    }
    EXPECT_TRUE(log.log->has("Downloading voice pack 'af_bella' (english) from the model hub..."));
    EXPECT_TRUE(log.log->has("Downloaded voice pack 'af_bella' (510 KB)"));
    EXPECT_TRUE(log.log->has("Downloading voice pack 'afheart' (english) from the model hub..."));
}

// Names keep letters, numbers and "_" only, so a voice can never name a path
// outside its folder; a name with nothing left fetches nothing.
TEST_F(KokoroAneVoiceDownloads, VoiceNamesCannotLeaveTheirFolder) {
    // Each of these has no letter, number or "_", so nothing remains after filtering. The error
    // still quotes the name as it was given.
    for (const char* voice : {"!!", "", "../..", "/", " . "}) {
        EXPECT_EQ(failure([&] { Downloader::ensureVoicePack(voice, english(), KokoroAneVariant::english); }),
                  std::string("KokoroAne download failed: Invalid voice name: ") + voice);
    }
    // Looks at requests of every kind, not just fetches: the name is refused before the hub is
    // contacted at all.
    EXPECT_EQ(hub.requests().size(), 0u);

    const std::string bytes = realVoice("af_nicole");
    struct Case {
        std::string voice;
        std::string file;
    };
    // Dots, slashes and backslashes are dropped rather than replaced, so "../../etc/passwd"
    // becomes etcpasswd. The last name shows that letters and digits outside ASCII are kept.
    const Case cases[] = {{"../../etc/passwd", "etcpasswd.bin"}, {"a/b\\c", "abc.bin"}, {"voix_é٣", "voix_é٣.bin"}};
    for (const auto& c : cases) {
        hub.add(kRepo, "main", "ANE/" + c.file, FakeHub::text(bytes));
        EXPECT_EQ(Downloader::ensureVoicePack(c.voice, english(), KokoroAneVariant::english), english() / c.file);
    }
    std::vector<std::string> written;
    // Walks the whole model folder, not just the English one. A file written elsewhere would show
    // up with a leading ".." and break the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(models.path()))
        if (entry.is_regular_file()) written.push_back(entry.path().lexically_relative(english()).string());
    // Directory iteration has no specified order, so the names are sorted before comparing.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"abc.bin", "etcpasswd.bin", "voix_é٣.bin"}));
}

// A .bin body that is not a whole voice file is never written: English-family
// variants fall back to the JSON form, the others report the voice missing.
TEST_F(KokoroAneVoiceDownloads, BadBodiesAreNeverKept) {
    const std::string bytes = realVoice("am_michael");
    const std::string json = jsonVoice(bytes);
    // Without a file the hub has nothing at the path; with a fault, a whole file is published too,
    // so the bad outcome comes from the faulty answer alone.
    struct Bad {
        const char* what;
        std::optional<FakeHub::File> file;
        std::optional<FakeHub::Fault> fault;
    };
    const Bad bads[] = {
        {"truncated", FakeHub::text(bytes.substr(0, kVoiceBytes - 1)), std::nullopt},
        {"one byte more", FakeHub::text(bytes + "x"), std::nullopt},
        {"empty", FakeHub::text(""), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
        {"error page with 200", FakeHub::text(bytes),
         FakeHub::Fault{.status = 200, .body = "<!DOCTYPE html><html>Too many requests</html>", .contentType = "text/html"}},
        {"server error", FakeHub::text(bytes), FakeHub::Fault{.status = 503, .body = "busy"}},
    };
    for (const auto& bad : bads) {
        SCOPED_TRACE(bad.what);
        for (const auto& [sub, variant, dir] :
             {std::tuple{std::string("ANE/"), KokoroAneVariant::english, english()},
              std::tuple{std::string("ANE-ja/voices/"), KokoroAneVariant::japanese, japanese()}}) {
            const std::string path = sub + "am_michael.bin";
            if (bad.file) hub.add(kRepo, "main", path, *bad.file);
            if (bad.fault) hub.queueFault(path, *bad.fault);
            // Published for both variants, so the Japanese failure shows that this variant does
            // not fall back to an available JSON form.
            hub.add(kRepo, "main", "voices/am_michael.json", FakeHub::text(json));
            const fs::path local = variant == KokoroAneVariant::english ? dir / "am_michael.bin"
                                                                        : dir / "voices" / "am_michael.bin";
            if (variant == KokoroAneVariant::japanese) {
                const std::string text = failure([&] { Downloader::ensureVoicePack("am_michael", dir, variant); });
                EXPECT_TRUE(text.starts_with("KokoroAne voice 'am_michael' is not available for the japanese")) << text;
                EXPECT_FALSE(fs::exists(local));
            } else {
                EXPECT_EQ(Downloader::ensureVoicePack("am_michael", dir, variant), local);
                EXPECT_EQ(read(local), bytes) << "the JSON form converts to the same floats";
                EXPECT_TRUE(log.log->has("Converted voice pack 'am_michael' from voices/am_michael.json (" +
                                         std::to_string(json.size() / 1024) + " KB \u2192 510 KB)"));
                // Otherwise the converted file would satisfy the next case from the cache, and its
                // bad body would not be requested.
                fs::remove(local);
            }
            // Keeps one case's body from being served in the next, which matters most for
            // "absent".
            hub.remove(kRepo, "main", path);
        }
    }
}

TEST_F(KokoroAneVoiceDownloads, AnEnglishVoiceMissingInBothFormsIsNotFound) {
    const std::string bytes = realVoice("af_sarah");
    const struct {
        const char* what;
        std::optional<FakeHub::File> json;
    } cases[] = {
        {"no JSON either", std::nullopt},
        {"JSON error page", FakeHub::text("<html><body>Not here</body></html>")},
        {"JSON of the wrong shape", FakeHub::text(R"({"1": [0.5, 0.25]})")},
        {"cut-off JSON", FakeHub::text(jsonVoice(bytes).substr(0, 5000))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A 1000-byte body is too short for a voice file, so every case moves on to the JSON form.
        hub.add(kRepo, "main", "ANE/zf_001.bin", FakeHub::text(bytes.substr(0, 1000)));
        if (c.json) hub.add(kRepo, "main", "voices/zf_001.json", *c.json);
        // Caught here rather than through failure(), because the checks need the error's fields
        // and not only its message.
        try {
            Downloader::ensureVoicePack("zf_001", english(), KokoroAneVariant::english);
            ADD_FAILURE() << "nothing thrown";
        } catch (const KokoroAneError& e) {
            const auto* missing = std::get_if<KokoroAneError::VoiceNotFound>(&e.kind());
            // ASSERT leaves the test on failure, so the null pointer is not dereferenced below.
            ASSERT_NE(missing, nullptr) << e.what();
            EXPECT_EQ(missing->voice, "zf_001");
            EXPECT_EQ(missing->variant, KokoroAneVariant::english);
            // The list of available voices depends on the variant: 54 names for English here, 5
            // for Japanese further down.
            EXPECT_EQ(missing->available.size(), 54u);
            EXPECT_NE(std::find(missing->available.begin(), missing->available.end(), "af_heart"), missing->available.end());
        }
        EXPECT_FALSE(fs::exists(english() / "zf_001.bin"));
        hub.remove(kRepo, "main", "voices/zf_001.json");
    }
    // The voice text is reported as given, before sanitising.
    try {
        Downloader::ensureVoicePack("jf alpha?", japanese(), KokoroAneVariant::japanese);
        ADD_FAILURE();
    } catch (const KokoroAneError& e) {
        const auto* missing = std::get_if<KokoroAneError::VoiceNotFound>(&e.kind());
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->voice, "jf alpha?");
        EXPECT_EQ(missing->available.size(), 5u);
    }
}

// A cached voice file that a load would refuse is fetched again; a whole one
// is used as it is.
TEST_F(KokoroAneVoiceDownloads, ACachedVoiceOfTheWrongSizeIsFetchedAgain) {
    const std::string bytes = realVoice("bf_isabella");
    hub.add(kRepo, "main", "ANE/bf_isabella.bin", FakeHub::text(bytes));
    const fs::path local = english() / "bf_isabella.bin";
    // Too short, empty, and doubled to 1044480 bytes. The last holds a whole voice at its start
    // and is still refused, since the size must match exactly.
    for (const std::string& cached : {bytes.substr(0, 300'000), std::string(), bytes + bytes}) {
        write(local, cached);
        hub.clearRequests();
        EXPECT_EQ(Downloader::ensureVoicePack("bf_isabella", english(), KokoroAneVariant::english), local);
        EXPECT_EQ(read(local), bytes);
        EXPECT_EQ(fetches(), 1u);
    }
    // One warning per bad file in the loop, counted before the folder case below can add to the
    // log.
    EXPECT_EQ(log.log->count("Cached voice pack 'bf_isabella' (english) is not a 522240-byte voice file"), 3u);

    // Something else in the file's place (a folder) is replaced too.
    fs::remove(local);
    // Writing "junk" beneath the voice's path makes that path a non-empty folder. The regular file
    // has to be removed first, or the folder could not be created.
    write(local / "junk", "x");
    EXPECT_EQ(Downloader::ensureVoicePack("bf_isabella", english(), KokoroAneVariant::english), local);
    EXPECT_EQ(read(local), bytes);

    // A whole cached file, even another voice's, is kept without a fetch.
    const std::string other = realVoice("bm_lewis");
    // The size is right but the content belongs to another voice, so keeping it shows that the
    // cache check does not compare content with the hub's.
    write(local, other);
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureVoicePack("bf_isabella", english(), KokoroAneVariant::english), local);
    EXPECT_EQ(read(local), other);
    EXPECT_EQ(fetches(), 0u);
}

}  // namespace kokoroAneVoiceDownloadTests
