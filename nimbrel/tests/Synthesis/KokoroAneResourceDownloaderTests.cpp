/*
 * Checks how Kokoro resource files reach the local cache, using a local hub that can serve real
 * files, answer 404 or return a bad body once. Each test calls a downloader function on a
 * temporary folder and then looks at three things: the files on disk, the requests the hub saw and
 * the log. Complete files are reused without a request, and a later call fetches only what is
 * still needed. Optional resources report absence with an empty result and a warning, while
 * required ones throw.
 */
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace kokoroAneResourceDownloaderTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Downloader = KokoroAneResourceDownloader;
using testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

constexpr const char* kRepo = "Halvena/kokoro-82m-coreml";
// A small lexicon with both tables a real one has. Tests also cut it short to imitate an
// interrupted download, so it must be longer than the 40 characters used for one of those copies.
const std::string kLexicon = R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"]}, "caseSensitive": {"A": ["ˈ", "A"]}})";

std::string read(const fs::path& p) { return orvanta::platform::files::readFile(p); }

// Replaces a file that already exists, which lets tests plant a damaged cached copy over a good
// one.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class KokoroAneDownloads : public ::testing::Test {
protected:
    // The registry is reset once the environment overrides below exist, and again before they are
    // destroyed, so no test sees the hub address of another.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // Requests for a file of the Kokoro repository, by path inside it.
    std::size_t fetches(const std::string& path) const {
        // The match is on the whole path, so a file of the same name in another folder of the
        // repository is not counted.
        const std::string wanted = std::string("/") + kRepo + "/resolve/main/" + path;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path == wanted; });
    }

    // The hub comes first because the next member reads its address; the home folder likewise
    // precedes the HOME override.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    // Kept apart from the home folder so that a test can tell whether an explicit root or the
    // default cache location was used.
    TempDir models;
    testsupport::LogCapture log;
};

TEST_F(KokoroAneDownloads, EnglishLexiconIsFetchedOnceIntoTheSharedFolder) {
    hub.add(kRepo, "main", "us_lexicon_cache.json", FakeHub::text(kLexicon));
    const auto folder = Downloader::ensureEnglishLexicon(models.path());
    ASSERT_EQ(folder, models / "kokoro");
    EXPECT_EQ(read(*folder / "us_lexicon_cache.json"), kLexicon);
    EXPECT_FALSE(fs::exists(home / ".cache")) << "a given root leaves the user's cache alone";
    // The second call returns the same folder from the cached file; the request count below stays
    // at 1.
    EXPECT_EQ(Downloader::ensureEnglishLexicon(models.path()), folder);
    EXPECT_EQ(fetches("us_lexicon_cache.json"), 1u);

    // Without a root: "Models" under ~/.cache/nimbrel.
    EXPECT_EQ(Downloader::ensureEnglishLexicon(), home / ".cache" / "nimbrel" / "Models" / "kokoro");
    EXPECT_EQ(read(home / ".cache/nimbrel/Models/kokoro/us_lexicon_cache.json"), kLexicon);
}

// The English lexicon is optional: a missing file gives an empty result and a warning that names
// the fallback, where ensureLexiconCache() would throw for the same 404.
TEST_F(KokoroAneDownloads, EnglishLexiconUnavailableReturnsNothingAndWarns) {
    EXPECT_EQ(Downloader::ensureEnglishLexicon(models.path()), std::nullopt);
    EXPECT_TRUE(log.log->has("English lexicon cache unavailable (Unexpected response (status 404) while downloading "
                             "us_lexicon_cache.json) \u2014 falling back to BART G2P only"));
    EXPECT_FALSE(fs::exists(models / "kokoro/us_lexicon_cache.json"));

    // No hub at all: still nothing thrown.
    ScopedEnv nowhere{"REGISTRY_URL", "http://127.0.0.1:9"};
    // The override points to a local port where no hub runs, so this failure is a refused
    // connection without any HTTP status. It must end in the same empty result.
    EXPECT_EQ(Downloader::ensureEnglishLexicon(models.path()), std::nullopt);
}

// Covers three kinds of failure: a missing file, an unreachable hub and an invalid name. Only the
// last is reported as a KokoroAneError; the 404 arrives as a download error that carries the file
// name and the status.
TEST_F(KokoroAneDownloads, LexiconCacheFailuresThrow) {
    try {
        Downloader::ensureLexiconCache("fr_lexicon_cache.json", models.path());
        ADD_FAILURE() << "nothing thrown";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.description(), "fr_lexicon_cache.json");
        EXPECT_EQ(e.statusCode(), 404);
    }
    {
        // The inner scope limits the unreachable address to this one check. The download at the
        // end of the test needs the working hub again.
        ScopedEnv nowhere{"REGISTRY_URL", "http://127.0.0.1:9"};
        EXPECT_ANY_THROW(Downloader::ensureLexiconCache("es_lexicon_cache.json", models.path()));
    }
    // A name is a file of the shared folder, never a path out of it.
    for (const char* name : {"../es_lexicon_cache.json", "", "..", "a/b.json"}) {
        try {
            Downloader::ensureLexiconCache(name, models.path());
            ADD_FAILURE() << name;
        } catch (const KokoroAneError& e) {
            // The rejected name is appended as given, so for the empty name the message simply
            // ends after the colon and space.
            EXPECT_EQ(std::string(e.what()), std::string("KokoroAne download failed: Invalid lexicon cache name: ") + name);
        }
    }
    // Names are checked before a request is made: no path containing ".." ever reached the hub.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("..") != std::string::npos; }), 0u);

    hub.add(kRepo, "main", "fr_lexicon_cache.json", FakeHub::text(kLexicon));
    EXPECT_EQ(Downloader::ensureLexiconCache("fr_lexicon_cache.json", models.path()),
              models / "kokoro" / "fr_lexicon_cache.json");
}

// A lexicon that is cut off or an error page is never kept, and a bad
// cached copy is replaced instead of breaking every later load.
TEST_F(KokoroAneDownloads, LexiconBodiesAreCheckedBeforeTheyAreKept) {
    hub.add(kRepo, "main", "us_lexicon_cache.json", FakeHub::text(kLexicon));
    // Kept in one place because the test both looks for this file after a rejected download and
    // plants damaged copies there.
    const fs::path file = models / "kokoro" / "us_lexicon_cache.json";

    // All four bodies arrive with status 200, so only their content can give them away: JSON cut
    // in half, an HTML page, valid JSON that is an array and not an object, and nothing at all.
    const FakeHub::Fault badBodies[] = {
        {.status = 200, .body = kLexicon.substr(0, kLexicon.size() / 2), .contentType = "application/json"},
        {.status = 200, .body = "<!DOCTYPE html><html><body>Rate limited</body></html>", .contentType = "text/html"},
        {.status = 200, .body = "[1, 2]", .contentType = "application/json"},
        {.status = 200, .body = "", .contentType = "application/json"},
    };
    for (const auto& fault : badBodies) {
        hub.queueFault("us_lexicon_cache.json", fault);
        // The good file is registered as well and the fault replaces one response only. An empty
        // result therefore shows that a rejected body ends the call without a second attempt.
        EXPECT_EQ(Downloader::ensureEnglishLexicon(models.path()), std::nullopt) << fault.body;
        EXPECT_FALSE(fs::exists(file)) << fault.body;
    }
    hub.queueFault("us_lexicon_cache.json", {.status = 200, .body = "<html>", .contentType = "text/html"});
    // The same bad body throws here, because this function leaves the decision about a fallback to
    // its caller.
    EXPECT_THROW(Downloader::ensureLexiconCache("us_lexicon_cache.json", models.path()), KokoroAneError);

    // Cached copies that a load would refuse are fetched again.
    for (const std::string& cached : {kLexicon.substr(0, 40), std::string("<html>oops</html>"), std::string()}) {
        // The three copies are the first 40 characters of the lexicon, an HTML page and an empty
        // file. None of them may be used just because a file of that name exists.
        write(file, cached);
        // Clearing inside the loop ties the count of 1 to this pass; otherwise requests from
        // earlier copies would add up.
        hub.clearRequests();
        ASSERT_EQ(Downloader::ensureEnglishLexicon(models.path()), models / "kokoro");
        EXPECT_EQ(read(file), kLexicon);
        EXPECT_EQ(fetches("us_lexicon_cache.json"), 1u);
    }
    // A whole cached file is used as it is.
    write(file, R"({"lower": {}, "caseSensitive": {}})");
    // The planted file has both tables but no words and differs from the hub's copy. Reusing it
    // shows that the check looks at the structure, not at the number of entries or at whether the
    // hub has something newer.
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureEnglishLexicon(models.path()), models / "kokoro");
    EXPECT_EQ(fetches("us_lexicon_cache.json"), 0u);
}

// The set consists of two model bundles and a vocabulary. The test downloads it into an empty
// folder, repeats the call with everything present, and then removes one file to see that only
// that one is fetched.
TEST_F(KokoroAneDownloads, EnglishG2PDownloadsTheG2POnlySetWhenAnyFileIsMissing) {
    const char* names[] = {"G2PEncoder.mlmodelc/model.onnx", "G2PDecoder.mlmodelc/model.onnx", "g2p_vocab.json"};
    for (const char* n : names) hub.add(kRepo, "main", n, FakeHub::text(std::string("bytes of ") + n));
    // Neighbours in the same repository that the English G2P does not need.
    hub.add(kRepo, "main", "voices/af_bella.json", FakeHub::text("{}"));
    hub.add(kRepo, "main", "ANE/vocab.json", FakeHub::text("{}"));

    std::vector<double> fractions;
    Downloader::ensureG2PAssets(models.path(), [&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); });
    for (const char* n : names) EXPECT_EQ(read(models / "kokoro" / n), std::string("bytes of ") + n);
    EXPECT_FALSE(fs::exists(models / "kokoro" / "voices"));
    EXPECT_FALSE(fs::exists(models / "kokoro" / "ANE"));
    ASSERT_FALSE(fractions.empty());
    // Progress must begin with a report of exactly 0. Later values are left open, so the test does
    // not depend on how the download is divided into steps.
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_TRUE(log.log->has("Downloading shared kokoro G2P assets from the model hub..."));

    hub.clearRequests();
    Downloader::ensureG2PAssets(models.path());
    EXPECT_TRUE(hub.requests().empty()) << "a present set costs no request";

    fs::remove(models / "kokoro" / "g2p_vocab.json");
    Downloader::ensureG2PAssets(models.path());
    EXPECT_EQ(fetches("g2p_vocab.json"), 1u);
    // The encoder is still on disk, so one missing file does not cause the whole set to be
    // downloaded again.
    EXPECT_EQ(fetches("G2PEncoder.mlmodelc/model.onnx"), 0u);
    EXPECT_TRUE(fs::exists(models / "kokoro" / "g2p_vocab.json"));
}

// The hub has none of the files. In contrast to the optional lexicon, the failure is passed on to
// the caller.
TEST_F(KokoroAneDownloads, EnglishG2PFailureThrows) {
    EXPECT_ANY_THROW(Downloader::ensureG2PAssets(models.path()));
}

// Each model folder is judged separately. The decoder has model.onnx but no model.json and still
// counts as complete; the encoder has only model.json and is fetched.
TEST_F(KokoroAneDownloads, MultilingualG2PFetchesOnlyTheIncompleteModelFolder) {
    for (const char* m : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc"}) {
        hub.add(kRepo, "main", std::string(m) + "/model.onnx", FakeHub::text(std::string("graph of ") + m));
        hub.add(kRepo, "main", std::string(m) + "/model.json", FakeHub::text("{}"));
    }
    // The text differs from what the hub would serve, so finding it unchanged afterwards proves
    // that the decoder folder was not overwritten.
    write(models / "kokoro/MultilingualG2PDecoder.mlmodelc/model.onnx", "cached decoder");
    write(models / "kokoro/MultilingualG2PEncoder.mlmodelc/model.json", "{}");
    Downloader::ensureMultilingualG2PAssets(models.path());
    EXPECT_EQ(read(models / "kokoro/MultilingualG2PEncoder.mlmodelc/model.onnx"), "graph of MultilingualG2PEncoder.mlmodelc");
    EXPECT_EQ(read(models / "kokoro/MultilingualG2PDecoder.mlmodelc/model.onnx"), "cached decoder");
    EXPECT_EQ(fetches("MultilingualG2PDecoder.mlmodelc/model.onnx"), 0u);
    EXPECT_TRUE(log.log->has("Downloading MultilingualG2PEncoder.mlmodelc from the model hub..."));
    EXPECT_FALSE(log.log->has("Downloading MultilingualG2PDecoder.mlmodelc from the model hub..."));
}

// Both pinyin files are required. They are fetched one after the other, phrases first, so a
// failure on the second leaves the first stored for the next call.
TEST_F(KokoroAneDownloads, MandarinDictionariesThrowAndKeepWhatWasStored) {
    const fs::path repoDir = models / "kokoro-82m-coreml" / "ANE-zh";
    hub.add(kRepo, "main", "ANE-zh/assets/pinyin_phrases.bin", FakeHub::generated(3000));
    try {
        Downloader::ensureMandarinG2P(repoDir);
        ADD_FAILURE() << "nothing thrown";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.description(), "Mandarin G2P asset pinyin_single.bin");
        EXPECT_EQ(e.statusCode(), 404);
    }
    EXPECT_EQ(fs::file_size(repoDir / "g2p/pinyin_phrases.bin"), 3000u);
    // The size is logged in whole units of 1024 bytes, rounded down: 3000 / 1024 is about 2.9 and
    // appears as 2 KB.
    EXPECT_TRUE(log.log->has("Cached pinyin_phrases.bin (2 KB)"));
    EXPECT_TRUE(log.log->has("Downloading Mandarin G2P asset 'pinyin_single.bin' from "
                             "Halvena/kokoro-82m-coreml/ANE-zh/assets/..."));

    // An error page served with success is not a dictionary.
    hub.queueFault("ANE-zh/assets/pinyin_single.bin",
                   {.status = 200, .body = "<!doctype html><title>busy</title>", .contentType = "text/html"});
    // Success as a status is not enough. The page is turned into a download error and, as the next
    // check shows, is not left behind under the dictionary's name.
    EXPECT_THROW(Downloader::ensureMandarinG2P(repoDir), AssetDownloader::Error);
    EXPECT_FALSE(fs::exists(repoDir / "g2p/pinyin_single.bin"));

    hub.add(kRepo, "main", "ANE-zh/assets/pinyin_single.bin", FakeHub::generated(5000, 2));
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureMandarinG2P(repoDir), repoDir / "g2p");
    EXPECT_EQ(read(repoDir / "g2p/pinyin_single.bin"), FakeHub::contentOf(FakeHub::generated(5000, 2)));
    // The phrases stored by the very first call are still in use, even though two calls have
    // failed since then.
    EXPECT_EQ(fetches("ANE-zh/assets/pinyin_phrases.bin"), 0u);
}

// The three tables are useful only together, so the result is empty until the last one is present.
// Files already fetched stay on disk all the same, and a later call continues from there.
TEST_F(KokoroAneDownloads, JiebaTablesAreOptionalAndResumeWhereTheyStopped) {
    const fs::path repoDir = models / "kokoro-82m-coreml" / "ANE-zh";
    hub.add(kRepo, "main", "ANE-zh/assets/jieba_hmm_start.bin", FakeHub::generated(32));
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(repoDir), std::nullopt);
    EXPECT_TRUE(fs::exists(repoDir / "g2p/jieba_hmm_start.bin"));
    EXPECT_TRUE(log.log->has("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 404) "
                             "while downloading jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled."));

    hub.add(kRepo, "main", "ANE-zh/assets/jieba_hmm_trans.bin", FakeHub::generated(128));
    hub.add(kRepo, "main", "ANE-zh/assets/jieba_hmm_emit.bin", FakeHub::generated(4096));
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(repoDir), repoDir / "g2p");
    // The start table was stored during the failed call and is not requested again; the other two
    // cost one request each.
    EXPECT_EQ(fetches("ANE-zh/assets/jieba_hmm_start.bin"), 0u);
    EXPECT_EQ(fetches("ANE-zh/assets/jieba_hmm_trans.bin"), 1u);
    EXPECT_EQ(fetches("ANE-zh/assets/jieba_hmm_emit.bin"), 1u);
}

// Goes through the requirements one by one: the two text files come from the hub, while the model
// bundle is only looked for on disk. A lack of either gives an empty result and a warning, and
// Mandarin conversion goes on with its dictionaries.
TEST_F(KokoroAneDownloads, G2pwNeedsItsFilesAndTheModelBundle) {
    const fs::path repoDir = models / "kokoro-82m-coreml" / "ANE-zh";
    EXPECT_EQ(Downloader::ensureMandarinG2pw(repoDir), std::nullopt);
    EXPECT_TRUE(log.log->has("g2pW asset 'vocab.txt' unavailable (Unexpected response (status 404) while downloading "
                             "Mandarin g2pW asset vocab.txt) \u2014 Mandarin G2P will run dict-only"));

    hub.add(kRepo, "main", "ANE-zh/g2pw/vocab.txt", FakeHub::text("[PAD]\n[UNK]\n[CLS]\n[SEP]\n"));
    hub.add(kRepo, "main", "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", FakeHub::text("\u884c\txing2\n"));
    EXPECT_EQ(Downloader::ensureMandarinG2pw(repoDir), std::nullopt);
    const fs::path bundle = repoDir / "g2pw" / "g2pw.mlmodelc";
    EXPECT_TRUE(log.log->has("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only"));
    // The text files fetched before the bundle was found missing are kept, which is why the last
    // call needs no request.
    EXPECT_EQ(read(repoDir / "g2pw/POLYPHONIC_CHARS.txt"), "\u884c\txing2\n");

    // The test puts the bundle in place itself. With all parts local, the folder is returned
    // without contacting the hub.
    write(bundle / "model.onnx", "graph");
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureMandarinG2pw(repoDir), repoDir / "g2pw");
    EXPECT_TRUE(hub.requests().empty());
}

// These files are checked by content, both after a download and when found in the cache. The test
// damages one cached file at a time and expects exactly that file to be replaced.
TEST_F(KokoroAneDownloads, JapaneseFilesAreValidatedAndRejectedOnesFetchedAgain) {
    const fs::path repoDir = models / "kokoro-82m-coreml" / "ANE-ja";
    // The files of a small but well-formed dictionary.
    const orvanta::testing::TempDir source;
    nimbrel::testing::japanese::TinyDictionary tiny;
    // A real, if tiny, dictionary is needed because arbitrary bytes would fail the checks made on
    // the files.
    tiny.words = {{"東京", 0, 0, 0, "名詞,トーキョー,トウキョウ"}};
    tiny.wordList = {"東京都"};
    tiny.write(source.path());
    // Remembers the served bytes, both for comparing the cached files with them and for cutting a
    // damaged copy out of a good one.
    std::map<std::string, std::string> served;
    for (const char* n : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        served[n] = read(source / n);
        hub.add(kRepo, "main", std::string("ANE-ja/assets/") + n, FakeHub::text(served[n]));
    }
    EXPECT_EQ(Downloader::ensureJapaneseG2P(repoDir), repoDir / "g2p");
    EXPECT_EQ(read(repoDir / "g2p/matrix.bin"), served["matrix.bin"]);

    // A cached dictionary file that fails its own checks is fetched again.
    write(repoDir / "g2p/char.bin", served["char.bin"].substr(0, 1000));
    hub.clearRequests();
    // The planted copy is 1000 bytes long, and the warning quotes that size. One request in total
    // means that the other four files passed their checks and were kept.
    EXPECT_EQ(Downloader::ensureJapaneseG2P(repoDir), repoDir / "g2p");
    EXPECT_EQ(read(repoDir / "g2p/char.bin"), served["char.bin"]);
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(log.log->count("Cached Japanese G2P asset 'char.bin' rejected (KokoroAne model 'MeCab char.bin is 1000 "
                             "bytes with 8 categories' not loaded. Call initialize() first.)"),
              1u);

    // An emptied word list is rejected, removed and fetched in the same call.
    write(repoDir / "g2p/ja_words.txt", "");
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureJapaneseG2P(repoDir), repoDir / "g2p");
    EXPECT_EQ(read(repoDir / "g2p/ja_words.txt"), served["ja_words.txt"]);
    EXPECT_EQ(hub.requests().size(), 1u);
    // Only the beginning of the warning is compared, so the exact reason for refusing an empty
    // word list stays open; the count of 1 still rules out a repeated rejection.
    EXPECT_EQ(log.log->count("Cached Japanese G2P asset 'ja_words.txt' rejected ("), 1u);

    // A fetched error page never replaces anything.
    write(repoDir / "g2p/sys.dic", "");
    hub.queueFault("ANE-ja/assets/sys.dic", {.status = 200, .body = "<html>maintenance</html>", .contentType = "text/html"});
    // The empty cached copy is rejected and the replacement turns out to be a web page, so the
    // call has nothing valid to return and throws. Neither version remains on disk.
    EXPECT_ANY_THROW(Downloader::ensureJapaneseG2P(repoDir));
    EXPECT_FALSE(fs::exists(repoDir / "g2p/sys.dic"));
    // The fault was used up by the failed call, so simply calling again is enough to recover.
    EXPECT_EQ(Downloader::ensureJapaneseG2P(repoDir), repoDir / "g2p");
    EXPECT_EQ(read(repoDir / "g2p/sys.dic"), served["sys.dic"]);
}

}  // namespace kokoroAneResourceDownloaderTests
