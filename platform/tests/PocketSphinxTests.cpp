#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/Speech/SpeechRecognizer.hpp"

namespace pocketSphinxTests {
namespace {

namespace speech = orvanta::platform::speech;
namespace audio = orvanta::platform::audio;

// A recording of pocketsphinx-testdata (16 kHz mono already) under a steady
// hiss, as a call's audio has: the front end's noise estimate then matters.
std::vector<float> noisyRecording(const char* name, float hiss) {
    audio::AudioFile file(std::filesystem::path("/usr/share/pocketsphinx/test/data/librivox") / name);
    auto buffer = audio::PcmBuffer::make(file.processingFormat(), static_cast<std::uint32_t>(file.length()));
    file.read(*buffer);
    auto samples = audio::mixToMono(*buffer);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, hiss);
    for (auto& sample : samples) sample += noise(random);
    return samples;
}

std::unique_ptr<speech::Recognizer> english() {
    auto service = speech::makePocketSphinxService();
    const auto locale = service->supportedLocale("en");
    if (!locale || service->status(*locale) != speech::AssetStatus::installed) return nullptr;
    return service->makeRecognizer(*locale);
}

// What a recogniser heard before must not change what it hears next: the
// live transcriber asks for partial prefixes of an utterance, then for the
// whole of it, on the same recogniser.
TEST(PocketSphinxRecognizer, EachUtteranceIsHeardOnItsOwn) {
    auto fresh = english();
    auto used = english();
    ASSERT_TRUE(fresh && used) << "pocketsphinx-en-us is not installed";
    const auto utterance = noisyRecording("sense_and_sensibility_01_austen_64kb-0920.wav", 0.01f);
    const auto alone = fresh->recognize(utterance).text;
    ASSERT_FALSE(alone.empty());
    // Partials every 0.8 s, as the transcriber hands them out.
    for (std::size_t end = 12'800; end < utterance.size(); end += 12'800)
        used->recognize(std::span<const float>(utterance).first(end));
    EXPECT_EQ(used->recognize(utterance).text, alone);
}

}  // namespace
}  // namespace pocketSphinxTests
