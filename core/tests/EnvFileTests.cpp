#include "core/EnvFile.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace envFileTests {

using orvanta::EnvFile;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
namespace fs = std::filesystem;

namespace {
const std::string key = "sk-ant-api03-abcdefghijklmnop";  // 29 characters
}

TEST(EnvFile, KeyScanOnTrickyLines) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"ANTHROPIC_API_KEY=" + key, key},
        {"export ANTHROPIC_API_KEY = '" + key + "' # mine", key},
        {"  \texport KEY=\"" + key + "\"\t ", key},
        {"OTHER_NAME=" + key, key},  // the variable name is not examined
        {"# ANTHROPIC_API_KEY=" + key, std::nullopt},
        {"   # KEY=" + key, std::nullopt},
        {"KEY=" + key + "\r\n", key},
        {"A=1\r\nB=" + key + "\r\nC=3", key},
        {"A=1\u2028B=" + key, key},
        {"A=1\vB=" + key, key},
        {"KEY=sk-ant-short", std::nullopt},
        {"KEY=sk-ant-1234567890123", std::nullopt},  // 20 characters: too short
        {"KEY=sk-ant-12345678901234", "sk-ant-12345678901234"},  // 21
        {"KEY=xsk-ant-api03-abcdefghijklmnop", std::nullopt},  // prefix inside a longer token
        {"KEY=Bearer " + key, std::nullopt},
        {key, std::nullopt},  // no "="
        {"KEY:" + key, std::nullopt},
        {"KEY=" + key + "#nospace", key + "#nospace"},  // only " #" starts a comment
        {"A=other\nB=" + key + "\nC=sk-ant-second-key-000000000", key},  // the first wins
        {"", std::nullopt},
        {"\n\n\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EnvFile::anthropicKey(text), expected) << text;
}

TEST(EnvFile, FoldersAreSearchedInOrder) {
    TempDir tmp;
    fs::create_directories(tmp / "empty");
    writeFile(tmp / "nokey" / ".env", "A=1\n");
    writeFile(tmp / "first" / ".env", "KEY=" + key + "\n");
    writeFile(tmp / "second" / ".env", "KEY=sk-ant-other-key-0000000000\n");
    EXPECT_EQ(EnvFile::anthropicKey({tmp / "missing", tmp / "empty", tmp / "nokey", tmp / "first", tmp / "second"}), key);
    EXPECT_EQ(EnvFile::anthropicKey(std::vector<fs::path>{tmp / "second", tmp / "first"}),
              "sk-ant-other-key-0000000000");
    EXPECT_FALSE(EnvFile::anthropicKey(std::vector<fs::path>{}));
}

TEST(EnvFile, WorkspaceIdScan) {
    TempDir tmp;
    writeFile(tmp / "a" / ".env", "NOPE\nW = \"vudova_abc123\"\n");
    writeFile(tmp / "b" / ".env", "export ANTHROPIC_WORKSPACE_ID=vudova_exported # note\n");
    writeFile(tmp / "c" / ".env", "W=\tvudova_tab\n# W=vudova_commented\n");
    writeFile(tmp / "d" / ".env", "X=other\r\nY='vudova_crlf'\r\n");
    EXPECT_EQ(EnvFile::workspaceID({tmp / "a"}), "vudova_abc123");
    EXPECT_EQ(EnvFile::workspaceID({tmp / "b"}), "vudova_exported # note");  // comment kept
    // Tabs are not trimmed, and commented lines are not treated specially.
    EXPECT_EQ(EnvFile::workspaceID({tmp / "c"}), "vudova_commented");
    EXPECT_EQ(EnvFile::workspaceID({tmp / "d"}), "vudova_crlf");
    EXPECT_EQ(EnvFile::workspaceID({tmp / "missing", tmp / "d", tmp / "a"}), "vudova_crlf");
    EXPECT_FALSE(EnvFile::workspaceID({tmp / "missing"}));
}

TEST(EnvFile, UnsuitableFilesAreSkipped) {
    TempDir tmp;
    const std::string line = "KEY=" + key + "\n";

    writeFile(tmp / "huge" / ".env", std::string(EnvFile::maxFileSize, '#') + "\n" + line);
    fs::create_directories(tmp / "fifo");
    ASSERT_EQ(::mkfifo((tmp / "fifo" / ".env").c_str(), 0600), 0);  // must not block
    fs::create_directories(tmp / "device");
    fs::create_symlink("/dev/zero", tmp / "device" / ".env");
    fs::create_directories(tmp / "folder" / ".env");
    writeFile(tmp / "binary" / ".env", "KEY=" + key + "\n\xFF\xFE\n");
    writeFile(tmp / "shared" / ".env", line);
    ::chmod((tmp / "shared" / ".env").c_str(), 0666);
    writeFile(tmp / "group" / ".env", line);
    ::chmod((tmp / "group" / ".env").c_str(), 0660);
    writeFile(tmp / "readable" / ".env", line);
    ::chmod((tmp / "readable" / ".env").c_str(), 0644);
    writeFile(tmp / "target" / "real.env", line);
    fs::create_directories(tmp / "link");
    fs::create_symlink(tmp / "target" / "real.env", tmp / "link" / ".env");

    for (const char* folder : {"huge", "fifo", "device", "folder", "binary", "shared", "group"})
        EXPECT_FALSE(EnvFile::anthropicKey(std::vector<fs::path>{tmp / folder})) << folder;
    // Others may read it; only who may rewrite it matters.
    EXPECT_EQ(EnvFile::anthropicKey(std::vector<fs::path>{tmp / "readable"}), key);
    // A link to an ordinary file of the user is read like the file itself.
    EXPECT_EQ(EnvFile::anthropicKey(std::vector<fs::path>{tmp / "link"}), key);
    // Skipped files do not stop the search.
    EXPECT_EQ(EnvFile::anthropicKey({tmp / "huge", tmp / "fifo", tmp / "device", tmp / "link"}), key);
}

TEST(EnvFile, FileOfAnotherUserIsSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a file to another user";
    TempDir tmp;
    writeFile(tmp / "other" / ".env", "KEY=" + key + "\n");
    ASSERT_EQ(::chown((tmp / "other" / ".env").c_str(), 12345, 12345), 0);
    EXPECT_FALSE(EnvFile::anthropicKey(std::vector<fs::path>{tmp / "other"}));
}

}  // namespace envFileTests
