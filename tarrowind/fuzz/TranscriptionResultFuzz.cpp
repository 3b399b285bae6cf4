// Reads arbitrary bytes as a transcription result, its plain twin and its
// timings in their JSON forms. TranscriptionDecodingError is the only
// refusal; whatever is read writes and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pellomar/Utilities/Logging.hpp"
#include "tarrowind/Core/Models.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static is initialised once, so the log level is set on the first input, before anything is
    // decoded, and stays set for later ones.
    static const bool quiet = [] {
        pellomar::Logging::shared().setLogLevel(pellomar::Logging::LogLevel::none);
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input's size picks the setting, so no byte is taken from the JSON: 7 bytes give true, 8
    // give false.
    const bool pretty = size % 2 == 1;

    try {
        const auto result = tarrowind::decodeTranscriptionResult(text);
        const auto again = tarrowind::decodeTranscriptionResult(tarrowind::encodeTranscriptionResult(*result, pretty));
        // A mismatch aborts instead of throwing, so the fuzzer records a crash that no handler
        // here can swallow.
        if (again->text() != result->text() || again->segments() != result->segments() ||
            again->language() != result->language() || again->timings() != result->timings() ||
            again->seekTime() != result->seekTime())
            std::abort();
        (void)tarrowind::timingReport(*result);
        (void)tarrowind::allWords(*result);
    } catch (const tarrowind::TranscriptionDecodingError&) {
    }

    try {
        // The same bytes go to each decoder in a try block of its own, so a refusal by one does
        // not keep the next from running.
        const auto twin = tarrowind::decodeTranscriptionResultStruct(text);
        if (tarrowind::decodeTranscriptionResultStruct(tarrowind::encodeTranscriptionResultStruct(twin, pretty)) != twin)
            std::abort();
    } catch (const tarrowind::TranscriptionDecodingError&) {
    }

    try {
        const auto timings = tarrowind::decodeTranscriptionTimings(text);
        // This encoder is given no pretty argument, so size plays no part here.
        if (tarrowind::decodeTranscriptionTimings(tarrowind::encodeTranscriptionTimings(timings)) != timings) std::abort();
        (void)tarrowind::realTimeFactor(timings);
        (void)tarrowind::tokensPerSecond(timings);
    } catch (const tarrowind::TranscriptionDecodingError&) {
    }
    return 0;
}
