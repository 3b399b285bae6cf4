/*
 * Runs AudioStreamTranscriber against fake recorders and fake transcribe tasks, so no microphone
 * or model is needed. startStreamTranscription() blocks its caller while the loop runs: the loop
 * reads samples from the recorder, hands them to the task and sorts the returned segments into
 * confirmed and unconfirmed ones. The scripted task ends the loop by calling
 * stopStreamTranscription() when its passes run out; tests without scripted passes stop it from
 * another thread. State changes and progress can arrive on other threads, so the fakes and the
 * harness guard what they share with mutexes, and waits are used where work is finished later.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Audio/AudioStreamTranscriber.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace streamTranscriberTests {

namespace {

using namespace tarrowind;
using namespace std::chrono_literals;

// A recorder whose samples and energies the test sets.
class ScriptedRecorder : public AudioProcessing {
public:
    // Returns a copy made under the lock, since a feeder thread may be growing the samples at the
    // same moment.
    std::vector<float> audioSamples() const override {
        std::lock_guard lock(mutex);
        return samples;
    }
    void purgeAudioSamples(std::int64_t) override {}
    std::vector<float> relativeEnergy() const override {
        std::lock_guard lock(mutex);
        return energy;
    }
    int relativeEnergyWindow() const override { return 20; }
    void setRelativeEnergyWindow(int) override {}
    void startRecordingLive(std::optional<std::uint32_t> device, BufferCallback callback) override {
        // Thrown before anything is recorded, so a failed start leaves the start count and the
        // running flag untouched.
        if (failStart) throw WhisperError::microphoneUnavailable("no device");
        {
            std::lock_guard lock(mutex);
            startedWith = device;
            onBuffer = std::move(callback);
        }
        ++starts;
        // Runs with the lock released and before running is set. A stop that got in here would be
        // undone by the next line, which is what the test of a stop during the start looks for.
        if (duringStart) duringStart();
        running = true;
    }
    std::shared_ptr<AudioSampleStream> startStreamingRecordingLive(std::optional<std::uint32_t>) override { return nullptr; }
    void pauseRecording() override {}
    // Keeps the samples and the callback; just the flag and the counter change.
    void stopRecording() override {
        running = false;
        ++stops;
    }
    void resumeRecordingLive(std::optional<std::uint32_t>, BufferCallback) override {}
    std::optional<MLMultiArray> padOrTrim(std::span<const float> s, std::int64_t a, std::int64_t l) override {
        return padOrTrimAudio(s, a, l);
    }

    // Appends samples and one energy value per full 1600 samples, then announces the new buffer.
    // 17600 samples add 11 energy values; a remainder below 1600 adds none.
    void grow(std::size_t count, float energyValue) {
        BufferCallback callback;
        {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), count, 0.1F);
            for (std::size_t i = 0; i < count / 1600; ++i) energy.push_back(energyValue);
            // Copied under the lock but called after it is released: a callback that read the
            // samples or energies would otherwise lock the same non-recursive mutex again and
            // deadlock.
            callback = onBuffer;
        }
        if (callback) callback(std::vector<float>(count));
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<float> samples;
    std::vector<float> energy;
    BufferCallback onBuffer;
    std::optional<std::uint32_t> startedWith;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> running{false};
    bool failStart = false;
    // Runs inside a start, before the recorder counts as running.
    std::function<void()> duringStart;
};

TranscriptionSegment seg(float start, float end, std::string text) {
    TranscriptionSegment s;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

// Answers each pass from a script; each pass may also grow the recording,
// report progress, or stop the transcriber.
class ScriptedTask : public TranscribeTask {
public:
    // One scripted answer. growAfter counts the samples recorded at the end of the pass, with 0
    // for none; fail makes the pass throw after its progress reports.
    struct Pass {
        std::vector<TranscriptionSegment> segments;
        std::vector<TranscriptionProgress> progress;
        std::size_t growAfter = 0;
        bool fail = false;
    };

    // Logs what it was given, then plays the pass at the current index: progress first, then
    // failure or growth, then the stop if this was the last pass. A failing pass throws before
    // reaching the stop, so there the transcriber has to end the loop by itself.
    TranscriptionResultRef run(std::span<const float> audio, std::int64_t origin, const std::optional<DecodingOptions>& options,
                               const ProgressCallback& callback) override {
        const std::size_t index = runs++;
        clips.push_back(options ? options->clipTimestamps : std::vector<float>{});
        // Origin plus length gives the end of the covered recording, so the value does not depend
        // on how much of the start was left out of the copy.
        sizes.push_back(static_cast<std::size_t>(origin) + audio.size());
        origins.push_back(origin);
        // A pass beyond the script asks for the stop again and returns an empty result, so an
        // extra pass shows in the run count and does not index past the list.
        if (index >= passes.size()) {
            if (onExhausted) onExhausted();
            return std::make_shared<TranscriptionResult>("", std::vector<TranscriptionSegment>{}, "en", TranscriptionTimings{});
        }
        const Pass& pass = passes[index];
        for (const auto& p : pass.progress) {
            answers.push_back(callback(p));
            if (afterProgress) afterProgress(p);
        }
        if (pass.fail) throw WhisperError::transcriptionFailed("Mel output is nil");
        // New audio is what lets the next pass begin: the loop waits for more than one second of
        // it, and the scripts add 17600 samples, 1.1 s.
        if (pass.growAfter) recorder->grow(pass.growAfter, 0.0F);
        // The last scripted pass stops the transcriber; its result still counts.
        if (index + 1 == passes.size() && onExhausted) onExhausted();
        return std::make_shared<TranscriptionResult>("", pass.segments, "en", TranscriptionTimings{});
    }

    std::vector<Pass> passes;
    std::shared_ptr<ScriptedRecorder> recorder;
    std::function<void()> onExhausted;
    // A real pass lasts longer than the handling of its progress reports.
    std::function<void(const TranscriptionProgress&)> afterProgress;
    std::size_t runs = 0;
    std::vector<std::vector<float>> clips;
    // The recording each pass covered, and where the samples it was given start.
    std::vector<std::size_t> sizes;
    std::vector<std::int64_t> origins;
    std::vector<std::optional<bool>> answers;
};

// Wires a fake recorder and a fake task to a transcriber and collects each reported state. The
// callbacks hold a raw pointer to the harness, so it has to outlive the transcriber's background
// work; the destructor waits for that.
struct Harness {
    explicit Harness(AudioStreamTranscriber::Options options = {}, DecodingOptions decoding = {}) {
        recorder = std::make_shared<ScriptedRecorder>();
        task = std::make_shared<ScriptedTask>();
        task->recorder = recorder;
        // Read when the transcriber asks, so a test can still change permission after the harness
        // is built.
        options.requestRecordPermission = [this] { return permission; };
        options.stateChangeCallback = [this](const AudioStreamTranscriber::State&, const AudioStreamTranscriber::State& s) {
            std::lock_guard lock(mutex);
            changes.push_back(s);
        };
        transcriber = AudioStreamTranscriber::make(task, recorder, decoding, options);
        // Looks the transcriber up at the time of the call, so it also reaches one that a test
        // puts in its place later.
        task->onExhausted = [this] { transcriber->stopStreamTranscription(); };
        // Holds the pass until the state for this report has been seen, which keeps reports in
        // order and apart. It gives up after 60000 waits of 1 ms, a minute or a little more, and
        // leaves it to the test's own checks to fail.
        task->afterProgress = [this](const TranscriptionProgress& p) {
            const int fallbacks = static_cast<int>(p.timings.totalDecodingFallbacks);
            for (int i = 0; i < 60000; ++i) {
                {
                    // Held for the search but not for the sleep, so the state callback can add the
                    // change being waited for.
                    std::lock_guard lock(mutex);
                    for (const auto& s : changes)
                        if (s.currentText == p.text && s.currentFallbacks == fallbacks) return;
                }
                std::this_thread::sleep_for(1ms);
            }
        };
    }
    // Progress and energy work posted by the transcriber may still be running
    // and reach the callback above: wait until the last of it lets go.
    ~Harness() {
        // The hook would go through the pointer that is reset below.
        task->onExhausted = nullptr;
        // Watches the transcriber without keeping it alive. Waiting has to happen in the
        // destructor body, because changes and mutex are destroyed before the other members and a
        // late callback still uses them.
        std::weak_ptr<AudioStreamTranscriber> weak = transcriber;
        transcriber.reset();
        while (!weak.expired()) std::this_thread::sleep_for(1ms);
    }
    std::shared_ptr<ScriptedRecorder> recorder;
    std::shared_ptr<ScriptedTask> task;
    std::shared_ptr<AudioStreamTranscriber> transcriber;
    bool permission = true;
    std::mutex mutex;
    std::vector<AudioStreamTranscriber::State> changes;
};

// Options that skip voice detection, so sample count alone starts a pass. The given number of
// segments is held back as unconfirmed; the device id 7 is checked by the first test.
AudioStreamTranscriber::Options withoutVad(int required = 2) {
    AudioStreamTranscriber::Options options;
    options.useVAD = false;
    options.requiredSegmentsForConfirmation = required;
    options.inputDeviceID = 7;
    return options;
}

TEST(StreamTranscriber, ConfirmsAllButTheLastSegments) {
    Harness h(withoutVad());
    h.recorder->grow(17600, 0);  // 1.1 s
    // With two segments held back, five give three confirmed, a to c, up to 3 s. The second pass
    // returns just two, so nothing is left to confirm.
    h.task->passes = {
        {{seg(0, 1, "a"), seg(1, 2, "b"), seg(2, 3, "c"), seg(3, 4, "d"), seg(4, 5, "e")}, {}, 17600},
        {{seg(3, 4, "d"), seg(4, 5, "e")}, {}, 17600},
    };
    // Returns when the last scripted pass has asked for the stop, so the state can be read without
    // waiting.
    h.transcriber->startStreamTranscription();
    const auto state = h.transcriber->state();
    EXPECT_FALSE(state.isRecording);
    ASSERT_EQ(state.confirmedSegments.size(), 3u);
    EXPECT_EQ(state.confirmedSegments[2].text, "c");
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, 3.0F);
    ASSERT_EQ(state.unconfirmedSegments.size(), 2u);  // the second pass confirmed nothing
    EXPECT_EQ(h.task->clips[0], (std::vector<float>{0.0F}));
    // The second pass starts decoding where the confirmed segments end.
    EXPECT_EQ(h.task->clips[1], (std::vector<float>{3.0F}));
    EXPECT_EQ(h.task->sizes, (std::vector<std::size_t>{17600, 35200}));
    EXPECT_EQ(h.recorder->startedWith, 7u);
    EXPECT_GE(h.recorder->stops.load(), 1);
}

TEST(StreamTranscriber, ConfirmationNeedsALaterEndAndIsNotRepeated) {
    // One segment is held back, so a pass offers everything but its last segment. The first
    // confirms [a] up to 2 s; the second offers [old], which ends at 1 s and is dropped.
    Harness h(withoutVad(1));
    h.recorder->grow(17600, 0);
    h.task->passes = {
        {{seg(0, 2, "a"), seg(2, 3, "b")}, {}, 17600},
        {{seg(0, 1, "old"), seg(3, 4, "x")}, {}, 17600},         // ends earlier: nothing confirmed
        {{seg(0, 2, "a"), seg(2, 3, "b"), seg(3, 4, "y")}, {}, 17600},  // [a] already held as a run
    };
    h.transcriber->startStreamTranscription();
    const auto state = h.transcriber->state();
    // The third pass confirms [a, b]: its end advances, and [a, b] is not yet
    // a run of the list, so it is appended whole.
    std::vector<std::string> texts;
    for (const auto& s : state.confirmedSegments) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, 3.0F);
    EXPECT_EQ(state.unconfirmedSegments.back().text, "y");
}

TEST(StreamTranscriber, WaitsForMoreThanASecondOfVoice) {
    AudioStreamTranscriber::Options options;
    options.silenceThreshold = 0.3F;
    Harness h(options);
    h.recorder->grow(16000, 0.0F);  // exactly one second: not enough
    tarrowind::testing::CapturedLog log;
    // Feeds from a second thread because the start below blocks this one. Declared after the
    // harness and the log, it is joined before either is destroyed.
    std::jthread feeder([&] {
        std::this_thread::sleep_for(300ms);
        // Brings the total to 19200 samples, past the one-second limit, so now it is the missing
        // voice that holds the pass back.
        h.recorder->grow(3200, 0.0F);  // quiet: no voice
        while (!log.containsPrefix("No voice detected, skipping transcribe")) std::this_thread::sleep_for(10ms);
        // Voice, then 0.2 s of quiet: the ten most recent values are set
        // aside, so the voice counts only once it is no longer the newest.
        h.recorder->grow(16000, 0.9F);
        // Ten loud values followed by two quiet ones: with the ten newest set aside, two loud
        // values remain to be counted. Without this step all ten loud ones would be set aside.
        h.recorder->grow(3200, 0.0F);
    });
    h.task->passes = {{{seg(0, 1, "a")}, {}, 0}};
    h.transcriber->startStreamTranscription();
    EXPECT_EQ(h.task->runs, 1u);
    // 16000 + 3200 + 16000 + 3200: the audio skipped as quiet is still handed over once voice is
    // found.
    EXPECT_EQ(h.task->sizes[0], 38400u);
    EXPECT_TRUE(log.containsPrefix("No voice detected, skipping transcribe"));
    // The state callback may still be adding changes after the start has returned.
    std::lock_guard lock(h.mutex);
    bool waiting = false;
    for (const auto& s : h.changes) waiting = waiting || s.currentText == "Waiting for speech...";
    EXPECT_TRUE(waiting);
    // Energy refreshes reached the state from the recorder's buffers.
    bool energy = false;
    for (const auto& s : h.changes) energy = energy || !s.bufferEnergy.empty();
    EXPECT_TRUE(energy);
}

TEST(StreamTranscriber, ProgressTextAndFallbacks) {
    Harness h(withoutVad());
    h.recorder->grow(17600, 0);
    TranscriptionProgress long_;
    long_.text = " Hello there";
    TranscriptionProgress shorter;
    shorter.text = " Hi";
    TranscriptionProgress fallback;
    fallback.text = " H";
    fallback.timings.totalDecodingFallbacks = 1;
    // The shorter text at an unchanged fallback count makes the transcriber save " Hello there" as
    // unconfirmed. The third report is shorter too, but its fallback count rose from 0 to 1, so it
    // is logged as a fallback and its predecessor " Hi" is not saved.
    h.task->passes = {{{}, {long_, shorter, fallback}, 0}};
    tarrowind::testing::CapturedLog log;
    h.transcriber->startStreamTranscription();
    // Progress is handled after the pass; wait for it to settle.
    for (int i = 0; i < 6000 && !log.containsPrefix("Fallback occured: 1"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(log.containsPrefix("Fallback occured: 1"));
    const auto state = h.transcriber->state();
    EXPECT_EQ(state.currentFallbacks, 1);
    std::vector<std::string> saved;
    {
        std::lock_guard lock(h.mutex);
        for (const auto& s : h.changes) {
            if (!s.unconfirmedText.empty()) saved = s.unconfirmedText;
        }
    }
    // Holds the last non-empty list seen, so a second saved text would show up here.
    EXPECT_EQ(saved, (std::vector<std::string>{" Hello there"}));
}

TEST(StreamTranscriber, EarlyStopOnlyWithItsThresholds) {
    TranscriptionProgress repetitive;
    // The same token a hundred times compresses very well and is far longer than the check window
    // of 20 set below.
    repetitive.tokens = std::vector<int>(100, 50363);
    TranscriptionProgress unsure;
    unsure.tokens = {1, 2};
    // Two tokens are too few for the window of 20, so this one can be stopped by its low average
    // log-prob alone.
    unsure.avgLogprob = -3.0F;

    AudioStreamTranscriber::Options options;
    options.compressionCheckWindow = 20;
    DecodingOptions off;
    off.compressionRatioThreshold = std::nullopt;
    off.logProbThreshold = std::nullopt;
    Harness noThresholds(options, off);
    // An empty optional means no decision; an engaged false asks for the stop. Comparing with
    // false below fails on an empty optional, so the two cannot be confused.
    EXPECT_EQ(noThresholds.transcriber->shouldStopEarly(repetitive), std::nullopt);
    EXPECT_EQ(noThresholds.transcriber->shouldStopEarly(unsure), std::nullopt);

    Harness defaults(options, DecodingOptions{});
    EXPECT_EQ(defaults.transcriber->shouldStopEarly(repetitive), false);
    EXPECT_EQ(defaults.transcriber->shouldStopEarly(unsure), false);
    TranscriptionProgress fine;
    fine.tokens = {1, 2, 3};
    fine.avgLogprob = -0.2F;
    EXPECT_EQ(defaults.transcriber->shouldStopEarly(fine), std::nullopt);
}

TEST(StreamTranscriber, FailuresStopTheLoopOrReachTheCaller) {
    Harness failing(withoutVad());
    failing.recorder->grow(17600, 0);
    // The failure is logged once and ends the loop, and the start returns normally.
    failing.task->passes = {{{}, {}, 0, true}};
    tarrowind::testing::CapturedLog log;
    failing.transcriber->startStreamTranscription();
    EXPECT_EQ(log.count("Error: Mel output is nil"), 1u);
    EXPECT_FALSE(failing.transcriber->state().isRecording);
    EXPECT_EQ(log.count("Realtime transcription has ended"), 1u);

    Harness noStart(withoutVad());
    noStart.recorder->failStart = true;
    // Unlike a failed pass, a recorder that cannot start throws through to the caller.
    EXPECT_THROW(noStart.transcriber->startStreamTranscription(), WhisperError);
    EXPECT_FALSE(noStart.transcriber->state().isRecording);

    Harness refused(withoutVad());
    refused.permission = false;
    refused.transcriber->startStreamTranscription();
    // Refused permission ends the start quietly, before the recorder is touched.
    EXPECT_EQ(refused.recorder->starts.load(), 0);
    EXPECT_EQ(log.count("Microphone access was not granted."), 1u);
}

// An hour of recording that exists only as a count: the value of each sample
// tells its position, and every copy the transcriber asks for is measured.
class HourRecorder : public AudioProcessing {
public:
    // The mask keeps values below 2^20, which a float holds exactly; they repeat after 1048576
    // samples, about 65.5 s.
    static float valueAt(std::size_t position) { return static_cast<float>(position & 0xFFFFF); }

    std::vector<float> audioSamples() const override {
        // Counted so that the test can demand zero copies of the whole recording.
        ++wholeCopies;
        return {};
    }
    std::size_t audioSampleCount() const override { return count.load(); }
    std::vector<float> audioSamples(std::size_t from, std::size_t to) const override {
        // The end is clamped to what has been recorded, and a start at or past it gives an empty
        // vector.
        to = std::min(to, count.load());
        std::vector<float> out(to > from ? to - from : 0);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = valueAt(from + i);
        largestCopy = std::max(largestCopy.load(), out.size());
        return out;
    }
    void purgeAudioSamples(std::int64_t) override {}
    std::vector<float> relativeEnergy() const override { return {}; }
    int relativeEnergyWindow() const override { return 20; }
    void setRelativeEnergyWindow(int) override {}
    void startRecordingLive(std::optional<std::uint32_t>, BufferCallback) override {}
    std::shared_ptr<AudioSampleStream> startStreamingRecordingLive(std::optional<std::uint32_t>) override { return nullptr; }
    void pauseRecording() override {}
    void stopRecording() override {}
    void resumeRecordingLive(std::optional<std::uint32_t>, BufferCallback) override {}
    std::optional<MLMultiArray> padOrTrim(std::span<const float> s, std::int64_t a, std::int64_t l) override {
        return padOrTrimAudio(s, a, l);
    }

    std::atomic<std::size_t> count{0};
    mutable std::atomic<std::size_t> wholeCopies{0};
    mutable std::atomic<std::size_t> largestCopy{0};
};

// Each pass hears 5 s segments from its clip to the end of the audio it is
// given, checks that this audio is the recording's own from its origin on,
// then lets 20 s more be recorded, until the hour is full.
class RollingTask : public TranscribeTask {
public:
    // The first pass hears 0 to 20 s as four segments, of which two are confirmed, so the next
    // clip starts at 10 s. That pass hears 10 to 40 s as six segments and confirms four, up to 30
    // s; from then on each pass moves ahead by 20 s.
    TranscriptionResultRef run(std::span<const float> audio, std::int64_t origin, const std::optional<DecodingOptions>& options,
                               const ProgressCallback&) override {
        ++passes;
        const float clip = options->clipTimestamps.at(0);
        clips.push_back(clip);
        // The audio handed over must begin exactly at the clip's sample, or the segment times
        // would shift against the recording.
        if (origin != static_cast<std::int64_t>(std::round(clip * 16000.0F))) misplaced = true;
        // Probes the first, middle and last sample. With empty audio the last index wraps to a
        // huge value, which the size check below filters out.
        for (const std::size_t i : {std::size_t{0}, audio.size() / 2, audio.size() - 1}) {
            if (i < audio.size() && audio[i] != HourRecorder::valueAt(static_cast<std::size_t>(origin) + i)) misplaced = true;
        }
        const float end = static_cast<float>(static_cast<std::size_t>(origin) + audio.size()) / 16000.0F;
        std::vector<TranscriptionSegment> segments;
        // Whole segments of 5 s; a shorter rest is left out.
        for (float start = clip; start + 5 <= end; start += 5) segments.push_back(seg(start, start + 5, "s"));
        recorder->count += 20 * 16000;
        // 3600 s at 16000 samples per second is 57600000 samples. The pass that reaches it still
        // returns its segments, and they count.
        if (recorder->count >= 3600 * 16000 && onHour) onHour();
        return std::make_shared<TranscriptionResult>("", segments, "en", TranscriptionTimings{});
    }

    std::shared_ptr<HourRecorder> recorder;
    std::function<void()> onHour;
    std::size_t passes = 0;
    std::vector<float> clips;
    bool misplaced = false;
};

TEST(StreamTranscriber, AnHourOfRecordingIsCopiedOnlyFromWhereEachPassDecodes) {
    auto recorder = std::make_shared<HourRecorder>();
    auto task = std::make_shared<RollingTask>();
    task->recorder = recorder;
    auto options = withoutVad();
    options.requestRecordPermission = [] { return true; };
    auto transcriber = AudioStreamTranscriber::make(task, recorder, DecodingOptions{}, options);
    // Captures the local transcriber by reference, and is cleared once the loop has ended.
    task->onHour = [&] { transcriber->stopStreamTranscription(); };
    recorder->count = 20 * 16000;
    transcriber->startStreamTranscription();
    task->onHour = nullptr;

    // The recording starts with 20 s and grows by 20 s per pass, so the hour is reached after
    // (3600 - 20) / 20 = 179 passes.
    EXPECT_EQ(task->passes, 179u);
    EXPECT_FALSE(task->misplaced) << "a pass was given audio from the wrong place of the recording";
    EXPECT_EQ(recorder->wholeCopies.load(), 0u) << "the whole recording was copied";
    // The two open segments and the 20 s recorded since the last pass.
    EXPECT_LE(recorder->largestCopy.load(), 30u * 16000);
    // Times stay on the recording's time line: confirmed segments follow
    // each other from its start, and each pass starts at the confirmed end.
    const auto state = transcriber->state();
    // The last pass hears up to 3580 s and holds two segments back, so the confirmed ones end at
    // 3570 s, and 3570 / 5 = 714.
    ASSERT_EQ(state.confirmedSegments.size(), 714u);
    for (std::size_t i = 0; i < state.confirmedSegments.size(); ++i) {
        EXPECT_EQ(state.confirmedSegments[i].start, 5.0F * static_cast<float>(i)) << i;
        EXPECT_EQ(state.confirmedSegments[i].end, 5.0F * static_cast<float>(i + 1)) << i;
    }
    EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 3570.0F);
    for (std::size_t pass = 1; pass < task->clips.size(); ++pass) EXPECT_EQ(task->clips[pass], 20.0F * static_cast<float>(pass) - 10.0F) << pass;
}

TEST(StreamTranscriber, ASecondStartWhileRecordingReturnsAtOnce) {
    Harness h(withoutVad());
    std::jthread running([&] { h.transcriber->startStreamTranscription(); });
    while (!h.transcriber->state().isRecording) std::this_thread::sleep_for(5ms);
    // No audio has been recorded, so the first start is still waiting in its loop. If this call
    // did not return at once, the test would hang here.
    h.transcriber->startStreamTranscription();
    EXPECT_EQ(h.recorder->starts.load(), 1);
    // Has to come before the end of the scope, where the jthread joins the first start.
    h.transcriber->stopStreamTranscription();
}

TEST(StreamTranscriber, AStopDuringTheStartStillStopsTheRecorder) {
    Harness h(withoutVad());
    std::jthread stopper;
    std::atomic<bool> stopped{false};
    h.recorder->duringStart = [&] {
        // The stop runs on its own thread because it waits for the start, and the start is inside
        // this hook; calling it directly would leave both waiting.
        stopper = std::jthread([&] {
            h.transcriber->stopStreamTranscription();
            stopped = true;
        });
        // The stop has to wait for the start; give it every chance not to.
        for (int i = 0; i < 40 && !stopped; ++i) std::this_thread::sleep_for(5ms);
    };
    h.transcriber->startStreamTranscription();
    // The running flag says something only after the stop has finished.
    stopper.join();
    EXPECT_EQ(h.recorder->starts.load(), 1);
    EXPECT_FALSE(h.recorder->running.load()) << "the recorder was left running after the stop";
    EXPECT_FALSE(h.transcriber->state().isRecording);
}

TEST(StreamTranscriber, OfTwoStartsThatMeetOnlyOneRecords) {
    Harness h(withoutVad());
    // Both starts are past their "already recording?" check before either records.
    std::latch bothAsked(2);
    // Replaces the harness's transcriber with one whose permission callback waits at the latch.
    // This one reports no states to the harness.
    h.transcriber = AudioStreamTranscriber::make(h.task, h.recorder, DecodingOptions{}, [&] {
        auto options = withoutVad();
        options.requestRecordPermission = [&] {
            bothAsked.arrive_and_wait();
            return true;
        };
        return options;
    }());
    std::atomic<int> returned{0};
    auto start = [&] {
        h.transcriber->startStreamTranscription();
        ++returned;
    };
    std::jthread first(start);
    std::jthread second(start);
    // Bounds the wait, so that two blocked starts fail the check below and do not hang the loop.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (returned.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(returned.load(), 1) << "the second start returns while the first records";
    EXPECT_EQ(h.recorder->starts.load(), 1);
    // Releases the start that is still recording, so both threads can be joined before the latch
    // and the harness go away.
    h.transcriber->stopStreamTranscription();
}

}  // namespace

}  // namespace streamTranscriberTests
