#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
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
// would start or disturb a decode from inside one.
class StreamingNemotronMultilingualAsrManager {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using MLPredictionOptions = orvanta::platform::ml::MLPredictionOptions;
    using MLState = orvanta::platform::ml::MLState;
    using PartialCallback = std::function<void(const std::string&)>;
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
    void reset();
    // reset(), then drop the models, tokenizer, caches and decoder state.
    void cleanup();
    // Fresh encoder caches, encoder state and decoder state; the rescue state cleared.
    void resetStates();

    // Converts the buffer to 16 kHz mono and buffers it; nothing is processed.
    void appendAudio(const PcmBuffer& buffer);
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
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    NemotronMultilingualDecodeStats lastDecodeStats() const;
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;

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
    bool rescueActive() const;
    void processBufferedChunks();
    // One chunk and, when the rescue is active, its bookkeeping. The buffer
    // offset moves past the chunk as soon as the pipeline accepted it.
    void runChunk(std::span<const float> chunk, std::optional<std::span<const float>> next, bool consumesFromBuffer);
    void compactIfNeeded();
    std::string finishLocked();
    void applyForcedPrefixLogged();
    std::int32_t currentPromptIdValue() const;
    void recordDetectedLanguage(const std::string& language);

    // The chunk pipeline (StreamingNemotronMultilingualAsrManager+Pipeline.cpp).
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void resetRescueState();
    // The partial transcript to the callback, failures logged (+Pipeline.cpp).
    void reportPartial();

    // Custom vocabulary (+Bias.cpp).
    friend struct StreamingNemotronMultilingualBiasTestAccess;
    void rebuildVocabularyBias();
    void loadLogitsStepDecoderForVocabulary();

    // Blank-span rescue (StreamingNemotronMultilingualAsrManager+BlankRescue.cpp).
    friend struct StreamingNemotronMultilingualRescueTestAccess;
    static constexpr std::int64_t rescuePreRollCap = 3840;
    static constexpr std::int64_t rescueSpanAudioCap = 240000;
    void rescueDecode(std::span<const float> span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // resetStates() without clearing the rescue state.
    void resetStatesForRescue();
    // applyForcedPrefixIfNeeded() without the lock and the busy check, for use inside a decode.
    void seedForcedPrefix();

    // Loading and warm-up (+Loading.cpp, +Warmup.cpp).
    friend struct StreamingNemotronMultilingualLoadingTestAccess;
    void warmupModels();

    // ---- Shared model set (+Shared.cpp) and the helpers both loaders use (+Loading.cpp) ----
    friend struct SharedNemotronMultilingualModelsTestAccess;
    // directory/compiledName, else the package compiled once and kept beside
    // it; ASRError processingFailed "Neither ... nor ... found in ..." when
    // the folder has neither.
    static MLModel loadShared(const std::filesystem::path& directory, const std::string& compiledName, const std::string& packageName,
                              const MLModelConfiguration& configuration);
    // A metadata value that must fit 32 bits; ASRError processingFailed naming `key` otherwise.
    static std::int32_t metadataInt32(std::int64_t value, const std::string& key);
    // ASRError processingFailed for a mel size the front end cannot use.
    static NemotronMelExtractor makeMelExtractor(const NemotronMultilingualStreamingConfig& config);
    // The model layer's load, the bundle named in its error.
    static MLModel loadModelBundle(const std::filesystem::path& bundle, const MLModelConfiguration& configuration);
    // The seven prediction options, each for its own model.
    void makeAllPredictionOptions();
    void replaceLoadedSet(const std::function<void()>& install);
    // The four step buffers; one that cannot be made is left for the chunk pipeline to do without.
    void makeStepBuffers();

    // ---- Frame decode paths and speculative blank decoding (+Decode.cpp) ----
    friend struct StreamingNemotronMultilingualDecodeTestAccess;
    // One chunk's decode, staged. beginChunkDecode() copies the committed
    // decoder state; the decode paths advance the copy and collect the
    // chunk's ids, timings and first language tag in it, so the recogniser's
    // transcript and decoder state stay untouched while the chunk runs. The
    // pipeline hands it to commitChunkDecode() once the whole chunk went
    // through and simply drops it when anything failed, so a chunk offered
    // again is decoded from the same state and nothing is duplicated. (The
    // bias match state and the speculative counters do move during a decode.)
    struct ChunkDecodeState {
        std::int32_t token = 0;
        MLMultiArray h;
        MLMultiArray c;
        std::vector<std::int64_t> newTokens;
        std::vector<TokenTiming> timings;
        std::optional<std::string> detectedLanguage;
    };
    // Throws ASRError notInitialized without decoder state.
    ChunkDecodeState beginChunkDecode() const;
    void commitChunkDecode(ChunkDecodeState&& staged);
    // Greedy decoding of every frame of "encoded" [1, D, T], at most ten
    // tokens per frame; `encoderProj` [1, T, P] feeds the B3 graph.
    void decodeFrames(ChunkDecodeState& staged, const MLMultiArray& encoded, const std::optional<MLMultiArray>& encoderProj);
    // Windows of K frames scored by one decoder and one batched joint call;
    // a frame with a token is drained with the per-frame graphs.
    void runSpeculativeBlankDecodeV2(ChunkDecodeState& staged, const MLMultiArray& encoded, const MLMultiArray& encoderProj);
    // Observes the token with the bias and records its timing (language tags get none).
    void appendTokenTiming(ChunkDecodeState& staged, std::int64_t tokenId, std::int64_t frameInChunk,
                           const NemotronMultilingualTokenizer* tokenizer);
    // "<fr>" for a language tag, else the decoded text; none when empty.
    static std::optional<std::string> tokenizerPiece(std::int64_t tokenId, const NemotronMultilingualTokenizer* tokenizer);
    struct SymbolStep {
        std::int64_t token = 0;
        MLMultiArray h;
        MLMultiArray c;
    };
    SymbolStep symbolStep(const ChunkDecodeState& staged, const MLMultiArray& encoderStep,
                          const std::optional<MLMultiArray>& projStep, bool preallocate, bool drain);
    void emitToken(ChunkDecodeState& staged, std::int64_t tokenId, std::int64_t frameInChunk, MLMultiArray h, MLMultiArray c);
    std::int64_t selectDecodeToken(const MLMultiArray& logits);
    // Blank id and piece lookup for the bias trace.
    NemotronBiasTraceContext biasTraceContext() const;
    MLMultiArray tokenInput(std::int32_t token, bool preallocate);
    MLMultiArray tokenLengthInput(bool preallocate);

    // ---- Chunk pipeline (+Pipeline.cpp) ----
    friend struct StreamingNemotronMultilingualPipelineTestAccess;
    // The level gate's settings, read from the environment once per process.
    struct LevelGate {
        float rmsThreshold = 0;
        std::int64_t hangoverChunks = 2;
    };
    static LevelGate levelGate();
    // How the gate reads its environment values (none = unset).
    static float vadRmsThreshold(const std::optional<std::string>& value);
    static std::int64_t vadHangoverChunks(const std::optional<std::string>& value);
    // What a prefetch was computed for, beside the prefetch slots: the stream
    // position and prompt of the chunk it encoded, and the mel cache after
    // that chunk. Written only when a prefetch is installed, so slots that the
    // rescue puts back still find their tag; a chunk at another position or
    // with another prompt discards the slots and encodes itself.
    struct PrefetchTag {
        std::int64_t frameBase = 0;
        std::int32_t promptId = 0;
        MLMultiArray melCache;
    };
    std::optional<PrefetchTag> prefetchTag_;
    void clearPrefetchSlots();
    // The pipeline with the chunk processor seam in place of the model work.
    void processChunkForTesting(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    // Tests set the gate here instead of the once-per-process environment.
    std::optional<LevelGate> levelGateForTesting_;

    mutable std::recursive_mutex mutex_;
    bool decoding_ = false;
    ChunkProcessorForTesting chunkProcessorForTesting_;
    RescueBookkeepingForTesting rescueBookkeepingForTesting_;

    AppLogger logger;
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<NemotronMelExtractor> prefetchMelExtractor;
    std::optional<MLModel> encoder;
    std::optional<MLModel> decoder;
    std::optional<MLModel> joint;
    std::optional<MLModel> decoderJoint;
    std::optional<MLModel> decoderJointArgmax;
    std::optional<MLModel> decoderJointNoEncProj;
    std::optional<MLModel> jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;
    AudioConverter audioConverter;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer;
    std::size_t audioBufferOffset = 0;
    std::vector<std::int64_t> accumulatedTokenIds;
    std::vector<NemotronBiasTerm> vocabularyTerms;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias;
    std::optional<std::filesystem::path> modelDirectory;
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::vector<TokenTiming> lastFinishTokenTimings;
    std::optional<std::string> firstDetectedLanguage;
    std::optional<MLMultiArray> cacheChannel;
    std::optional<MLMultiArray> cacheTime;
    std::optional<MLMultiArray> cacheLen;
    std::optional<MLState> encoderState;
    std::optional<MLMultiArray> melCache;
    std::optional<MLMultiArray> prefetchedMel;
    std::optional<MLPredictionOptions> encoderPredictionOptions;
    std::optional<MLPredictionOptions> decoderPredictionOptions;
    std::optional<MLPredictionOptions> jointPredictionOptions;
    std::optional<MLPredictionOptions> decoderJointPredictionOptions;
    std::optional<MLPredictionOptions> decoderJointArgmaxPredictionOptions;
    std::optional<MLPredictionOptions> decoderJointNoEncProjPredictionOptions;
    std::optional<MLPredictionOptions> jointNoEncProjBatchedPredictionOptions;
    std::optional<MLMultiArray> encoderStepBuf;
    std::optional<MLMultiArray> encoderProjStepBuf;
    std::optional<MLMultiArray> encProjReusable;
    std::optional<MLMultiArray> encProjBatchReusable;
    std::optional<MLMultiArray> tokenInputBuf;
    std::optional<MLMultiArray> tokenLenBuf;
    std::optional<MLMultiArray> prefetchedEncoded;
    std::optional<MLMultiArray> prefetchedEncoderProj;
    std::optional<MLMultiArray> prefetchedCacheChannel;
    std::optional<MLMultiArray> prefetchedCacheTime;
    std::optional<MLMultiArray> prefetchedCacheLen;
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;
    std::int64_t vadConsecutiveLowChunks = 0;
    std::int64_t rescueFrameCursor = 0;
    bool rescueSpanOpen = false;
    std::int64_t rescueSpanStartFrame = 0;
    std::int64_t rescueSpanLastSpeechFrame = 0;
    std::int64_t rescueSpanSpeechWindows = 0;
    std::int64_t rescueSpanPreRollFrames = 0;
    std::int64_t rescueSilentWindowRun = 0;
    std::vector<float> rescueSpanAudio;
    bool rescueSpanOverflowed = false;
    std::vector<float> rescuePreRollTail;
    bool inBlankRescue = false;
    std::int64_t detectedBlankSpanCount_ = 0;
    std::int64_t blankRescueCount_ = 0;
    std::optional<MLMultiArray> hState;
    std::optional<MLMultiArray> cState;
    std::int32_t lastToken;
    std::int32_t currentPromptId;
    std::optional<std::string> currentLanguageCode;
    bool useForcedPrefix = false;
    PartialCallback partialCallback;
    std::int64_t processedChunks = 0;
    std::int64_t lastFinishTokenCount = 0;
    std::optional<std::string> lastFinishDetectedLanguage;
    std::int64_t lastFinishProcessedChunks = 0;
    MLModelConfiguration mlConfiguration_;
};

}  // namespace nimbrel
