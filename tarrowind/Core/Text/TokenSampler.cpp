#include "tarrowind/Core/Text/TokenSampler.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

#include "pellomar/Utilities/Logging.hpp"
#include "tarrowind/Core/Text/LogitMath.hpp"
#include "tarrowind/Utilities/NumberText.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace {

GreedyTokenSampler::RandomSource systemRandom() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

GreedyTokenSampler::GreedyTokenSampler(Float16 t, int eot, DecodingOptions options, RandomSource random)
    : temperature(t), eotToken(eot), decodingOptions(std::move(options)),
      random_(random ? std::move(random) : systemRandom()) {}

GreedyTokenSampler::Pick GreedyTokenSampler::sample(const MLMultiArray& logits) {
    if (logits.dataType() != orvanta::platform::ml::MLMultiArrayDataType::float16 || !logits.isContiguous() ||
        logits.count() <= 0) {
        throw WhisperError::decodingLogitsFailed("Unable to decode logits");
    }
    const auto count = static_cast<std::size_t>(logits.count());
    const Float16* raw = logits.data<Float16>();
    const float t = static_cast<float>(temperature);
    const bool greedy = t == 0.0F;
    const auto known = std::exchange(knownNormaliser_, std::nullopt);

    if (greedy && known && known->data == raw && (known->sum || known->widened)) {
        // The filters already normalised these logits: the pick is the first
        // entry holding the maximum, found without widening the rest.
        float sum = 0;
        if (known->sum) {
            sum = *known->sum;
        } else if (std::isfinite(known->maximum)) {
            sum = logitMath::sumOfExp(std::span<const float>(known->widened, count), known->maximum);
        }
        if (!std::isfinite(known->maximum) || !(sum > 0) || !std::isfinite(sum)) {
            pellomar::Logging::error("Sampling error: softmax over logits without a finite value");
            throw WhisperError::decodingFailed("Token sampler returned no tokens");
        }
        std::size_t best = 0;
        if (known->widened) {
            // Nothing is above the maximum: the first entry above the value
            // just below it holds it.
            const float below = std::nextafter(known->maximum, -std::numeric_limits<float>::infinity());
            best = std::min(logitMath::firstAbove(std::span<const float>(known->widened, count), 0, below), count - 1);
        } else {
            while (best + 1 < count && static_cast<float>(raw[best]) != known->maximum) ++best;
        }
        return Pick{static_cast<int>(best), std::log(1.0F / sum)};
    }

    // The (scaled) logits in single precision; scaling is done in half, as
    // the logits are.
    std::vector<float>& values = values_;
    values.resize(count);
    const float scale = greedy ? 1.0F : static_cast<float>(Float16(1.0F / t));

    // Softmax; it fails when nothing finite is left to normalise. Only the
    // normaliser is taken over the whole vocabulary: the exponential keeps the
    // order, so the picks read the logits and only they are turned into
    // probabilities.
    float maximum = 0;
    float sum = 0;
    if (!greedy && known && known->data == raw && known->widened && std::isfinite(scale) && scale > 0) {
        // The filters left these logits widened, with their maximum: scaling
        // by a positive factor and rounding keep the order, so the scaled
        // maximum is the maximum scaled, and one pass scales and sums.
        float scaledMaximum[1] = {known->maximum};
        logitMath::scaleToHalf(scaledMaximum, scale);
        maximum = scaledMaximum[0];
        if (std::isfinite(maximum)) {
            sum = logitMath::scaleToHalfSumOfExp(std::span<const float>(known->widened, count), scale, values, maximum);
        }
    } else {
        logitMath::widen(std::span<const Float16>(raw, count), values);
        if (!greedy) logitMath::scaleToHalf(values, scale);
        maximum = logitMath::maximum(values);
        if (std::isfinite(maximum)) sum = logitMath::sumOfExp(values, maximum);
    }
    if (!std::isfinite(maximum) || !(sum > 0) || !std::isfinite(sum)) {
        pellomar::Logging::error("Sampling error: softmax over logits without a finite value");
        throw WhisperError::decodingFailed("Token sampler returned no tokens");
    }

    int token = 0;
    if (greedy) {
        // The first entry holding the maximum.
        const auto best = static_cast<std::size_t>(std::find(values.begin(), values.end(), maximum) - values.begin());
        token = static_cast<int>(best);
        return Pick{token, std::log(1.0F / sum)};
    }
    const auto probability = [&](int id) { return logitMath::exp(values[static_cast<std::size_t>(id)] - maximum) / sum; };
    {
        // Top-k: the k most probable, in descending order (lower id first on ties).
        const std::size_t k = static_cast<std::size_t>(
            std::clamp<std::int64_t>(decodingOptions.topK, 1, static_cast<std::int64_t>(count)));
        // One pass keeping the k best, most probable first (lower id first on ties).
        std::vector<int> order;
        order.reserve(k + 1);
        auto better = [&](int a, int b) {
            const float pa = values[static_cast<std::size_t>(a)];
            const float pb = values[static_cast<std::size_t>(b)];
            return pa > pb || (pa == pb && a < b);
        };
        for (std::size_t i = 0; i < count; ++i) {
            if (order.size() == k) {
                // Later ids lose ties, so only a strictly larger value gets in.
                i = logitMath::firstAbove(values, i, values[static_cast<std::size_t>(order.back())]);
                if (i == count) break;
            }
            const int id = static_cast<int>(i);
            order.insert(std::upper_bound(order.begin(), order.end(), id, better), id);
            if (order.size() > k) order.pop_back();
        }
        float total = 0;
        for (std::size_t i = 0; i < k; ++i) total += probability(order[i]);
        const float threshold = static_cast<float>(random_()) * total;
        std::size_t chosen = 0;
        float running = 0;
        for (std::size_t i = 0; i < k; ++i) {
            running += probability(order[i]);
            if (running > threshold) {
                chosen = i;
                break;
            }
        }
        token = order[chosen];
    }
    return Pick{token, std::log(probability(token))};
}

SamplingResult GreedyTokenSampler::update(const std::vector<int>& tokens, const MLMultiArray& logits,
                                          const std::vector<float>& logProbs) {
    const Pick pick = sample(logits);
    SamplingResult result{tokens, logProbs, pick.token == eotToken};
    result.tokens.push_back(pick.token);
    result.logProbs.push_back(pick.logProb);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) {
    SamplingResult result{tokens, logProbs, true};
    if (tokens.empty() || tokens.back() != eotToken) {
        result.tokens.push_back(eotToken);
        result.logProbs.push_back(0);
    }
    return result;
}

BeamSearchTokenSampler::BeamSearchTokenSampler(int beam, int eot, float p)
    : beamSize(beam), eotToken(eot), patience(p),
      maxCandidates_(static_cast<int>(static_cast<float>(beam) * p)) {
    if (maxCandidates_ <= 0) {
        throw std::invalid_argument("Invalid beam size " + std::to_string(beam) + " or patience " + shortestText(p));
    }
}

void BeamSearchTokenSampler::reset() {
    finishedSequences_.clear();
}

SamplingResult BeamSearchTokenSampler::update(const std::vector<int>&, const MLMultiArray&, const std::vector<float>&) {
    throw std::logic_error("Not implemented: update(tokens:logits:logProbs:)");
}

SamplingResult BeamSearchTokenSampler::finalize(const std::vector<int>&, const std::vector<float>&) {
    throw std::logic_error("Not implemented: finalize(tokens:logProbs:)");
}

}  // namespace tarrowind
