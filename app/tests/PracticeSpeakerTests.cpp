/*
 * Checks which voice the speaker picks and when it reports that a line is over. Each speak()
 * starts a wait whose callback runs once, through the main queue, whether the voice finished, was
 * stopped or was replaced by a newer line. The first tests use a fake synthesiser that ends on
 * demand. The espeak-ng tests use a sound server of their own, record what reaches it and measure
 * real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/UI/PracticeSpeaker.hpp"
#include "app/tests/PrivatePulseServer.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"

namespace practiceSpeakerTests {

namespace ui = orvanta::ui;
namespace speech = orvanta::platform::speech;
using speech::Voice;
using speech::VoiceQuality;
using namespace std::chrono_literals;

namespace {

TEST(PracticeSpeakerVoiceTest, BestQualityForThePrefixThenTheSystemFallback) {
    const Voice frDefault{"fr1", "Amélie", "fr-FR", VoiceQuality::standard};
    const Voice caEnhanced{"fr2", "Chantal", "fr-CA", VoiceQuality::enhanced};
    const Voice frEnhanced{"fr3", "Thomas", "fr-FR", VoiceQuality::enhanced};
    const Voice frPremium{"fr4", "Audrey", "fr-FR", VoiceQuality::premium};
    const Voice en{"en1", "Samantha", "en-US", VoiceQuality::premium};
    const Voice systemFr{"sysfr", "Système", "fr-FR", VoiceQuality::standard};
    const Voice systemEn{"sysen", "System", "en-US", VoiceQuality::standard};
    struct Case {
        const char* name;
        std::vector<Voice> installed;
        std::string prefix;
        std::optional<Voice> expected;
    };
    // Quality decides first, and among equals the first listed wins: for "fr", the enhanced fr-CA
    // voice listed before the fr-FR one is chosen. With no match the system voice is used, fr-FR
    // for "fr" and en-US for "de", even though a French voice is installed in that case.
    const std::vector<Case> cases = {
        {"premium wins", {frDefault, frEnhanced, frPremium, en}, "fr", frPremium},
        {"enhanced over default", {frDefault, frEnhanced}, "fr", frEnhanced},
        {"equal quality: first listed", {caEnhanced, frEnhanced}, "fr", caEnhanced},
        {"no French voice: fr-FR system voice", {en}, "fr", systemFr},
        {"other prefix without match: en-US", {frDefault}, "de", systemEn},
        {"prefix of a full code", {frDefault, en}, "en", en},
    };
    for (const auto& c : cases) {
        speech::FakeSpeechSynthesizer synth;
        synth.voices = c.installed;
        synth.systemVoices = {{"fr-FR", systemFr}, {"en-US", systemEn}};
        EXPECT_EQ(ui::PracticeSpeaker::bestVoice(synth, c.prefix), c.expected) << c.name;
    }
    // With neither installed nor system voices there is nothing to choose, and the result is empty
    // instead of an error.
    speech::FakeSpeechSynthesizer bare;
    EXPECT_FALSE(ui::PracticeSpeaker::bestVoice(bare, "fr").has_value()) << "the synthesiser's default then";
}

class PracticeSpeakerTest : public ::testing::Test {
protected:
    PracticeSpeakerTest() {
        auto owned = std::make_unique<speech::FakeSpeechSynthesizer>();
        // Kept before ownership moves to the speaker, so the tests can still drive the fake. It is
        // valid only as long as the speaker lives.
        synth = owned.get();
        synth->voices = {{"fr", "French", "fr-FR", VoiceQuality::standard}};
        speaker = std::make_unique<ui::PracticeSpeaker>(queue, std::move(owned));
    }
    // Declared before the speaker, which refers to it, and so destroyed after it.
    orvanta::platform::ManualMainQueue queue;
    speech::FakeSpeechSynthesizer* synth = nullptr;
    std::unique_ptr<ui::PracticeSpeaker> speaker;
    std::vector<std::string> done;
};

TEST_F(PracticeSpeakerTest, SpeaksPlainMathWithTheUtteranceSettings) {
    speaker->speak("La marge vaut $\\frac{a}{b}$.", "fr", [&] { done.push_back("a"); });
    // speak() reaches the synthesiser directly; the queue has not run yet.
    ASSERT_EQ(synth->spoken.size(), 1u);
    const auto& u = synth->spoken[0];
    EXPECT_EQ(u.text.find('$'), std::string::npos);
    EXPECT_EQ(u.text.find("\\frac"), std::string::npos);
    // The dollar signs and the LaTeX command are gone, and the fraction is written as "(a)/(b)",
    // which a voice can read aloud.
    EXPECT_NE(u.text.find("(a)/(b)"), std::string::npos) << u.text;
    EXPECT_EQ(u.voice->identifier, "fr");
    EXPECT_EQ(u.rate, 0.5);
    EXPECT_EQ(u.pitchMultiplier, 1.0);
    EXPECT_EQ(u.postUtteranceDelay, 0.15);
    EXPECT_TRUE(speaker->isWaiting());
    synth->finish();
    // The end of speech is delivered through the main queue, so the callback needs this run as
    // well as finish().
    queue.runPending();
    EXPECT_EQ(done, std::vector<std::string>{"a"});
    EXPECT_FALSE(speaker->isWaiting());
}

TEST_F(PracticeSpeakerTest, StopReleasesOnceAndLateReportsDoNotReleaseANewerWait) {
    speaker->stop();  // silent: nothing happens
    queue.runPending();
    speaker->speak("Un", "fr", [&] { done.push_back("un"); });
    speaker->stop();
    EXPECT_FALSE(synth->isSpeaking());
    queue.runPending();
    EXPECT_EQ(done, std::vector<std::string>{"un"});

    // The cut-off line's report arrives after the next line started.
    speaker->speak("Deux", "fr", [&] { done.push_back("deux"); });
    // Starting "Trois" cuts off "Deux", whose callback must still run. When the queue delivers
    // that report, it may release only the wait of "Deux"; taking it for "Trois" would end the new
    // line while it is being spoken.
    speaker->speak("Trois", "fr", [&] { done.push_back("trois"); });
    queue.runPending();
    EXPECT_EQ(done, (std::vector<std::string>{"un", "deux"}));
    EXPECT_TRUE(speaker->isWaiting()) << "trois still waits";
    synth->finish();
    // A second finish() must not run the callback again: "trois" appears once below.
    synth->finish();
    queue.runPending();
    EXPECT_EQ(done, (std::vector<std::string>{"un", "deux", "trois"}));
}

// espeak-ng, heard on a private sound server.
TEST(PracticeSpeakerEspeakTest, AFrenchVoiceIsHeardAndAStopCutsItShort) {
    // Created before the synthesiser and the recorder, and destroyed after them, so the server is
    // there for as long as either uses it.
    orvanta::testing::PrivatePulseServer pulse;
    ASSERT_TRUE(pulse.ready()) << "no private sound server";
    orvanta::platform::ManualMainQueue queue;
    auto synth = speech::makeEspeakSynthesizer();
    const auto french = ui::PracticeSpeaker::bestVoice(*synth, "fr");
    ASSERT_TRUE(french.has_value());
    // rfind with position 0 looks only at the start, so this tests for a prefix.
    EXPECT_EQ(french->language.rfind("fr", 0), 0u);
    ui::PracticeSpeaker speaker(queue, std::move(synth));

    const auto recording = pulse.folder() / "heard.raw";
    // Started before speak(), so that the beginning of the sentence is recorded too.
    orvanta::testing::SinkRecorder recorder(recording);
    bool finished = false;
    const auto started = std::chrono::steady_clock::now();
    speaker.speak("Bonjour, votre proposition m'intéresse, mais le prix me paraît élevé.", "fr",
                  [&] { finished = true; });
    // The callback comes through the queue, so the test has to keep running it; 20 s is only the
    // limit for giving up.
    ASSERT_TRUE(queue.runUntil([&] { return finished; }, 20s));
    const auto took = std::chrono::steady_clock::now() - started;
    // Reporting as soon as the text was handed over would take far less than two seconds.
    EXPECT_GT(took, 2s) << "it waits for the voice to finish";
    // Ends the recording before the file is read.
    recorder.finish();

    std::ifstream in(recording, std::ios::binary);
    std::vector<std::int16_t> pcm;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) pcm.push_back(sample);
    // The loudest tenth of a second.
    double loud = 0;
    // Steps through whole blocks of 2205 samples, a tenth of a second at 22,050 Hz, and leaves out
    // a shorter rest. The loudest block is used because silence around the speech would pull down
    // an average over the whole recording. An empty recording leaves 0 and fails the check.
    for (std::size_t at = 0; at + 2205 <= pcm.size(); at += 2205) {
        double sum = 0;
        for (std::size_t i = at; i < at + 2205; ++i) sum += double(pcm[i]) * pcm[i];
        // The RMS is divided by 32768 to give a range of 0 to 1; the limit of 0.02 is then about
        // 655 in raw sample units.
        loud = std::max(loud, std::sqrt(sum / 2205) / 32768);
    }
    EXPECT_GT(loud, 0.02) << "speech reached the sound server";

    bool stopped = false;
    speaker.speak(std::string(40, ' ') + "Laissez-moi vous expliquer en détail pourquoi ce budget ne passera jamais "
                                         "auprès de mon directeur financier cette année.",
                  "fr", [&] { stopped = true; });
    // The condition is never true, so this runs the queue for the full half second and lets the
    // sentence get under way before it is stopped.
    queue.runUntil([] { return false; }, 500ms);
    const auto stopAt = std::chrono::steady_clock::now();
    speaker.stop();
    ASSERT_TRUE(queue.runUntil([&] { return stopped; }, 10s));
    // Timed from the call to stop(), not from the start of the sentence, so it measures only how
    // long the stop takes.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s) << "cut short, long before the sentence ends";
}

// The library's state is process-wide: synthesisers made one after another
// (each window's practice card makes its own) all speak, and none hangs when
// it goes.
TEST(PracticeSpeakerEspeakTest, SynthesisersMadeOneAfterAnotherEachSpeak) {
    orvanta::testing::PrivatePulseServer pulse;
    ASSERT_TRUE(pulse.ready()) << "no private sound server";
    orvanta::platform::ManualMainQueue queue;
    // Each round destroys its speaker, and the synthesiser inside it, before the next one is made.
    // A library left unusable by that would fail the voice lookup or run into the time limit in
    // the next round.
    for (int round = 0; round < 3; ++round) {
        auto synth = speech::makeEspeakSynthesizer();
        ASSERT_TRUE(ui::PracticeSpeaker::bestVoice(*synth, "fr").has_value()) << "round " << round;
        ui::PracticeSpeaker speaker(queue, std::move(synth));
        bool finished = false;
        speaker.speak("Bonjour.", "fr", [&] { finished = true; });
        ASSERT_TRUE(queue.runUntil([&] { return finished; }, 20s)) << "round " << round;
    }
}

}  // namespace

}  // namespace practiceSpeakerTests
