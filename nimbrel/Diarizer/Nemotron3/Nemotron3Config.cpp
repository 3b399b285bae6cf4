/*
 * Builds and checks the settings of the Nemotron 3 diariser. Named presets come from the static
 * factories or, for the split graphs, from a helper that varies only the chunk length and the file
 * name; preset() looks a name up and adjusts the file name for the quantised form. Construction
 * accepts any sizes, so validate() has to run before they are used for allocation or indexing.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <utility>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace nimbrel {

namespace {

// Both bounds are inclusive. The upper one keeps each size small enough for validate() to add and
// multiply them in 64 bits.
void requireRange(std::string_view field, std::int64_t value, std::int64_t least) {
    if (value < least || value > Nemotron3Config::maxIndex) {
        throw Nemotron3Error(Nemotron3Error::InvalidState{"configuration " + std::string(field) + " is " + std::to_string(value) +
                                                          ", expected " + std::to_string(least) + " to " +
                                                          std::to_string(Nemotron3Config::maxIndex)});
    }
}

// Uses the same context, FIFO and cache sizes as the fast presets, so split(32, ...) differs from
// fast32() only in its file name and in splitGraph, which also changes the hub subdirectory.
Nemotron3Config split(std::int64_t chunkLen, std::string fileName) {
    return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, std::move(fileName), true);
}

// The names are not all those of the factories: "ultra" maps to ultraLow(), and the split presets
// can be reached only by name.
std::optional<Nemotron3Config> basePreset(std::string_view name) {
    if (name == "offline") return Nemotron3Config::offline();
    if (name == "low") return Nemotron3Config::low();
    if (name == "verylow") return Nemotron3Config::veryLow();
    if (name == "ultra") return Nemotron3Config::ultraLow();
    if (name == "fast") return Nemotron3Config::fast();
    if (name == "fast24") return Nemotron3Config::fast24();
    if (name == "fast32") return Nemotron3Config::fast32();
    if (name == "fast128") return Nemotron3Config::fast128();
    if (name == "efficient") return Nemotron3Config::efficient();
    if (name == "fast32-split") return split(32, "Nemotron3Diarizer_s32_split.mlmodelc");
    if (name == "fast32-split-w8a8") return split(32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc");
    if (name == "c128-split") return split(128, "Nemotron3Diarizer_c128_split.mlmodelc");
    if (name == "c128-split-w8a8") return split(128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc");
    if (name == "c192-split") return split(192, "Nemotron3Diarizer_c192_split.mlmodelc");
    if (name == "c256-split") return split(256, "Nemotron3Diarizer_c256_split.mlmodelc");
    return std::nullopt;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text. The replacement "_int8.mlmodelc" itself contains
    // ".mlmodelc", so searching from the same place would match it again without end. The text to
    // find must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

Nemotron3Config::Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                 std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                 std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

void Nemotron3Config::validate() const {
    requireRange("chunkLen", chunkLen, 1);
    requireRange("chunkLeftContext", chunkLeftContext, 0);
    requireRange("chunkRightContext", chunkRightContext, 0);
    requireRange("fifoLen", fifoLen, 1);
    requireRange("spkcacheLen", spkcacheLen, 1);
    requireRange("spkcacheUpdatePeriod", spkcacheUpdatePeriod, 0);
    requireRange("spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk, 0);
    // Each term is at most maxIndex, so the sum cannot overflow.
    const std::int64_t frames = packedFrames() + spkcacheSilFramesPerSpk;
    // The offline preset has 264 + 40 + 380 + 1 = 685 frames, and 685 x 8 = 5480 is well below the
    // limit. With 8 speakers the largest accepted total is 12499 frames (99992); 12500 gives
    // 100000 and is refused.
    if (frames * numSpeakers >= maxIndex) {
        throw Nemotron3Error(Nemotron3Error::InvalidState{"configuration of " + std::to_string(frames) +
                                                          " frames is too large for " + std::to_string(numSpeakers) +
                                                          " speakers (index limit " + std::to_string(maxIndex) + ")"});
    }
}

// Each preset is built once and handed out as a copy.
Nemotron3Config Nemotron3Config::offline() {
    // Waits for 340 + 40 encoder frames of 8 mel frames each, a latencySeconds() of 30.4.
    static const Nemotron3Config value(340, 0, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::low() {
    // Latency is (9 + 4) x 8 x 0.01 = 1.04 seconds, and the packed sequence is 264 + 264 + 13 =
    // 541 frames.
    static const Nemotron3Config value(9, 0, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::veryLow() {
    static const Nemotron3Config value(6, 0, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::ultraLow() {
    // The shortest latency of the presets: (3 + 1) x 8 x 0.01 = 0.32 seconds.
    static const Nemotron3Config value(3, 0, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::fast() {
    // Same chunk and context as low(), so the same latency, but the shorter FIFO cuts the packed
    // sequence from 541 to 317 frames.
    static const Nemotron3Config value(9, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::efficient() {
    // Keeps the long FIFO of low() with a chunk of 48, which raises the latency to 4.16 seconds.
    static const Nemotron3Config value(48, 0, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::fast24() {
    static const Nemotron3Config value(24, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::fast32() {
    static const Nemotron3Config value(32, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false);
    return value;
}
Nemotron3Config Nemotron3Config::fast128() {
    // Latency is (128 + 4) x 8 x 0.01 = 10.56 seconds.
    static const Nemotron3Config value(128, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false);
    return value;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    constexpr std::string_view int8Suffix = "-int8";
    if (name.ends_with(int8Suffix)) {
        // Looks up the name without its suffix, so "fast-int8" starts from "fast" and ends with
        // the file Nemotron3Diarizer_fast_int8.mlmodelc. Only the file name changes, not the
        // sizes. An unknown base falls through to the plain lookup below, which has no suffixed
        // names and returns nothing.
        if (auto base = preset(name.substr(0, name.size() - int8Suffix.size()))) {
            base->modelFileName = replaceAll(std::move(base->modelFileName), ".mlmodelc", "_int8.mlmodelc");
            return base;
        }
    }
    return basePreset(name);
}

}  // namespace nimbrel
