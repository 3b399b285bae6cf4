#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneConstants.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneSynthesizer.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

class OrbenneG2p;
class OrbenneModelStore;

// The Orbenne voice-cloning engine: text (or phonemes, or token ids), a
// short reference recording and its transcript in, 48 kHz speech in the
// reference's voice out. Texts too long for one pass are spoken as a chain
// of spans, each continuing the previous span's audio; spans with more
// pauses than their punctuation allows are drawn again with other seeds.
// Safe from several threads: concurrent first initialisations share one
// load, and no lock is held during a download, a load or a pass.
class OrbenneManager final : public TtsSynthesizer {
public:
    // One synthesis pass (the loaded synthesizer unless a test gives its own).
    using Pass = std::function<OrbenneSynthesisResult(std::span<const std::int64_t> promptTokenIds,
                                                      std::span<const std::int64_t> textTokenIds,
                                                      std::span<const float> promptAudio24k, float speed,
                                                      std::uint64_t seed)>;

    // Stand-ins for tests: the passes, and the English G2P (none: the
    // package's bundled one).
    struct Hooks {
        Pass pass;
        std::function<std::shared_ptr<const OrbenneG2p>()> makeG2p;
    };

    // `directory`: the cache root (none: the synthesis cache's "Models");
    // `variant`: "gpu" or "ane" (else std::invalid_argument). Loads nothing.
    explicit OrbenneManager(std::optional<std::filesystem::path> directory = std::nullopt,
                            std::string variant = ModelNames::Orbenne::defaultVariant(),
                            std::optional<orvanta::platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt,
                            Hooks hooks = {});
    OrbenneManager(const OrbenneManager&) = delete;
    OrbenneManager& operator=(const OrbenneManager&) = delete;

    // A manager over `cacheDirectory`, initialised.
    static std::unique_ptr<OrbenneManager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        std::string variant = ModelNames::Orbenne::defaultVariant(),
        std::optional<orvanta::platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    bool isAvailable() const;

    // Downloads what is missing and loads the models; returns at once when
    // ready. A failure leaves the manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = {});

    // English text and the reference's transcript, each normalised,
    // phonemised and tokenised; marks the G2P drops (ellipses, quotes,
    // brackets) allow a pause where they stand.
    OrbenneSynthesisResult synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                      std::string_view promptText, float speed = OrbenneConstants::defaultSpeed,
                                      std::uint64_t seed = OrbenneConstants::defaultSeed,
                                      int maxRedraws = OrbenneConstants::spuriousPauseRetries,
                                      std::stop_token stop = {});

    TtsBackend backend() const noexcept override { return TtsBackend::orbenne; }
    // synthesize with the request's reference recording and its transcript
    // (either missing: invalidPromptAudio), speed and seed, default redraws.
    TtsAudio generate(const TtsRequest& request) override;

    // Phoneme strings in the tokenizer's alphabet; `extraPauseAllowance`
    // pauses are allowed beyond the punctuation, spread evenly over the text.
    OrbenneSynthesisResult synthesizePhonemes(std::string_view phonemes, const std::filesystem::path& promptAudio,
                                              std::string_view promptPhonemes,
                                              float speed = OrbenneConstants::defaultSpeed,
                                              std::uint64_t seed = OrbenneConstants::defaultSeed,
                                              int maxRedraws = OrbenneConstants::spuriousPauseRetries,
                                              int extraPauseAllowance = 0, std::stop_token stop = {});

    // Token ids of the loaded vocabulary; an id that is not one of them is
    // refused (tokenizerFailed) before any pass runs.
    OrbenneSynthesisResult synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                              const std::filesystem::path& promptAudio,
                                              const std::vector<std::int64_t>& promptTokenIds,
                                              float speed = OrbenneConstants::defaultSpeed,
                                              std::uint64_t seed = OrbenneConstants::defaultSeed,
                                              int maxRedraws = OrbenneConstants::spuriousPauseRetries,
                                              int extraPauseAllowance = 0, std::stop_token stop = {});

    // The English G2P, made on first use from the bundled resources (their
    // errors pass through) and kept for the manager's life, cleanup included.
    std::shared_ptr<const OrbenneG2p> englishG2p();

    // Drops the models; synthesis then needs initialize() again.
    void cleanup();

private:
    struct Ready {
        std::shared_ptr<OrbenneModelStore> store;
        OrbenneSynthesizer synthesizer;
    };

    std::shared_ptr<const Ready> ready() const;
    OrbenneSynthesisResult synthesizeSpans(const Ready& ready, const std::vector<std::int64_t>& tokenIds,
                                           const std::filesystem::path& promptAudio,
                                           const std::vector<std::int64_t>& promptTokenIds, float speed,
                                           std::uint64_t seed, int maxRedraws,
                                           const std::vector<double>& extraPausePositions,
                                           const std::stop_token& stop) const;

    const AppLogger logger_{"OrbenneManager"};
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<orvanta::platform::ml::MLComputeUnits> computeUnitsOverride_;
    const Hooks hooks_;

    mutable std::mutex mutex_;
    std::shared_ptr<SharedFirstLoad<Ready>> ready_ = std::make_shared<SharedFirstLoad<Ready>>();
    SharedFirstLoad<OrbenneG2p> g2p_;
};

}  // namespace nimbrel
