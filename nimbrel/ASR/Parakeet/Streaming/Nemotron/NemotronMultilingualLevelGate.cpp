/*
 * Decides whether a chunk's audio level counts as quiet and reads the gate's two settings from the
 * environment. The parsers take text and fall back to a default on anything malformed, so a bad
 * variable does not stop the stream. Test settings, when present, take the place of the
 * environment ones.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualLevelGate.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace nimbrel {

namespace {

std::optional<std::string> levelGateEnvironmentValue(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace

NemotronMultilingualLevelGate::Settings NemotronMultilingualLevelGate::settings() const {
    return settingsForTesting ? *settingsForTesting : fromEnvironment();
}

bool NemotronMultilingualLevelGate::isQuiet(std::span<const float> samples, float threshold) {
    // The comparison is strict and a root mean square is not negative, so at threshold 0 no chunk
    // with samples is quiet.
    return samples.empty() || NemotronMultilingualBuffers::rootMeanSquare(samples) < threshold;
}

float NemotronMultilingualLevelGate::vadRmsThreshold(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 0;
    std::string_view text = *value;
    // The C parser's optional plus sign; from_chars takes only a minus.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return 0;
    float parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be a number: "0.02" is taken, while "0.02x" and " 0.02" give 0.
    if (error != std::errc{} || end != text.data() + text.size()) return 0;
    // Values outside the open range 0 to 1 give 0; NaN fails both comparisons and ends there too.
    return parsed > 0 && parsed < 1 ? parsed : 0;
}

std::int64_t NemotronMultilingualLevelGate::vadHangoverChunks(const std::optional<std::string>& value) {
    constexpr std::int64_t fallback = 2;
    if (!value || value->empty()) return fallback;
    std::string_view text = *value;
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return fallback;
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    // "5" gives 5; "0", "-3" and a number too large for 64 bits give the fallback of 2.
    return parsed > 0 ? parsed : fallback;
}

NemotronMultilingualLevelGate::Settings NemotronMultilingualLevelGate::fromEnvironment() {
    // A function-local static is initialised once, even with several threads calling, so later
    // changes to the variables have no effect.
    static const Settings gate{vadRmsThreshold(levelGateEnvironmentValue("NIMBREL_VAD_RMS_THRESHOLD")),
                               vadHangoverChunks(levelGateEnvironmentValue("NIMBREL_VAD_HANGOVER_CHUNKS"))};
    return gate;
}

}  // namespace nimbrel
