/*
 * Runs the v3 checkpoint install against a local FakeHub and temporary folders, then checks the
 * files on disk, the error texts and the number of requests made. A Checkpoint builds file
 * contents, manifest and pins from the same strings, so the digests agree until a test breaks
 * them; publish puts it on the hub. A test then damages the hub or the local copy and calls
 * baseIndex, ensure or ensureVoice. The fixture points the registry and HOME at its own hub and
 * folder, and resets ModelRegistry around each test. Request counts run on until clearRequests, so
 * it is called before the step being measured.
 */
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/KokoroV3Fixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace kokoroAneV3InstallTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Assets = KokoroAneV3Assets;
using Variant = KokoroAneVariant;
using testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

const std::string kRepo = "Halvena/kokoro-82m-coreml";
// The two revisions differ so that a request path shows which side a file came from: the manifest
// and its selected files, or the base packages, voices and English vocabulary.
const std::string kManifestRevision = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string kBaseRevision = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
const std::string kDownload = "KokoroAne download failed: ";

std::string read(const fs::path& p) { return orvanta::platform::files::readFile(p); }
// Creates missing parent folders and replaces existing content. The stream is a temporary that
// closes at the end of the statement, so a read right after it sees the full text.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
std::string sha256Of(const std::string& text) { return FakeHub::sha256Hex(FakeHub::text(text)); }

// The kind defaults to DownloadFailed, which the listing and install refusals use; tests of voices
// and languages name another.
template <typename Case = KokoroAneError::DownloadFailed>
std::string errorOf(const std::function<void()>& action) {
    // Exceptions other than KokoroAneError pass through, so a transport failure is not mistaken
    // for a refusal.
    try {
        action();
    } catch (const KokoroAneError& e) {
        EXPECT_TRUE(std::holds_alternative<Case>(e.kind())) << e.what();
        return e.what();
    }
    return "";
}

// The packages and members the base folder must hold, written out here
// rather than derived, so a wrong naming rule in the code shows.
std::vector<std::string> basePackagePaths(const std::string& directory) {
    // A source package and a compiled one differ in layout but have three members each here, so
    // seven packages give 21 paths for either directory.
    const std::vector<std::string> source{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                          "Data/com.apple.CoreML/weights/weight.bin"};
    const std::vector<std::string> compiled{"coremldata.bin", "model.mil", "weights/weight.bin"};
    // The flag says whether the package is compiled, and so which member list applies. The noise
    // model is the one that varies: compiled in ANE-zh, source elsewhere.
    const std::vector<std::pair<std::string, bool>> packages{
        {"KokoroAlbert.mlpackage", false},     {"KokoroPostAlbert.mlpackage", false},
        {"KokoroAlignment.mlpackage", false},  {"KokoroProsody_v2.mlmodelc", true},
        {directory == "ANE-zh" ? "KokoroNoise_v2.mlmodelc" : "KokoroNoise_v2.mlpackage", directory == "ANE-zh"},
        {"KokoroVocoder.mlpackage", false},    {"KokoroTail_v2.mlmodelc", true},
    };
    std::vector<std::string> out;
    for (const auto& [package, isCompiled] : packages)
        for (const auto& member : isCompiled ? compiled : source) out.push_back(directory + "/" + package + "/" + member);
    return out;
}

// One language's published checkpoint on the local hub, and the pins that name it.
struct Checkpoint {
    Variant variant;
    std::string code;
    std::string directory;
    std::string prefix;
    std::string defaultVoice;
    // The exact text served as manifest.json. Its digest is pinned, so one changed byte, even a
    // space, makes it invalid.
    std::string manifest;
    // A std::map keeps its paths sorted, so the manifest text, and with it the pinned digest,
    // comes out the same on each run.
    std::map<std::string, std::string> selected;  // manifest path → content
    std::map<std::string, std::string> base;      // tree path → content (what the index keeps)
    // The English vocabulary. It lies in the base folder rather than in the manifest, so it is
    // checked against a pin of its own.
    std::string vocab = R"({"a":1,"b":2})";
    Assets::Pins pins;

    // Fills the fields in order of need: the contents first, then the manifest that lists their
    // sizes and digests, and last the pins, which hash the finished manifest. Content changed
    // after this point no longer agrees with the manifest.
    explicit Checkpoint(Variant v) : variant(v) {
        // A variant other than English or Mandarin is treated as Japanese here, so this type is
        // meant for those three.
        code = v == Variant::english ? "en" : v == Variant::mandarin ? "zh" : "ja";
        // Japanese shares the ANE base packages with English; only Mandarin has a folder of its
        // own.
        directory = v == Variant::mandarin ? "ANE-zh" : "ANE";
        prefix = v == Variant::english ? "ANE-v3" : "ANE-v3/" + code;
        defaultVoice = v == Variant::english ? "af_heart" : v == Variant::mandarin ? "zf_001" : "jf_alpha";
        for (const char* package : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                    "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"})
            selected[std::string(package) + ".mlpackage/Manifest.json"] = std::string(R"({"package":")") + package + "\"}";
        // A second member in a package, so the tests also cover a nested path and content larger
        // than a line of JSON.
        selected["fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin"] =
            FakeHub::contentOf(FakeHub::generated(4096, 3));
        selected["fast/native-source.json"] = R"({"weights":[1,2,3]})";
        // Mandarin and Japanese list their vocabulary in the manifest, so it arrives as a selected
        // file. English takes it from ANE/vocab.json instead.
        if (v != Variant::english) selected["vocab.json"] = R"({"x":7})";
        // The counter makes each weight file differ in size and content, from 1501 bytes up, so a
        // file stored under the wrong path fails the comparison.
        std::size_t n = 0;
        for (const auto& path : basePackagePaths(directory)) {
            ++n;
            base[path] = path.ends_with("weight.bin") ? FakeHub::contentOf(FakeHub::generated(1500 + n, n))
                                                      : "content of " + path;
        }

        // Builds the "files" array as text: a comma goes before each entry but the first, and
        // sizes and digests are worked out from the content itself.
        std::string files;
        for (const auto& [path, content] : selected)
            files += (files.empty() ? "" : ",") + std::string(R"({"path":")") + path + R"(","bytes":)" +
                     std::to_string(content.size()) + R"(,"sha256":")" + sha256Of(content) + "\"}";
        // Listed but never selected, so never fetched (the hub does not have it).
        files += R"(,{"path":"decoder/KokoroDecoderPre_120.mlmodelc/model.mil","bytes":1,"sha256":"00"})";
        // "models" holds model names, not package names: KokoroProsody and KokoroTail are served
        // as the _v2.mlmodelc packages that basePackagePaths lists.
        manifest = R"({"schema_version":1,"language":")" + code +
                   R"(","base":{"repo_id":"Halvena/kokoro-82m-coreml","revision":")" + kBaseRevision +
                   R"(","directory":")" + directory +
                   R"(","models":["KokoroAlbert","KokoroPostAlbert","KokoroAlignment","KokoroProsody","KokoroNoise_v2","KokoroVocoder","KokoroTail"]},"files":[)" +
                   files + "]}";

        // Only the digest for this variant is pinned, so asking for another language with the same
        // pins is refused as not set.
        pins.manifestRevision = kManifestRevision;
        pins.baseRevision = kBaseRevision;
        pins.manifestDigests[v] = sha256Of(manifest);
        pins.englishVocab = {"vocab.json", static_cast<std::int64_t>(vocab.size()), sha256Of(vocab)};
    }

    // Serves everything under `repo` (a mirror may hold the listing).
    void publish(FakeHub& hub, const std::string& repo = kRepo) const {
        hub.add(repo, kManifestRevision, prefix + "/manifest.json", FakeHub::text(manifest));
        for (const auto& [path, content] : selected) hub.add(repo, kManifestRevision, prefix + "/" + path, FakeHub::text(content));
        // The flag flips only for paths that do not end in .bin: those are listed in turn by
        // SHA-256 and by git blob id, starting with SHA-256. Paths ending in .bin take SHA-256 and
        // leave the flag alone. Both ways of checking a base file are thus used in one install.
        bool blob = false;
        for (const auto& [path, content] : base) {
            FakeHub::File file = FakeHub::text(content);
            // Large files listed by their SHA-256, the others by git blob id.
            file.id = path.ends_with(".bin") || (blob = !blob) ? FakeHub::File::Id::lfs : FakeHub::File::Id::gitBlob;
            hub.add(repo, kBaseRevision, path, std::move(file));
        }
        // Listed under the base folder but not part of any named package.
        hub.add(repo, kBaseRevision, directory + "/KokoroProsody.mlpackage/Manifest.json", FakeHub::text("old"));
        // Inside the base folder but in no named package. The next entry has a named package in a
        // folder that merely starts with "ANE", which a plain prefix comparison would let in.
        hub.add(repo, kBaseRevision, directory + "/Unnamed.mlpackage/Manifest.json", FakeHub::text("unnamed"));
        hub.add(repo, kBaseRevision, "ANE-other/KokoroAlbert.mlpackage/Manifest.json", FakeHub::text("elsewhere"));
        // Published under ANE for each language, so a Mandarin or Japanese install that wrongly
        // asked for it would succeed and show up in the fetch count.
        hub.add(repo, kBaseRevision, "ANE/vocab.json", FakeHub::text(vocab));
        hub.add(repo, kBaseRevision, "ANE/af_heart.bin", FakeHub::text(testsupport::realVoice("af_heart")));
        hub.add(repo, kBaseRevision, "voices/af_bella.json",
                FakeHub::text(testsupport::voiceDocument(testsupport::realVoice("af_bella"))));
        // The content comes from another voice's fixture. That is enough here, since a voice pack
        // carries no name and is checked by its form.
        hub.add(repo, kBaseRevision, "ANE-zh/voices/zf_001.bin", FakeHub::text(testsupport::realVoice("zf_xiaobei")));
        hub.add(repo, kBaseRevision, "ANE-ja/voices/jf_alpha.bin", FakeHub::text(testsupport::realVoice("jf_alpha")));
    }

    Assets::Manifest decoded() const { return Assets::decodeManifest(manifest); }
};

class KokoroAneV3Install : public ::testing::Test {
protected:
    // Overrides and base URL live in ModelRegistry, outside the fixture. Without a reset before
    // and after, a mirror set in one test would redirect the next.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // Counts requests for one exact file under the original repository name. Failed attempts count
    // too, so a retry raises the number.
    std::size_t fileFetches(const std::string& revision, const std::string& path) const {
        const std::string wanted = "/" + kRepo + "/resolve/" + revision + "/" + path;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path == wanted; });
    }
    std::size_t fileFetches() const {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; });
    }
    // Counts listing pages, not listings: one index read over five pages counts as 5.
    std::size_t listings() const {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.starts_with("/api/models/"); });
    }
    // Writes out the expected layout by hand: the manifest revision and then the language code are
    // folders, so another revision or language gets its own root.
    fs::path rootFor(const Checkpoint& c) const {
        return models / "kokoro-82m-coreml" / "ANE-v3" / kManifestRevision / c.code;
    }
    // A set drops repeats, so a caller that cares about doubled entries has to compare the number
    // of entries as well.
    std::set<std::string> indexPaths(const std::vector<Assets::TreeFile>& entries) const {
        std::set<std::string> out;
        for (const auto& e : entries) out.insert(e.path);
        return out;
    }

    // The order of these members matters. The hub has to exist before its address goes into
    // REGISTRY_URL, and `home` before HOME names it. Destruction runs backwards, so the
    // environment is released before the hub and the folder go away.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    // No token is passed on, so one set on the developer's machine does not affect the requests.
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    // Sends the default cache location into a temporary folder and keeps a test run out of the
    // real home folder.
    ScopedEnv homeEnv{"HOME", home.path().string()};
    TempDir models;
};

// --- base package index ---

TEST_F(KokoroAneV3Install, BaseIndexPagesThroughTheListingKeepsTheNamedPackagesAndCachesThem) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    // The hub then cuts its pages at 7 entries even though the request asks for 1000, so the index
    // has to follow the links.
    hub.setPageSize(7);
    const fs::path root = models.path();

    const auto entries = Assets::baseIndex(c.decoded(), root, c.pins);
    std::set<std::string> expected;
    for (const auto& [path, content] : c.base) expected.insert(path);
    EXPECT_EQ(indexPaths(entries), expected);
    EXPECT_EQ(entries.size(), expected.size()) << "no entry repeated";
    EXPECT_GT(listings(), 4u) << "several pages";
    const auto first = hub.requests().front();
    EXPECT_EQ(first.path, "/api/models/" + kRepo + "/tree/" + kBaseRevision + "/ANE");
    EXPECT_EQ(first.query, "recursive=true&limit=1000");
    for (const auto& e : entries)
        EXPECT_TRUE(Assets::matches(c.base.at(e.path), e)) << e.path << ": listed digests must check the content";

    // Cached: no request, and the file rewritten with the same entries.
    const std::string cached = read(root / "base-index-v3.json");
    EXPECT_EQ(Assets::decodeTreeFiles(cached), entries);
    hub.clearRequests();
    // The index is removed and written back from its text, so the reuse checked below rests on the
    // content of the file alone.
    fs::remove(root / "base-index-v3.json");
    write(root / "base-index-v3.json", cached);
    EXPECT_EQ(Assets::baseIndex(c.decoded(), root, c.pins), entries);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(read(root / "base-index-v3.json"), cached);
}

TEST_F(KokoroAneV3Install, BaseIndexPagesThroughAMirroredRepository) {
    const Checkpoint c(Variant::english);
    // Published under the mirror name only, so a page asked for under the original name would find
    // nothing.
    c.publish(hub, "mirror/kokoro-v3");
    // The ANE folder lists at least 25 files, 21 in the named packages and 4 others, so 5 a page
    // needs at least 5 requests.
    hub.setPageSize(5);
    ModelRegistry::setRepoOverrides({{kRepo, "mirror/kokoro-v3"}});

    const auto entries = Assets::baseIndex(c.decoded(), models.path(), c.pins);
    EXPECT_EQ(entries.size(), c.base.size());
    EXPECT_GT(listings(), 4u);
    for (const auto& seen : hub.requests()) EXPECT_TRUE(seen.path.starts_with("/api/models/mirror/kokoro-v3/tree/"));
}

TEST_F(KokoroAneV3Install, BaseIndexListingFailures) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        std::size_t listings;
    };
    // Same host and a well-formed listing path, but another repository. The link below has the
    // right path on another address. Neither may be followed, so the listing count stays at 1.
    const std::string other = hub.baseURL() + "/api/models/Halvena/other/tree/" + kBaseRevision + "/ANE?cursor=1";
    const std::string host = "http://127.0.0.2:1/api/models/" + kRepo + "/tree/" + kBaseRevision + "/ANE?cursor=1";
    // The last value in each case is the number of listing pages asked for before the refusal. The
    // looping cursor needs 2, as the repeat shows only once the second page links back. The 206
    // reply carries a well-formed "[]" and is refused for its status, not its content.
    const std::vector<Case> cases{
        {"page linked back to the first", [&] { hub.setPageSize(30); hub.setRepeatingCursor(true); },
         "Repeated asset listing page", 2},
        {"partial content", [&] { hub.queueFault("tree:ANE", {206, {}, "[]", "application/json"}); },
         "Unable to list pinned base packages", 1},
        {"not modified", [&] { hub.queueFault("tree:ANE", {304, {}, "", "application/json"}); },
         "Unable to list pinned base packages", 1},
        {"next page in another repository",
         [&] { hub.queueFault("tree:ANE", {200, {{"Link", "<" + other + ">; rel=\"next\""}}, "[]", "application/json"}); },
         "Invalid pagination URL", 1},
        {"next page climbing out of the repository",
         [&] {
             // As text this link starts with the right repository path, but "../.." climbs over
             // both parts of the repository name and leaves /api/models/other/tree/x. A plain
             // prefix comparison would accept it.
             hub.queueFault("tree:ANE", {200, {{"Link", "<" + hub.baseURL() + "/api/models/" + kRepo +
                                                            "/../../other/tree/x?cursor=1>; rel=\"next\""}},
                                         "[]", "application/json"});
         },
         "Invalid pagination URL", 1},
        {"next page on another host",
         [&] { hub.queueFault("tree:ANE", {200, {{"Link", "<" + host + ">; rel=\"next\""}}, "[]", "application/json"}); },
         "Invalid pagination URL", 1},
        {"a package member missing", [&] { hub.remove(kRepo, kBaseRevision, "ANE/KokoroTail_v2.mlmodelc/model.mil"); },
         "Pinned base packages are incomplete", 1},
        {"an unsafe path in a package",
         [&] {
             // The percent sign is refused as it stands, without decoding. One such entry fails
             // the whole index even though the named packages are complete.
             hub.addRawEntry(kRepo, kBaseRevision, "ANE",
                             R"({"type":"file","path":"ANE/KokoroAlbert.mlpackage/a%2f..","size":1,"oid":"x"})");
         },
         "Unsafe asset path: ANE/KokoroAlbert.mlpackage/a%2f..", 1},
    };
    for (const auto& k : cases) {
        // A new root for each case; an index cached by an earlier one would be used in place of a
        // listing.
        TempDir root;
        hub.clearRequests();
        k.arrange();
        EXPECT_EQ(errorOf([&] { Assets::baseIndex(c.decoded(), root.path(), c.pins); }), kDownload + k.message)
            << k.name;
        EXPECT_EQ(listings(), k.listings) << k.name;
        // A failed listing must leave no index behind, or the next run would start from it.
        EXPECT_FALSE(fs::exists(root / "base-index-v3.json")) << k.name;
        // Undoes the case: default page size, a normal cursor, and files put back that the case
        // had removed.
        hub.setPageSize(0);
        hub.setRepeatingCursor(false);
        c.publish(hub);
    }
}

TEST_F(KokoroAneV3Install, ABadCachedIndexIsListedAgain) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    const fs::path root = models.path();
    const auto good = Assets::baseIndex(c.decoded(), root, c.pins);

    // Not JSON, and an index that decodes but lacks a package member.
    std::vector<Assets::TreeFile> lacking;
    // Drops one member, so the text decodes without error and has to be refused for being
    // incomplete.
    for (const auto& e : good)
        if (e.path != "ANE/KokoroProsody_v2.mlmodelc/model.mil") lacking.push_back(e);
    for (const std::string& bad : {std::string("[{\"type\":"), Assets::encodeTreeFiles(lacking)}) {
        write(root / "base-index-v3.json", bad);
        hub.clearRequests();
        EXPECT_EQ(Assets::baseIndex(c.decoded(), root, c.pins), good);
        // Exactly one page: the bad index costs a single new listing and does not fail the call.
        EXPECT_EQ(listings(), 1u);
        EXPECT_EQ(Assets::decodeTreeFiles(read(root / "base-index-v3.json")), good);
    }
}

TEST_F(KokoroAneV3Install, MandarinNoiseMustBeTheCompiledPackage) {
    Checkpoint c(Variant::mandarin);
    c.publish(hub);
    const auto entries = Assets::baseIndex(c.decoded(), models.path(), c.pins);
    EXPECT_TRUE(indexPaths(entries).contains("ANE-zh/KokoroNoise_v2.mlmodelc/model.mil"));

    for (const auto& path : basePackagePaths("ANE-zh"))
        if (path.starts_with("ANE-zh/KokoroNoise_v2.mlmodelc/")) hub.remove(kRepo, kBaseRevision, path);
    // Puts the same package on the hub in source form: substr(3) cuts "ANE" and keeps the slash,
    // so "ANE/KokoroNoise_v2.mlpackage/Manifest.json" becomes the same path under ANE-zh.
    for (const auto& path : basePackagePaths("ANE"))
        if (path.starts_with("ANE/KokoroNoise_v2.mlpackage/"))
            hub.add(kRepo, kBaseRevision, "ANE-zh" + path.substr(3), FakeHub::text("source"));
    // A new folder is needed because models already holds the good index from the first call,
    // which would hide the change.
    TempDir fresh;
    EXPECT_EQ(errorOf([&] { Assets::baseIndex(c.decoded(), fresh.path(), c.pins); }),
              kDownload + "Pinned base packages are incomplete");
}

// --- installation ---

TEST_F(KokoroAneV3Install, EnglishInstallLaysOutTheCheckpointAndAVerifiedCacheNeedsNoRequest) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    hub.setPageSize(9);

    const fs::path root = Assets::ensure(Variant::english, models.path(), c.pins);
    ASSERT_EQ(root, rootFor(c));
    EXPECT_EQ(read(root / "manifest.json"), c.manifest);
    for (const auto& [path, content] : c.selected) EXPECT_EQ(read(root / path), content) << path;
    // substr(4) cuts "ANE/": base packages are stored under base/ without the name of the hub
    // folder.
    for (const auto& [path, content] : c.base) EXPECT_EQ(read(root / "base" / path.substr(4)), content) << path;
    EXPECT_EQ(read(root / "base/KokoroAlbert.mlpackage/Manifest.json"), "content of ANE/KokoroAlbert.mlpackage/Manifest.json");
    EXPECT_EQ(read(root / "vocab.json"), c.vocab);
    EXPECT_EQ(read(root / "voices/af_heart.bin"), testsupport::realVoice("af_heart"));
    // The manifest lists this compiled decoder but the hub does not hold it, so an attempt to
    // fetch it would have failed the install.
    EXPECT_FALSE(fs::exists(root / "decoder/KokoroDecoderPre_120.mlmodelc"));
    EXPECT_FALSE(fs::exists(root / "base/KokoroProsody.mlpackage"));
    EXPECT_EQ(fileFetches(kManifestRevision, "ANE-v3/manifest.json"), 1u);
    EXPECT_EQ(fileFetches(kBaseRevision, "ANE/af_heart.bin"), 1u);
    // One manifest, 7 selected files, 21 base files, then the vocabulary and the default voice: 31
    // fetches, so no file is fetched twice.
    EXPECT_EQ(fileFetches(), 1 + c.selected.size() + c.base.size() + 2);
    EXPECT_FALSE(fs::exists(home / ".cache")) << "a given folder leaves the user's cache alone";

    hub.clearRequests();
    EXPECT_EQ(Assets::ensure(Variant::english, models.path(), c.pins), root);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(read(root / "manifest.json"), c.manifest);
}

TEST_F(KokoroAneV3Install, MandarinAndJapaneseTakeTheirVocabularyAndVoiceFromTheirOwnFolders) {
    // Both languages go into the same models folder and hub, which also shows that their roots do
    // not disturb each other.
    for (const Variant v : {Variant::mandarin, Variant::japanese}) {
        const Checkpoint c(v);
        c.publish(hub);
        const fs::path root = Assets::ensure(v, models.path(), c.pins);
        EXPECT_EQ(root, rootFor(c));
        EXPECT_EQ(read(root / "vocab.json"), c.selected.at("vocab.json"));
        const std::string dir = c.directory;
        // The folder name differs in length, so the cut is worked out: 7 characters for "ANE-zh/",
        // 4 for "ANE/".
        for (const auto& [path, content] : c.base)
            EXPECT_EQ(read(root / "base" / path.substr(dir.size() + 1)), content) << path;
        // The requests are not cleared in this loop, so the zero covers the Japanese and the
        // Mandarin install together.
        EXPECT_EQ(fileFetches(kBaseRevision, "ANE/vocab.json"), 0u);
        EXPECT_TRUE(Assets::validVoiceData(read(root / "voices" / (c.defaultVoice + ".bin"))));
    }
    EXPECT_EQ(read(models / "kokoro-82m-coreml/ANE-v3" / kManifestRevision / "zh/base/KokoroNoise_v2.mlmodelc/model.mil"),
              "content of ANE-zh/KokoroNoise_v2.mlmodelc/model.mil");
    EXPECT_EQ(fileFetches(kBaseRevision, "ANE-zh/voices/zf_001.bin"), 1u);
    // Japanese takes its packages from ANE but its voice from ANE-ja, so the voice folder cannot
    // be derived from the package folder.
    EXPECT_EQ(fileFetches(kBaseRevision, "ANE-ja/voices/jf_alpha.bin"), 1u);
}

TEST_F(KokoroAneV3Install, DefaultRootIsUnderTheSynthesisCacheAndUnsupportedLanguagesCreateNothing) {
    const Checkpoint c(Variant::english);
    EXPECT_EQ(Assets::cacheDirectory(Variant::english, std::nullopt, c.pins),
              home / ".cache/nimbrel/Models/kokoro-82m-coreml/ANE-v3" / kManifestRevision / "en");
    EXPECT_EQ(Assets::cacheDirectory(Variant::japanese, models.path(), c.pins), rootFor(Checkpoint(Variant::japanese)));

    // Clears whatever the lookups above may have created, so the check at the end speaks for
    // ensure alone.
    fs::remove_all(home / ".cache");
    EXPECT_EQ(errorOf<KokoroAneError::InputProcessingFailed>([&] { Assets::ensure(Variant::spanish, std::nullopt, c.pins); }),
              "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
    EXPECT_FALSE(fs::exists(home / ".cache"));
}

TEST_F(KokoroAneV3Install, UnsetPinsRefuseBeforeAnyRequestOrFolder) {
    Checkpoint c(Variant::english);
    c.publish(hub);
    for (const Variant v : {Variant::english, Variant::mandarin, Variant::japanese})
        EXPECT_FALSE(Assets::Pins::published().isSet(v));
    EXPECT_EQ(errorOf([&] { Assets::ensure(Variant::english, models.path()); }),
              kDownload + "ANE-v3 checkpoint pins are not set");
    Assets::Pins noVocab = c.pins;
    // The manifest digest stays in place. English also needs the vocabulary digest, and lacking
    // that one alone is enough to refuse.
    noVocab.englishVocab.sha256.clear();
    EXPECT_EQ(errorOf([&] { Assets::ensure(Variant::english, models.path(), noVocab); }),
              kDownload + "ANE-v3 checkpoint pins are not set");
    EXPECT_EQ(errorOf([&] { Assets::ensure(Variant::mandarin, models.path(), c.pins); }),
              kDownload + "ANE-v3 checkpoint pins are not set")
        << "no digest pinned for Mandarin";
    EXPECT_EQ(hub.requests().size(), 0u);
    // The refusal has to come before the root folder is made, not just before the first request.
    EXPECT_TRUE(fs::is_empty(models.path()));
}

TEST_F(KokoroAneV3Install, AnInterruptedInstallIsResumedAndNeverTakenForAWholeOne) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    const std::string missing = "ANE/KokoroProsody_v2.mlmodelc/model.mil";
    // The file is gone but its entry is put back with the right size and digest. Without the entry
    // the index would be refused as incomplete and no base file would be fetched; with it the
    // failure comes in the middle of the downloads.
    hub.remove(kRepo, kBaseRevision, missing);
    hub.addRawEntry(kRepo, kBaseRevision, "ANE",
                    R"({"type":"file","path":")" + missing + R"(","size":)" + std::to_string(c.base.at(missing).size()) +
                        R"(,"lfs":{"oid":")" + sha256Of(c.base.at(missing)) + "\"}}");

    // The failed fetch surfaces as DownloadError, not wrapped in KokoroAneError, so errorOf does
    // not fit here.
    EXPECT_THROW(Assets::ensure(Variant::english, models.path(), c.pins), DownloadError);
    const fs::path root = rootFor(c);
    // What is on disk shows the order of the install: selected files, then base packages, then the
    // voice, with the manifest kept only at the end. A manifest in the root therefore stands for a
    // finished install, and writing it earlier would break that.
    EXPECT_FALSE(fs::exists(root / "manifest.json"));
    for (const auto& [path, content] : c.selected) EXPECT_EQ(read(root / path), content);
    EXPECT_TRUE(fs::exists(root / "base/KokoroAlbert.mlpackage/Manifest.json"));
    EXPECT_FALSE(fs::exists(root / "voices"));

    hub.add(kRepo, kBaseRevision, missing, FakeHub::text(c.base.at(missing)));
    // The counts below belong to the second run alone. Files that already match are kept, so only
    // the manifest, the missing file and the steps after it cause requests.
    hub.clearRequests();
    Assets::ensure(Variant::english, models.path(), c.pins);
    EXPECT_EQ(read(root / "manifest.json"), c.manifest);
    EXPECT_EQ(read(root / "base/KokoroProsody_v2.mlmodelc/model.mil"), c.base.at(missing));
    EXPECT_EQ(fileFetches(kManifestRevision, "ANE-v3/manifest.json"), 1u) << "no manifest was kept";
    for (const auto& [path, content] : c.selected) EXPECT_EQ(fileFetches(kManifestRevision, "ANE-v3/" + path), 0u);
    EXPECT_EQ(fileFetches(kBaseRevision, "ANE/KokoroAlbert.mlpackage/Manifest.json"), 0u);
    EXPECT_EQ(fileFetches(kBaseRevision, missing), 1u);
    EXPECT_EQ(listings(), 0u) << "the index was cached by the first run";
}

TEST_F(KokoroAneV3Install, CancellationStopsBeforeTheNextFileAndWritesNoManifest) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    // A whole install loses a file; the run is stopped before it gets to it.
    const fs::path root = Assets::ensure(Variant::english, models.path(), c.pins);
    fs::remove(root / "fast/native-source.json");

    std::stop_source stop;
    // Stopped before ensure is called, so the result does not depend on timing.
    stop.request_stop();
    hub.clearRequests();
    EXPECT_THROW(Assets::ensure(Variant::english, models.path(), c.pins, stop.get_token()),
                 orvanta::platform::CancellationError);
    // The missing file would need a request, so a count of zero shows that the stop was noticed
    // before the fetch.
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_FALSE(fs::exists(root / "fast/native-source.json"));
}

TEST_F(KokoroAneV3Install, DamagedLocalFilesAreFetchedAgain) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    const fs::path root = Assets::ensure(Variant::english, models.path(), c.pins);

    const std::string weights = "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    std::string sameSize = c.selected.at(weights);
    // Flips the lowest bit of byte 100. The size stays 4096, so a check by size alone would miss
    // it.
    sameSize[100] ^= 1;
    write(root / weights, sameSize);                                                // right size, wrong digest
    write(root / "fast/native-source.json", c.selected.at("fast/native-source.json").substr(3));  // truncated
    // Only the last letter differs, in case, so the size is right here too and the listed digest
    // has to catch it.
    write(root / "base/KokoroAlbert.mlpackage/Manifest.json", "content of ANE/KokoroAlbert.mlpackage/Manifest.jsoN");
    write(root / "base/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin", "");
    write(root / "vocab.json", c.vocab + " ");
    std::string manifest = c.manifest;
    // Overwrites the closing brace. The manifest is checked by digest against the pin, so it is
    // replaced before it could be decoded.
    manifest.back() = ' ';
    write(root / "manifest.json", manifest);  // one byte off the pinned manifest
    // One float too short. Voices have no listed digest in this flow and are judged by size and
    // finite values, so damage that leaves both intact would not be noticed.
    write(root / "voices/af_heart.bin", testsupport::realVoice("af_heart").substr(4));

    hub.clearRequests();
    Assets::ensure(Variant::english, models.path(), c.pins);
    // Seven files were damaged and seven are fetched: the intact ones are left alone, and a bad
    // file costs one fetch.
    EXPECT_EQ(fileFetches(), 7u);
    EXPECT_EQ(read(root / weights), c.selected.at(weights));
    EXPECT_EQ(read(root / "fast/native-source.json"), c.selected.at("fast/native-source.json"));
    EXPECT_EQ(read(root / "base/KokoroAlbert.mlpackage/Manifest.json"), c.base.at("ANE/KokoroAlbert.mlpackage/Manifest.json"));
    EXPECT_EQ(read(root / "base/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin"),
              c.base.at("ANE/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin"));
    EXPECT_EQ(read(root / "vocab.json"), c.vocab);
    EXPECT_EQ(read(root / "manifest.json"), c.manifest);
    EXPECT_EQ(read(root / "voices/af_heart.bin"), testsupport::realVoice("af_heart"));
}

TEST_F(KokoroAneV3Install, FetchedCopiesThatDoNotMatchFailTheInstall) {
    struct Case {
        const char* name;
        std::function<void(FakeHub&, const Checkpoint&)> corrupt;
        std::string message;
    };
    const std::string weights = "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    const std::string baseFile = "ANE/KokoroTail_v2.mlmodelc/coremldata.bin";
    const std::vector<Case> cases{
        {"manifest one byte off",
         [](FakeHub& h, const Checkpoint& c) {
             // The added space leaves valid JSON with the same meaning, so only the digest can
             // refuse it.
             h.add(kRepo, kManifestRevision, "ANE-v3/manifest.json", FakeHub::text(c.manifest + " "));
         },
         "Invalid pinned v3 manifest checksum"},
        {"truncated selected file",
         [&](FakeHub& h, const Checkpoint& c) {
             // Serves the first 4000 of 4096 bytes while the manifest still gives the full size
             // and digest.
             h.add(kRepo, kManifestRevision, "ANE-v3/" + weights, FakeHub::text(c.selected.at(weights).substr(0, 4000)));
         },
         "Checksum mismatch: " + weights},
        {"base file with a wrong digest",
         [&](FakeHub& h, const Checkpoint& c) {
             FakeHub::File file = FakeHub::text(c.base.at(baseFile));
             // The content served is right and the listing is wrong. The listing is what counts,
             // so the install fails rather than keep a file it cannot confirm.
             file.listedOid = sha256Of("something else");
             h.add(kRepo, kBaseRevision, baseFile, file);
         },
         "Checksum mismatch: " + baseFile},
        {"English vocabulary",
         [](FakeHub& h, const Checkpoint&) { h.add(kRepo, kBaseRevision, "ANE/vocab.json", FakeHub::text("{}")); },
         "Invalid English vocab checksum"},
    };
    for (const auto& k : cases) {
        const Checkpoint c(Variant::english);
        // Publishing again puts back the good files that the case before had replaced.
        c.publish(hub);
        k.corrupt(hub, c);
        // A new folder, so that no file kept from an earlier case can satisfy the install without
        // a fetch.
        TempDir folder;
        EXPECT_EQ(errorOf([&] { Assets::ensure(Variant::english, folder.path(), c.pins); }), kDownload + k.message)
            << k.name;
        const fs::path root = folder / "kokoro-82m-coreml/ANE-v3" / kManifestRevision / "en";
        EXPECT_FALSE(fs::exists(root / "manifest.json")) << k.name;
        if (k.message.starts_with("Invalid pinned")) {
            // The manifest is checked before its first write. The root itself exists by then,
            // since fs::is_empty throws on a missing path.
            EXPECT_TRUE(fs::is_empty(root)) << "nothing written";
        }
    }
}

TEST_F(KokoroAneV3Install, FetchRetriesATransientFailure) {
    hub.add(kRepo, kBaseRevision, "ANE/vocab.json", FakeHub::text("{}"));
    // The fault answers one request and is then used up, so the second attempt gets the real file:
    // two requests, one result.
    hub.queueFault("ANE/vocab.json", {503, {}, "busy"});
    EXPECT_EQ(Assets::fetch("ANE/vocab.json", kBaseRevision), "{}");
    EXPECT_EQ(fileFetches(kBaseRevision, "ANE/vocab.json"), 2u);
}

TEST_F(KokoroAneV3Install, RemoteAddressesIgnoreRepositoryOverrides) {
    // The listing follows a mirror, as the paging test shows, but file addresses keep the original
    // repository name.
    ModelRegistry::setRepoOverrides({{kRepo, "mirror/kokoro-v3"}});
    EXPECT_EQ(Assets::remoteURL("ANE/vocab.json", kBaseRevision),
              hub.baseURL() + "/" + kRepo + "/resolve/" + kBaseRevision + "/ANE/vocab.json");
    EXPECT_EQ(errorOf([] { Assets::remoteURL("ANE/../x", kBaseRevision); }), kDownload + "Unsafe asset path: ANE/../x");
    // Comes last because it spoils the base URL for the rest of the test; TearDown resets it.
    ModelRegistry::setBaseURL("not a url");
    EXPECT_EQ(errorOf([] { Assets::remoteURL("ANE/vocab.json", kBaseRevision); }), kDownload + "Invalid asset URL");
}

TEST_F(KokoroAneV3Install, VoicesComeFromTheRootThenVoicesThenTheHub) {
    const Checkpoint c(Variant::english);
    c.publish(hub);
    const fs::path root = models.path();

    // Another English voice arrives as JSON and is stored raw.
    EXPECT_EQ(Assets::ensureVoice("af_bella", Variant::english, root, c.pins), root / "voices/af_bella.bin");
    // The hub serves this voice as JSON rows. The stored file has to equal the raw pack, so the
    // rows are decoded before they are written.
    EXPECT_EQ(read(root / "voices/af_bella.bin"), testsupport::realVoice("af_bella"));
    EXPECT_EQ(fileFetches(kBaseRevision, "voices/af_bella.json"), 1u);
    EXPECT_EQ(Assets::ensureVoice("af_bella", Variant::english, root, c.pins), root / "voices/af_bella.bin");
    // Still one fetch after two calls: the second was served from the voices folder.
    EXPECT_EQ(fileFetches(), 1u);

    // A valid voice in the root wins; an invalid one there is passed over.
    write(root / "af_bella.bin", testsupport::realVoice("af_nova"));
    EXPECT_EQ(Assets::ensureVoice("af_bella", Variant::english, root, c.pins), root / "af_bella.bin");
    write(root / "af_bella.bin", "short");
    EXPECT_EQ(Assets::ensureVoice("af_bella", Variant::english, root, c.pins), root / "voices/af_bella.bin");
    // 522236 bytes plus 4 give the right size again, but the last float reads as 0x7fffffff, a
    // NaN. Only the check of the values can refuse it.
    write(root / "voices/af_bella.bin", testsupport::realVoice("af_bella").substr(0, 522236) + "\xff\xff\xff\x7f");
    EXPECT_EQ(Assets::ensureVoice("af_bella", Variant::english, root, c.pins), root / "voices/af_bella.bin");
    EXPECT_EQ(read(root / "voices/af_bella.bin"), testsupport::realVoice("af_bella")) << "a NaN copy is fetched again";
    // The first download and the one that replaced the NaN copy; the calls that used a file in the
    // root or in voices made none.
    EXPECT_EQ(fileFetches(), 2u);

    hub.clearRequests();
    EXPECT_EQ(errorOf<KokoroAneError::InvalidVoicePack>([&] { Assets::ensureVoice("zf_001", Variant::english, root, c.pins); }),
              "KokoroAne voice pack is invalid: Voice 'zf_001' does not belong to english");
    // Eight bytes short, 522232 instead of 522240. The pins used here hold no Japanese digest,
    // which shows that fetching a voice does not need one.
    hub.add(kRepo, kBaseRevision, "ANE-ja/voices/jf_nezumi.bin", FakeHub::text(testsupport::realVoice("jf_nezumi").substr(8)));
    EXPECT_EQ(errorOf<KokoroAneError::InvalidVoicePack>([&] { Assets::ensureVoice("jf_nezumi", Variant::japanese, root, c.pins); }),
              "KokoroAne voice pack is invalid: Invalid downloaded voice size");
    // The data is checked before it is stored, so a refused voice leaves no file for the next call
    // to find.
    EXPECT_FALSE(fs::exists(root / "voices/jf_nezumi.bin"));
    // Only 300 rows are written, so the first missing one is row 301.
    hub.add(kRepo, kBaseRevision, "voices/am_adam.json",
            FakeHub::text(testsupport::voiceDocument(testsupport::realVoice("am_adam"), 300)));
    EXPECT_EQ(errorOf<KokoroAneError::InvalidVoicePack>([&] { Assets::ensureVoice("am_adam", Variant::english, root, c.pins); }),
              "KokoroAne voice pack is invalid: Invalid English voice row 301");
    // One request each for jf_nezumi and am_adam: a bad voice is refused at once and not asked for
    // again.
    EXPECT_EQ(hub.requests().size(), 2u) << "the refused name made no request";
}

}  // namespace kokoroAneV3InstallTests
