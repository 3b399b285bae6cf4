#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDecoderState.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelSet.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineStats.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTranscript.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// One chunk's decode, staged. begin() copies the committed decoder state;
// the decode paths advance the copy and collect the chunk's ids, timings and
// first language tag in it, so the transcript and decoder state stay
// untouched while the chunk runs. The pipeline hands it to commit() once the
// whole chunk went through and simply drops it when anything failed, so a
// chunk offered again is decoded from the same state and nothing is
// duplicated. (The bias match state and the speculative counters do move
// during a decode.)
struct NemotronMultilingualChunkDecodeState {
    std::int32_t token = 0;
    orvanta::platform::ml::MLMultiArray h;
    orvanta::platform::ml::MLMultiArray c;
    std::vector<std::int64_t> newTokens;
    std::vector<TokenTiming> timings;
    std::optional<std::string> detectedLanguage;
};

// Greedy decoding of one chunk's encoder frames over the recogniser's
// graphs, state and bias. It holds no state of its own: it is made for a
// chunk over the roles that keep it.
class NemotronMultilingualChunkDecoder {
public:
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    NemotronMultilingualChunkDecoder(const NemotronMultilingualModelSet& models, NemotronMultilingualDecoderState& state,
                                     NemotronMultilingualTranscript& transcript, NemotronVocabularyBias* bias,
                                     NemotronMultilingualPipelineStats& stats)
        : models_(models), state_(state), transcript_(transcript), bias_(bias), stats_(stats) {}

    // Throws ASRError notInitialized without decoder state.
    NemotronMultilingualChunkDecodeState begin() const;
    void commit(NemotronMultilingualChunkDecodeState&& staged);
    // Greedy decoding of every frame of "encoded" [1, D, T], at most ten
    // tokens per frame; `encoderProj` [1, T, P] feeds the B3 graph.
    void decodeFrames(NemotronMultilingualChunkDecodeState& staged, const MLMultiArray& encoded,
                      const std::optional<MLMultiArray>& encoderProj);
    // Windows of K frames scored by one decoder and one batched joint call;
    // a frame with a token is drained with the per-frame graphs.
    void runSpeculativeBlankDecodeV2(NemotronMultilingualChunkDecodeState& staged, const MLMultiArray& encoded,
                                     const MLMultiArray& encoderProj);
    // "<fr>" for a language tag, else the decoded text; none when empty.
    static std::optional<std::string> tokenizerPiece(std::int64_t tokenId, const NemotronMultilingualTokenizer* tokenizer);

private:
    struct SymbolStep {
        std::int64_t token = 0;
        MLMultiArray h;
        MLMultiArray c;
    };

    // Observes the token with the bias and records its timing (language tags get none).
    void appendTokenTiming(NemotronMultilingualChunkDecodeState& staged, std::int64_t tokenId, std::int64_t frameInChunk,
                           const NemotronMultilingualTokenizer* tokenizer);
    SymbolStep symbolStep(const NemotronMultilingualChunkDecodeState& staged, const MLMultiArray& encoderStep,
                          const std::optional<MLMultiArray>& projStep, bool preallocate, bool drain);
    void emitToken(NemotronMultilingualChunkDecodeState& staged, std::int64_t tokenId, std::int64_t frameInChunk, MLMultiArray h,
                   MLMultiArray c);
    std::int64_t selectDecodeToken(const MLMultiArray& logits);
    // Blank id and piece lookup for the bias trace.
    NemotronBiasTraceContext biasTraceContext() const;

    const NemotronMultilingualModelSet& models_;
    NemotronMultilingualDecoderState& state_;
    NemotronMultilingualTranscript& transcript_;
    NemotronVocabularyBias* bias_;
    NemotronMultilingualPipelineStats& stats_;
};

}  // namespace nimbrel
