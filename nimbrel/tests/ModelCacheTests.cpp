/*
 * Checks the on-disk model cache: which revision a folder belongs to, what may be kept when an
 * untagged folder is taken over, and how damaged or incomplete folders are reported and repaired.
 * A small marker file in the folder records the revision. Without it the folder counts as main,
 * and a request for another revision either wipes it or adopts those files whose hashes match a
 * remote listing. The tests build real files in a temporary directory, call the cache functions on
 * them and look at what is left.
 */
#include <gtest/gtest.h>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace modelCacheTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

// Reports every log type as enabled and keeps only the message text, in the order written.
struct CapturedLog : AppLogger::SystemLog {
    std::vector<std::string> lines;
    bool isEnabled(AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string&, AppLogger::LogType, const std::string& message) override {
        lines.push_back(message);
    }
};

// Describes a remote file with the size and hash of the given content. Passing something other
// than what lies on disk therefore produces a mismatch. Without lfs the identifier is the git blob
// hash, which covers a header as well as the bytes.
RemoteFile listed(const std::string& path, const std::string& content, bool lfs = true) {
    const auto file = FakeHub::text(content);
    return RemoteFile{path, static_cast<std::int64_t>(content.size()),
                      RemoteFile::ContentID{lfs ? RemoteFile::ContentID::Kind::lfsSHA256 : RemoteFile::ContentID::Kind::gitBlobSHA1,
                                            lfs ? FakeHub::sha256Hex(file) : FakeHub::gitBlobHex(file)}};
}

class ModelCacheTest : public ::testing::Test {
protected:
    void SetUp() override { AppLogger::setSystemLog(log); }
    void TearDown() override { AppLogger::setSystemLog(nullptr); }
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    TempDir dir;
    // Built from dir, so it has to be declared after it. The folder itself does not exist until a
    // test writes into it.
    fs::path folder = dir / "speaker-diarization-coreml";
};

TEST_F(ModelCacheTest, RevisionMarkerAgreement) {
    struct Case {
        std::optional<std::string> marker;
        std::string revision;
        bool agrees;
    };
    // No marker agrees with main only. Trailing blanks and line ends are ignored, while letter
    // case counts. A marker that is not valid text disagrees even with main.
    const std::vector<Case> cases{
        {std::nullopt, "main", true},       {std::nullopt, "abc123", false}, {"abc123\n", "abc123", true},
        {"abc123  \r\n", "abc123", true},   {"ABC123\n", "abc123", false},   {"abc123\n", "main", false},
        {"\xff\xfe", "main", false},        {"main\n", "main", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Writes the bytes unchanged, so the line ends and the invalid bytes of the cases reach
        // the reader as listed.
        if (c.marker) writeFile(folder / ".nimbrel-revision", *c.marker);
        EXPECT_EQ(ModelCache::agreesWithRevision(folder, c.revision), c.agrees) << c.marker.value_or("none") << " / " << c.revision;
    }
}

TEST_F(ModelCacheTest, PrepareWipesOnlyAFolderOfAnotherRevision) {
    writeFile(folder / "vocab.json", "{}");
    ModelCache::prepareForDownload(folder, "main");
    EXPECT_TRUE(fs::exists(folder / "vocab.json")) << "an untagged folder is kept for main";
    // An untagged folder counts as main and so disagrees with abc: its contents are removed and a
    // marker for abc is written.
    ModelCache::prepareForDownload(folder, "abc");
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
    EXPECT_EQ(files::readFile(folder / ".nimbrel-revision"), "abc\n");
    EXPECT_EQ(orvanta::testing::permissionBits(folder / ".nimbrel-revision"), 0600u);
    writeFile(folder / "vocab.json", "{}");
    ModelCache::prepareForDownload(folder, "abc");
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    // Going back to main wipes the folder again but writes no marker, since a folder without one
    // already stands for main.
    ModelCache::prepareForDownload(folder, "main");
    EXPECT_FALSE(fs::exists(folder / "vocab.json")) << "a pinned marker disagrees with main";
    EXPECT_FALSE(fs::exists(folder / ".nimbrel-revision"));
    ModelCache::prepareForDownload(dir / "new" / "nested", "main");
    EXPECT_TRUE(fs::is_directory(dir / "new" / "nested"));
}

TEST_F(ModelCacheTest, LegacyContentsOfAnUntaggedFolder) {
    writeFile(folder / "Encoder.mlmodelc" / "model.onnx", "e");
    writeFile(folder / "Encoder.mlmodelc" / "weights" / "w.bin", "w");
    writeFile(folder / "vocab.json", "{}");
    writeFile(folder / "sub" / "x.bin", "x");
    writeFile(folder / "vocab.json.partial", "p");
    writeFile(folder / "vocab.json.partial.etag", "e");
    writeFile(dir / "outside" / "secret.txt", "s");
    // The link leads to a folder outside the cache. Its target must not turn up among the
    // contents, or adopting them could reach files that the cache does not own.
    fs::create_directory_symlink(dir / "outside", folder / "link");
    // For main an untagged folder already agrees, so there is nothing to adopt.
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, "main"));
    const auto contents = ModelCache::legacyCacheContents(folder, "abc");
    ASSERT_TRUE(contents);
    // A compiled model is listed once by its folder name, not file by file, because it is later
    // kept or removed as a unit. Loose files appear with their relative path, and partial
    // downloads with their etag files are left out.
    EXPECT_EQ(contents->bundles, (std::set<std::string>{"Encoder.mlmodelc"}));
    EXPECT_EQ(contents->files, (std::set<std::string>{"sub/x.bin", "vocab.json"}));
    // Once a marker exists the folder is no longer a legacy one, even though its files are the
    // same.
    writeFile(folder / ".nimbrel-revision", "abc\n");
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, "abc"));
    EXPECT_FALSE(ModelCache::legacyCacheContents(dir / "absent", "abc"));
    writeFile(dir / "Whole.mlmodelc" / "model.onnx", "m");
    EXPECT_EQ(ModelCache::legacyCacheContents(dir / "Whole.mlmodelc", "abc")->bundles, (std::set<std::string>{""}));
}

TEST_F(ModelCacheTest, AdoptionKeepsWhatVerifiesAndTouchesNothingOutside) {
    writeFile(folder / "Encoder.mlmodelc" / "model.onnx", "encoder");
    // Has the same length as the "fresh weights" of the listing, 13 bytes, so a size check would
    // pass and only the hash shows the difference.
    writeFile(folder / "Encoder.mlmodelc" / "weights.bin", "stale weights");
    writeFile(folder / "Decoder.mlmodelc" / "model.onnx", "decoder");
    writeFile(folder / "vocab.json", "{\"0\":\"a\"}");
    writeFile(folder / "vocab.json.partial", "old");
    writeFile(folder / "merges.txt", "no id");
    writeFile(folder / "stale.txt", "gone");
    writeFile(folder / "unlisted.bin.partial", "stays");
    writeFile(dir / "keep.txt", "outside");
    auto upper = listed("Decoder.mlmodelc/model.onnx", "decoder");
    // The hash is put in upper case to show that hex digits are compared without regard to case.
    for (auto& c : upper.contentID->value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<RemoteFile> listing{
        listed("Encoder.mlmodelc/model.onnx", "encoder"),
        listed("Encoder.mlmodelc/weights.bin", "fresh weights"),
        upper,
        listed("vocab.json", "{\"0\":\"a\"}", false),
        RemoteFile{"merges.txt", 5, std::nullopt},
        listed("../keep.txt", "outside"),
    };
    // The listing also names ../keep.txt, a path that leaves the folder. The file it points to
    // must be neither removed nor changed.
    ModelCache::adoptLegacyCache(folder, "abc", listing, std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "Encoder.mlmodelc")) << "one bad file removes its whole model folder";
    EXPECT_TRUE(fs::exists(folder / "Decoder.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    // A partial download is dropped when the listing contains its final file. The one beside no
    // listed file stays.
    EXPECT_FALSE(fs::exists(folder / "vocab.json.partial"));
    // Its size matches the listed 5 bytes, which is not enough to keep it.
    EXPECT_FALSE(fs::exists(folder / "merges.txt")) << "a file without an identifier cannot be verified";
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(fs::exists(folder / "unlisted.bin.partial"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
    EXPECT_EQ(files::readFile(folder / ".nimbrel-revision"), "abc\n");

    // A model folder that is itself the whole folder is removed and recreated.
    const fs::path bundle = dir / "Whole.mlmodelc";
    writeFile(bundle / "model.onnx", "bad");
    ModelCache::adoptLegacyCache(bundle, "abc", {listed("model.onnx", "good")}, std::nullopt);
    EXPECT_TRUE(fs::is_directory(bundle));
    EXPECT_FALSE(fs::exists(bundle / "model.onnx"));
}

TEST_F(ModelCacheTest, ContentIdentifiersMustBeWellFormed) {
    // A git blob hash has 40 hex digits. The lengths 39 and 41 lie on either side, and an
    // identifier of the wrong length must not let a file through.
    for (std::size_t length : {39u, 41u}) {
        fs::remove_all(folder);
        writeFile(folder / "a.bin", "data");
        auto file = listed("a.bin", "data", false);
        file.contentID->value = std::string(length, 'a');
        ModelCache::adoptLegacyCache(folder, "abc", {file}, std::nullopt);
        EXPECT_FALSE(fs::exists(folder / "a.bin")) << length;
    }
    // A git blob of an empty file hashes the header alone.
    fs::remove_all(folder);
    // Zero bytes is a valid size here: an empty file is kept when its hash matches and is not
    // mistaken for a missing one.
    writeFile(folder / "empty.txt", "");
    ModelCache::adoptLegacyCache(folder, "abc",
                                 {RemoteFile{"empty.txt", 0,
                                             RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1,
                                                                   "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"}}},
                                 std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "empty.txt"));
}

TEST_F(ModelCacheTest, CompletenessAndLayout) {
    writeFile(folder / "Encoder.mlmodelc" / "model.onnx", "e");
    // This folder exists but has no model.onnx. It is therefore incomplete without being missing,
    // which is where the two queries below differ.
    writeFile(folder / "Decoder.mlmodelc" / "weights.bin", "no graph");
    writeFile(folder / "Joint.mlmodelc" / "model.onnx", "j");
    // A partial file at any depth marks the whole model as incomplete, even with its graph in
    // place.
    writeFile(folder / "Joint.mlmodelc" / "deep" / "w.bin.partial", "half");
    writeFile(folder / "vocab.json", "x");
    const std::set<std::string> required{"Encoder.mlmodelc", "Decoder.mlmodelc", "Joint.mlmodelc", "vocab.json",
                                         "Missing.mlmodelc", "merges.txt"};
    EXPECT_EQ(ModelCache::incompleteFiles(folder, required),
              (std::vector<std::string>{"Decoder.mlmodelc", "Joint.mlmodelc", "Missing.mlmodelc", "merges.txt"}));
    // Asks only whether the path exists, so Decoder and Joint drop out of the list.
    EXPECT_EQ(ModelCache::missingModels(folder, required), (std::vector<std::string>{"Missing.mlmodelc", "merges.txt"}));

    struct Case {
        fs::path path;
        CompiledModelLayoutError::Code code;
        std::string text;
    };
    writeFile(folder / "File.mlmodelc", "plain");
    // The cases follow the order of the checks: the path must exist, it must be a directory, and
    // it must hold model.onnx. The text uses the name passed in, not the path.
    for (const Case& c : {Case{folder / "Missing.mlmodelc", CompiledModelLayoutError::Code::fileNoSuchFile, "Model file not found: M"},
                          Case{folder / "File.mlmodelc", CompiledModelLayoutError::Code::fileReadCorruptFile, "Model path is not a directory: M"},
                          Case{folder / "Decoder.mlmodelc", CompiledModelLayoutError::Code::fileReadCorruptFile, "Missing model.onnx in model: M"}}) {
        try {
            ModelCache::validateCompiledModelLayout(c.path, "M");
            ADD_FAILURE() << c.path;
        } catch (const CompiledModelLayoutError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(std::string(e.what()), c.text);
            // Only an absent path counts as a missing file. A plain file or a folder without a
            // graph is reported as corrupt.
            EXPECT_EQ(ModelCache::isMissingFile(std::current_exception()), c.code == CompiledModelLayoutError::Code::fileNoSuchFile);
        }
    }
    EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(folder / "Encoder.mlmodelc", "Encoder"));
}

TEST_F(ModelCacheTest, RepairsAndDiagnoses) {
    writeFile(dir / "a" / "blocker", "file");
    // A plain file sits where a parent directory is needed. It is deleted, with one log line, and
    // the whole chain of folders is then created.
    ModelCache::createDirectoryRobustly(dir / "a" / "blocker" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "blocker" / "b" / "c"));
    EXPECT_EQ(std::count_if(log->lines.begin(), log->lines.end(),
                            [](const std::string& l) { return l.starts_with("Removing file blocking directory creation: "); }),
              1);

    log->lines.clear();
    // Purging a folder that does not exist is no error and logs nothing.
    ModelCache::purgeCorruptedCache(dir / "absent");
    EXPECT_TRUE(log->lines.empty());
    ModelCache::purgeCorruptedCache(dir / "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(log->lines.back(), "Successfully deleted corrupted cache at " + (dir / "a").string());

    writeFile(folder / "sub" / "big.bin", std::string(10, 'x'));
    writeFile(folder / "exact.bin", std::string(5, 'x'));
    writeFile(folder / "larger.bin", std::string(9, 'x'));
    // The q8 prefix is stripped before the local lookup. Only files below their listed size are
    // reported, an absent one counting as 0 bytes: big.bin has 10 of 100. Files of equal or larger
    // size pass, as do entries whose size is 0 or unknown (-1), even when absent. The result is
    // sorted by path, not in listing order.
    const std::vector<RemoteFile> remote{{"q8/sub/big.bin", 100, {}}, {"q8/missing.bin", 7, {}}, {"q8/exact.bin", 5, {}},
                                         {"q8/larger.bin", 3, {}}, {"q8/zero.bin", 0, {}}, {"q8/unknown.bin", -1, {}}};
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder, "q8"),
              (std::vector<std::string>{"missing.bin (0/7 bytes)", "sub/big.bin (10/100 bytes)"}));
}

TEST_F(ModelCacheTest, MissingFileErrors) {
    // Takes the error by its concrete type, so the stored exception keeps that type and can be
    // caught as such.
    auto thrown = [](auto e) { return std::make_exception_ptr(e); };
    EXPECT_TRUE(ModelCache::isMissingFile(thrown(files::FileError("x", "gone", ENOENT))));
    // The same error class with another errno is not a missing file: the code decides, not the
    // type.
    EXPECT_FALSE(ModelCache::isMissingFile(thrown(files::FileError("x", "denied", EACCES))));
    EXPECT_TRUE(ModelCache::isMissingFile(
        thrown(fs::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory)))));
    std::exception_ptr nested;
    // The inner error must still be in flight when the outer one is thrown, since
    // throw_with_nested attaches the current exception. The outer type says nothing about files,
    // so the check has to look inside it.
    try {
        try {
            throw files::FileError("x", "gone", ENOENT);
        } catch (...) {
            std::throw_with_nested(std::runtime_error("wrapped"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    EXPECT_TRUE(ModelCache::isMissingFile(nested));
    EXPECT_FALSE(ModelCache::isMissingFile(thrown(std::runtime_error("other"))));
}

}  // namespace

}  // namespace modelCacheTests
