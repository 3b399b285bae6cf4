#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/ML/MLMultiArray.hpp"
#include "platform/Signal/Float16.hpp"
#include "tarrowind/Core/Text/LogitMath.hpp"
#include "tarrowind/Core/Models.hpp"

namespace tarrowind {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::signal::Float16;

struct SamplingResult {
    std::vector<int> tokens;
    std::vector<float> logProbs;
    bool completed = false;
};

// Picks the next token from filtered logits and closes sequences.
class TokenSampling {
public:
    virtual ~TokenSampling() = default;
    // `logits`: half-precision [1, 1, V], read only. Returns the lists with
    // the picked token and its log-probability appended.
    virtual SamplingResult update(const std::vector<int>& tokens, const MLMultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    virtual SamplingResult finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) = 0;
};

// Arg-max at temperature 0, else a draw among the topK most probable tokens
// after scaling the logits by 1 / temperature.
class GreedyTokenSampler : public TokenSampling {
public:
    // A uniform draw from [0, 1).
    using RandomSource = std::function<double()>;

    // Without a random source, draws come from a generator seeded by the
    // system's random device.
    GreedyTokenSampler(Float16 temperature, int eotToken, DecodingOptions decodingOptions,
                       RandomSource random = {});

    // Throws WhisperError (decodingFailed) when no token can be picked: the
    // logits hold no finite value to normalise (every token forbidden, or NaN).
    SamplingResult update(const std::vector<int>& tokens, const MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) override;

    // The softmax normaliser of the logits the next update will see, already
    // worked out by a filter; it is used once, and only for those same
    // logits at temperature 0.
    void useNormaliser(const logitMath::Normaliser& normaliser) { knownNormaliser_ = normaliser; }

    Float16 temperature;
    int eotToken;
    // Only topK is read; it is held to 1 ..< V + 1 at each draw.
    DecodingOptions decodingOptions;

private:
    struct Pick {
        int token;
        float logProb;
    };
    Pick sample(const MLMultiArray& logits);

    RandomSource random_;
    // Reused across steps: a vocabulary-sized buffer per step would be a fresh mapping each time.
    std::vector<float> values_;
    std::optional<logitMath::Normaliser> knownNormaliser_;
};

// Beam search is declared but not offered: construction checks its
// arguments and both operations refuse (std::logic_error).
class BeamSearchTokenSampler : public TokenSampling {
public:
    // Throws std::invalid_argument ("Invalid beam size … or patience …") when
    // beamSize × patience truncates to 0 or less.
    BeamSearchTokenSampler(int beamSize, int eotToken, float patience = 1);

    void reset();
    SamplingResult update(const std::vector<int>& tokens, const MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) override;

    int beamSize;
    int eotToken;
    float patience;
    int maxCandidates() const noexcept { return maxCandidates_; }

private:
    int maxCandidates_;
    std::vector<float> finishedSequences_;
};

}  // namespace tarrowind
