#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace orvanta {

// Cuts a continuous mono float stream into utterances with a frame-energy test
// against an adaptive noise floor. It announces the start of speech, hands out
// the growing utterance at a fixed cadence (for partial transcripts) and each
// finished utterance with most of its trailing silence cut.
//
// One owner drives a segmenter from one thread at a time; one segmenter per
// stream, never reset.
class UtteranceSegmenter {
public:
    struct Config {
        std::int64_t sampleRate = 16000;
        std::int64_t frameMs = 20;          // one analysis frame
        std::int64_t startFrames = 4;       // consecutive voiced frames that open an utterance
        std::int64_t silenceEndMs = 550;    // silence that closes it (in whole frames: 540 ms)
        std::int64_t prerollMs = 320;       // audio kept from before the start
        std::int64_t partialEveryMs = 800;  // audio between two partial hand-outs
        // Silence after speech that hands out the utterance so far at once
        // (its end, if the silence goes on): whole frames; 0 for never.
        std::int64_t pausePartialMs = 400;
        std::int64_t minUtteranceMs = 350;  // voiced audio needed to hand an utterance out
        std::int64_t maxUtteranceMs = 27000;  // longer speech is cut at its quietest point before this
        float minSpeechDB = -52.0f;  // the voicing threshold never drops below this
        float marginDB = 9.0f;       // how far above the noise floor a voiced frame is
    };

    // The whole utterance so far, pre-roll included.
    struct Partial {
        std::vector<float> samples;
        // Samples up to the end of its last voiced frame; fewer than
        // samples.size() when it was handed out in a pause.
        std::size_t speechEnd = 0;
    };
    // A finished utterance, trimmed to 200 ms of trailing silence.
    struct Final {
        std::vector<float> samples;
        // Samples up to the end of its last voiced frame: a partial at least
        // this long held all of its speech.
        std::size_t speechEnd = 0;
    };
    // Speech has just started.
    struct Started {};
    // The open utterance ended with too little voiced audio to be handed
    // out (a click, a breath, or a word too short to tell): nothing to
    // transcribe, but its owner may have shown partials of it.
    struct Dropped {
        std::size_t speechEnd = 0;  // as for a final
    };
    using Event = std::variant<Partial, Final, Started, Dropped>;

    // Throws std::invalid_argument when sampleRate or frameMs is not positive,
    // when a frame would hold no whole sample, or when a length in samples
    // (sampleRate × milliseconds) would not fit in 64 bits.
    explicit UtteranceSegmenter(Config config);
    UtteranceSegmenter();  // the default configuration
    UtteranceSegmenter(const UtteranceSegmenter&) = delete;
    UtteranceSegmenter& operator=(const UtteranceSegmenter&) = delete;
    UtteranceSegmenter(UtteranceSegmenter&&) = default;
    UtteranceSegmenter& operator=(UtteranceSegmenter&&) = default;

    // Runs every whole frame now available and returns its events in frame
    // order (at most one per frame, but for a cut at the maximum length: the
    // final, then the start of the utterance that goes on). Fewer than a frame's worth of samples wait
    // for the next call.
    std::vector<Event> process(std::span<const float> samples);

    // Closes the stream: the final of the open utterance (when it has enough
    // voiced audio, else its drop), else nothing. Samples waiting for a whole
    // frame stay.
    std::vector<Event> flush();

    bool isInSpeech() const noexcept { return inSpeech_; }

private:
    void handle(std::span<const float> frame, std::vector<Event>& events);
    void finish(std::vector<Event>& events);
    // At the maximum length: hands out the utterance up to its quietest
    // stretch near the end and goes on with the rest as a new utterance.
    void cutAtPause(std::vector<Event>& events);
    void pushPreroll(std::span<const float> frame);

    Config cfg_;
    std::int64_t frameSize_;
    // Lengths in samples or frames, worked out once.
    std::size_t prerollSamples_;  // negative lengths keep nothing
    std::int64_t silenceEndFrames_;
    std::int64_t pausePartialFrames_;
    std::int64_t partialEverySamples_;
    std::int64_t minSamples_;
    std::int64_t maxSamples_;
    std::int64_t keepTrailingSamples_;

    std::vector<float> carry_;  // fewer than frameSize_ samples waiting
    float noiseFloorDB_ = -70.0f;
    bool inSpeech_ = false;
    std::int64_t speechFrames_ = 0;
    std::int64_t silentFrames_ = 0;
    std::vector<float> utterance_;  // keeps its capacity across utterances
    // The most recent samples while idle, as a ring of prerollSamples_ slots.
    std::vector<float> preroll_;
    std::size_t prerollHead_ = 0;  // index of the oldest sample
    std::size_t prerollCount_ = 0;
    std::int64_t lastPartialAt_ = 0;
    bool speechSincePartial_ = false;  // a voiced frame since the last partial (or the start)
    std::int64_t speechSamplesInUtterance_ = 0;
    // Level (dB) of every frame of the utterance after its pre-roll, which
    // takes the first levelsOrigin_ samples.
    std::vector<float> levels_;
    std::int64_t levelsOrigin_ = 0;
};

}  // namespace orvanta
