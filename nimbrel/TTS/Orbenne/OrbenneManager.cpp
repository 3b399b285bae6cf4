/*
 * Turns text, phonemes or token ids into speech in the voice of a reference recording. The three
 * synthesis entry points take the loaded state from ready(), reduce their input to token ids and
 * pause positions, and meet in synthesizeSpans, which plans the spans, redraws those with too many
 * pauses and joins the audio. initialize() must succeed first; cleanup() swaps in an empty load
 * slot, after which the entry points throw notInitialized. mutex_ guards the pointer to that slot,
 * and each call keeps its own reference to the loaded state, so a concurrent cleanup cannot
 * destroy it mid-call.
 */
#include "nimbrel/TTS/Orbenne/OrbenneManager.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <set>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneContinuation.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneModelStore.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneResourceDownloader.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneTokenizer.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace cont = OrbenneContinuation;
using C = OrbenneConstants;

namespace {
namespace orbenne_manager {

// The marks a span may pause at, in the tokenizer's alphabet.
constexpr std::string_view kPausePunctuation[] = {",", ".", ";", ":", "!", "?", "-"};


// Rounds for log and error text: 2.46 with one decimal gives "2.5". Output longer than the buffer
// is cut, not overrun.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One candidate pass of a span.
struct SpanPass {
    OrbenneSynthesisResult result;
    // Kept with the audio it was measured on, so that trimming uses the runs of the pass that was
    // kept.
    cont::SpeechRuns speech;
    int redraws = 0;
    // Pauses found beyond those allowed, clamped at 0. This is the score by which candidate passes
    // are compared.
    int residualPauses = 0;
};

// Gives the midpoints of equal slices of the text as fractions of its length: 2 yields 0.25 and
// 0.75. Zero or a negative allowance yields no positions.
std::vector<double> evenlySpread(int allowance) {
    std::vector<double> positions;
    for (int i = 0; i < allowance; ++i) positions.push_back((i + 0.5) / allowance);
    return positions;
}

}  // namespace orbenne_manager
}  // namespace

// The variant is checked here, so a bad name fails at construction and not in the middle of a
// later download.
OrbenneManager::OrbenneManager(std::optional<fs::path> directory, std::string variant,
                               std::optional<ml::MLComputeUnits> computeUnitsOverride, Hooks hooks)
    : directory_(std::move(directory)),
      variant_(OrbenneResourceDownloader::checkedVariant(variant)),
      computeUnitsOverride_(computeUnitsOverride),
      hooks_(std::move(hooks)) {}

std::unique_ptr<OrbenneManager> OrbenneManager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                  std::string variant,
                                                                  std::optional<ml::MLComputeUnits> computeUnitsOverride) {
    auto manager = std::make_unique<OrbenneManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize();
    return manager;
}

// Reads the current slot, so it turns false again as soon as cleanup() has swapped the slot.
bool OrbenneManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return ready_->current() != nullptr;
}

void OrbenneManager::initialize(const DownloadProgressHandler& progressHandler) {
    // The slot is copied under the lock and the load runs on the copy. If cleanup() swaps slots
    // meanwhile, this load ends in the old slot and the manager stays unloaded.
    std::shared_ptr<SharedFirstLoad<Ready>> slot;
    {
        std::lock_guard lock(mutex_);
        slot = ready_;
    }
    // Concurrent first calls wait for the one load running.
    (void)slot->get([&] {
        // Each load gets a new store, filled before Ready is built. Whoever sees a Ready therefore
        // sees a store that finished loading, and an exception on the way publishes nothing.
        auto store = std::make_shared<OrbenneModelStore>(directory_, variant_, computeUnitsOverride_);
        store->loadIfNeeded(progressHandler);
        auto ready = std::make_shared<const Ready>(Ready{store, OrbenneSynthesizer(store)});
        logger_.info("Orbenne ready (variant: " + variant_ + ")");
        return ready;
    });
}

void OrbenneManager::cleanup() {
    // Declared outside the locked block so that the old state outlives it and can be unloaded
    // after mutex_ is released.
    std::shared_ptr<const Ready> dropped;
    {
        std::lock_guard lock(mutex_);
        // Taking the old state and installing the empty slot under one lock means that a call
        // starting later gets notInitialized, not a store about to be unloaded.
        dropped = ready_->current();
        ready_ = std::make_shared<SharedFirstLoad<Ready>>();
    }
    if (dropped) dropped->store->unload();
}

// Does not load or wait for a load: without a finished one it throws. The returned pointer must be
// held for the whole synthesis, since cleanup() may drop the manager's own reference at any
// moment.
std::shared_ptr<const OrbenneManager::Ready> OrbenneManager::ready() const {
    std::shared_ptr<SharedFirstLoad<Ready>> slot;
    {
        std::lock_guard lock(mutex_);
        slot = ready_;
    }
    auto current = slot->current();
    if (!current) throw OrbenneError::notInitialized();
    return current;
}

// Independent of the model slot, so it works before initialize() too. A factory in the hooks takes
// the place of the bundled G2P.
std::shared_ptr<const OrbenneG2p> OrbenneManager::englishG2p() {
    return g2p_.get([&] {
        if (hooks_.makeG2p) return hooks_.makeG2p();
        return std::make_shared<const OrbenneG2p>();
    });
}

OrbenneSynthesisResult OrbenneManager::synthesize(std::string_view text, const fs::path& promptAudio,
                                                  std::string_view promptText, float speed, std::uint64_t seed,
                                                  int maxRedraws, std::stop_token stop) {
    // Asked for first, so an unloaded manager fails before the G2P is built.
    const auto current = ready();
    const auto g2p = englishG2p();
    const auto tokenizer = current->store->tokenizer();
    // The same path serves the text and the transcript. Both the normaliser and the G2P report
    // words they could not read, and the two lists are merged for one error message.
    const auto ids = [&](std::string_view raw) {
        std::vector<std::string> unread;
        const std::string normalized = OrbenneEnglishNormalizer::normalize(raw, &unread);
        std::vector<std::string> unreadWords;
        const std::string phonemes = g2p->phonemizeNormalized(normalized, &unreadWords);
        // The G2P names each word once: only the normaliser's few need checking against.
        const auto fromNormalizer = static_cast<std::ptrdiff_t>(unread.size());
        // The bound is fixed before the loop because unread grows inside it, and begin() is
        // fetched anew each time because push_back may move the storage. With "A" from the
        // normaliser and "A", "B" from the G2P, the result is "A", "B".
        for (std::string& word : unreadWords) {
            if (std::find(unread.begin(), unread.begin() + fromNormalizer, word) == unread.begin() + fromNormalizer)
                unread.push_back(std::move(word));
        }
        if (!unread.empty()) {
            // Speaking around a word nothing could read would drop it unheard.
            std::string words;
            for (const std::string& word : unread) words += (words.empty() ? "'" : ", '") + word + "'";
            throw OrbenneError::tokenizerFailed("G2P could not read " + words);
        }
        return tokenizer->tokenIds(phonemes);
    };
    // Text goes before transcript, so if both hold unreadable words the text's are reported.
    // Either failure comes before the audio file is opened.
    const std::vector<std::int64_t> textIds = ids(text);
    const std::vector<std::int64_t> promptIds = ids(promptText);
    // Pause positions come from the raw text, because marks dropped on the way to phonemes leave
    // no token to count later.
    return synthesizeSpans(*current, textIds, promptAudio, promptIds, speed, seed, maxRedraws,
                           cont::textPausePositions(text), stop);
}

OrbenneSynthesisResult OrbenneManager::synthesizePhonemes(std::string_view phonemes, const fs::path& promptAudio,
                                                          std::string_view promptPhonemes, float speed,
                                                          std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                          std::stop_token stop) {
    const auto current = ready();
    const auto tokenizer = current->store->tokenizer();
    const std::vector<std::int64_t> ids = tokenizer->tokenIds(phonemes);
    const std::vector<std::int64_t> promptIds = tokenizer->tokenIds(promptPhonemes);
    // Phoneme input has no raw text to take pause positions from, so the caller's allowance is
    // spread evenly instead.
    return synthesizeSpans(*current, ids, promptAudio, promptIds, speed, seed, maxRedraws,
                           orbenne_manager::evenlySpread(extraPauseAllowance), stop);
}

OrbenneSynthesisResult OrbenneManager::synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                                          const fs::path& promptAudio,
                                                          const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                          std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                          std::stop_token stop) {
    const auto current = ready();
    // Ids from a caller reach the text encoder unchanged: only the
    // vocabulary's own are accepted.
    std::set<std::int64_t> known;
    // The vocabulary maps token to id, so its ids are gathered into a set for the lookups below.
    // The prompt's ids are checked before the text's.
    for (const auto& [token, id] : current->store->tokenizer()->tokenToId()) known.insert(id);
    for (const auto* ids : {&promptTokenIds, &tokenIds})
        for (const std::int64_t id : *ids)
            if (!known.contains(id))
                throw OrbenneError::tokenizerFailed("token id " + std::to_string(id) + " is not in the vocabulary");
    return synthesizeSpans(*current, tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           orbenne_manager::evenlySpread(extraPauseAllowance), stop);
}

OrbenneSynthesisResult OrbenneManager::synthesizeSpans(const Ready& current, const std::vector<std::int64_t>& tokenIds,
                                                       const fs::path& promptAudio,
                                                       const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                       std::uint64_t seed, int maxRedraws,
                                                       const std::vector<double>& extraPausePositions,
                                                       const std::stop_token& stop) const {
    using namespace orbenne_manager;
    // The reference is brought to the mel sample rate at once; the sample limits and frame counts
    // below all assume that rate.
    const AudioConverter converter = AudioConverter::withSampleRate(C::melSampleRate);
    std::vector<float> reference;
    try {
        reference = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception& e) {
        // Every standard exception from reading or converting the file becomes invalidPromptAudio,
        // with the path and the cause in the message.
        throw OrbenneError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + e.what());
    }
    // A clip that is too long is warned about, not refused. At twice the limit, half its frames
    // are set against all its tokens, which halves the frames per token and so the planned length
    // of the speech.
    if (reference.size() > static_cast<std::size_t>(C::maxPromptSamples)) {
        const double seconds = static_cast<double>(reference.size()) / C::melSampleRate;
        logger_.warning("Orbenne prompt is " + fixed(seconds, 1) + " s; only the first " +
                        fixed(C::maxPromptSeconds, 1) + " s condition the model while the whole " +
                        "transcript sets the duration ratio \u2014 trim the clip and transcript to match");
    }

    const auto tokenizer = current.store->tokenizer();
    // Punctuation goes into both sets, the space only into boundaryIds: a span may be cut at a
    // space, but a space does not count as a pause mark. Marks absent from the vocabulary are left
    // out.
    cont::TokenIdSet pauseIds, boundaryIds;
    for (const std::string_view mark : kPausePunctuation)
        if (const auto it = tokenizer->tokenToId().find(mark); it != tokenizer->tokenToId().end()) {
            pauseIds.insert(it->second);
            boundaryIds.insert(it->second);
        }
    if (const auto space = tokenizer->tokenToId().find(" "); space != tokenizer->tokenToId().end())
        boundaryIds.insert(space->second);

    // Plan: one pass when the text fits the shapes next to this reference
    // (or when the pass itself should report the problem), else spans.
    const std::int64_t usable = std::min<std::int64_t>(static_cast<std::int64_t>(reference.size()), C::maxPromptSamples);
    // Must agree with OrbenneMelExtractor::frameCount, or the plan would not match the mel made
    // later: 24000 samples give 24128 / 256 = 94 frames, and fewer than 128 samples give 0.
    const int promptFrames = static_cast<int>((usable + 128) / 256);
    const int t = static_cast<int>(tokenIds.size());
    const int p = static_cast<int>(promptTokenIds.size());
    bool onePass = false;
    if (t <= C::continuationSpanTokens && t + p + 1 <= C::maxTokens) {
        // With no usable audio, no prompt tokens or a speed that is not positive (NaN included),
        // the length estimate below means nothing, so the single pass is left to deal with the
        // input.
        if (usable < 128 || p == 0 || !(speed > 0)) {
            onePass = true;
        } else {
            // The reference's frames per token set the pace. 100 prompt frames over 20 tokens is 5
            // per token, so 40 target tokens need 200 frames at speed 1 and 100 at speed 2.
            const double generated = std::ceil(static_cast<double>(promptFrames) / p * t / speed);
            // Two separate limits apply: prompt and speech together must fit the frame maximum,
            // and the speech alone must fit the last vocoder bucket.
            onePass = promptFrames + generated <= C::maxFrames && generated <= C::vocoderBuckets.back();
        }
    }
    std::vector<std::vector<std::int64_t>> spans;
    if (onePass) {
        spans.push_back(tokenIds);
    } else {
        const int limit = cont::maxSpanTokens(promptFrames, p, speed);
        // Long text with an empty transcript also arrives here, hence the guard against dividing
        // by zero.
        const double framesPerToken = static_cast<double>(promptFrames) / std::max(p, 1);
        // A clip with far too many frames per token usually has silence or a wrong transcript, and
        // would leave spans too short to speak well. It is refused before any pass is run.
        if (framesPerToken > C::maxPromptFramesPerToken || limit < C::minimumSpanTokens)
            throw OrbenneError::inputTooLong(
                "prompt yields " + fixed(framesPerToken, 1) + " mel frames per token (plausible " + "\u2264 " +
                std::to_string(static_cast<int>(C::maxPromptFramesPerToken)) + ") at speed " + OrbenneError::floatText(speed) +
                ", " + "leaving spans of " + std::to_string(limit) + " tokens (minimum " +
                std::to_string(C::minimumSpanTokens) + "); trim prompt silence or check that " +
                "the transcript matches the clip");
        spans = cont::chunks(tokenIds, limit, boundaryIds);
        logger_.info("Orbenne continuation synthesis: " + std::to_string(t) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(limit) +
                     " tokens each)");
    }
    std::vector<int> lengths;
    for (const auto& span : spans) lengths.push_back(static_cast<int>(span.size()));
    // Shares the positions, which are fractions of the whole text, out among the spans by their
    // token counts. The result is read by span index below.
    const std::vector<int> allowances = cont::spanPauseAllowances(lengths, extraPausePositions);
    if (spans.empty()) return OrbenneSynthesisResult{};

    // The reference's loudness and mel are worked out once per span, not at every redraw.
    OrbennePreparedPrompt preparedReference;
    bool referencePrepared = false;
    const auto runPass = [&](std::span<const std::int64_t> refIds, std::span<const std::int64_t> ids,
                             std::span<const float> audio, float passSpeed, std::uint64_t passSeed) {
        // A pass given in the hooks receives the raw reference audio, and no prompt is prepared
        // for it.
        if (hooks_.pass) return hooks_.pass(refIds, ids, audio, passSpeed, passSeed);
        if (!referencePrepared) {
            preparedReference = OrbenneSynthesizer::preparePrompt(audio);
            referencePrepared = true;
        }
        return current.synthesizer.synthesize(refIds, ids, preparedReference, passSpeed, passSeed);
    };

    std::vector<float> output;
    // The first span is conditioned on the caller's clip and transcript. From the second on, both
    // are replaced together at the end of the loop, since the pace depends on audio and tokens
    // matching.
    std::vector<float> spanReference = reference;
    std::vector<std::int64_t> spanReferenceIds = promptTokenIds;
    int firstPromptFrames = 0, generatedTotal = 0, redrawTotal = 0, residualTotal = 0;
    const int count = static_cast<int>(spans.size());
    for (int k = 0; k < count; ++k) {
        const auto& span = spans[static_cast<std::size_t>(k)];
        const int allowed = allowances[static_cast<std::size_t>(k)] + cont::expectedPauseCount(span, pauseIds, boundaryIds);
        const std::string label = "span " + std::to_string(k + 1) + "/" + std::to_string(count);
        // Speed applies once. At 5 reference frames per token and speed 2, the first span has
        // about 2.5; the second takes that audio as its reference and keeps the pace at speed 1,
        // where a repeated 2 would give 1.25.
        const float spanSpeed = k == 0 ? speed : 1.0f;
        // Seeds are derived, so the same input and seed ask for the same draws. Redraw a adds a to
        // the span's seed, so a stride above maxRedraws keeps neighbouring spans from sharing
        // seeds. Unsigned arithmetic wraps on overflow.
        const std::uint64_t spanSeed = seed + C::continuationSeedStride * static_cast<std::uint64_t>(k);
        const auto attempt = [&](std::uint64_t passSeed, int redraw) {
            // The stop request is looked at before each pass and not handed to it, so a pass
            // already running goes to its end.
            orvanta::platform::throwIfStopped(stop);
            SpanPass candidate;
            candidate.result = runPass(spanReferenceIds, span, spanReference, spanSpeed, passSeed);
            candidate.speech = cont::speechRuns(candidate.result.samples, candidate.result.sampleRate);
            candidate.redraws = redraw;
            // With 3 pauses allowed, 4 measured leave 1 residual, while 2 measured give 0 and not
            // -1.
            candidate.residualPauses =
                std::max(0, cont::innerPauseCount(candidate.speech, candidate.result.sampleRate) - allowed);
            return candidate;
        };

        SpanPass best = attempt(spanSeed, 0);
        int attempts = 0;
        // A maxRedraws of zero or less accepts the first pass whatever its pauses.
        if (best.residualPauses >= 1 && maxRedraws > 0) {
            int a = 1;
            while (true) {
                logger_.info("Orbenne " + label + ": " + std::to_string(best.residualPauses) +
                             " spurious pause(s) beyond the " + std::to_string(allowed) +
                             " the text allows; re-drawing (attempt " + std::to_string(a) + ")");
                SpanPass next = attempt(spanSeed + static_cast<std::uint64_t>(a), a);
                const int m = next.residualPauses;
                // Only a strictly better pass replaces the best, so ties keep the earlier one.
                // With maxRedraws 3 and residuals 2, then 1, 2, 1, the first redraw is kept, after
                // all three were made.
                if (m < best.residualPauses) best = std::move(next);
                // Ends at the first pass without residual pauses or once the redraws are used up.
                if (m > 0 && a != maxRedraws) {
                    ++a;
                    continue;
                }
                break;
            }
            if (best.residualPauses >= 1)
                logger_.warning("Orbenne " + label + ": " + std::to_string(best.residualPauses) +
                                " spurious pause(s) remain after " + std::to_string(a) +
                                " re-draws; keeping the cleanest pass");
            attempts = a;
        }
        // Counts the redraws made, not the number of the one that was kept.
        redrawTotal += attempts;
        residualTotal += best.residualPauses;

        // A single span is returned as the pass gave it, untrimmed and at its own sample rate.
        if (count == 1) {
            OrbenneSynthesisResult result = std::move(best.result);
            result.redraws = redrawTotal;
            result.residualPauses = residualTotal;
            return result;
        }

        const OrbenneSynthesisResult& result = best.result;
        generatedTotal += result.generatedFrames;
        if (k == 0) firstPromptFrames = result.promptFrames;
        const auto& samples = result.samples;
        const std::int64_t cf =
            static_cast<std::int64_t>(static_cast<double>(result.sampleRate) * C::continuationCrossfadeSeconds);
        // Without any speech runs, the whole span is kept.
        std::int64_t start = 0;
        std::int64_t end = static_cast<std::int64_t>(samples.size());
        if (!best.speech.runs.empty()) {
            const std::int64_t w = best.speech.windowSize;
            // Later spans lose their leading silence except for one fade length, so that the
            // crossfade does not eat into speech. With 480-sample windows, a first run at window
            // 10 and a 960-sample fade, start is 4800 - 960 = 3840.
            start = k == 0 ? 0 : std::max<std::int64_t>(0, w * best.speech.runs.front().lowerBound - cf);
            // Trailing silence is cut only where the text runs on into the next span. After pause
            // punctuation it is the pause itself, and after the last span there is nothing to
            // join.
            if (!cont::endsWithPausePunctuation(span, pauseIds, boundaryIds) && k != count - 1)
                end = std::min(end, cf + w * best.speech.runs.back().upperBound);
            // Keeps the length below from going negative, which the cast to size_t would turn into
            // a huge number.
            end = std::max(end, start);
        }
        // Room for every span at about the first one's length, so the joined
        // audio is not regrown (and copied) span after span.
        if (k == 0) output.reserve(samples.size() * static_cast<std::size_t>(count));
        cont::appendWithCrossfade(std::span<const float>(samples.data() + start, static_cast<std::size_t>(end - start)),
                                  output, static_cast<int>(C::outputSampleRate * C::continuationCrossfadeSeconds));

        if (k != count - 1) {
            // The next span continues this one's whole (untrimmed) audio.
            std::vector<float> next;
            if (!samples.empty()) {
                if (result.sampleRate == C::melSampleRate) {
                    next = samples;
                } else {
                    try {
                        next = converter.resampleWithConverter(samples, result.sampleRate, C::melSampleRate);
                    } catch (const std::exception& e) {
                        throw OrbenneError::inferenceFailed("continuation prompt resample", e.what());
                    }
                }
            }
            // The length is matched to the frames this pass generated, so that the next span's
            // frames per token reflect the pace just spoken.
            cont::fitPromptLength(next, result.generatedFrames);
            spanReference = std::move(next);
            spanReferenceIds = span;
            // Without this reset, the next span would be conditioned on the previous reference's
            // prepared mel while its ids had already changed.
            referencePrepared = false;
        }
    }

    OrbenneSynthesisResult joined;
    joined.samples = std::move(output);
    joined.sampleRate = C::outputSampleRate;
    joined.promptFrames = firstPromptFrames;
    joined.generatedFrames = generatedTotal;
    // Later spans' prompts are earlier spans' speech and already counted as generated. A prompt of
    // 100 frames with spans of 200 and 180 gives 380 generated and 480 in all.
    joined.featuresLength = firstPromptFrames + generatedTotal;
    joined.redraws = redrawTotal;
    joined.residualPauses = residualTotal;
    return joined;
}

TtsAudio OrbenneManager::generate(const TtsRequest& request) {
    // Checked before the optionals are dereferenced, since reading an empty one is undefined
    // behaviour.
    if (!request.referenceAudio || !request.referenceText)
        throw OrbenneError::invalidPromptAudio("a reference recording and its transcript are needed");
    OrbenneSynthesisResult result =
        synthesize(request.text, *request.referenceAudio, *request.referenceText,
                   request.speed.value_or(OrbenneConstants::defaultSpeed), request.seed,
                   OrbenneConstants::spuriousPauseRetries, request.stop);
    return {std::move(result.samples), result.sampleRate};
}

}  // namespace nimbrel
