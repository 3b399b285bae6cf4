#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualAudioFrontEnd.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBlankRescue.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualChunkDecoder.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDecoderState.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualEncoderCaches.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualLanguageSettings.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualLevelGate.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelSet.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineStats.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTranscript.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualVocabulary.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelConfiguration.hpp"
#include "platform/ML/MLMultiArray.hpp"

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
#include <utility>
#include <vector>

namespace nimbrel {

// What the last finish() handed out.
struct NemotronMultilingualDecodeStats {
    std::int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    std::int64_t processedChunks = 0;
    bool operator==(const NemotronMultilingualDecodeStats&) const = default;
};

// Streaming recogniser of the multilingual cache-aware Nemotron model: the
// stream is cut into fixed chunks, each run through the chunk pipeline with
// the encoder caches and decoder state carried between chunks, optionally
// steered to one language by its prompt id. Every public call holds one
// mutex for its whole run; the mutex is recursive so that the partial
// callback may read the transcript, and a busy flag refuses any call that
// would start or disturb a decode from inside one. The state lives in one
// object per role (models, audio, encoder caches, decoder state, transcript,
// language, vocabulary, level gate, rescue); this class wires them.
class StreamingNemotronMultilingualAsrManager final : public StreamingAsrManager {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using MLPredictionOptions = orvanta::platform::ml::MLPredictionOptions;
    using MLState = orvanta::platform::ml::MLState;
    using PartialCallback = PartialTranscriptCallback;
    using PcmBuffer = orvanta::platform::audio::PcmBuffer;

    // Samples per encoder frame (80 ms at 16 kHz).
    static constexpr std::int64_t samplesPerEncoderFrame = 1280;
    // Consumed samples are dropped once more than this many chunks' worth piled up.
    static constexpr std::int64_t compactionChunks = 16;

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(std::optional<MLModelConfiguration> configuration = std::nullopt);
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // Loading (StreamingNemotronMultilingualAsrManager+Loading.cpp).
    // Loads the model folder of one language family and chunk size:
    // "metadata.json", "tokenizer.json" and the encoder are required, the
    // decoder-side graphs optional. The new set replaces the old one whole,
    // and only once everything loaded: a failed load (thrown unchanged, the
    // missing or broken file named) leaves the recogniser as it was.
    void loadModels(const std::filesystem::path& from);

    // Shared model set (+Shared.cpp).
    // Loads a model folder once for any number of recognisers. "metadata.json",
    // "tokenizer.json" and the encoder are required; at most one fused graph
    // is taken (decoder_joint_argmax, then decoder_joint_noencproj, then
    // decoder_joint), and the folder must offer a decode path. Packages are
    // compiled once and kept beside them. Without a configuration: CPU and
    // Neural Engine, low-precision GPU accumulation allowed. Blocking; needs
    // no recogniser.
    static SharedNemotronMultilingualModels preloadShared(const std::filesystem::path& from,
                                                          std::optional<MLModelConfiguration> configuration = std::nullopt);
    // Installs the set's models, metadata, tokenizer and configuration and
    // makes this recogniser's own mel front ends, encoder state, caches,
    // decoder state, prediction options and step buffers. The prompt goes
    // back to the default; language and forced-prefix settings, audio and
    // transcript stay. A failure leaves the recogniser as it was.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);

    // One language family and chunk length into the model cache, and that
    // download followed by preloadShared; see NemotronMultilingualDownload.
    static std::filesystem::path downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        std::string_view languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt, const DownloadProgressHandler& progressHandler = {},
        std::stop_token stop = {});

    // Custom vocabulary (+Bias.cpp). Biases greedy decoding towards the
    // terms (their text, weight and aliases); an empty list switches biasing
    // off. Kept across loads: terms given before loading take effect then.
    // With only the argmax-fused graph loaded, the folder's decoder_joint is
    // loaded so there are logits to bias; without one biasing stays off
    // (logged). Never fails, except when called from inside a decode.
    void setCustomVocabulary(std::vector<NemotronBiasTerm> terms);

    void setPartialCallback(PartialCallback callback);
    // The prompt of `code` (the default prompt for none or an unknown code);
    // reseeds the decoder when the forced prefix is on (failures logged).
    void setLanguage(std::optional<std::string> code);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // Throws ASRError processingFailed for an id outside 0 ..< config().numPrompts.
    void setPromptId(std::int64_t id);
    std::int64_t promptId() const;
    std::optional<std::string> detectedLanguage() const;

    // Runs the bare prediction network on the language tag of the current
    // language, so decoding starts past it. Does nothing without the forced
    // prefix, a language, a tokenizer, a bare decoder or decoder state.
    void applyForcedPrefixIfNeeded();

    // A new stream with the same models and settings. A failure to rebuild
    // the caches is logged and thrown, and the recogniser then refuses audio
    // (not initialised) until a reset or load succeeds.
    void reset() override;
    // reset(), then drop the models, tokenizer, caches and decoder state.
    void cleanup() override;
    // Fresh encoder caches, encoder state and decoder state; the rescue state cleared.
    void resetStates();

    // Converts the buffer to 16 kHz mono and buffers it; nothing is processed.
    void appendAudio(const PcmBuffer& buffer) override;
    // appendAudio, then process the buffered chunks.
    std::string process(const PcmBuffer& buffer);
    // Buffers the samples and runs every whole chunk through the pipeline.
    // Always returns the empty text; text comes through the callback,
    // getPartialTranscript() and finish(). A chunk that fails stays
    // buffered and is offered again by the next call.
    std::string process(std::span<const float> samples);
    // Runs the buffered whole chunks, then the remainder padded with zeros
    // to one chunk, and returns the text since the previous finish(). The
    // stream goes on afterwards (caches and decoder state kept).
    std::string finish() override;
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    NemotronMultilingualDecodeStats lastDecodeStats() const;
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;

    // The common streaming face, mapped onto the calls above.
    // "Nemotron Multilingual 0.6B (<chunk>ms)", the loaded chunk length.
    std::string displayName() const override;
    // Fetches (when missing) the model folder of the current language's
    // family ("auto" without one) and of the configuration's chunk length,
    // then loadModels(from:).
    void loadModels() override;
    // process() with no new samples: every whole buffered chunk.
    void processBufferedAudio() override;
    // setPartialCallback().
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    // Upper-cases the first character of the trimmed text and ends it with a
    // full stop ("。" for zh and ja) unless it already ends with one of
    // . ! ? 。 ！ ？ …; a blank text comes back unchanged.
    static std::string tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);

    // Process-wide switches of the blank-span rescue, read once.
    static bool blankRescueEnabled();
    static float rescueRmsThreshold();
    // How the switches read their environment values (none = unset).
    static bool blankRescueEnabled(const std::optional<std::string>& disableValue);
    static float rescueRmsThreshold(const std::optional<std::string>& thresholdValue);
    // True when the text holds a letter, mark or number (Unicode L, M, N).
    static bool containsLexicalContent(std::string_view text);

    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool enabled);
    NemotronMultilingualStreamingConfig config() const;
    MLModelConfiguration mlConfiguration() const;
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;

    // Test seam, for tests only: when set, stands in for the chunk
    // pipeline's model work. It gets the chunk and the following chunk's
    // samples and returns the token ids the chunk emitted; throwing fails
    // the chunk. The rescue seam stands in for the rescue bookkeeping.
    using ChunkProcessorForTesting =
        std::function<std::vector<std::int64_t>(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples)>;
    using RescueBookkeepingForTesting = std::function<void(std::span<const float> chunk, std::int64_t chunkStartFrame)>;
    void setChunkProcessorForTesting(ChunkProcessorForTesting processor);
    void setRescueBookkeepingForTesting(RescueBookkeepingForTesting bookkeeping);

private:
    friend struct StreamingNemotronMultilingualAsrManagerTestAccess;
    friend struct StreamingNemotronMultilingualOnnxTestAccess;
    friend struct StreamingNemotronMultilingualBiasTestAccess;
    friend struct StreamingNemotronMultilingualRescueTestAccess;
    friend struct StreamingNemotronMultilingualLoadingTestAccess;
    friend struct SharedNemotronMultilingualModelsTestAccess;
    friend struct StreamingNemotronMultilingualDecodeTestAccess;
    friend struct StreamingNemotronMultilingualPipelineTestAccess;
    using Lock = std::lock_guard<std::recursive_mutex>;

    // Marks a decode (or anything that rewrites the stream state) as running.
    class BusyScope {
    public:
        explicit BusyScope(bool& flag);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        bool& flag_;
    };

    void requireIdle() const;
    void requireDecodePath() const;
    void processBufferedChunks();
    // One chunk and, when the rescue is active, its bookkeeping. The buffer
    // offset moves past the chunk as soon as the pipeline accepted it.
    void runChunk(std::span<const float> chunk, std::optional<std::span<const float>> next, bool consumesFromBuffer);
    std::string finishLocked();
    void applyForcedPrefixLogged();
    // applyForcedPrefixIfNeeded() without the lock and the busy check, for use inside a decode.
    void seedForcedPrefix();
    // Runs `install`, which replaces the loaded set; when it throws, the set
    // and the stream state it touches are put back as they were.
    void replaceLoadedSet(const std::function<void()>& install);

    // One chunk through NemotronMultilingualChunkPipeline over this
    // recogniser's roles, or through the chunk processor seam when set (+Pipeline.cpp).
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    // The partial transcript to the callback, failures logged.
    void reportPartial();

    // Blank-span rescue (+BlankRescue.cpp).
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(std::span<const float> span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // resetStates() without clearing the rescue state.
    void resetStatesForRescue();

    mutable std::recursive_mutex mutex_;
    bool decoding_ = false;
    ChunkProcessorForTesting chunkProcessorForTesting_;
    RescueBookkeepingForTesting rescueBookkeepingForTesting_;
    AppLogger logger;
    PartialCallback partialCallback;
    bool appendTerminalPunctuation_ = false;

    NemotronMultilingualModelSet models_;
    NemotronMultilingualAudioFrontEnd frontEnd_;
    NemotronMultilingualEncoderCaches caches_;
    NemotronMultilingualDecoderState decoderState_;
    // Mutable: reading the transcript notes the language it names.
    mutable NemotronMultilingualTranscript transcript_;
    NemotronMultilingualLanguageSettings language_;
    NemotronMultilingualVocabulary vocabulary_;
    NemotronMultilingualLevelGate gate_;
    NemotronMultilingualPipelineStats stats_;
    NemotronMultilingualBlankRescue rescue_;
};

}  // namespace nimbrel
