/*
 * Covers what the hub client does with files on disk: download metadata, content hashes, folder
 * listings and path checks. A metadata file holds a commit hash, an etag and a timestamp in
 * seconds, one per line. Reading it returns those values, or nothing if the file is absent; an
 * invalid file is logged, deleted and then treated as absent. The HubCache fixture sends the
 * shared logger's lines into a vector, so tests can check both the wording and the number of
 * reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <regex>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/HubLogger.hpp"
#include "pellomar/Hub/RedirectSession.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Files/Files.hpp"

namespace hubCacheTests {

namespace {

namespace fs = std::filesystem;
using pellomar::hub::EnvironmentError;
using pellomar::hub::HubApi;
using pellomar::hub::HubClientError;
using pellomar::hub::HubLogger;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

// Seconds since the Unix epoch with a fraction, the same unit as the timestamp line, so the two
// can be compared directly.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class HubCache : public ::testing::Test {
protected:
    // The logger is shared by the whole process, so the previous sink is kept and put back
    // afterwards. The new sink captures this, which works because the members are complete when
    // the constructor body runs.
    HubCache() {
        pellomar::testing::fakeNetwork();
        previous = HubLogger::shared().setSink([this](std::string_view line) { logged.emplace_back(line); });
    }
    // The destructor body runs before the members are destroyed, so the sink stops using logged
    // while the vector still exists.
    ~HubCache() override { HubLogger::shared().setSink(previous); }

    // Must stay ahead of api, whose initializer reads the path.
    TempDir dir;
    HubApi api{dir.path(), std::string(""), std::string("http://127.0.0.1:9"), false, true};
    std::vector<std::string> logged;
    HubLogger::Sink previous;
};

TEST_F(HubCache, WrittenMetadataReadsBackExactly) {
    const fs::path path = dir / "meta" / "deep" / "config.json.metadata";  // folders do not exist yet
    // The two clock readings enclose the write, so the stored time must lie between them.
    const double before = nowSeconds();
    api.writeDownloadMetadata("c1", "e1", path);
    const double after = nowSeconds();

    const std::string text = orvanta::platform::files::readFile(path);
    std::smatch m;
    // The pattern covers the whole text: three lines, a fraction in the timestamp and a final
    // newline.
    ASSERT_TRUE(std::regex_match(text, m, std::regex("c1\ne1\n([0-9]+\\.[0-9]+)\n"))) << text;
    const double written = std::stod(m[1]);
    // The margin allows for rounding: near 1.7e9 neighbouring doubles are about 2.4e-7 apart.
    EXPECT_GE(written, before - 1e-6);
    EXPECT_LE(written, after + 1e-6);
    // Only the owner may read and write the file.
    EXPECT_EQ(orvanta::testing::permissionBits(path), 0600u);

    auto read = api.readDownloadMetadata(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->commitHash, "c1");
    EXPECT_EQ(read->etag, "e1");
    EXPECT_EQ(read->filename, "config.json");
    // To the last bit: the written text is the shortest form of that double.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, read->timestamp.time_since_epoch().count(),
                                   std::chars_format::fixed);
    ASSERT_EQ(ec, std::errc());
    EXPECT_EQ(std::string(buffer, end), m[1].str());
    EXPECT_TRUE(logged.empty());
}

TEST_F(HubCache, ValuesAreTrimmedAndTheFilenameIsTheBaseName) {
    const fs::path path = dir / "sub" / "dir" / "model.bin.metadata";
    writeFile(path, "  c2 \n\te2  \n 1700000000.5 \n");
    auto read = api.readDownloadMetadata(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->commitHash, "c2");
    EXPECT_EQ(read->etag, "e2");
    EXPECT_EQ(read->filename, "model.bin");
    // An exact comparison works here because .5 has an exact binary form.
    EXPECT_EQ(read->timestamp.time_since_epoch().count(), 1700000000.5);
    // A missing file is a normal answer and leaves no log line, unlike an invalid one.
    EXPECT_FALSE(api.readDownloadMetadata(dir / "absent.metadata"));
    EXPECT_TRUE(logged.empty());
}

TEST_F(HubCache, InvalidMetadataIsLoggedRemovedAndReadAsNothing) {
    struct Case {
        const char* name;
        std::string content;
        std::string logStart;
        std::string reason;
    };
    // The final newline decides which reason is given: "c\ne\n" has an empty third field and fails
    // as a timestamp, while "c\ne" has two fields and fails as incomplete. Text that is not UTF-8
    // fails earlier, while reading, and so gets a different log start.
    const std::vector<Case> cases = {
        {"crlf", "c\r\netag\r\n1700000000.0\r\n", "Invalid metadata file ",
         "Invalid metadata: Invalid timestamp format"},
        {"two lines", "c\ne\n", "Invalid metadata file ", "Invalid metadata: Invalid timestamp format"},
        {"two lines, no end", "c\ne", "Invalid metadata file ",
         "Invalid metadata: Metadata file is missing required fields"},
        {"not a number", "c\ne\nyesterday\n", "Invalid metadata file ", "Invalid metadata: Invalid timestamp format"},
        {"not utf-8", "c\n\xff\xfe\n1.0\n", "Error reading metadata file ", ""},
    };
    for (const auto& c : cases) {
        logged.clear();
        const fs::path path = dir / (std::string(c.name) + ".metadata");
        writeFile(path, c.content);
        EXPECT_FALSE(api.readDownloadMetadata(path)) << c.name;
        EXPECT_FALSE(fs::exists(path)) << c.name;
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_TRUE(logged[0].starts_with(c.logStart + pellomar::hub::fileUrlText(path) + ": ")) << logged[0];
        // An empty reason is found in any string, so the row that is not UTF-8 leaves the wording
        // open.
        EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
        EXPECT_TRUE(logged[0].ends_with(". Removing it from disk and continuing.")) << logged[0];
        // Once removed, it is simply absent.
        EXPECT_FALSE(api.readDownloadMetadata(path));
        EXPECT_EQ(logged.size(), 1u);
    }
}

TEST_F(HubCache, FailuresToRepairOrWriteAreReported) {
    // A folder where the metadata file should be: unreadable, and not removable.
    const fs::path blocked = dir / "blocked.metadata";
    // The file inside matters: an empty folder could be deleted by a plain remove, and the repair
    // would then succeed.
    writeFile(blocked / "inside", "x");
    try {
        api.readDownloadMetadata(blocked);
        ADD_FAILURE() << "no error";
    } catch (const EnvironmentError& e) {
        EXPECT_TRUE(e.is<EnvironmentError::InvalidMetadataError>());
        EXPECT_TRUE(e.message().starts_with("Could not remove corrupted metadata file: ")) << e.message();
    }
    // The report is logged before the removal is tried, so it is there although the call ended in
    // an exception.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("Error reading metadata file ")) << logged[0];

    // A file where a metadata folder should be.
    writeFile(dir / "plain", "x");
    const fs::path target = dir / "plain" / "x.metadata";
    try {
        api.writeDownloadMetadata("c", "e", target);
        ADD_FAILURE() << "no error";
    } catch (const EnvironmentError& e) {
        EXPECT_TRUE(e.is<EnvironmentError::FileWriteError>());
        EXPECT_TRUE(e.message().starts_with("Failed to write metadata to " + target.string() + ": ")) << e.message();
    }
}

TEST_F(HubCache, FileHashCoversTheWholeContentInChunks) {
    const std::size_t mib = 1024 * 1024;
    // The sizes surround multiples of one mebibyte: no data, an exact multiple, one byte over, and
    // several with 17 bytes left. A block-wise reader could lose or repeat data at these points.
    for (std::size_t size : {std::size_t{0}, mib, mib + 1, 3 * mib + 17}) {
        const std::string content = pellomar::testing::randomBytes(size, static_cast<unsigned>(size));
        writeFile(dir / "f.bin", content);
        EXPECT_EQ(api.computeFileHash(dir / "f.bin"), pellomar::testing::sha256Hex(content)) << size;
    }
    EXPECT_EQ(api.computeFileHash(dir / "f.bin").size(), 64u);
    writeFile(dir / "empty", "");
    // The known SHA-256 digest of empty input, a check that does not depend on the test helper.
    EXPECT_EQ(api.computeFileHash(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    try {
        api.computeFileHash(dir / "missing.bin");
        ADD_FAILURE() << "no error";
    } catch (const HubClientError& e) {
        // The error carries only the file name, not the folder it was looked for in.
        EXPECT_EQ(e.kind(), HubClientError::Case(HubClientError::FileNotFound{"missing.bin"}));
    }
}

TEST(HubLocalFiles, ListsRegularVisibleFilesOnly) {
    TempDir dir;
    writeFile(dir / "a.json", "{}");
    writeFile(dir / "sub" / "b.bin", "b");
    // The file's own name is not hidden, but it lies below ".cache", so hidden folders must be
    // skipped with all they contain.
    writeFile(dir / ".cache" / "modelhub" / "download" / "a.json.metadata", "m");
    writeFile(dir / ".hidden", "h");
    fs::create_directories(dir / "empty-folder");
    fs::create_symlink(dir / "a.json", dir / "link.json");
    // If folder links were followed, "b.bin" would be listed a second time under "linked-folder".
    fs::create_directory_symlink(dir / "sub", dir / "linked-folder");

    auto listed = pellomar::hub::getFileUrls(dir.path());
    std::vector<std::string> names;
    // Paths relative to the folder are independent of its random location, and sorting removes the
    // unspecified order of directory iteration.
    for (const auto& p : listed) names.push_back(fs::relative(p, dir.path()).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "sub/b.bin"}));
    EXPECT_TRUE(pellomar::hub::getFileUrls(dir / "no-such-folder").empty());
}

TEST(HubLocalFiles, SafeRelativePaths) {
    // Dots are only a problem as a whole segment: "a..b" and a leading dot are fine.
    for (const char* ok : {"config.json", "sub/dir/model.bin", ".gitattributes", "a..b", "weird name.txt"})
        EXPECT_TRUE(pellomar::hub::isSafeRelativePath(ok)) << ok;
    // Refused are empty and absolute paths, "." or ".." as a segment, empty segments as in "a//b"
    // and "a/", backslashes and line breaks.
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", ".", "a//b", "a/", "a\\b", "a\nb"})
        EXPECT_FALSE(pellomar::hub::isSafeRelativePath(bad)) << bad;
    // The id becomes part of the folder path, base then kind then id, so "../../etc" would climb
    // out of the base folder.
    EXPECT_THROW(pellomar::hub::repositoryFolder("/base", {"../../etc", pellomar::hub::RepoType::models}),
                 EnvironmentError);
    EXPECT_EQ(pellomar::hub::repositoryFolder("/base", {"o/n", pellomar::hub::RepoType::spaces}),
              fs::path("/base/spaces/o/n"));
}

}  // namespace

}  // namespace hubCacheTests
