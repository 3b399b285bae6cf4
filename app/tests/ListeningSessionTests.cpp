#include "app/Controller/ListeningSession.hpp"

#include <gtest/gtest.h>

#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::listeningSessionTests {

TEST(ListeningSession, TranscriptFilesOfTheSameMinuteNeverReplaceEachOther) {
    orvanta::testing::TempDir dir;
    const auto folder = dir / "Orvanta" / "Transcripts";
    const auto now = std::chrono::system_clock::now();
    const auto first = ListeningSession::createTranscriptFile(folder, now);
    ASSERT_TRUE(first);
    orvanta::testing::writeFile(*first, "[10:00:01] Moi : bonjour\n");
    const auto second = ListeningSession::createTranscriptFile(folder, now);
    const auto third = ListeningSession::createTranscriptFile(folder, now);
    ASSERT_TRUE(second && third);
    EXPECT_NE(*first, *second);
    EXPECT_NE(*second, *third);
    EXPECT_TRUE(first->filename().string().starts_with("appel_"));
    EXPECT_EQ(second->filename().string(), first->stem().string() + "-2.txt");
    EXPECT_EQ(platform::files::readFile(*first), "[10:00:01] Moi : bonjour\n");
    EXPECT_EQ(orvanta::testing::permissionBits(*second), 0600u);
    EXPECT_EQ(orvanta::testing::permissionBits(folder), 0700u);

    // A link planted under the next name is not followed.
    const auto fourthName = folder / (first->stem().string() + "-4.txt");
    std::filesystem::create_symlink(dir / "elsewhere.txt", fourthName);
    const auto fifth = ListeningSession::createTranscriptFile(folder, now);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->filename().string(), first->stem().string() + "-5.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt"));
}

}  // namespace orvanta::listeningSessionTests
