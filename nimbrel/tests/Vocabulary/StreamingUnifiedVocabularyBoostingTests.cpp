/*
 * Checks that configuring vocabulary boosting builds a session from CTC models and a vocabulary
 * and attaches it to a streaming recogniser. The manager's count of kept samples shows whether
 * boosting is on: it stays 0 after a failed configuration and grows after a successful one. The
 * test depends on files in the default cache folder, so the models must be installed before the
 * tokenizer file is moved.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/StreamingUnifiedVocabularyBoosting.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"
#include "platform/Audio/PcmBuffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace StreamingUnifiedVocabularyBoostingTests {

namespace fs = std::filesystem;
namespace ts = nimbrel::testsupport;
using namespace nimbrel;

// The session reads the tokenizer from the variant's default folder (the
// tests run under a private HOME).
CtcModels installedModels() {
    // A static local is initialised once, so only the first call wipes and writes the folder.
    // Later calls just load from it and would not bring back a file that a test had moved away.
    static const fs::path directory = [] {
        const auto target = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        fs::remove_all(target);
        return ts::writeCtcModelDirectory(target);
    }();
    return CtcModels::loadDirect(directory, CtcModelVariant::ctc110m);
}

CustomVocabularyContext kessel() {
    CustomVocabularyContext vocabulary;
    vocabulary.terms.emplace_back("Kessel");
    return vocabulary;
}

void appendSecond(StreamingUnifiedAsrManager& manager) {
    std::vector<float> samples(16000, 0.1f);
    auto buffer = PcmBuffer::make(orvanta::platform::audio::PcmFormat::standard(16000, 1), 16000);
    std::memcpy(buffer->floatChannelData(0), samples.data(), samples.size() * sizeof(float));
    // All 16000 frames are marked as filled, one second at 16 kHz, which is the count expected
    // once boosting is on.
    buffer->setFrameLength(16000);
    manager.appendAudio(*buffer);
}

StreamingUnifiedAsrManager recogniser() {
    return StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10},
                                      UnifiedEncoderPrecision::int8);
}

TEST(StreamingUnifiedVocabularyBoosting, BuildsTheSessionAndHandsItOver) {
    auto manager = recogniser();
    const auto models = installedModels();

    // Without its tokenizer the session cannot be built: boosting stays off.
    const auto tokenizerFile = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json";
    const auto saved = tokenizerFile.string() + ".saved";
    fs::rename(tokenizerFile, saved);
    EXPECT_THROW(configureVocabularyBoosting(manager, kessel(), models), CtcTokenizer::Error);
    // The file has to be back before the next configuration, which reads the same folder.
    fs::rename(saved, tokenizerFile);
    appendSecond(manager);
    EXPECT_EQ(manager.vocabAudioCount(), 0u);

    const auto session = configureVocabularyBoosting(manager, kessel(), models);
    EXPECT_EQ(session->rescorer().config, VocabularyBoostingSession::itnDefaultConfig());
    // The first second was appended while boosting was off, so kept audio begins at global sample
    // 16000 and the earlier samples are not counted.
    EXPECT_EQ(manager.vocabAudioGlobalStart(), 16000);
    appendSecond(manager);
    EXPECT_EQ(manager.vocabAudioCount(), 16000u);

    auto chosen = VocabularyRescorer::Config::defaultConfig();
    // The ITN defaults hold 3 here, so a config with 7 can only compare equal if the caller's
    // choice was used.
    chosen.referenceTokenCount = 7;
    EXPECT_EQ(configureVocabularyBoosting(manager, kessel(), models, chosen)->rescorer().config, chosen);
}

}  // namespace StreamingUnifiedVocabularyBoostingTests
