#pragma once

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Morvique/Assets/MorviqueModelStore.hpp"
#include "nimbrel/TTS/Morvique/MorviqueConstants.hpp"
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct KokoroAneEnglishPhonemizer;

// The public face of the Morvique engine: English text or phonemes in,
// 24 kHz mono samples out. Text goes sentence by sentence through the
// English front end shared with Kokoro (normaliser, lexicon phonemiser,
// neural G2P fallback); phoneme strings are cut into chunks of at most 510
// scalars, each spoken by the synthesizer and appended with no gap.
// Safe to use from several threads; every operation blocks.
class MorviqueManager final : public TtsSynthesizer {
public:
    // Loads nothing.
    MorviqueManager(MorviqueVariant variant, std::optional<std::filesystem::path> directory,
                    orvanta::platform::ml::MLComputeUnits computeUnits);
    ~MorviqueManager();
    MorviqueManager(const MorviqueManager&) = delete;
    MorviqueManager& operator=(const MorviqueManager&) = delete;

    int sampleRate() const { return MorviqueConstants::sampleRate; }

    // Loads the store (its errors pass on), then once prepares the English
    // front end: the neural G2P files and model, and the lexicon when the hub
    // has it (a missing lexicon is no error).
    void initialize();
    // Whether the store holds both models.
    bool isAvailable() const;

    // Speaks text. Throws MorviqueError (notInitialized before initialize or
    // after cleanup, inputProcessingFailed when nothing is speakable, and the
    // synthesizer's errors), the front end's errors unchanged, and
    // CancellationError when `stop` is requested before a chunk.
    std::vector<float> synthesize(const std::string& text, float speed = MorviqueConstants::defaultSpeed,
                                  std::uint64_t noiseSeed = 0, std::stop_token stop = {});
    TtsBackend backend() const noexcept override { return TtsBackend::morvique; }
    // synthesize with the request's speed, seed and stop token.
    TtsAudio generate(const TtsRequest& request) override;

    // Speaks a phoneme string as given (no front end, no rewrites).
    std::vector<float> synthesizePhonemes(const std::string& phonemes, float speed = MorviqueConstants::defaultSpeed,
                                          std::uint64_t noiseSeed = 0, std::stop_token stop = {});
    // The phoneme string the front end makes of the whole text (no sentence
    // split, no chunking).
    std::string phonemes(const std::string& text);

    // Drops the models, the vocabulary and the cached phonemiser; the front
    // end stays prepared, so initialize only reloads the store.
    void cleanup();

    // Sentences end at a line break, or at white space right after ".", "!",
    // "?" or "\u2026"; spaces and tabs are trimmed and empty ones dropped.
    static std::vector<std::string> sentences(std::string_view text);

private:
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, float speed, std::uint64_t noiseSeed,
                                        const std::stop_token& stop);
    std::string frontEnd(const std::string& text);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer();

    const AppLogger logger_{"MorviqueManager"};
    MorviqueModelStore store_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    bool englishFrontendReady_ = false;
};

}  // namespace nimbrel
