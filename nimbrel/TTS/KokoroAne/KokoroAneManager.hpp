#pragma once

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace nimbrel {

struct KokoroAneEnglishPhonemizer;
class MandarinCustomLexicon;

// The public entry point of the Kokoro synthesiser for one language variant:
// text or phonemes in, 24 kHz mono speech out, as samples with details or as
// a WAV file. Text goes through the variant's front end; phoneme strings
// longer than 510 scalars are cut into chunks spoken one by one and joined
// with no gap. Safe to use from several threads; every operation blocks.
class KokoroAneManager final : public TtsSynthesizer {
public:
    // One run of the acoustic chain over encoded ids and a voice-pack row.
    using Chain = std::function<KokoroAneSynthesisResult(const std::vector<std::int32_t>& inputIds,
                                                         const std::vector<float>& styleS,
                                                         const std::vector<float>& styleTimbre, float speed,
                                                         KokoroAneModelStore& store, const std::stop_token& stop)>;
    struct Options {
        std::optional<std::string> defaultVoice;  // none: the variant's own
        std::optional<std::filesystem::path> directory;
        KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits();
        KokoroAneVersion version = KokoroAneVersion::legacy;
        // Used as given when set; `directory`, `computeUnits` and `version` are then ignored.
        std::shared_ptr<KokoroAneModelStore> modelStore;
        Chain chain;  // none: the staged synthesizer
        std::function<KokoroAneOsVersion()> systemVersion;  // none: the running system's

        // A default voice given empty could never be found: refused
        // (KokoroAneError inputProcessingFailed) before the store is made.
        void validate() const;
    };

    explicit KokoroAneManager(KokoroAneVariant variant);
    KokoroAneManager(KokoroAneVariant variant, Options options);
    ~KokoroAneManager();
    KokoroAneManager(const KokoroAneManager&) = delete;
    KokoroAneManager& operator=(const KokoroAneManager&) = delete;

    KokoroAneVariant variant() const noexcept { return variant_; }
    KokoroAneModelStore& store() noexcept { return *store_; }

    // Loads the store, prepares the variant's front end and loads the named
    // voices; the first failure is thrown.
    void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt);
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;

    // WAV bytes: mono 16-bit PCM at 24 kHz.
    std::string synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                           float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeDetailed(const std::string& text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = KokoroAneConstants::defaultSpeed,
                                                std::stop_token stop = {});
    // One run of the chain: no chunking, so more than 510 scalars fail with
    // phonemeSequenceTooLong.
    std::string synthesizeFromPhonemes(const std::string& phonemes,
                                       const std::optional<std::string>& voice = std::nullopt,
                                       float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = KokoroAneConstants::defaultSpeed,
                                                            std::stop_token stop = {});
    TtsBackend backend() const noexcept override { return TtsBackend::kokoroAne; }
    // synthesizeDetailed's samples; the request's voice and speed, else the defaults.
    TtsAudio generate(const TtsRequest& request) override;

    // Releases the store's models and the cached English phonemiser.
    void cleanup();

    // The text front end.
    std::string phonemes(const std::string& text);
    // English whatever the variant; prepares the English front end first.
    std::string englishPhonemes(const std::string& text);
    // Downloads and loads the English neural G2P once; the lexicon is fetched
    // when the hub has it.
    void prepareEnglishFrontend();
    void setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    // The text spoken and the phoneme string it became (no text when the
    // input was taken as phonemes).
    struct Frontend {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

private:
    Frontend resolveFrontend(const std::string& text);
    Frontend resolveMandarin(const std::string& text);
    KokoroAneSynthesisResult runChain(const std::string& phonemes, const std::optional<std::string>& normalizedText,
                                      const std::optional<std::string>& voice, float speed, const std::stop_token& stop);
    std::string englishRoad(const std::string& normalized);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer();
    static std::string nonEmpty(std::string phonemes, const std::string& sourceText);
    // Speaking around a word the front end could not read would drop it unheard.
    static void refuseUnread(const std::vector<std::string>& unreadWords, const std::string& sourceText);
    static std::string wav(const KokoroAneSynthesisResult& result);

    const AppLogger logger_{"KokoroAneManager"};
    const KokoroAneVariant variant_;
    const std::shared_ptr<KokoroAneModelStore> store_;
    const Chain chain_;
    const std::function<KokoroAneOsVersion()> systemVersion_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::map<std::string, std::string> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
    // Bumped when the custom lexicon changes or on cleanup, so a phonemiser
    // built before that is not kept.
    std::uint64_t englishGeneration_ = 0;
};

}  // namespace nimbrel
