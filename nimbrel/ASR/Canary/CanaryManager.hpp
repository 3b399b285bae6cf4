#pragma once

#include "nimbrel/ASR/Canary/CanaryModels.hpp"
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {

// Batch transcription with the Canary encoder-decoder: 15 s windows that
// overlap by 3 s, each run through the front end, the encoder and a greedy
// autoregressive decode (the decoder re-run over the whole sequence at every
// step); the windows' token streams are joined where they overlap. One
// transcription at a time; every call blocks (use a worker thread).
class CanaryManager final : public BatchAsrManager {
public:
    // Decoding starts from `prompt`; an empty one, or one that fills the
    // decoder, gives no tokens.
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
    CanaryManager(const CanaryManager&) = delete;
    CanaryManager& operator=(const CanaryManager&) = delete;

    // Downloads the precision's model set when needed and loads it, with the
    // English transcription prompt.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, const DownloadProgressHandler& progressHandler);

    // The text of the whole file (converted to 16 kHz mono); converter errors pass through.
    std::string transcribe(const std::filesystem::path& audioURL);
    // The text of all the 16 kHz mono samples.
    std::string transcribe(std::span<const float> audio);

    // `prefix` followed by `suffix`, minus the suffix's copy of the longest
    // run shared by the last `windowTokens` of `prefix` and the first
    // `windowTokens` of `suffix` when that run has at least `minMatch` tokens.
    static std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                              int windowTokens, int minMatch);

    // Index of the largest element in storage order; the first of equal
    // maxima, never NaN, 0 when nothing exceeds the lowest finite float.
    static int argmax(const orvanta::platform::ml::MLMultiArray& array);
    // Reads an element by its flat storage offset as a float: float16 and
    // float32 straight from storage, other types converted.
    static std::function<float(std::int64_t)> floatReader(const orvanta::platform::ml::MLMultiArray& array);
    // The text without its special tokens ("<|...|>"), spaces and tabs trimmed.
    static std::string withoutSpecialTokens(const std::string& text);

protected:
    // The text only: the decoder gives no token times or scores.
    BatchAsrResult recognise(std::span<const float> audio) override;

private:
    using Array = orvanta::platform::ml::MLMultiArray;

    std::vector<int> transcribeWindow(std::span<const float> audio) const;
    std::pair<Array, Array> runPreprocessor(std::span<const float> audio) const;
    std::pair<Array, int> runEncoder(const Array& mel, const Array& melLength) const;
    std::pair<Array, Array> makeDecoderContext(const Array& encoder, int encoderLength) const;
    std::vector<int> greedyDecode(const Array& embeddings, const Array& encoderMask) const;
    std::string detokenize(const std::vector<int>& tokens) const;
    int decoderLength() const;

    mutable std::mutex mutex_;
    const CanaryModels models_;
    const std::vector<std::int32_t> prompt_;
};

}  // namespace nimbrel
