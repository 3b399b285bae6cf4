#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using MLMultiArray = ml::MLMultiArray;

namespace {

constexpr std::int64_t decodeMaxSymbolsPerFrame = 10;
constexpr double decodeFrameSeconds = 0.08;
// Width of the encoder projection the batched joint graph is built for.
constexpr std::int64_t decodeProjectionWidth = 640;

// Present only when the variable exists, whatever its value.
bool decodeTokenPreallocDisabled() { return std::getenv("NIMBREL_DISABLE_TOKEN_PREALLOC") != nullptr; }

// A named output that is a multi-array, or none (absent or another kind).
std::optional<MLMultiArray> decodeOutput(const ml::MLDictionaryFeatureProvider& result, const std::string& name) {
    const ml::MLFeatureValue* value = result.find(name);
    if (value == nullptr) return std::nullopt;
    const MLMultiArray* array = value->multiArrayIfAny();
    if (array == nullptr) return std::nullopt;
    return *array;
}

ml::MLDictionaryFeatureProvider decodePredict(const ml::MLModel& model, const ml::MLDictionaryFeatureProvider& input,
                                        const std::optional<ml::MLPredictionOptions>& options) {
    return options ? model.prediction(input, *options) : model.prediction(input);
}

// Every element of a logits tensor, in row-major order, as float32.
std::vector<float> decodeFlatLogits(const MLMultiArray& logits) {
    std::vector<float> values(static_cast<std::size_t>(logits.count()));
    if (logits.dataType() == ml::MLMultiArrayDataType::float32 && logits.isContiguous()) {
        const float* data = logits.data<float>();
        std::copy(data, data + logits.count(), values.begin());
    } else {
        for (std::int64_t i = 0; i < logits.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(logits.value(i));
    }
    return values;
}

// "encoder_proj" as float32 for the per-frame copies, which take float32 only.
MLMultiArray decodeProjectionAsFloat32(const MLMultiArray& encoderProj) {
    if (encoderProj.dataType() == ml::MLMultiArrayDataType::float32) return encoderProj;
    MLMultiArray converted(encoderProj.shape(), ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < encoderProj.count(); ++i) converted.setValue(i, encoderProj.value(i));
    return converted;
}

float decodeReadHalfOrSingle(const void* base, std::int64_t offset, bool half) {
    if (half) return static_cast<float>(static_cast<const ml::Float16*>(base)[offset]);
    return static_cast<const float*>(base)[offset];
}

}  // namespace

// ---- Staged state ----

StreamingNemotronMultilingualAsrManager::ChunkDecodeState StreamingNemotronMultilingualAsrManager::beginChunkDecode() const {
    if (!hState || !cState) throw ASRError(ASRError::NotInitialized{});
    return ChunkDecodeState{lastToken, *hState, *cState, {}, {}, std::nullopt};
}

void StreamingNemotronMultilingualAsrManager::commitChunkDecode(ChunkDecodeState&& staged) {
    accumulatedTokenIds.insert(accumulatedTokenIds.end(), staged.newTokens.begin(), staged.newTokens.end());
    accumulatedTokenTimings.insert(accumulatedTokenTimings.end(), std::make_move_iterator(staged.timings.begin()),
                                   std::make_move_iterator(staged.timings.end()));
    lastToken = staged.token;
    hState = std::move(staged.h);
    cState = std::move(staged.c);
    if (staged.detectedLanguage) recordDetectedLanguage(*staged.detectedLanguage);
}

// ---- Token records ----

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(ChunkDecodeState& staged, std::int64_t tokenId,
                                                                std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer* tokenizer) {
    if (vocabularyBias) vocabularyBias->observe(static_cast<int>(tokenId));
    if (config_.langTagTokenIds.contains(tokenId)) return;
    TokenTiming timing;
    timing.token = tokenizer ? tokenizer->rawToken(tokenId).value_or("") : "";
    timing.tokenId = tokenId;
    timing.startTime = static_cast<double>(absoluteFrameBase + frameInChunk) * decodeFrameSeconds;
    timing.endTime = timing.startTime + decodeFrameSeconds;
    timing.confidence = 1.0f;
    staged.timings.push_back(std::move(timing));
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(std::int64_t tokenId,
                                                                                  const NemotronMultilingualTokenizer* tokenizer) {
    if (tokenizer == nullptr) return std::nullopt;
    const std::int64_t ids[] = {tokenId};
    const NemotronMultilingualDecoded decoded = tokenizer->decode(ids);
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (decoded.text.empty()) return std::nullopt;
    return decoded.text;
}

void StreamingNemotronMultilingualAsrManager::emitToken(ChunkDecodeState& staged, std::int64_t tokenId, std::int64_t frameInChunk,
                                                        MLMultiArray h, MLMultiArray c) {
    staged.newTokens.push_back(tokenId);
    appendTokenTiming(staged, tokenId, frameInChunk, tokenizer.get());
    staged.token = static_cast<std::int32_t>(tokenId);
    staged.h = std::move(h);
    staged.c = std::move(c);
    if (config_.langTagTokenIds.contains(tokenId) && !staged.detectedLanguage) {
        if (auto piece = tokenizerPiece(tokenId, tokenizer.get())) {
            staged.detectedLanguage = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
    }
}

// ---- Symbol step ----

MLMultiArray StreamingNemotronMultilingualAsrManager::tokenInput(std::int32_t token, bool preallocate) {
    if (preallocate && tokenInputBuf) {
        tokenInputBuf->setValue(std::int64_t{0}, token);
        return *tokenInputBuf;
    }
    MLMultiArray input({1, 1}, ml::MLMultiArrayDataType::int32);
    input.setValue(std::int64_t{0}, token);
    return input;
}

MLMultiArray StreamingNemotronMultilingualAsrManager::tokenLengthInput(bool preallocate) {
    if (preallocate && tokenLenBuf) return *tokenLenBuf;
    MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
    length.setValue(std::int64_t{0}, 1);
    return length;
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectDecodeToken(const MLMultiArray& logits) {
    // Dense float logits are read in place; other layouts are copied once.
    std::vector<float> copied;
    std::span<const float> values;
    if (logits.dataType() == ml::MLMultiArrayDataType::float32 && logits.isContiguous()) {
        values = std::span<const float>(logits.data<float>(), static_cast<std::size_t>(logits.count()));
    } else {
        copied = decodeFlatLogits(logits);
        values = copied;
    }
    return selectToken(values, vocabularyBias.get(), biasTraceContext());
}

NemotronBiasTraceContext StreamingNemotronMultilingualAsrManager::biasTraceContext() const {
    const NemotronMultilingualTokenizer* vocabulary = tokenizer.get();
    return NemotronBiasTraceContext{static_cast<int>(config_.blankIdx), [vocabulary](int id) -> std::optional<std::string> {
                                        return vocabulary ? vocabulary->rawToken(id) : std::nullopt;
                                    }};
}

StreamingNemotronMultilingualAsrManager::SymbolStep StreamingNemotronMultilingualAsrManager::symbolStep(
    const ChunkDecodeState& staged, const MLMultiArray& encoderStep, const std::optional<MLMultiArray>& projStep,
    bool preallocate, bool drain) {
    enum class Layout { b3, b2, b1, bare };
    Layout layout;
    if (decoderJointNoEncProj && projStep) {
        layout = Layout::b3;
    } else if (decoderJointArgmax) {
        // B2 returns only an id, so a bias moves decoding to a graph with logits.
        if (vocabularyBias && decoderJoint) layout = Layout::b1;
        else if (vocabularyBias && decoder && joint) layout = Layout::bare;
        else layout = Layout::b2;
    } else if (decoderJoint) {
        layout = Layout::b1;
    } else if (decoder && joint) {
        layout = Layout::bare;
    } else {
        throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }

    ml::MLDictionaryFeatureProvider input;
    input.set("token", ml::MLFeatureValue(tokenInput(staged.token, preallocate)));
    input.set("token_length", ml::MLFeatureValue(tokenLengthInput(preallocate)));
    input.set("h_in", ml::MLFeatureValue(staged.h));
    input.set("c_in", ml::MLFeatureValue(staged.c));

    if (layout == Layout::bare) {
        const auto decoded = decodePredict(*decoder, input, decoderPredictionOptions);
        const auto decoderOut = decodeOutput(decoded, "decoder_out");
        auto h = decodeOutput(decoded, "h_out");
        auto c = decodeOutput(decoded, "c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed(drain ? "Drain decoder failed" : "Decoder failed");
        ml::MLDictionaryFeatureProvider jointInput;
        jointInput.set("encoder", ml::MLFeatureValue(encoderStep));
        jointInput.set("decoder", ml::MLFeatureValue(NemotronMultilingualBuffers::sliceDecoderOutput(*decoderOut)));
        const auto joined = decodePredict(*joint, jointInput, jointPredictionOptions);
        const auto logits = decodeOutput(joined, "logits");
        if (!logits) throw ASRError::processingFailed(drain ? "Drain joint failed" : "Joint failed");
        return SymbolStep{selectDecodeToken(*logits), std::move(*h), std::move(*c)};
    }

    const char* message = nullptr;
    const char* tokenName = "logits";
    ml::MLDictionaryFeatureProvider result;
    switch (layout) {
        case Layout::b3:
            message = drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed";
            input.set("encoder_proj", ml::MLFeatureValue(*projStep));
            result = decodePredict(*decoderJointNoEncProj, input, decoderJointNoEncProjPredictionOptions);
            break;
        case Layout::b2:
            message = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
            tokenName = "token_id";
            input.set("encoder", ml::MLFeatureValue(encoderStep));
            result = decodePredict(*decoderJointArgmax, input, decoderJointArgmaxPredictionOptions);
            break;
        default:
            message = drain ? "Drain B1 failed" : "Fused decoder_joint failed";
            input.set("encoder", ml::MLFeatureValue(encoderStep));
            result = decodePredict(*decoderJoint, input, decoderJointPredictionOptions);
            break;
    }
    const auto scores = decodeOutput(result, tokenName);
    auto h = decodeOutput(result, "h_out");
    auto c = decodeOutput(result, "c_out");
    if (!scores || !h || !c) throw ASRError::processingFailed(message);
    std::int64_t token = 0;
    if (layout == Layout::b2) {
        if (scores->count() < 1) throw ASRError::processingFailed(message);
        token = static_cast<std::int32_t>(scores->value(std::int64_t{0}));
    } else {
        token = selectDecodeToken(*scores);
    }
    return SymbolStep{token, std::move(*h), std::move(*c)};
}

// ---- Frame loop ----

void StreamingNemotronMultilingualAsrManager::decodeFrames(ChunkDecodeState& staged, const MLMultiArray& encoded,
                                                           const std::optional<MLMultiArray>& encoderProj) {
    if (encoded.shape().size() != 3) throw ASRError::processingFailed("Encoder output is not of rank 3");
    const std::int64_t frames = encoded.shape()[2];
    const std::int64_t blank = config_.blankIdx;
    std::optional<MLMultiArray> projection;
    if (encoderProj && decoderJointNoEncProj) projection = decodeProjectionAsFloat32(*encoderProj);
    const bool preallocate = !decodeTokenPreallocDisabled();

    for (std::int64_t t = 0; t < frames; ++t) {
        MLMultiArray encoderStep = encoderStepBuf ? *encoderStepBuf : NemotronMultilingualBuffers::extractEncoderStep(encoded, t);
        if (encoderStepBuf) NemotronMultilingualBuffers::fillEncoderStep(*encoderStepBuf, encoded, t);
        std::optional<MLMultiArray> projStep;
        if (projection && decoderJointNoEncProj) {
            if (encoderProjStepBuf) {
                NemotronMultilingualBuffers::fillEncoderProjStep(*encoderProjStepBuf, *projection, t);
                projStep = *encoderProjStepBuf;
            } else {
                projStep = NemotronMultilingualBuffers::extractEncoderProjStep(*projection, t);
            }
        }
        for (std::int64_t n = 0; n < decodeMaxSymbolsPerFrame; ++n) {
            SymbolStep step = symbolStep(staged, encoderStep, projStep, preallocate, false);
            if (step.token == blank) break;
            emitToken(staged, step.token, t, std::move(step.h), std::move(step.c));
        }
    }
}

// ---- Speculative blank decoding ----

void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(ChunkDecodeState& staged, const MLMultiArray& encoded,
                                                                         const MLMultiArray& encoderProj) {
    const std::int64_t windowSize = jointNoEncProjBatchedK;
    const std::int64_t blank = config_.blankIdx;
    if (windowSize < 1) throw ASRError::processingFailed("Speculative window size must be at least 1");
    if (!encProjBatchReusable || encProjBatchReusable->shape().size() != 3 || encProjBatchReusable->shape()[1] != windowSize) {
        encProjBatchReusable = MLMultiArray({1, windowSize, decodeProjectionWidth}, ml::MLMultiArrayDataType::float32);
    }
    const MLMultiArray batch = *encProjBatchReusable;

    if (encoded.shape().size() != 3) throw ASRError::processingFailed("Encoder output is not of rank 3");
    const std::int64_t frames = encoded.shape()[2];
    const auto& projShape = encoderProj.shape();
    const bool projHalf = encoderProj.dataType() == ml::MLMultiArrayDataType::float16;
    if (projShape.size() != 3 || projShape[0] < 1 || projShape[2] != decodeProjectionWidth ||
        (!projHalf && encoderProj.dataType() != ml::MLMultiArrayDataType::float32)) {
        throw ASRError::processingFailed("Speculative decoding needs a float encoder_proj of width 640");
    }
    if (frames < 1) return;
    if (projShape[1] < frames) throw ASRError::processingFailed("encoder_proj has fewer frames than encoded");

    // The drain's per-frame copies take float32 only.
    std::optional<MLMultiArray> drainProjection;
    const auto& projStrides = encoderProj.strides();
    float* batchData = batch.data<float>();

    std::int64_t t = 0;
    std::int64_t width = std::min(frames, windowSize);
    while (t < frames) {
        if (!decoder) throw ASRError::processingFailed("Speculative decoder failed");
        if (!jointNoEncProjBatched) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        ml::MLDictionaryFeatureProvider decoderInput;
        decoderInput.set("token", ml::MLFeatureValue(tokenInput(staged.token, true)));
        decoderInput.set("token_length", ml::MLFeatureValue(tokenLengthInput(true)));
        decoderInput.set("h_in", ml::MLFeatureValue(staged.h));
        decoderInput.set("c_in", ml::MLFeatureValue(staged.c));
        const auto decoded = decodePredict(*decoder, decoderInput, decoderPredictionOptions);
        const auto decoderOut = decodeOutput(decoded, "decoder_out");
        auto windowH = decodeOutput(decoded, "h_out");
        auto windowC = decodeOutput(decoded, "c_out");
        if (!decoderOut || !windowH || !windowC) throw ASRError::processingFailed("Speculative decoder failed");
        const MLMultiArray decoderStep = NemotronMultilingualBuffers::sliceDecoderOutput(*decoderOut);

        // Rows past the last frame are zeros and never read.
        for (std::int64_t r = 0; r < windowSize; ++r) {
            float* row = batchData + r * decodeProjectionWidth;
            if (r >= width) {
                std::fill(row, row + decodeProjectionWidth, 0.0f);
                continue;
            }
            const std::int64_t frameOffset = (t + r) * projStrides[1];
            for (std::int64_t ch = 0; ch < decodeProjectionWidth; ++ch) {
                row[ch] = decodeReadHalfOrSingle(encoderProj.dataPointer(), frameOffset + ch * projStrides[2], projHalf);
            }
        }
        ml::MLDictionaryFeatureProvider jointInput;
        jointInput.set("encoder_proj", ml::MLFeatureValue(batch));
        jointInput.set("decoder", ml::MLFeatureValue(decoderStep));
        const auto joined = decodePredict(*jointNoEncProjBatched, jointInput, jointNoEncProjBatchedPredictionOptions);
        const auto logits = decodeOutput(joined, "logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const auto& logitShape = logits->shape();
        const bool logitsHalf = logits->dataType() == ml::MLMultiArrayDataType::float16;
        if (logitShape.size() != 4 || logitShape[0] < 1 || logitShape[1] < width || logitShape[2] < 1 || logitShape[3] < 1 ||
            (!logitsHalf && logits->dataType() != ml::MLMultiArrayDataType::float32)) {
            throw ASRError::processingFailed("Speculative joint_noencproj_batched returned logits of an unexpected shape");
        }
        const std::int64_t vocabulary = logitShape[3];
        const auto& logitStrides = logits->strides();

        std::optional<std::int64_t> hitRow;
        std::int64_t hitToken = blank;
        for (std::int64_t r = 0; r < width && !hitRow; ++r) {
            const std::int64_t rowOffset = r * logitStrides[1];
            const auto score = [&](std::int64_t v) {
                return decodeReadHalfOrSingle(logits->dataPointer(), rowOffset + v * logitStrides[3], logitsHalf);
            };
            // Lowest index among equal maxima; a row with nothing above the
            // lowest finite value (all -inf or NaN) is blank.
            std::int64_t plain = blank;
            float best = std::numeric_limits<float>::lowest();
            for (std::int64_t v = 0; v < vocabulary; ++v) {
                const float value = score(v);
                if (value > best) {
                    best = value;
                    plain = v;
                }
            }
            std::int64_t picked = plain;
            if (vocabularyBias && plain >= 0 && plain < vocabulary) {
                float boosted = score(plain);
                for (const NemotronVocabularyBias::Candidate& candidate : vocabularyBias->candidates()) {
                    if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary) continue;
                    const float sum = candidate.boost + score(candidate.tokenId);
                    if (sum > boosted) {
                        picked = candidate.tokenId;
                        boosted = sum;
                    }
                }
                if (picked != plain) {
                    traceBiasFlip(static_cast<int>(plain), static_cast<int>(picked), score(plain), score(picked), biasTraceContext());
                }
            }
            if (picked != blank) {
                hitRow = r;
                hitToken = picked;
            }
        }

        specWindowsTotal_ += 1;
        if (!hitRow) {
            specWindowsAllBlank_ += 1;
            t += width;
            width = std::min(frames - t, windowSize);
            continue;
        }
        specWindowsHitNonBlank_ += 1;
        const std::int64_t frame = t + *hitRow;
        emitToken(staged, hitToken, frame, std::move(*windowH), std::move(*windowC));

        // Drain the hit frame with the per-frame graphs: nine more tokens at most.
        MLMultiArray encoderStep = encoderStepBuf ? *encoderStepBuf : NemotronMultilingualBuffers::extractEncoderStep(encoded, frame);
        if (encoderStepBuf) NemotronMultilingualBuffers::fillEncoderStep(*encoderStepBuf, encoded, frame);
        std::optional<MLMultiArray> projStep;
        if (decoderJointNoEncProj) {
            if (!drainProjection) drainProjection = decodeProjectionAsFloat32(encoderProj);
            if (encoderProjStepBuf) {
                NemotronMultilingualBuffers::fillEncoderProjStep(*encoderProjStepBuf, *drainProjection, frame);
                projStep = *encoderProjStepBuf;
            } else {
                projStep = NemotronMultilingualBuffers::extractEncoderProjStep(*drainProjection, frame);
            }
        }
        for (std::int64_t n = 1; n < decodeMaxSymbolsPerFrame; ++n) {
            SymbolStep step = symbolStep(staged, encoderStep, projStep, true, true);
            if (step.token == blank) break;
            emitToken(staged, step.token, frame, std::move(step.h), std::move(step.c));
        }
        t = frame + 1;
        width = std::min(frames - t, windowSize);
    }
}

}  // namespace nimbrel
