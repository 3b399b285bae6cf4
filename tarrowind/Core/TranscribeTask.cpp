/*
 * Turns a stretch of samples into a transcription by walking each requested clip window by window.
 * A window is padded, turned into mel features, encoded and decoded, and the segments found in it
 * decide where the next window starts. The decoder tensors are made once per run and reused by all
 * windows and retries, so their masks must be reset between uses. Timings, tokens and segments
 * build up along the way and are put into one result at the end. A stop request or a missing stage
 * output leaves by exception, with no partial result returned.
 */
#include "tarrowind/Core/TranscribeTask.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "pellomar/Hub/Progress.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Core/ModelComponents.hpp"
#include "tarrowind/Core/Text/SegmentSeeker.hpp"
#include "tarrowind/Utilities/Extensions.hpp"
#include "tarrowind/Utilities/Logging+Signposts.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace {

// Steady clock, for durations only: its zero point means nothing outside the process, but a change
// of the system time cannot make an interval negative.
double taskNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// System clock, because the pipeline start may come in with the caller's timings and has to be
// comparable with it.
double taskWallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string windowSecondsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Ends a signpost interval on every exit.
class SignpostScope {
public:
    // Name and signposter are held by view and reference, so both must outlive the scope; the
    // callers here pass string literals as names.
    SignpostScope(std::string_view name, Signposter& signposter)
        : name_(name), signposter_(signposter), interval_(Logging::beginSignpost(name, signposter)) {}
    ~SignpostScope() { Logging::endSignpost(name_, interval_, signposter_); }
    // A copy would end the same interval a second time.
    SignpostScope(const SignpostScope&) = delete;
    SignpostScope& operator=(const SignpostScope&) = delete;

private:
    std::string_view name_;
    Signposter& signposter_;
    SignpostIntervalState interval_;
};

// Log text such as ["a", "b"]; an id the tokenizer has no text for shows as an empty pair of
// quotes, so positions still match the token list.
std::string tokenTexts(const WhisperTokenizer& tokenizer, const std::vector<int>& tokens) {
    std::string text = "[";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i) text += ", ";
        text += '"';
        text += tokenizer.convertIdToToken(tokens[i]).value_or("");
        text += '"';
    }
    return text + "]";
}

// Unicode space separators and tabs, not line breaks.
bool isTrimmedSpace(std::string_view text, std::size_t at, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || c == '\t') {
        length = 1;
        return true;
    }
    // Entries are two or three bytes long, and the backward scan in trimHorizontalSpace tries
    // three bytes at most. A longer entry would be trimmed at the front of a text but not at its
    // end.
    static constexpr std::string_view wide[] = {"\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                                "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                                                "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                                "\xE3\x80\x80"};
    for (const auto space : wide) {
        // Near the end of the text substr returns fewer bytes than asked for, so a cut-off
        // sequence fails to match instead of being read past the end.
        if (text.substr(at, space.size()) == space) {
            length = space.size();
            return true;
        }
    }
    return false;
}

// Trims whole encoded spaces from both ends and stops at the first other character, line breaks
// included. A text of nothing but spaces moves begin to the end and comes out empty.
std::string trimHorizontalSpace(std::string text) {
    std::size_t length = 0;
    std::size_t begin = 0;
    while (begin < text.size() && isTrimmedSpace(text, begin, length)) begin += length;
    std::size_t end = text.size();
    while (end > begin) {
        bool trimmed = false;
        // The width of the last character is unknown, so starts one to three bytes back are tried;
        // the limit end - begin keeps the scan out of the part already trimmed.
        for (std::size_t back = 1; back <= 3 && back <= end - begin; ++back) {
            // The match must also end exactly at `end`. In " ab", three bytes back finds a space
            // of length 1, and since 1 is not 3 the letters stay.
            if (isTrimmedSpace(text, end - back, length) && length == back) {
                end -= back;
                trimmed = true;
                break;
            }
        }
        if (!trimmed) break;
    }
    return text.substr(begin, end - begin);
}

// The shortest decimal that reads back as the same half-precision value.
std::string halfText(Float16 value) {
    // Each try is read back, rounded to half precision and compared. The half nearest 0.2 is
    // 0.199951171875, and one digit already gives "0.2", which rounds to the same half. NaN equals
    // nothing, so it runs through all six tries and keeps the last text.
    const float exact = static_cast<float>(value);
    char text[32];
    for (int digits = 1; digits <= 6; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(exact));
        if (static_cast<float>(Float16(std::strtof(text, nullptr))) == exact) break;
    }
    std::string result(text);
    // Whole numbers get a fraction, so 1 prints as "1.0"; texts with an exponent, "inf" and "nan"
    // contain one of the searched characters and stay as they are.
    if (result.find_first_of(".en") == std::string::npos) result += ".0";
    return result;
}

}  // namespace

TranscribeTask::TranscribeTask() : progress(std::make_shared<pellomar::hub::Progress>()) {}

// A null progress or audio processor is replaced by a default one. The encoder, feature extractor,
// seeker, decoder and tokenizer are stored as given, and a null among them is refused only when
// run starts. Inside the initializers the names mean the parameters, so each test reads the
// argument before it is moved.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<pellomar::hub::Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<WhisperTokenizer> tokenizer)
    : timings(currentTimings),
      progress(progress ? std::move(progress) : std::make_shared<pellomar::hub::Progress>()),
      tokenizer(std::move(tokenizer)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)) {}

TranscribeTask::~TranscribeTask() = default;

// Does nothing here. run calls it with the padded samples just before the mel step, and not at all
// for a window whose encoding the caller supplied.
void TranscribeTask::windowPreprocess(const MLMultiArray&, std::int64_t, std::int64_t) {}

// Hands the segments back unchanged. run works only with the returned list from then on, so what
// is left out here reaches neither the discovery callback nor the final result.
std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(std::int64_t, std::int64_t,
                                                                    std::vector<TranscriptionSegment> originalSegments) {
    return originalSegments;
}

// The text is decoded in one go from the joined tokens, not put together from the segments' texts.
// Ids from specialTokenBegin upwards are left out first, so they cannot show up in it. Without a
// language the default code is used.
TranscriptionResultRef TranscribeTask::finalizeTranscriptionResult(const std::vector<int>& tokens,
                                                                   std::vector<TranscriptionSegment> segments,
                                                                   const std::optional<std::string>& language,
                                                                   const TranscriptionTimings& resultTimings) {
    const auto special = tokenizer->specialTokens();
    std::vector<int> textTokens;
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens),
                 [&](int token) { return token < special.specialTokenBegin; });
    return std::make_shared<TranscriptionResult>(trimHorizontalSpace(tokenizer->decode(textTokens)), std::move(segments),
                                                 language.value_or(std::string(Constants::defaultLanguageCode)),
                                                 resultTimings);
}

TranscriptionResultRef TranscribeTask::run(const std::vector<float>& audioArray,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const ProgressCallback& callback) {
    return run(std::span<const float>(audioArray), 0, decodeOptions, callback);
}

// `origin` is the recording position of audio[0]. Seeks, clips and segment times all count from
// the start of the recording, and only the cut into `audio` subtracts it. Component checks come
// before any timing or decoder state is touched.
TranscriptionResultRef TranscribeTask::run(std::span<const float> audio, std::int64_t origin,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const ProgressCallback& callback) {
    if (origin < 0) throw std::invalid_argument("the audio cannot start before the recording");
    if (!audioEncoder_ || !featureExtractor_ || !segmentSeeker_ || !textDecoder_) {
        throw WhisperError::modelsUnavailable("Transcription components are unavailable");
    }
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    SignpostScope signpost("TranscribeAudio", Logging::TranscribeTask::signposter());
    // Zero means no start was recorded, and is replaced by the largest double so that the current
    // time wins the minimum. An earlier start handed in with the timings is kept, which makes
    // fullPipeline cover the work before this call too.
    timings.pipelineStart = std::min(timings.pipelineStart == 0 ? std::numeric_limits<double>::max() : timings.pipelineStart,
                                     taskWallClock());
    Logging::debug("Starting pipeline at: " + std::to_string(timings.pipelineStart));

    DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
    // The logging switch overrides whatever the caller put in `verbose`.
    options.verbose = Logging::isLoggingEnabledShared();
    // Options under which the loop would never end are refused up front.
    if (options.maxWindowSeek && *options.maxWindowSeek < 1) throw std::invalid_argument("maxWindowSeek must be at least 1");
    // Checked as a float before the cast, since converting NaN or an out-of-range value to an
    // integer is undefined. The bound also leaves ample room for the later subtraction from a
    // clip's end.
    const float marginSamples = options.windowClipTime * static_cast<float>(Constants::sampleRate);
    if (!std::isfinite(marginSamples) || std::fabs(marginSamples) > 1.0e15F) {
        throw std::invalid_argument("windowClipTime must be a finite number of seconds");
    }
    const auto tailMargin = static_cast<std::int64_t>(marginSamples);

    // Positions count from the start of the recording, of which `audio` is the end.
    const auto sampleCount = origin + static_cast<std::int64_t>(audio.size());
    // Measured from the first clip timestamp to the end of the recording: 60 seconds of audio with
    // a first timestamp of 10 gives 50.
    timings.inputAudioSeconds = static_cast<double>(sampleCount) / Constants::sampleRate -
                                (options.clipTimestamps.empty() ? 0.0 : static_cast<double>(options.clipTimestamps.front()));

    const auto special = tokenizer->specialTokens();
    const double initStart = taskNow();
    // Starts from the start-of-transcript token alone. If prefilling is on, the prompt is built
    // next, and decodeWithFallback builds it again once a language has been detected.
    auto decoderInputs = textDecoder_->prepareDecoderInputs({special.startOfTranscriptToken});
    timings.decodingInit = taskNow() - initStart;
    Logging::debug("Decoder init time: " + std::to_string(timings.decodingInit));
    if (options.usePrefillPrompt) decoderInputs = textDecoder_->prefillDecoderInputs(decoderInputs, options);
    Logging::debug("Prefill prompt: " + tokenTexts(*tokenizer, decoderInputs.initialPrompt));

    // Clips are kept inside the audio given; one that is left empty is skipped.
    auto seekClips = prepareSeekClips(options, sampleCount);
    std::string clipsText = "[";
    std::int64_t total = 0;
    for (auto& clip : seekClips) {
        // The end is clamped against the start already clamped, so the order matters. With origin
        // 1000 and sampleCount 5000, a clip from 0 to 800 becomes 1000 to 1000: it adds nothing to
        // the total and has no first window.
        clip.start = std::clamp<std::int64_t>(clip.start, origin, sampleCount);
        clip.end = std::clamp<std::int64_t>(clip.end, clip.start, sampleCount);
        total += clip.end - clip.start;
        if (clipsText.size() > 1) clipsText += ", ";
        clipsText += "(start: " + std::to_string(clip.start) + ", end: " + std::to_string(clip.end) + ")";
    }
    Logging::debug("Decoding seek clips: " + clipsText + "]");
    progress->setTotalUnitCount(total);

    const double loopStart = taskNow();
    std::optional<std::string> detectedLanguage;
    std::optional<float> foreignSpeech;
    std::vector<TranscriptionSegment> allSegments;
    std::vector<int> allTokens;

    for (const auto& clip : seekClips) {
        // Units finished by earlier clips; progress inside this clip is added on top.
        const auto progressBase = progress->completedUnitCount();
        const auto windowLength = featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
        const auto limit = clip.end - tailMargin;
        std::int64_t seek = clip.start;
        // The tail margin keeps a short remainder after a window from being
        // decoded on its own; it never drops a clip whole: audio shorter than
        // the margin (a one-word answer) still gets its window.
        bool firstWindow = true;
        // With a margin of 16000, a clip from 0 to 480000 has its limit at 464000, so a seek of
        // 470000 ends the clip and leaves 10000 samples undecoded. A clip of only 8000 samples has
        // a limit of -8000 and is entered through the first-window condition.
        while (seek < limit || (firstWindow && seek < clip.end)) {
            firstWindow = false;
            // The last window of a clip may be shorter than the model's; the samples are padded to
            // windowLength, while the seeker is told the real size.
            const auto windowSize = std::min({clip.end - seek, sampleCount - seek, windowLength});
            const auto windowEnd = seek + windowSize;
            Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" +
                           windowSecondsText(static_cast<float>(seek) / Constants::sampleRate) + "s)");
            Logging::debug("Decoding Window Size: " + std::to_string(windowSize) + " (" +
                           windowSecondsText(static_cast<float>(windowEnd) / Constants::sampleRate -
                                       static_cast<float>(seek) / Constants::sampleRate) +
                           "s)");

            // The caller's encoding stands for the window it was made of:
            // the whole audio's first window, padded as here.
            const bool encodedBefore = firstWindowEncoding && seek == 0 && windowSize == std::min(sampleCount, windowLength);
            std::optional<MLMultiArray> encoded;
            // Taking the supplied encoding skips padding, the preprocess hook, mel and encoder, so
            // their timings and run counts do not grow for this window.
            if (encodedBefore) {
                encoded = firstWindowEncoding;
            } else {
                const double audioStart = taskNow();
                // Turns the recording position into an index of `audio`: with origin 32000, a seek
                // of 48000 starts at sample 16000. Clamping the clips to origin keeps the
                // difference from going negative.
                const auto window = audio.subspan(static_cast<std::size_t>(seek - origin), static_cast<std::size_t>(windowSize));
                const auto padded = audioProcessor_->padOrTrim(window, 0, windowLength);
                if (!padded) throw WhisperError::transcriptionFailed("Audio samples are nil");
                windowPreprocess(*padded, seek, windowSize);
                timings.audioProcessing += taskNow() - audioStart;
                timings.totalAudioProcessingRuns += 1;
                // Stop requests are looked at between the stages, so a stage that has begun runs
                // to its end first.
                orvanta::platform::throwIfStopped(stopToken);

                const double melStart = taskNow();
                const auto features = featureExtractor_->logMelSpectrogram(*padded);
                if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
                timings.logmels += taskNow() - melStart;
                timings.totalLogmelRuns += 1;
                orvanta::platform::throwIfStopped(stopToken);

                const double encodeStart = taskNow();
                encoded = audioEncoder_->encodeFeatures(*features);
                if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
                timings.encoding += taskNow() - encodeStart;
                timings.totalEncodingRuns += 1;
            }

            Logging::info("Decoding " + windowSecondsText(static_cast<float>(seek) / Constants::sampleRate) + "s - " +
                          windowSecondsText(static_cast<float>(windowEnd) / Constants::sampleRate) + "s");
            const auto windowId = static_cast<int>(timings.totalDecodingWindows - timings.totalDecodingFallbacks);
            // No callback, no wrapper: the decoder builds a progress report
            // (the text so far, its compression ratio) only for a listener.
            ProgressCallback wrapped;
            // The report arrives const, so a copy is stamped with the window's id. The callback's
            // answer goes back unchanged, which lets a false end the window early.
            if (callback) {
                wrapped = [callback, windowId](const TranscriptionProgress& report) -> std::optional<bool> {
                    auto copy = report;
                    copy.windowId = windowId;
                    return callback(copy);
                };
            }
            orvanta::platform::throwIfStopped(stopToken);

            // `decoderInputs` and `detectedLanguage` are passed by reference and carry over: the
            // call may rebuild the prompt and set the language that the final result reports.
            const auto result = decodeWithFallback(*encoded, options, decoderInputs, detectedLanguage, wrapped);
            const auto foreign = foreignSpeechLogProb(*encoded, options);
            // The first score seeds the maximum. Log-probabilities are not above zero, so starting
            // from 0 would hide every real score.
            if (foreign) foreignSpeech = std::max(foreignSpeech.value_or(*foreign), *foreign);

            const double windowingStart = taskNow();
            auto seekAndSegments = segmentSeeker_->findSeekPointAndSegments(
                result, options, static_cast<int>(allSegments.size()), static_cast<int>(seek), static_cast<int>(windowSize),
                Constants::sampleRate, special.timeTokenBegin, special.specialTokenBegin, *tokenizer);
            // The seeker cannot move the position backwards; an answer at or before `seek` becomes
            // `seek` and is caught by the check further down.
            auto newSeek = std::max<std::int64_t>(seek, seekAndSegments.seek);
            auto& segments = seekAndSegments.segments;

            // Word timing needs the alignment weights in the decoder's cache; without them the
            // seeker's segments go on as they are. It must run before the position is final,
            // because the timed segments can still move it.
            if (options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
                const double wordStart = taskNow();
                auto timed = segmentSeeker_->addWordTimestamps(
                    segments.value_or(std::vector<TranscriptionSegment>{}), *result.cache->alignmentWeights, *tokenizer,
                    static_cast<int>(seek), static_cast<int>(windowSize), Constants::defaultPrependPunctuations(),
                    Constants::defaultAppendPunctuations(),
                    static_cast<float>(static_cast<double>(seek) / Constants::sampleRate), options, timings);
                timings.decodingWordTimestamps += taskNow() - wordStart;
                timings.totalTimestampAlignmentRuns += 1;
                if (timed) {
                    // Written as a negated less-than, so segments of zero or negative length go,
                    // and so do those with a NaN time.
                    std::erase_if(*timed, [](const TranscriptionSegment& s) { return !(s.start < s.end); });
                    if (!timed->empty()) {
                        // Moves past the speech already timed, but only forwards. At 16000 samples
                        // per second a last segment ending at 12.5 seconds gives 200000, which
                        // counts only if it lies beyond the seeker's position.
                        newSeek = std::max<std::int64_t>(
                            newSeek, static_cast<std::int64_t>(timed->back().end * static_cast<float>(Constants::sampleRate)));
                    }
                    segments = std::move(timed);
                } else {
                    // No timed list means no segments for this window, and the untimed ones are
                    // dropped too.
                    segments.reset();
                }
                if (options.verbose && segments) {
                    Logging::debug(std::string("Word timestamps:"));
                    for (const auto& segment : *segments) {
                        for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                            char line[64];
                            std::snprintf(line, sizeof line, "[%.3g -> %.3g] prob: ", word.start, word.end);
                            Logging::debug(line + std::to_string(word.probability) + ", word: " + word.word);
                        }
                    }
                }
            }
            // With a seek of 480000 and a maximum of 160000 the next window starts no later than
            // 640000. The maximum was checked to be at least 1, so the cap alone cannot stop the
            // position from advancing.
            if (options.maxWindowSeek) newSeek = std::min<std::int64_t>(newSeek, seek + *options.maxWindowSeek);
            // A seeker answer that does not move on would decode this window
            // for ever: the window is passed over instead.
            if (newSeek <= seek) newSeek = windowEnd;

            // Set before the segments are moved on, so the postprocess hook, the discovery
            // callback and the result all see the score.
            if (segments && foreign) {
                for (auto& segment : *segments) segment.foreignSpeechLogProb = foreign;
            }
            if (segments && !segments->empty()) {
                auto kept = windowPostProcess(seek, windowSize, std::move(*segments));
                if (options.verbose) {
                    Logging::debug(std::string("Segments for window:"));
                    for (const auto& segment : kept) {
                        Logging::debug("[" + windowSecondsText(segment.start) + " --> " + windowSecondsText(segment.end) + "] " + segment.text);
                    }
                }
                if (segmentDiscoveryCallback) segmentDiscoveryCallback(kept);
                for (const auto& segment : kept) allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
                allSegments.insert(allSegments.end(), kept.begin(), kept.end());
                // The interval began before the seeker ran, so it includes word timing, the hook
                // and the discovery callback.
                timings.decodingWindowing += taskNow() - windowingStart;
                timings.totalDecodingWindows += 1;
                // Only the masks go back to the start. The cache columns of this window stay in
                // the tensors, which the next window shares.
                decoderInputs.reset(Constants::maxTokenContext);
                // With 160000 units from earlier clips and a clip from 320000 to 480000, a new
                // seek of 400000 reports 240000. The minimum keeps a seek beyond the clip from
                // claiming more than the clip's share.
                progress->setCompletedUnitCount(progressBase + std::min(clip.end, newSeek) - clip.start);
            }
            seek = newSeek;
        }
    }

    // Windows without segments report no progress and the tail margin may go undecoded, so the
    // count can be short of the total here.
    progress->setCompletedUnitCount(progress->totalUnitCount());
    const double now = taskNow();
    // These two are set before the result is built, because it is given the timings. The loop is
    // measured on the steady clock, the whole pipeline on the wall clock that pipelineStart uses.
    timings.decodingLoop = now - loopStart;
    timings.fullPipeline = taskWallClock() - timings.pipelineStart;
    auto result = finalizeTranscriptionResult(allTokens, std::move(allSegments), detectedLanguage, timings);
    if (result) result->setForeignSpeechLogProb(foreignSpeech);
    return result;
}

// Asks how likely each foreign-speech tag would be as the window's whole transcript and returns
// the best score: of -4.2 and -2.5, -2.5. Multilingual models are not scored. The result is also
// none when the decoder can score no tag. Each tag costs extra model work per window.
std::optional<float> TranscribeTask::foreignSpeechLogProb(const MLMultiArray& encoderOutput, const DecodingOptions& options) {
    if (!options.scoreForeignSpeech || textDecoder_->isModelMultilingual()) return std::nullopt;
    const auto special = tokenizer->specialTokens();
    const std::vector<int> prefix{special.startOfTranscriptToken, special.noTimestampsToken};
    std::optional<float> best;
    for (const auto tag : Constants::foreignSpeechTags) {
        auto tokens = tokenizer->encode(tag);
        // Special ids that encoding brought in go first, then one end token is added, so the score
        // covers the tag and the transcript stopping right after it. The other order could remove
        // that end token again.
        std::erase_if(tokens, [&](int token) { return token >= special.specialTokenBegin; });
        tokens.push_back(special.endToken);
        const auto score = textDecoder_->sequenceLogProbability(encoderOutput, prefix, tokens);
        if (score) best = std::max(best.value_or(static_cast<float>(*score)), static_cast<float>(*score));
    }
    return best;
}

// Decodes one window at rising temperatures until a result does not ask for a fallback. If all
// attempts ask for one, the last result is returned as it is. The encoding is reused, so a retry
// repeats only decoding and language detection.
DecodingResult TranscribeTask::decodeWithFallback(const MLMultiArray& encoderSegment, const DecodingOptions& decodingOptions,
                                                  DecodingInputs& decoderInputs, std::optional<std::string>& detectedLanguage,
                                                  const ProgressCallback& callback) {
    SignpostScope signpost("Decode", Logging::TranscribeTask::signposter());
    // A negative count gives an empty schedule, which ends in "Decoding failed".
    std::vector<Float16> schedule;
    // The bound is inclusive: a count of 2 gives three attempts. Starting at 0 with an increment
    // of 0.5 they run at 0, 0.5 and 1. Factors, product and sum are each rounded to half
    // precision, so the temperatures are those of half-precision arithmetic.
    for (int j = 0; j <= decodingOptions.temperatureFallbackCount; ++j) {
        const Float16 step(static_cast<float>(Float16(static_cast<float>(j))) *
                           static_cast<float>(Float16(decodingOptions.temperatureIncrementOnFallback)));
        schedule.emplace_back(static_cast<float>(Float16(decodingOptions.temperature)) + static_cast<float>(step));
    }
    std::string scheduleText = "[";
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        if (i) scheduleText += ", ";
        scheduleText += halfText(schedule[i]);
    }
    Logging::debug("Decoding with temperatures " + scheduleText + "]");

    std::optional<DecodingResult> kept;
    const auto special = tokenizer->specialTokens();
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        const auto temperature = schedule[i];
        Logging::info("Decoding Temperature: " + halfText(temperature));
        const double attemptStart = taskNow();
        GreedyTokenSampler sampler(temperature, special.endToken, decodingOptions);
        // The detected language goes into this copy only. The condition below reads the original
        // options, so every retry detects the language again.
        DecodingOptions attemptOptions = decodingOptions;
        if (textDecoder_->isModelMultilingual() && !decodingOptions.language && decodingOptions.detectLanguage) {
            std::optional<DecodingResult> detection;
            try {
                detection = textDecoder_->detectLanguage(encoderSegment, decoderInputs, sampler, decodingOptions, temperature);
            } catch (const orvanta::platform::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                Logging::error("Language detection failed: " + std::string(error.what()));
            }
            // A failed detection also clears the language of an earlier window, and the decoded
            // result's own language then fills the gap.
            detectedLanguage = detection ? std::optional<std::string>(detection->language) : std::nullopt;
            attemptOptions.language = detectedLanguage;
            if (decodingOptions.usePrefillPrompt) {
                // The prompt made at the start of the run could not include a language not yet
                // known, so it is rebuilt with the attempt's options before decoding.
                decoderInputs = textDecoder_->prefillDecoderInputs(decoderInputs, attemptOptions);
            }
            Logging::debug("Prefill prompt updated to: " + tokenTexts(*tokenizer, decoderInputs.initialPrompt));
            if (detection && detection->timings) {
                timings.decodingPredictions += detection->timings->decodingPredictions;
                timings.decodingSampling += detection->timings->decodingSampling;
            }
        }
        auto result = textDecoder_->decodeText(encoderSegment, decoderInputs, sampler, attemptOptions, callback);
        if (!detectedLanguage) detectedLanguage = result.language;
        if (result.timings) {
            const auto& t = *result.timings;
            // Zero means no first token has been timed yet; taking the minimum at once would keep
            // it at zero for good.
            timings.firstTokenTime = timings.firstTokenTime == 0 ? t.firstTokenTime : std::min(timings.firstTokenTime, t.firstTokenTime);
            timings.decodingPredictions += t.decodingPredictions;
            timings.decodingFiltering += t.decodingFiltering;
            timings.decodingSampling += t.decodingSampling;
            timings.decodingKvCaching += t.decodingKvCaching;
            timings.decodingNonPrediction += t.decodingNonPrediction;
            timings.totalDecodingLoops += t.totalDecodingLoops;
            timings.totalKVUpdateRuns += t.totalKVUpdateRuns;
        }
        const bool retry = result.fallback && result.fallback->needsFallback;
        // Read before the result is moved into `kept` on the next line.
        const auto reason = result.fallback ? result.fallback->fallbackReason : std::string();
        kept = std::move(result);
        // An accepted result leaves before the fallback bookkeeping, so decodingFallback holds
        // only the time of rejected attempts, their language detection included.
        if (!retry) break;
        timings.decodingFallback += taskNow() - attemptStart;
        timings.totalDecodingFallbacks = static_cast<double>(i);
        // The rejected attempt moved the masks on; the next one has to begin at position 0 again.
        decoderInputs.reset(Constants::maxTokenContext);
        Logging::info("Fallback #" + std::to_string(i + 1) + " (" + reason + ")");
    }
    if (!kept) throw WhisperError::decodingFailed("Decoding failed");
    return *kept;
}

}  // namespace tarrowind
