/*
 * Checks the parts of the v3 asset code that need no hub: path rules, the choice of files from a
 * manifest, digest checks, voice data and JSON decoding. Refusals go through errorOf, which turns
 * a thrown KokoroAneError into its text, so one string comparison covers the message while the
 * error kind is checked on the way; an empty string means the call was accepted. Malformed JSON
 * surfaces as Assets::DecodingError instead and is checked with EXPECT_THROW. The selection tests
 * start from completeManifest and alter a copy. No test leaves state behind for another, so their
 * order is free.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/KokoroV3Fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kokoroAneV3AssetsTests {

using namespace nimbrel;
using Assets = KokoroAneV3Assets;
using Variant = KokoroAneVariant;

// Runs `action` and returns the description of the KokoroAneError it throws
// ("" when it throws nothing); the case must be the one named.
template <typename Case>
std::string errorOf(const std::function<void()>& action) {
    // Only KokoroAneError is caught. Another exception type leaves this function and fails the
    // calling test, so an empty result really means that nothing was thrown.
    try {
        action();
    } catch (const KokoroAneError& e) {
        // EXPECT_TRUE records a wrong kind but does not stop the function, so the caller still
        // compares the text and the log shows both.
        EXPECT_TRUE(std::holds_alternative<Case>(e.kind())) << e.what();
        return e.what();
    }
    return "";
}

const std::string kDownload = "KokoroAne download failed: ";
const std::string kVoice = "KokoroAne voice pack is invalid: ";

// Builds a manifest the selection accepts: one Manifest.json entry for each required package, then
// the native source. SelectionRefusals relies on this order, taking the front, third and fourth
// entries to be packages and the last one to be the native source.
Assets::Manifest completeManifest() {
    Assets::Manifest m;
    m.schemaVersion = 1;
    m.language = "en";
    // The package names come from the code under test, so a package added there also lands here.
    // The literal list in the selection test below then fails and has to be updated by hand.
    for (const auto package : Assets::requiredSelectedPackages())
        m.files.push_back({std::string(package) + ".mlpackage/Manifest.json", 3, std::string(64, 'a')});
    m.files.push_back({"fast/native-source.json", 3, std::string(64, 'b')});
    return m;
}

// Keeps order and repeats, so comparing the result also catches a reordered or doubled entry.
std::vector<std::string> paths(const std::vector<Assets::File>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

TEST(KokoroAneV3Formats, PathSafety) {
    // Dots are refused only as a whole path component, so "..b", "x..y" and names with a leading
    // dot pass.
    for (const std::string safe : {"a", "fast/x.mlpackage/Manifest.json", ".hidden", "a/..b/c", "x..y", "a/.b"})
        EXPECT_EQ(errorOf<KokoroAneError::DownloadFailed>([&] { Assets::validatePath(safe); }), "") << safe;
    // The entries cover an empty path, empty components (leading, doubled or trailing slash), "."
    // and ".." as components, and the characters %, ?, # and backslash. Remote addresses are built
    // from these paths, and in a URL "a?b" would end the path at "a" and turn "b" into a query.
    for (const std::string unsafe : {"", "/abs", "a//b", "a/", "./a", "a/./b", "a/../b", "..", "a%2e", "a?b", "a#b",
                                     "a\\b"})
        EXPECT_EQ(errorOf<KokoroAneError::DownloadFailed>([&] { Assets::validatePath(unsafe); }),
                  kDownload + "Unsafe asset path: " + unsafe)
            << unsafe;
}

TEST(KokoroAneV3Formats, SelectionKeepsPackagesSourceVocabAndTopLevelVoices) {
    Assets::Manifest m = completeManifest();
    // Inserted second rather than appended, so the selection has to drop an entry from the middle
    // and keep its neighbours in order.
    m.files.insert(m.files.begin() + 1, {"decoder/KokoroDecoderPre_120.mlmodelc/model.mil", 1, "x"});
    m.files.push_back({"af_nova.bin", 1, "x"});
    // The voice name is the same as in the line before; only its folder differs, and that alone
    // gets it dropped.
    m.files.push_back({"voices/af_nova.bin", 1, "x"});
    m.files.push_back({"README.md", 1, "x"});
    m.files.push_back({"vocab.json", 1, "x"});
    m.files.push_back({"other/a.mlpackage/b", 1, "x"});
    m.files.push_back({"fast/KokoroAlbert_32.mlpackage/Data/weights/weight.bin", 1, "x"});
    // The result follows manifest order and is not grouped by package: the weight file belongs to
    // the first package but was listed last, so it comes out last.
    EXPECT_EQ(paths(Assets::selectedFiles(m)),
              (std::vector<std::string>{"fast/KokoroAlbert_32.mlpackage/Manifest.json",
                                        "fast/KokoroAlbert_64.mlpackage/Manifest.json",
                                        "fast/KokoroSourceGenerator.mlpackage/Manifest.json",
                                        "decoder/KokoroDecoderPre_120.mlpackage/Manifest.json",
                                        "decoder/KokoroDecoderPre_200.mlpackage/Manifest.json",
                                        "fast/native-source.json", "af_nova.bin", "vocab.json",
                                        "fast/KokoroAlbert_32.mlpackage/Data/weights/weight.bin"}));
}

TEST(KokoroAneV3Formats, SelectionRefusals) {
    struct Case {
        const char* name;
        std::function<void(Assets::Manifest&)> change;
        std::string message;
    };
    // "README/../x" lies outside the required packages, which shows that the path check also
    // covers entries the selection would not keep. A second entry for the same Manifest.json
    // counts as incomplete rather than being ignored. Index 3 is the KokoroDecoderPre_120 package;
    // once it is renamed to .mlmodelc, it no longer meets the need for the .mlpackage.
    const std::vector<Case> cases{
        // The version is refused before any path is looked at.
        {"schema 2", [](auto& m) { m.schemaVersion = 2; m.files.push_back({"../x", 1, "x"}); },
         "Unsupported v3 manifest"},
        {"unsafe path", [](auto& m) { m.files.push_back({"README/../x", 1, "x"}); }, "Unsafe asset path: README/../x"},
        {"duplicated package", [](auto& m) { m.files.push_back(m.files.front()); }, "Incomplete v3 manifest"},
        {"no native source", [](auto& m) { m.files.pop_back(); }, "Incomplete v3 manifest"},
        {"missing package", [](auto& m) { m.files.erase(m.files.begin() + 2); }, "Incomplete v3 manifest"},
        {"package only compiled",
         [](auto& m) { m.files[3].path = "decoder/KokoroDecoderPre_120.mlmodelc/Manifest.json"; },
         "Incomplete v3 manifest"},
        {"empty", [](auto& m) { m.files.clear(); }, "Incomplete v3 manifest"},
    };
    for (const auto& c : cases) {
        // A new manifest for each case, because the changes edit it in place and the last one
        // empties it.
        Assets::Manifest m = completeManifest();
        c.change(m);
        EXPECT_EQ(errorOf<KokoroAneError::DownloadFailed>([&] { Assets::selectedFiles(m); }), kDownload + c.message)
            << c.name;
    }
}

TEST(KokoroAneV3Formats, FileMatchingComparesSizeAndLowerCaseSha256) {
    const std::string bytes = "hello";
    const std::string sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    EXPECT_TRUE(Assets::matches(bytes, Assets::File{"x", 5, sha}));
    // The digest is right here, so the listed size of 4 against 5 bytes is the sole reason for the
    // refusal. The next check is the reverse: right size, wrong content.
    EXPECT_FALSE(Assets::matches(bytes, Assets::File{"x", 4, sha}));
    EXPECT_FALSE(Assets::matches("hellO", Assets::File{"x", 5, sha}));
    std::string upper = sha;
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Digests are compared as text, so a manifest has to list them in lower case even though
    // capitals name the same hash.
    EXPECT_FALSE(Assets::matches(bytes, Assets::File{"x", 5, upper}));
}

TEST(KokoroAneV3Formats, TreeEntryMatchingByLargeFileDigestOrGitBlobId) {
    using Tree = Assets::TreeFile;
    const auto file = testsupport::FakeHub::generated(3000, 7);
    const std::string bytes = testsupport::FakeHub::contentOf(file);
    // Two ids for the same 3000 bytes. The LFS id is the SHA-256 of the content alone, while git
    // hashes "blob 3000", a zero byte and then the content, so neither can stand in for the other.
    const std::string sha = testsupport::FakeHub::sha256Hex(file);
    const std::string blob = testsupport::FakeHub::gitBlobHex(file);

    EXPECT_TRUE(Assets::matches(bytes, Tree{"file", "p", 3000, std::nullopt, Tree::LFS{sha}})) << "lfs without oid";
    EXPECT_TRUE(Assets::matches(bytes, Tree{"file", "p", 3000, blob, std::nullopt}));
    // The git id is correct in its own slot but wrong as a SHA-256. A match here would mean that a
    // failed LFS check falls back to the git id.
    EXPECT_FALSE(Assets::matches(bytes, Tree{"file", "p", 3000, blob, Tree::LFS{blob}})) << "lfs wins over oid";
    EXPECT_FALSE(Assets::matches(bytes, Tree{"file", "p", 3000, std::nullopt, std::nullopt}));
    // Both ids are right, yet an entry without a size matches nothing.
    EXPECT_FALSE(Assets::matches(bytes, Tree{"file", "p", std::nullopt, blob, Tree::LFS{sha}}));
    EXPECT_FALSE(Assets::matches(bytes, Tree{"file", "p", 2999, blob, std::nullopt}));
    // Dropping the first byte and adding one at the end keeps the length at 3000, so the size
    // check passes and the digest has to refuse.
    EXPECT_FALSE(Assets::matches(bytes.substr(1) + "x", Tree{"file", "p", 3000, blob, std::nullopt}));
    // An empty file hashes "blob 0" and one zero byte.
    EXPECT_TRUE(Assets::matches("", Tree{"file", "p", 0, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391", std::nullopt}));
}

TEST(KokoroAneV3Formats, VoiceDataValidity) {
    const std::string voice = testsupport::realVoice("af_heart");
    // 522240 bytes are 130560 four-byte floats, which makes 510 rows of 256.
    ASSERT_EQ(voice.size(), 522240u);
    EXPECT_TRUE(Assets::validVoiceData(voice));
    // One whole float too few, and below one too many, so a check that the size divides by four
    // would not be enough.
    EXPECT_FALSE(Assets::validVoiceData(voice.substr(4)));
    EXPECT_FALSE(Assets::validVoiceData(voice + std::string(4, '\0')));

    // Returns a copy of the voice with the float at `index` replaced, lowest byte first:
    // 0x7fc00000 is written as 00 00 c0 7f.
    auto withWord = [&](std::size_t index, std::uint32_t word) {
        std::string v = voice;
        for (int k = 0; k < 4; ++k) v[index * 4 + std::size_t(k)] = static_cast<char>((word >> (8 * k)) & 0xff);
        return v;
    };
    // A float is NaN or infinite when its eight exponent bits, mask 0x7f800000, are all set. Index
    // 70000 lies mid-pack and 130559 is the last of 130560, so a scan that stops early is caught.
    EXPECT_FALSE(Assets::validVoiceData(withWord(70000, 0x7fc00000u))) << "NaN";
    EXPECT_FALSE(Assets::validVoiceData(withWord(130559, 0xff800000u))) << "-infinity, last value";
    // The exponent field is 254 here, one short of the 255 that marks infinity and NaN. In the
    // next line it is 1.
    EXPECT_TRUE(Assets::validVoiceData(withWord(0, 0x7f7fffffu))) << "largest finite";
    EXPECT_TRUE(Assets::validVoiceData(withWord(0, 0x00800000u))) << "exponent bits not all set";
}

TEST(KokoroAneV3Formats, EnglishVoiceDocumentDecodesToTheRawPack) {
    const std::string raw = testsupport::realVoice("af_bella");
    EXPECT_EQ(Assets::decodeEnglishVoice(testsupport::voiceDocument(raw)), raw);

    // Members that are not rows are ignored.
    std::string extra = testsupport::voiceDocument(raw);
    // Position 1 is just after the opening brace, and the trailing comma keeps the text valid
    // JSON. Keys 0 and 511 lie just outside the rows 1 to 510.
    extra.insert(1, "\"0\":[1],\"511\":[],\"name\":[2.5],");
    EXPECT_EQ(Assets::decodeEnglishVoice(extra), raw);

    struct Case {
        std::string document;
        std::string message;
    };
    // With 509 rows written the first gap is row 510, and an empty object already fails at row 1,
    // so the message names the first bad row counted from 1.
    const std::vector<Case> cases{
        {testsupport::voiceDocument(raw, 509), "Invalid English voice row 510"},
        {testsupport::voiceDocument(raw, 510, 7), "Invalid English voice row 7"},
        {"{}", "Invalid English voice row 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf<KokoroAneError::InvalidVoicePack>([&] { Assets::decodeEnglishVoice(c.document); }),
                  kVoice + c.message);

    // These fail while the JSON is decoded, before the row check, hence the other exception type.
    // 1e39 is valid JSON but exceeds the largest float, about 3.4e38.
    for (const std::string broken : {"{", "[]", R"({"1":"x"})", R"({"1":[1e39]})", R"({"1":[true]})"})
        EXPECT_THROW(Assets::decodeEnglishVoice(broken), Assets::DecodingError) << broken;
}

TEST(KokoroAneV3Formats, VariantsAndVoiceNames) {
    for (const Variant v : {Variant::english, Variant::japanese, Variant::mandarin})
        EXPECT_NO_THROW(Assets::validateVariant(v));
    for (const Variant v : {Variant::spanish, Variant::french})
        EXPECT_EQ(errorOf<KokoroAneError::InputProcessingFailed>([&] { Assets::validateVariant(v); }),
                  "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");

    EXPECT_EQ(Assets::prefix(Variant::english), "ANE-v3");
    EXPECT_EQ(Assets::prefix(Variant::mandarin), "ANE-v3/zh");
    EXPECT_EQ(Assets::prefix(Variant::japanese), "ANE-v3/ja");
    // prefix does not judge support: French gets a folder name although validateVariant refuses
    // it, so a caller has to validate first.
    EXPECT_EQ(Assets::prefix(Variant::french), "ANE-v3/fr");

    struct Case {
        std::string voice;
        Variant variant;
        bool accepted;
    };
    // "af_" passes, so nothing need follow the underscore. A capital, a hyphen and a UTF-8 letter
    // outside ASCII are each refused, as is a name whose first letter belongs to another language.
    const std::vector<Case> cases{
        {"af_heart", Variant::english, true}, {"bm_lewis", Variant::english, true},
        {"zf_001", Variant::mandarin, true},  {"jm_kumo", Variant::japanese, true},
        {"af_Heart", Variant::english, false}, {"af_he-art", Variant::english, false},
        {"zf_001", Variant::english, false},  {"af_heart", Variant::japanese, false},
        {"af_", Variant::english, true},      {"af_h\xc3\xa9", Variant::english, false},
    };
    for (const auto& c : cases) {
        const std::string message =
            errorOf<KokoroAneError::InvalidVoicePack>([&] { Assets::validateVoice(c.voice, c.variant); });
        EXPECT_EQ(message, c.accepted ? "" : kVoice + "Voice '" + c.voice + "' does not belong to " +
                                                 std::string(toRaw(c.variant)))
            << c.voice;
    }
    // For an unsupported language the message is about the language and does not mention the voice
    // name.
    EXPECT_EQ(errorOf<KokoroAneError::InvalidVoicePack>([] { Assets::validateVoice("ef_dora", Variant::spanish); }),
              kVoice + "Unsupported ANE-v3 language");
}

TEST(KokoroAneV3Formats, ManifestDecodingIsStrict) {
    const std::string good = R"({"schema_version":1,"language":"en","extra":true,
        "base":{"repo_id":"Halvena/kokoro-82m-coreml","revision":"r","directory":"ANE","models":["KokoroAlbert"]},
        "files":[{"path":"vocab.json","bytes":12,"sha256":"ab"}]})";
    const Assets::Manifest m = Assets::decodeManifest(good);
    EXPECT_EQ(m.schemaVersion, 1);
    EXPECT_EQ(m.base.models, std::vector<std::string>{"KokoroAlbert"});
    EXPECT_EQ(m.files, (std::vector<Assets::File>{{"vocab.json", 12, "ab"}}));

    // Each pair replaces one fragment of `good`. An empty replacement drops a required member; 1.5
    // and "1" show that an integer is neither rounded nor read from a string. The unknown member
    // "extra" in `good` is accepted.
    const std::vector<std::pair<std::string, std::string>> breaks{
        {"\"schema_version\":1", "\"schema_version\":1.5"}, {"\"schema_version\":1", "\"schema_version\":\"1\""},
        {"\"language\":\"en\",", ""},                       {"\"bytes\":12", "\"bytes\":\"12\""},
        {"\"models\":[\"KokoroAlbert\"]", "\"models\":[1]"}, {"\"directory\":\"ANE\",", ""},
        {"\"sha256\":\"ab\"", "\"sha256\":null"},            {"\"files\":[", "\"files\":{\"a\":["},
    };
    for (const auto& [from, to] : breaks) {
        std::string broken = good;
        // If `from` is not in the text, find returns npos and replace throws std::out_of_range, so
        // a fragment that no longer fits `good` cannot go unnoticed.
        broken.replace(broken.find(from), from.size(), to);
        EXPECT_THROW(Assets::decodeManifest(broken), Assets::DecodingError) << to;
    }
}

TEST(KokoroAneV3Formats, ManifestAcceptanceChecksEveryDependency) {
    Assets::Pins pins;
    pins.baseRevision = std::string(40, 'b');
    // Builds a new manifest on each call, so one change does not carry over into the next case.
    auto manifest = [&] {
        Assets::Manifest m;
        m.schemaVersion = 1;
        m.language = "zh";
        m.base = {"Halvena/kokoro-82m-coreml", pins.baseRevision, "ANE-zh", {}};
        // Order and repetition do not matter.
        for (auto it = Assets::originalBaseModels().rbegin(); it != Assets::originalBaseModels().rend(); ++it)
            m.base.models.emplace_back(*it);
        m.base.models.push_back("KokoroTail");
        return m;
    };
    EXPECT_NO_THROW(Assets::acceptManifest(manifest(), Variant::mandarin, pins));

    // The fifth change pops twice on purpose: the first pop takes only the repeated KokoroTail and
    // leaves the set complete, the second takes a model that is needed. The sixth shows that an
    // extra model is refused as well.
    const std::vector<std::function<void(Assets::Manifest&)>> changes{
        [](auto& m) { m.language = "ja"; },
        [](auto& m) { m.base.repoId = "Halvena/other"; },
        [](auto& m) { m.base.revision = std::string(40, 'c'); },
        [](auto& m) { m.base.directory = "ANE"; },
        [](auto& m) { m.base.models.pop_back(); m.base.models.pop_back(); },
        [](auto& m) { m.base.models.push_back("KokoroExtra"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Assets::Manifest m = manifest();
        changes[i](m);
        EXPECT_EQ(errorOf<KokoroAneError::DownloadFailed>([&] { Assets::acceptManifest(m, Variant::mandarin, pins); }),
                  kDownload + "Unexpected v3 checkpoint dependencies")
            << i;
    }
}

TEST(KokoroAneV3Formats, TreeEntriesRoundTripWithOnlyThePresentMembers) {
    using Tree = Assets::TreeFile;
    const std::vector<Tree> entries{{"file", "ANE/a", 3, "abc", Tree::LFS{"def"}},
                                    {"directory", "ANE/b", std::nullopt, std::nullopt, std::nullopt}};
    const std::string encoded = Assets::encodeTreeFiles(entries);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    // The search starts at the second entry's path because the first entry does have a size. The
    // absent size must be left out, not written as null.
    EXPECT_EQ(encoded.find("size", encoded.find("ANE/b")), std::string::npos);
    EXPECT_EQ(Assets::decodeTreeFiles(encoded), entries);

    // The hub's own listing form: extra members, a null optional, lfs with more members.
    EXPECT_EQ(Assets::decodeTreeFiles(
                  R"([{"type":"file","oid":null,"path":"p","size":1,"lfs":{"oid":"x","size":1,"pointerSize":130}}])"),
              (std::vector<Tree>{{"file", "p", 1, std::nullopt, Tree::LFS{"x"}}}));
    // In turn: not a list, no path, a size given as text, an lfs object without its oid, and a
    // list element that is not an object.
    for (const std::string broken : {R"({})", R"([{"type":"file"}])", R"([{"type":"file","path":"p","size":"1"}])",
                                     R"([{"type":"file","path":"p","lfs":{}}])", "[1]"})
        EXPECT_THROW(Assets::decodeTreeFiles(broken), Assets::DecodingError) << broken;
}

TEST(KokoroAneV3Formats, VersionRawValues) {
    EXPECT_EQ(toRaw(KokoroAneVersion::legacy), "legacy");
    EXPECT_EQ(kokoroAneVersionFromRaw("v3"), KokoroAneVersion::v3);
    // Raw values are case-sensitive, and an unknown one gives nullopt instead of an exception.
    EXPECT_EQ(kokoroAneVersionFromRaw("V3"), std::nullopt);
}

}  // namespace kokoroAneV3AssetsTests
