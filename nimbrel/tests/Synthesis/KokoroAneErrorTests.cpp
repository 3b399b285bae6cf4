/*
 * Pins down the exact texts of KokoroAneError and the raw names of the voice variants. An error is
 * built from one case of a variant type, which it keeps; what() and errorDescription() give the
 * text made from that case, and kind() gives the case back for callers that need its fields. The
 * texts are compared whole, so any change of wording has to be made here as well.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kokoroAneErrorTests {

using namespace nimbrel;
using E = KokoroAneError;

// The limit cases use the first value over the limit: 511 characters against 510, and 2001 frames
// against 2000. PredictionFailed has its own test below, because it carries another exception.
TEST(KokoroAneError, EveryCaseGivesItsText) {
    const struct {
        E::Case kind;
        const char* text;
    } rows[] = {
        {E::ModelNotLoaded{"albert"}, "KokoroAne model 'albert' not loaded. Call initialize() first."},
        {E::DownloadFailed{"offline"}, "KokoroAne download failed: offline"},
        {E::VocabMissing{"/m/vocab.json"}, "KokoroAne vocab.json not found at /m/vocab.json."},
        {E::VocabParseFailed{"/m/vocab.json", "expected top-level JSON object"},
         "KokoroAne vocab.json at /m/vocab.json is malformed: expected top-level JSON object"},
        {E::VoicePackMissing{"/m/af_heart.bin"}, "KokoroAne voice pack not found at /m/af_heart.bin."},
        {E::VoiceNotFound{"zz", KokoroAneVariant::spanish, {"ef_dora", "em_alex", "em_santa"}},
         "KokoroAne voice 'zz' is not available for the spanish variant. Available: ef_dora, em_alex, em_santa"},
        {E::InvalidVoicePack{"expected 130560 fp32 elements, got 0"},
         "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 0"},
        {E::PhonemeSequenceTooLong{511}, "KokoroAne phoneme sequence has 511 characters (max 510)."},
        {E::InputProcessingFailed{"(empty input)"}, "KokoroAne input processing failed: (empty input)"},
        {E::AcousticFramesExceedCap{2001, 2000},
         "KokoroAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input."},
        {E::UnexpectedOutputShape{"noise", "[1, 2]", "[3]"},
         "KokoroAne stage 'noise' returned unexpected shape (expected [1, 2], got [3])."},
        {E::NonFiniteModelOutput{"vocoder", "audio"},
         "KokoroAne stage 'vocoder' returned non-finite values in 'audio'. The CoreML runtime mis-executed the "
         "model on this OS (seen on iOS 27 betas)."},
        {E::AudioConversionFailed{"no samples"}, "KokoroAne audio conversion failed: no samples"},
    };
    for (const auto& r : rows) {
        const E error(r.kind);
        EXPECT_STREQ(error.what(), r.text);
        EXPECT_EQ(error.errorDescription(), r.text);
        // Equal indices show that the error holds the same case it was built from, not just a
        // matching text.
        EXPECT_EQ(error.kind().index(), r.kind.index());
    }
}

// With no voices to list, the text still ends in "Available: " with its blank.
TEST(KokoroAneError, VoiceNotFoundNamesTheVariantAndMayListNothing) {
    for (const KokoroAneVariant v : allKokoroAneVariants) {
        const E error(E::VoiceNotFound{"x", v, {}});
        EXPECT_EQ(std::string(error.what()),
                  "KokoroAne voice 'x' is not available for the " + std::string(toRaw(v)) + " variant. Available: ");
    }
    // The loop takes the expected name from toRaw, so a wrong name there would match itself; this
    // literal would catch it. The temporary error lives until the whole expression ends, so the
    // pointer from what() is still valid when the string is made.
    EXPECT_NE(std::string(E(E::VoiceNotFound{"x", KokoroAneVariant::french, {}}).what()).find("the french variant"),
              std::string::npos);
}

// The text takes only the message of the inner exception, without its type.
TEST(KokoroAneError, PredictionFailedShowsOnlyTheUnderlyingDescriptionAndKeepsTheError) {
    const auto underlying = std::make_exception_ptr(std::runtime_error("input 'x' has the wrong shape"));
    const E error(E::PredictionFailed{"albert", underlying});
    EXPECT_STREQ(error.what(), "KokoroAne stage 'albert' failed: input 'x' has the wrong shape");
    // A reference into the error, valid as long as the error lives. std::get would throw if
    // another case were held, and rethrowing shows that the inner exception kept its type.
    const auto& kept = std::get<E::PredictionFailed>(error.kind()).underlying;
    EXPECT_THROW(std::rethrow_exception(kept), std::runtime_error);
}

TEST(KokoroAneError, PathsArePrintedAsFileSystemPaths) {
    // The folder name has a blank, which must appear plain: no quotes, which streaming a
    // std::filesystem::path would add, and no percent encoding.
    const E error(E::VocabParseFailed{"/home/a b/Models/vocab.json", "bad"});
    EXPECT_STREQ(error.what(), "KokoroAne vocab.json at /home/a b/Models/vocab.json is malformed: bad");
}

TEST(KokoroAneVariant, RawValuesAreExactAndCaseSensitive) {
    const char* raws[] = {"english", "mandarin", "japanese", "spanish", "french"};
    // Stops the test on a size mismatch, because the loop indexes both lists with the same i. The
    // order of the names must follow allKokoroAneVariants.
    ASSERT_EQ(allKokoroAneVariants.size(), std::size(raws));
    for (std::size_t i = 0; i < std::size(raws); ++i) {
        EXPECT_EQ(toRaw(allKokoroAneVariants[i]), raws[i]);
        EXPECT_EQ(kokoroAneVariantFromRaw(raws[i]), allKokoroAneVariants[i]);
    }
    EXPECT_EQ(kokoroAneVariantFromRaw("English"), std::nullopt);
    // Blanks are not trimmed before the comparison.
    EXPECT_EQ(kokoroAneVariantFromRaw(" french"), std::nullopt);
    EXPECT_EQ(kokoroAneVariantFromRaw(""), std::nullopt);
}

}  // namespace kokoroAneErrorTests
