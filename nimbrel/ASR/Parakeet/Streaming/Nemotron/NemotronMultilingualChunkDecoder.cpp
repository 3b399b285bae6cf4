/*
 * Turns one chunk of encoder output into token ids by greedy transducer decoding. begin copies the
 * carried token and decoder states into a staged record, a decode loop advances that record, and
 * commit writes it back, so an error in between leaves the transcript and the carried states as
 * they were. decodeFrames runs the graphs for one frame at a time, while
 * runSpeculativeBlankDecodeV2 scores a window of frames at once and goes frame by frame only where
 * a token appears. Step buffers, window counters and the bias are shared and change during
 * decoding, not at commit.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualChunkDecoder.hpp"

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

// Bounds the work on one frame: a model that keeps giving tokens and no blank would otherwise hold
// the loop there forever.
constexpr std::int64_t decodeMaxSymbolsPerFrame = 10;
// Time covered by one encoder frame, used to turn frame numbers into seconds.
constexpr double decodeFrameSeconds = 0.08;
// Width of the encoder projection the batched joint graph is built for.
constexpr std::int64_t decodeProjectionWidth = 640;

// Present only when the variable exists, whatever its value.
bool decodeTokenPreallocDisabled() { return std::getenv("NIMBREL_DISABLE_TOKEN_PREALLOC") != nullptr; }

// A named output that is a multi-array, or none (absent or another kind).
std::optional<MLMultiArray> decodeOutput(const ml::MLDictionaryFeatureProvider& result, const std::string& name) {
    // Both kinds of absence look the same to the callers, which turn an empty result into an error
    // naming the step that failed.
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
    // Sized from the element count, so an empty tensor gives an empty vector.
    std::vector<float> values(static_cast<std::size_t>(logits.count()));
    if (logits.dataType() == ml::MLMultiArrayDataType::float32 && logits.isContiguous()) {
        const float* data = logits.data<float>();
        // A straight copy is right only for dense storage; with padding, neighbouring floats in
        // memory are not neighbouring elements.
        std::copy(data, data + logits.count(), values.begin());
    } else {
        // Goes through value(i), which covers padded layouts and other element types at the cost
        // of one call per element.
        for (std::int64_t i = 0; i < logits.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(logits.value(i));
    }
    return values;
}

// "encoder_proj" as float32 for the per-frame copies, which take float32 only.
MLMultiArray decodeProjectionAsFloat32(const MLMultiArray& encoderProj) {
    if (encoderProj.dataType() == ml::MLMultiArrayDataType::float32) return encoderProj;
    // The copy has the source's shape, so index i names the same element in both arrays.
    MLMultiArray converted(encoderProj.shape(), ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < encoderProj.count(); ++i) converted.setValue(i, encoderProj.value(i));
    return converted;
}

// The offset counts elements, not bytes, because the pointer is cast before it is indexed. The
// flag must match the tensor's real type, so callers first reject anything but float16 and
// float32.
float decodeReadHalfOrSingle(const void* base, std::int64_t offset, bool half) {
    if (half) return static_cast<float>(static_cast<const ml::Float16*>(base)[offset]);
    return static_cast<const float*>(base)[offset];
}

}  // namespace

// ---- Staged state ----

NemotronMultilingualChunkDecodeState NemotronMultilingualChunkDecoder::begin() const {
    // Decoding needs both states, since they are inputs of each decoder run; the check comes
    // before either optional is dereferenced.
    if (!state_.hState || !state_.cState) throw ASRError(ASRError::NotInitialized{});
    // Filled by position: last token, h, c, no new tokens, no timings, no language. Later steps
    // replace h and c as whole arrays and do not write into them.
    return NemotronMultilingualChunkDecodeState{state_.lastToken, *state_.hState, *state_.cState, {}, {}, std::nullopt};
}

// Appends the staged tokens and makes the staged token and states the start of the next chunk. The
// record is moved from, so it must not be used afterwards. The id list can grow by more than the
// timing list, because language tags get an id but no timing.
void NemotronMultilingualChunkDecoder::commit(NemotronMultilingualChunkDecodeState&& staged) {
    transcript_.accumulatedTokenIds.insert(transcript_.accumulatedTokenIds.end(), staged.newTokens.begin(), staged.newTokens.end());
    transcript_.accumulatedTokenTimings.insert(transcript_.accumulatedTokenTimings.end(), std::make_move_iterator(staged.timings.begin()),
                                   std::make_move_iterator(staged.timings.end()));
    state_.lastToken = staged.token;
    state_.hState = std::move(staged.h);
    state_.cState = std::move(staged.c);
    // A chunk without a language tag records nothing here, so an earlier detection is not
    // overwritten with an empty one.
    if (staged.detectedLanguage) transcript_.recordDetectedLanguage(*staged.detectedLanguage);
}

// ---- Token records ----

void NemotronMultilingualChunkDecoder::appendTokenTiming(NemotronMultilingualChunkDecodeState& staged, std::int64_t tokenId,
                                                                std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer* tokenizer) {
    // Comes before the early return, so the bias sees language tags too. It is told at emission,
    // before the next symbol is chosen.
    if (bias_) bias_->observe(static_cast<int>(tokenId));
    // Language tags are not spoken text, so they get no timing record; emitToken has already
    // stored their id.
    if (models_.config.langTagTokenIds.contains(tokenId)) return;
    TokenTiming timing;
    // Without a tokenizer, or for an id it does not know, the text is empty but the record is
    // still added.
    timing.token = tokenizer ? tokenizer->rawToken(tokenId).value_or("") : "";
    timing.tokenId = tokenId;
    // The frame base must already be right for this chunk, because times are fixed here and not at
    // commit. With a base of 100 and frame 5, the token runs from 105 * 0.08 = 8.4 s to 8.48 s.
    // Tokens emitted on the same frame share the same times.
    timing.startTime = static_cast<double>(transcript_.absoluteFrameBase + frameInChunk) * decodeFrameSeconds;
    timing.endTime = timing.startTime + decodeFrameSeconds;
    // A constant: no score of the chosen token is passed to this method.
    timing.confidence = 1.0f;
    staged.timings.push_back(std::move(timing));
}

// Decodes the id on its own, as a list of one. A language tag comes back from the tokenizer as a
// detected language and not as text, so it is put back in angle brackets; emitToken strips them
// again, whichever form the piece had. An id that yields neither gives none.
std::optional<std::string> NemotronMultilingualChunkDecoder::tokenizerPiece(std::int64_t tokenId,
                                                                                  const NemotronMultilingualTokenizer* tokenizer) {
    if (tokenizer == nullptr) return std::nullopt;
    const std::int64_t ids[] = {tokenId};
    const NemotronMultilingualDecoded decoded = tokenizer->decode(ids);
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (decoded.text.empty()) return std::nullopt;
    return decoded.text;
}

// Records a non-blank token and moves the decoder on. The token and the states must come from the
// same step: h and c are the states after the previous token was consumed, and this token becomes
// the next decoder input. Callers do not pass blanks, so a blank leaves the staged state alone.
void NemotronMultilingualChunkDecoder::emitToken(NemotronMultilingualChunkDecodeState& staged, std::int64_t tokenId, std::int64_t frameInChunk,
                                                        MLMultiArray h, MLMultiArray c) {
    staged.newTokens.push_back(tokenId);
    appendTokenTiming(staged, tokenId, frameInChunk, models_.tokenizer.get());
    staged.token = static_cast<std::int32_t>(tokenId);
    staged.h = std::move(h);
    staged.c = std::move(c);
    // The first tag that yields a piece sets the chunk's language, and later tags do not change
    // it. A tag without a piece leaves it open for the next one.
    if (models_.config.langTagTokenIds.contains(tokenId) && !staged.detectedLanguage) {
        if (auto piece = tokenizerPiece(tokenId, models_.tokenizer.get())) {
            staged.detectedLanguage = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
    }
}

// ---- Symbol step ----

std::int64_t NemotronMultilingualChunkDecoder::selectDecodeToken(const MLMultiArray& logits) {
    // Dense float logits are read in place; other layouts are copied once.
    std::vector<float> copied;
    // May point into the vector above, which is therefore declared at function scope and outlives
    // the selection.
    std::span<const float> values;
    if (logits.dataType() == ml::MLMultiArrayDataType::float32 && logits.isContiguous()) {
        values = std::span<const float>(logits.data<float>(), static_cast<std::size_t>(logits.count()));
    } else {
        copied = decodeFlatLogits(logits);
        values = copied;
    }
    return selectToken(values, bias_, biasTraceContext());
}

NemotronBiasTraceContext NemotronMultilingualChunkDecoder::biasTraceContext() const {
    // The lambda holds this raw pointer, so a context must not outlive the tokenizer. Without a
    // tokenizer, the lookup gives no text.
    const NemotronMultilingualTokenizer* vocabulary = models_.tokenizer.get();
    return NemotronBiasTraceContext{static_cast<int>(models_.config.blankIdx), [vocabulary](int id) -> std::optional<std::string> {
                                        return vocabulary ? vocabulary->rawToken(id) : std::nullopt;
                                    }};
}

// Runs the decoder and joint once for the staged token and one encoder frame, and returns the
// chosen token with the new states. The staged record is only read, so the caller can drop the
// result on a blank and keep the old states. The drain flag changes nothing but the error text.
NemotronMultilingualChunkDecoder::SymbolStep NemotronMultilingualChunkDecoder::symbolStep(
    const NemotronMultilingualChunkDecodeState& staged, const MLMultiArray& encoderStep, const std::optional<MLMultiArray>& projStep,
    bool preallocate, bool drain) {
    enum class Layout { b3, b2, b1, bare };
    Layout layout;
    // Order of preference: B3 when its projection step is at hand, then B2, B1 and the bare pair.
    // For example, with a bias and both the argmax and decoder_joint graphs loaded, B1 runs. With
    // a bias but no graph that gives logits, B2 still runs and its id is taken as it is.
    if (models_.decoderJointNoEncProj && projStep) {
        layout = Layout::b3;
    } else if (models_.decoderJointArgmax) {
        // B2 returns only an id, so a bias moves decoding to a graph with logits.
        if (bias_ && models_.decoderJoint) layout = Layout::b1;
        else if (bias_ && models_.decoder && models_.joint) layout = Layout::bare;
        else layout = Layout::b2;
    } else if (models_.decoderJoint) {
        layout = Layout::b1;
    } else if (models_.decoder && models_.joint) {
        layout = Layout::bare;
    } else {
        throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }

    ml::MLDictionaryFeatureProvider input;
    // These four inputs are common to the four layouts; the encoder frame is added later under the
    // name the chosen graph expects.
    input.set("token", ml::MLFeatureValue(state_.tokenInput(staged.token, preallocate)));
    input.set("token_length", ml::MLFeatureValue(state_.tokenLengthInput(preallocate)));
    input.set("h_in", ml::MLFeatureValue(staged.h));
    input.set("c_in", ml::MLFeatureValue(staged.c));

    if (layout == Layout::bare) {
        // The bare pair needs two predictions: the decoder turns token and states into an output,
        // then the joint combines that with the encoder frame.
        const auto decoded = decodePredict(*models_.decoder, input, models_.decoderPredictionOptions);
        const auto decoderOut = decodeOutput(decoded, "decoder_out");
        auto h = decodeOutput(decoded, "h_out");
        auto c = decodeOutput(decoded, "c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed(drain ? "Drain decoder failed" : "Decoder failed");
        ml::MLDictionaryFeatureProvider jointInput;
        jointInput.set("encoder", ml::MLFeatureValue(encoderStep));
        // The joint gets a single decoder step, so the first one is cut out as a dense array.
        jointInput.set("decoder", ml::MLFeatureValue(NemotronMultilingualBuffers::sliceDecoderOutput(*decoderOut)));
        const auto joined = decodePredict(*models_.joint, jointInput, models_.jointPredictionOptions);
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
            result = decodePredict(*models_.decoderJointNoEncProj, input, models_.decoderJointNoEncProjPredictionOptions);
            break;
        case Layout::b2:
            message = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
            // This graph returns the chosen id itself, so there are no logits to select from.
            tokenName = "token_id";
            input.set("encoder", ml::MLFeatureValue(encoderStep));
            result = decodePredict(*models_.decoderJointArgmax, input, models_.decoderJointArgmaxPredictionOptions);
            break;
        // Stands for B1 alone, since the bare layout has already returned.
        default:
            message = drain ? "Drain B1 failed" : "Fused decoder_joint failed";
            input.set("encoder", ml::MLFeatureValue(encoderStep));
            result = decodePredict(*models_.decoderJoint, input, models_.decoderJointPredictionOptions);
            break;
    }
    const auto scores = decodeOutput(result, tokenName);
    auto h = decodeOutput(result, "h_out");
    auto c = decodeOutput(result, "c_out");
    // The states are required even when the token turns out to be blank, because that is not known
    // yet.
    if (!scores || !h || !c) throw ASRError::processingFailed(message);
    std::int64_t token = 0;
    if (layout == Layout::b2) {
        // Reading element 0 of an empty output would be out of range.
        if (scores->count() < 1) throw ASRError::processingFailed(message);
        token = static_cast<std::int32_t>(scores->value(std::int64_t{0}));
    } else {
        token = selectDecodeToken(*scores);
    }
    return SymbolStep{token, std::move(*h), std::move(*c)};
}

// ---- Frame loop ----

void NemotronMultilingualChunkDecoder::decodeFrames(NemotronMultilingualChunkDecodeState& staged, const MLMultiArray& encoded,
                                                           const std::optional<MLMultiArray>& encoderProj) {
    // The rank is checked here because the frame count is read from axis 2 before any of the copy
    // helpers run.
    if (encoded.shape().size() != 3) throw ASRError::processingFailed("Encoder output is not of rank 3");
    const std::int64_t frames = encoded.shape()[2];
    const std::int64_t blank = models_.config.blankIdx;
    std::optional<MLMultiArray> projection;
    // Converted once per chunk and not once per frame. Without the B3 graph it stays empty, and
    // symbolStep then picks a layout that takes the encoder frame.
    if (encoderProj && models_.decoderJointNoEncProj) projection = decodeProjectionAsFloat32(*encoderProj);
    const bool preallocate = !decodeTokenPreallocDisabled();

    for (std::int64_t t = 0; t < frames; ++t) {
        MLMultiArray encoderStep = state_.encoderStepBuf ? *state_.encoderStepBuf : NemotronMultilingualBuffers::extractEncoderStep(encoded, t);
        // The handle above was taken before this fill, which relies on copies of an MLMultiArray
        // sharing storage. The buffer is overwritten for each frame, so encoderStep is good for
        // the current frame only.
        if (state_.encoderStepBuf) NemotronMultilingualBuffers::fillEncoderStep(*state_.encoderStepBuf, encoded, t);
        std::optional<MLMultiArray> projStep;
        if (projection && models_.decoderJointNoEncProj) {
            if (state_.encoderProjStepBuf) {
                NemotronMultilingualBuffers::fillEncoderProjStep(*state_.encoderProjStepBuf, *projection, t);
                projStep = *state_.encoderProjStepBuf;
            } else {
                projStep = NemotronMultilingualBuffers::extractEncoderProjStep(*projection, t);
            }
        }
        // Stays on the frame until a blank or the tenth token. The staged token and states carry
        // over to the next frame.
        for (std::int64_t n = 0; n < decodeMaxSymbolsPerFrame; ++n) {
            SymbolStep step = symbolStep(staged, encoderStep, projStep, preallocate, false);
            // The step's states are dropped with the blank. The next frame therefore starts from
            // the same token and states as this one did.
            if (step.token == blank) break;
            emitToken(staged, step.token, t, std::move(step.h), std::move(step.c));
        }
    }
}

// ---- Speculative blank decoding ----

void NemotronMultilingualChunkDecoder::runSpeculativeBlankDecodeV2(NemotronMultilingualChunkDecodeState& staged, const MLMultiArray& encoded,
                                                                         const MLMultiArray& encoderProj) {
    // A blank does not change the decoder state, so one decoder run holds for consecutive frames
    // until the first token. The loop scores up to windowSize frames against that one run. If all
    // are blank it skips them together; otherwise it takes the first token, finishes that frame
    // step by step and opens a new window behind it.
    const std::int64_t windowSize = models_.jointNoEncProjBatchedK;
    const std::int64_t blank = models_.config.blankIdx;
    if (windowSize < 1) throw ASRError::processingFailed("Speculative window size must be at least 1");
    // The batch buffer is kept between calls and made anew only when it is missing or the window
    // size differs.
    if (!state_.encProjBatchReusable || state_.encProjBatchReusable->shape().size() != 3 || state_.encProjBatchReusable->shape()[1] != windowSize) {
        state_.encProjBatchReusable = MLMultiArray({1, windowSize, decodeProjectionWidth}, ml::MLMultiArrayDataType::float32);
    }
    const MLMultiArray batch = *state_.encProjBatchReusable;

    if (encoded.shape().size() != 3) throw ASRError::processingFailed("Encoder output is not of rank 3");
    const std::int64_t frames = encoded.shape()[2];
    const auto& projShape = encoderProj.shape();
    const bool projHalf = encoderProj.dataType() == ml::MLMultiArrayDataType::float16;
    // The row copy below uses the fixed width for both source and buffer, so another width cannot
    // be accepted. float16 is read directly and needs no converted copy.
    if (projShape.size() != 3 || projShape[0] < 1 || projShape[2] != decodeProjectionWidth ||
        (!projHalf && encoderProj.dataType() != ml::MLMultiArrayDataType::float32)) {
        throw ASRError::processingFailed("Speculative decoding needs a float encoder_proj of width 640");
    }
    if (frames < 1) return;
    // The loop counts frames of encoded but reads rows of encoder_proj, so the projection must
    // have at least as many.
    if (projShape[1] < frames) throw ASRError::processingFailed("encoder_proj has fewer frames than encoded");

    // The drain's per-frame copies take float32 only.
    std::optional<MLMultiArray> drainProjection;
    const auto& projStrides = encoderProj.strides();
    float* batchData = batch.data<float>();

    std::int64_t t = 0;
    // Number of live rows in the window. With 10 frames, a window size of 4 and nothing but
    // blanks, it takes the values 4, 4 and 2.
    std::int64_t width = std::min(frames, windowSize);
    while (t < frames) {
        if (!models_.decoder) throw ASRError::processingFailed("Speculative decoder failed");
        if (!models_.jointNoEncProjBatched) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        ml::MLDictionaryFeatureProvider decoderInput;
        decoderInput.set("token", ml::MLFeatureValue(state_.tokenInput(staged.token, true)));
        decoderInput.set("token_length", ml::MLFeatureValue(state_.tokenLengthInput(true)));
        decoderInput.set("h_in", ml::MLFeatureValue(staged.h));
        decoderInput.set("c_in", ml::MLFeatureValue(staged.c));
        const auto decoded = decodePredict(*models_.decoder, decoderInput, models_.decoderPredictionOptions);
        const auto decoderOut = decodeOutput(decoded, "decoder_out");
        auto windowH = decodeOutput(decoded, "h_out");
        auto windowC = decodeOutput(decoded, "c_out");
        if (!decoderOut || !windowH || !windowC) throw ASRError::processingFailed("Speculative decoder failed");
        const MLMultiArray decoderStep = NemotronMultilingualBuffers::sliceDecoderOutput(*decoderOut);

        // Rows past the last frame are zeros and never read.
        for (std::int64_t r = 0; r < windowSize; ++r) {
            float* row = batchData + r * decodeProjectionWidth;
            if (r >= width) {
                // The buffer is reused, so without this the tail of a short window would still
                // hold frames from an earlier one.
                std::fill(row, row + decodeProjectionWidth, 0.0f);
                continue;
            }
            // Offset of frame t + r along the time axis, in elements; strides allow for padded
            // rows.
            const std::int64_t frameOffset = (t + r) * projStrides[1];
            for (std::int64_t ch = 0; ch < decodeProjectionWidth; ++ch) {
                row[ch] = decodeReadHalfOrSingle(encoderProj.dataPointer(), frameOffset + ch * projStrides[2], projHalf);
            }
        }
        ml::MLDictionaryFeatureProvider jointInput;
        jointInput.set("encoder_proj", ml::MLFeatureValue(batch));
        jointInput.set("decoder", ml::MLFeatureValue(decoderStep));
        const auto joined = decodePredict(*models_.jointNoEncProjBatched, jointInput, models_.jointNoEncProjBatchedPredictionOptions);
        const auto logits = decodeOutput(joined, "logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const auto& logitShape = logits->shape();
        const bool logitsHalf = logits->dataType() == ml::MLMultiArrayDataType::float16;
        // Axis 1 has to cover only the live rows, not the whole window. Axes 0 and 2 are read at
        // index 0, so each needs at least one entry.
        if (logitShape.size() != 4 || logitShape[0] < 1 || logitShape[1] < width || logitShape[2] < 1 || logitShape[3] < 1 ||
            (!logitsHalf && logits->dataType() != ml::MLMultiArrayDataType::float32)) {
            throw ASRError::processingFailed("Speculative joint_noencproj_batched returned logits of an unexpected shape");
        }
        const std::int64_t vocabulary = logitShape[3];
        const auto& logitStrides = logits->strides();

        std::optional<std::int64_t> hitRow;
        std::int64_t hitToken = blank;
        // Stops at the first row with a token: later rows were scored with a decoder state that
        // this token makes outdated.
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
            // The range test comes before score(plain), since the blank id may lie outside the
            // logits.
            if (bias_ && plain >= 0 && plain < vocabulary) {
                float boosted = score(plain);
                for (const NemotronVocabularyBias::Candidate& candidate : bias_->candidates()) {
                    if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary) continue;
                    const float sum = candidate.boost + score(candidate.tokenId);
                    // A candidate must beat the best sum so far, and a tie keeps the earlier
                    // choice. If the plain token scores 5.0, a candidate at 4.0 + 1.5 = 5.5 takes
                    // over, and a later one at 4.5 + 1.0 = 5.5 does not. If the plain token is
                    // itself a candidate, its own boost raises the mark for those after it.
                    if (sum > boosted) {
                        picked = candidate.tokenId;
                        boosted = sum;
                    }
                }
                if (picked != plain) {
                    // Both scores are passed without the boost.
                    traceBiasFlip(static_cast<int>(plain), static_cast<int>(picked), score(plain), score(picked), biasTraceContext());
                }
            }
            // Tested after the bias, so a boosted candidate can turn a row that was plainly blank
            // into a hit.
            if (picked != blank) {
                hitRow = r;
                hitToken = picked;
            }
        }

        // Counted once a window has been scored; each such window then adds to exactly one of the
        // two counters below.
        stats_.specWindowsTotal += 1;
        if (!hitRow) {
            stats_.specWindowsAllBlank += 1;
            // The staged token and states stay as they are, since blanks consume nothing. After
            // the last window, width becomes 0 and the loop ends.
            t += width;
            width = std::min(frames - t, windowSize);
            continue;
        }
        stats_.specWindowsHitNonBlank += 1;
        // Rows before the hit were blank and are passed over. With t = 4 and a hit in row 2, the
        // token belongs to frame 6.
        const std::int64_t frame = t + *hitRow;
        // The window's states fit a hit in any row, because blanks before it did not change them.
        // They are moved out here, and the next window runs the decoder again.
        emitToken(staged, hitToken, frame, std::move(*windowH), std::move(*windowC));

        // Drain the hit frame with the per-frame graphs: nine more tokens at most.
        MLMultiArray encoderStep = state_.encoderStepBuf ? *state_.encoderStepBuf : NemotronMultilingualBuffers::extractEncoderStep(encoded, frame);
        if (state_.encoderStepBuf) NemotronMultilingualBuffers::fillEncoderStep(*state_.encoderStepBuf, encoded, frame);
        std::optional<MLMultiArray> projStep;
        if (models_.decoderJointNoEncProj) {
            // Converted at the first hit and kept for later ones, so a chunk of blanks needs no
            // conversion.
            if (!drainProjection) drainProjection = decodeProjectionAsFloat32(encoderProj);
            if (state_.encoderProjStepBuf) {
                NemotronMultilingualBuffers::fillEncoderProjStep(*state_.encoderProjStepBuf, *drainProjection, frame);
                projStep = *state_.encoderProjStepBuf;
            } else {
                projStep = NemotronMultilingualBuffers::extractEncoderProjStep(*drainProjection, frame);
            }
        }
        // Starts at 1 because the hit token already used one of the frame's ten places.
        for (std::int64_t n = 1; n < decodeMaxSymbolsPerFrame; ++n) {
            SymbolStep step = symbolStep(staged, encoderStep, projStep, true, true);
            if (step.token == blank) break;
            emitToken(staged, step.token, frame, std::move(step.h), std::move(step.c));
        }
        // Frames behind the hit are scored again with the new decoder state. With 10 frames, a
        // window size of 4, t = 0 and a hit in row 1, the next window starts at frame 2 with width
        // 4, so frames 2 and 3 are scored a second time.
        t = frame + 1;
        width = std::min(frames - t, windowSize);
    }
}

}  // namespace nimbrel
