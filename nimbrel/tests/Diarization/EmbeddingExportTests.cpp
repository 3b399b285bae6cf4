/*
 * Checks the JSON export of timed embeddings end to end, by writing into a temporary folder,
 * reading the file back and looking at the captured log. Besides the content, the tests hold the
 * export to all-or-nothing behaviour: on failure the earlier file survives, no stray file is left
 * behind and no success line is logged. The fixture supplies the folder and the log sink, and a
 * small builder supplies embeddings with predictable values.
 */
#include "nimbrel/Diarizer/Offline/Core/EmbeddingExport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace EmbeddingExportTests {

namespace fs = std::filesystem;
using nimbrel::AppLogger;
using nimbrel::TimedEmbedding;
using orvanta::testing::TempDir;

// At namespace scope, so the spoil lambdas below can use it without a capture; a capture would
// stop them converting to plain function pointers.
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// Times follow from the chunk, so chunk 4 runs from 8.05 to 8.7 s. The frame weights are filled in
// although the export must leave them out, which lets a test notice if they leak into the file.
TimedEmbedding embedding(std::int64_t chunk, std::int64_t speaker, float first) {
    TimedEmbedding e;
    e.chunkIndex = chunk;
    e.speakerIndex = speaker;
    e.startFrame = 3;
    e.endFrame = 40;
    e.frameWeights = std::vector<float>(589, 1.0f);
    e.startTime = 2.0 * static_cast<double>(chunk) + 0.05;
    e.endTime = 2.0 * static_cast<double>(chunk) + 0.7;
    e.embedding256 = std::vector<float>(256, 0.25f);
    e.embedding256[0] = first;
    e.rho128 = std::vector<double>(128, -0.125);
    // One third has no short decimal form, so it comes back equal only if doubles are written with
    // enough digits.
    e.rho128[127] = 1.0 / 3.0;
    return e;
}

// Lists everything in the folder, so a leftover temporary file shows up as an extra name.
// Directory order is unspecified; the callers here expect a single entry, so they need no sorting.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class EmbeddingExport : public ::testing::Test {
protected:
    // The log sink is global to the process. It is set before each test and cleared after it, so
    // that later tests do not write into this fixture's log.
    void SetUp() override { AppLogger::setSystemLog(log); }
    void TearDown() override { AppLogger::setSystemLog(nullptr); }

    // GoogleTest builds a new fixture for each test, so log and folder start empty and a count of
    // zero lines refers to the current test alone.
    std::shared_ptr<nimbrel::testsupport::CapturedLog> log = std::make_shared<nimbrel::testsupport::CapturedLog>();
    TempDir dir;
};

TEST_F(EmbeddingExport, WritesOneCompactObjectPerEmbeddingWithItsCluster) {
    const std::vector<TimedEmbedding> embeddings = {embedding(0, 2, 0.6f), embedding(4, 0, -1.5f),
                                                    embedding(5, 1, 0.0f)};
    // The third embedding has no entry here and must be exported with cluster -1, not dropped or
    // read past the end.
    const std::vector<std::int64_t> assignments = {1, 0};  // shorter than the list
    const fs::path path = dir / "export.json";
    nimbrel::exportEmbeddings(embeddings, assignments, path.string());

    const std::string text = orvanta::platform::files::readFile(path);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    // If the float were widened to double before printing, 0.6 would appear as 0.6000000238418579,
    // so finding "0.6," shows that it was formatted as a float.
    EXPECT_NE(text.find("0.6,"), std::string::npos) << "floats keep their shortest form";

    const auto json = nlohmann::json::parse(text);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 3u);
    const std::vector<std::int64_t> clusters = {1, 0, -1};
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto& item = json[i];
        const auto& source = embeddings[i];
        // The count of nine catches an unexpected extra key, which the lookups below would miss.
        EXPECT_EQ(item.size(), 9u) << "no frameWeights, nothing else";
        EXPECT_FALSE(item.contains("frameWeights"));
        EXPECT_EQ(item.at("chunkIndex").get<std::int64_t>(), source.chunkIndex);
        EXPECT_EQ(item.at("speakerIndex").get<std::int64_t>(), source.speakerIndex);
        EXPECT_EQ(item.at("startFrame").get<std::int64_t>(), 3);
        EXPECT_EQ(item.at("endFrame").get<std::int64_t>(), 40);
        // Exact comparison is intended: the printed number must parse back to the identical
        // double.
        EXPECT_EQ(item.at("startTime").get<double>(), source.startTime);
        EXPECT_EQ(item.at("endTime").get<double>(), source.endTime);
        EXPECT_EQ(item.at("embedding256").get<std::vector<float>>(), source.embedding256);
        EXPECT_EQ(item.at("rho128").get<std::vector<double>>(), source.rho128);
        EXPECT_EQ(item.at("cluster").get<std::int64_t>(), clusters[i]);
    }
    EXPECT_TRUE(log->has("Exported 3 embeddings to " + path.string()));
}

TEST_F(EmbeddingExport, ReplacesAnEarlierFileAndWritesAnEmptyRun) {
    const fs::path path = dir / "export.json";
    // Much longer than the new content, so a write that did not truncate would leave x characters
    // after the brackets.
    orvanta::testing::writeFile(path, std::string(5000, 'x'));
    nimbrel::exportEmbeddings({}, {}, path.string());
    EXPECT_EQ(orvanta::platform::files::readFile(path), "[]");
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"export.json"});
    EXPECT_TRUE(log->has("Exported 0 embeddings to " + path.string()));
}

// By default nlohmann's dump turns NaN and infinity into null, so a bad value would slip through
// as valid-looking JSON unless it is refused explicitly. The error has to arise before the target
// is touched.
TEST_F(EmbeddingExport, NonFiniteValueWritesNothingAndKeepsTheEarlierFile) {
    struct Case {
        const char* name;
        void (*spoil)(TimedEmbedding&);
    };
    const std::vector<Case> cases = {
        {"NaN in embedding256", [](TimedEmbedding& e) { e.embedding256[17] = nanf; }},
        {"inf in rho128", [](TimedEmbedding& e) { e.rho128[5] = std::numeric_limits<double>::infinity(); }},
        {"NaN end time", [](TimedEmbedding& e) { e.endTime = std::numeric_limits<double>::quiet_NaN(); }},
    };
    const fs::path path = dir / "export.json";
    for (const auto& c : cases) {
        // Written again for each case, so the check below does not depend on what the previous
        // case left.
        orvanta::testing::writeFile(path, "earlier");
        std::vector<TimedEmbedding> embeddings = {embedding(0, 0, 0.1f), embedding(1, 1, 0.2f)};
        // Only the second embedding is spoiled; the valid first one must not reach the disk as a
        // partial file.
        c.spoil(embeddings[1]);
        EXPECT_THROW(nimbrel::exportEmbeddings(embeddings, std::vector<std::int64_t>{0, 1}, path.string()),
                     nlohmann::json::type_error)
            << c.name;
        EXPECT_EQ(orvanta::platform::files::readFile(path), "earlier") << c.name;
        EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"export.json"}) << c.name;
    }
    EXPECT_EQ(log->count("Exported"), 0u);
}

TEST_F(EmbeddingExport, WriteFailuresAreThrownWithoutALogLine) {
    const std::vector<TimedEmbedding> embeddings = {embedding(0, 0, 0.1f)};
    // The parent folder does not exist, and the export must report that instead of creating it;
    // the folder listing below confirms that it was not created.
    EXPECT_THROW(nimbrel::exportEmbeddings(embeddings, {}, (dir / "missing" / "export.json").string()),
                 orvanta::platform::files::FileError);
    fs::create_directory(dir / "taken");  // a folder in the way of the file
    EXPECT_THROW(nimbrel::exportEmbeddings(embeddings, {}, (dir / "taken").string()),
                 orvanta::platform::files::FileError);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"taken"});
    // An implementation that moves a finished temporary file into place could drop it inside the
    // folder; the folder must stay empty.
    EXPECT_TRUE(fs::is_empty(dir / "taken"));
    EXPECT_EQ(log->count("Exported"), 0u);
}

TEST_F(EmbeddingExport, RelativePathIsResolvedAgainstTheCurrentFolder) {
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so it is restored on both paths: in the
    // catch block before rethrowing, and after a normal return before any check runs.
    fs::current_path(dir.path());
    try {
        nimbrel::exportEmbeddings(std::vector<TimedEmbedding>{embedding(2, 1, 0.5f)}, std::vector<std::int64_t>{7},
                                  "relative.json");
    } catch (...) {
        fs::current_path(before);
        throw;
    }
    fs::current_path(before);
    const auto json = nlohmann::json::parse(orvanta::platform::files::readFile(dir / "relative.json"));
    EXPECT_EQ(json.at(0).at("cluster").get<std::int64_t>(), 7);
    // The log shows the path as the caller gave it, not the resolved one.
    EXPECT_TRUE(log->has("Exported 1 embeddings to relative.json"));
}

}  // namespace EmbeddingExportTests
