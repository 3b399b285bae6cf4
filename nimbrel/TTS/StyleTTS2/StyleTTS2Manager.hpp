#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

template <typename T>
class SharedFirstLoad;
class StyleTTS2ModelStore;
class StyleTTS2Synthesizer;
struct StyleTTS2Phonemizer;

// The StyleTTS2 engine's public face: English text, IPA or token ids spoken
// in the style of a reference recording, as 24 kHz mono samples. Text is
// phonemised and cut into chunks of at most 255 characters, each synthesised
// with the same style weights and seed and joined end to end. Safe to call
// from several threads; no lock is held across a download, a model load or a
// synthesis.
class StyleTTS2Manager final : public TtsSynthesizer {
public:
    using MLComputeUnits = orvanta::platform::ml::MLComputeUnits;

    // Stores the arguments only. `directory` is the models root for the
    // StyleTTS2 model bundles; none means the TTS cache root's "Models".
    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              MLComputeUnits computeUnits = MLComputeUnits::all);
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    // A manager over `cacheDirectory`, initialised; initialize's first error otherwise.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                                               MLComputeUnits computeUnits = MLComputeUnits::all);

    // Loads the models (fetching what is missing), the English G2P model and
    // the lexicon, and builds the phonemiser, mel extractor and pipeline.
    // Returns at once when ready; concurrent first calls share one
    // initialisation. Errors of the store, downloader and G2P model pass
    // unchanged and leave the manager uninitialised. The G2P files and the
    // lexicon always live in the default models root's "kokoro" folder, the
    // only place the shared G2P model reads from, whatever `directory` is. A
    // lexicon that cannot be loaded does not fail the call: it is logged,
    // every word then goes to the G2P model, and lexiconFailure() tells why.
    void initialize();

    // Text through the phonemiser, chunked; each chunk's ids start with the
    // pad. A word the G2P model fails on (an error, not an empty answer)
    // fails the call with phonemizationFailed naming the word.
    std::vector<float> synthesize(const std::string& text, const std::filesystem::path& referenceAudioURL, float alpha,
                                  float beta, std::uint64_t noiseSeed);
    // A phoneme string, encoded whole with a leading pad (not chunked).
    std::vector<float> synthesizeIpa(const std::string& ipa, const std::filesystem::path& referenceAudioURL, float alpha,
                                     float beta, std::uint64_t noiseSeed);
    // Token ids as given (no pad added).
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, const std::filesystem::path& referenceAudioURL,
                                  float alpha, float beta, std::uint64_t noiseSeed);
    // Token ids and a reference mel computed beforehand (see referenceMel).
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);

    TtsBackend backend() const noexcept override { return TtsBackend::styletts2; }
    // Text synthesis in the style of the request's reference recording (none:
    // unsupportedReferenceAudio), default alpha and beta, the request's seed.
    TtsAudio generate(const TtsRequest& request) override;

    // The reference recording's mel spectrogram, to reuse across syntheses.
    StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path& from) const;

    // Drops the models, phonemiser, mel extractor and pipeline; the shared
    // G2P model stays loaded. initialize may run again.
    void cleanup();

    bool isAvailable() const;
    // Why the last initialize ran without a lexicon; none when it loaded.
    std::optional<std::string> lexiconFailure() const;

private:
    struct Ready;
    std::shared_ptr<SharedFirstLoad<Ready>> slot() const;
    std::shared_ptr<const Ready> ready() const;
    std::shared_ptr<const Ready> load() const;
    std::vector<float> loadReferenceAudio(const std::filesystem::path& url) const;
    // The reference's mel; unsupportedReferenceAudio when it has no frame.
    StyleTTS2MelExtractor::Result checkedReferenceMel(const StyleTTS2MelExtractor& extractor,
                                                      const std::filesystem::path& url) const;
    std::vector<float> synthesizeIds(std::span<const std::int32_t> ids, const std::filesystem::path& referenceAudioURL,
                                     float alpha, float beta, std::uint64_t noiseSeed);

    const AppLogger logger_{"StyleTTS2Manager"};
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    // Replaced by cleanup, so an initialisation in flight then lands in a slot nobody reads.
    std::shared_ptr<SharedFirstLoad<Ready>> slot_;
};

}  // namespace nimbrel
