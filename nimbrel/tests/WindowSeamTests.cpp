#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"

#include <gtest/gtest.h>

namespace windowSeamTests {

using nimbrel::AsrManager;
using Pieces = std::vector<std::string>;

const std::string M = "\u2581";

TEST(WindowSeamWords, PieceRules) {
    EXPECT_TRUE(AsrManager::startsWordPiece({M + "-", "year"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({M + "-", M + "year"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({M + ","}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({"lo"}, 0));
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "Don", "\u2019", "t"}), "don't");
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "\u00abHello\u00bb"}), "hello");
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "..."}), "");
    EXPECT_EQ(AsrManager::wordExtent({M + "rock", "-", "n", M + "roll"}, 0), 3u);
    EXPECT_EQ(AsrManager::wordExtent({M + "yes", ","}, 0), 1u);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", M + "cat", "s"}), 1u);
    EXPECT_FALSE(AsrManager::trailingWordStartIndex({M + "cat", "s"}).has_value());
    EXPECT_FALSE(AsrManager::trailingWordStartIndex({"s", "t"}).has_value());
    EXPECT_EQ(AsrManager::words({M + "I", M + "want", M + "to"}, {10, 12, 14}, 2),
              (std::vector<AsrManager::WordEntry>{{"i", 10}, {"want", 12}}));
    EXPECT_EQ(AsrManager::firstWordPieces({"s", M + "go", "ing", M + "on"}), (Pieces{M + "go", "ing"}));
}

TEST(WindowSeamWords, ReconcilingTheTrailingWord) {
    const std::vector<std::int64_t> previous{1, 2, 3};
    const std::vector<std::int64_t> previousFrames{10, 12, 14};
    const Pieces previousPieces{M + "I", M + "want", M + "to"};
    const auto reconcile = [&](std::vector<std::int64_t> tokens, std::vector<std::int64_t> frames, Pieces pieces, std::size_t start = 2) {
        return AsrManager::reconcileFinalWindowSeam(previous, previousFrames, start, tokens, frames, pieces, previousPieces, {}, {}, 5, 10);
    };
    using Drops = AsrManager::SeamDrops;
    // "to" heard again as the start of "together", the window running on past the previous one: the old "to" goes.
    EXPECT_EQ(reconcile({4, 5}, {14, 22}, {M + "together", M + "now"}), (Drops{1, 0}));
    // The same word at the same frames: kept once, from the previous transcript.
    EXPECT_EQ(reconcile({3, 6}, {14, 20}, {M + "to", M + "go"}), (Drops{0, 1}));
    // Every new frame within the jitter of the previous end: never dropped.
    EXPECT_EQ(reconcile({4}, {14}, {M + "together"}), (Drops{0, 0}));
    // Guards.
    EXPECT_EQ(reconcile({4}, {14}, {M + "together"}, 0), (Drops{0, 0}));
    EXPECT_EQ(reconcile({4}, {14}, {M + "together"}, 3), (Drops{0, 0}));
    EXPECT_EQ(reconcile({}, {}, {}), (Drops{0, 0}));
    EXPECT_EQ(reconcile({4, 5}, {14}, {M + "together", M + "now"}), (Drops{0, 0}));
}

// Windows of the generated bundle continued against earlier tokens.
TEST(WindowTranscription, NewTokensAgainstThePreviousTranscript) {
    const auto bundle = nimbrel::testing::parakeetBundle({"pieces=20:\u2581see,21:\u2581you,22:\u2581soon,7883:."});
    AsrManager manager(nimbrel::ASRConfig::defaultConfig(), nimbrel::AsrModels::loadLocal(bundle, nimbrel::AsrModelVersion::v3));
    std::vector<nimbrel::testing::FrameCode> frames(30, nimbrel::testing::FrameCode{0, 0, 0.0f});
    frames[3] = {20, 1, 0.75f};
    frames[5] = {21, 1, 0.75f};
    frames[10] = {22, 1, 0.75f};
    const auto window = nimbrel::testing::codedAudio(frames);

    // First window: tokens and frames as decoded, counted from the window start.
    auto state = nimbrel::TdtDecoderState::make(2);
    auto first = manager.transcribeChunk(window, state, {}, std::nullopt, 500, false);
    EXPECT_EQ(first.tokens, (std::vector<std::int64_t>{20, 21, 22}));
    EXPECT_EQ(first.timestamps, (std::vector<std::int64_t>{3, 5, 10}));
    EXPECT_EQ(first.droppedPreviousTokens, 0);

    // Previous ids only: the repeated "see you" is removed, "soon" stays.
    auto fresh = nimbrel::TdtDecoderState::make(2);
    auto next = manager.transcribeChunk(window, fresh, {7, 20, 21}, std::nullopt, 500, false);
    EXPECT_EQ(next.tokens, (std::vector<std::int64_t>{22}));
    EXPECT_EQ(next.timestamps, (std::vector<std::int64_t>{10}));

    // With global frames the seam restarts before the last word and only tokens after it are emitted.
    auto seam = nimbrel::TdtDecoderState::make(2);
    auto continued = manager.transcribeChunk(window, seam, {20, 21}, std::vector<std::int64_t>{503, 505}, 500, true);
    EXPECT_EQ(continued.tokens, (std::vector<std::int64_t>{22}));
    EXPECT_EQ(continued.timestamps, (std::vector<std::int64_t>{10}));
    EXPECT_EQ(continued.droppedPreviousTokens, 0);
}

}  // namespace windowSeamTests
