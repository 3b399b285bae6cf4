/*
 * Prepares CTC models and audio for tests, together with the log probabilities to expect for that
 * audio. Model folders come from a Python generator and are cached in the temp directory under a
 * hash of its text and options. For audio, each frame's class and probability are packed into one
 * number, the level, which fills every sample of the frame. Expected rows are worked out by
 * unpacking that same level, so they carry the rounding and clamping the audio has. Token ids
 * throughout are positions in the piece table.
 */
#include "nimbrel/tests/support/CtcTestSupport.hpp"

#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace nimbrel::testsupport {

namespace fs = std::filesystem;

namespace {

// vocab.json of the generated directory, in id order.
constexpr std::array<std::string_view, kCtcVocabularySize> kPieces{
    "<unk>", "\u2581", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q",
    "r", "s", "t", "u", "v", "w", "x", "y", "z", "\u2581the", "\u2581call", "\u2581with", "\u2581meet", "ing",
    "\u2581to", "day", "\u2581team", "\u2581and", "\u2581or", "van", "ta", "\u2581nim", "brel", "\u2581hal", "ve", "na",
    "\u2581kes", "sel", "\u2581t", "\u2581th", "\u2581c", "\u2581ca", "\u2581cal", "\u2581w", "\u2581wi", "\u2581wit",
    "\u2581m", "\u2581me", "\u2581mee", "in", "da", "\u2581te", "\u2581tea", "\u2581a", "\u2581an", "\u2581o", "va",
    "\u2581n", "\u2581ni", "br", "bre", "\u2581h", "\u2581ha", "\u2581k", "\u2581ke", "se"};

// These strings are both the generator's arguments and part of the cache key, so an option that
// changes the bundle must appear here, or two different bundles would share one folder.
std::vector<std::string> generatorOptions(const CtcFixtureOptions& options) {
    return {"output=" + options.output, std::string("layout=") + (options.rank4 ? "bvut" : "btv"),
            std::string("audio_type=") + (options.audioFloat16 ? "float16" : "float32"),
            "audio_rank=" + std::to_string(options.audioRank), std::string("mel_length=") + (options.melLength ? "1" : "0")};
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Undoes the packing in ctcFrameLevel: the whole part of the level names the class, the fraction
// says how far the margin falls short of the maximum. Level 3.5 gives half of kCtcMaxMargin, level
// 3.0 all of it.
float marginOf(float level) {
    const float k = std::floor(level);
    const float q = level - k;
    return (1.0f - q) * kCtcMaxMargin;
}

}  // namespace

fs::path ctcModelBundle(const CtcFixtureOptions& options) {
    const fs::path script = orvanta::testing::sourcePath("nimbrel/tests/support/ctc_fixtures.py");
    const auto args = generatorOptions(options);
    // Keyed by the generator's text too, so an edited generator never meets a stale bundle.
    std::string key = readWhole(script);
    for (const auto& arg : args) key += "\n" + arg;
    const fs::path cache = fs::temp_directory_path() / "ctc-bundles";
    const fs::path folder = cache / ("c" + std::to_string(std::hash<std::string>{}(key)));
    // The tokenizer file stands for a finished bundle; with it present the generator is not run.
    if (fs::exists(folder / "tokenizer.json")) return folder;
    fs::create_directories(cache);
    // Built aside and renamed into place: parallel test processes never see half a bundle.
    const fs::path staging = cache / ("staging-" + std::to_string(::getpid()) + "-" + folder.filename().string());
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(staging);
    std::vector<std::string> command{"/usr/bin/python3", script.string(), staging.string()};
    command.insert(command.end(), args.begin(), args.end());
    orvanta::testing::runTool(command);
    // The error code keeps a lost race from throwing: a filled folder already in place makes the
    // rename fail, and this process then drops its own build and returns the existing one.
    std::error_code raced;
    fs::rename(staging, folder, raced);
    if (raced) fs::remove_all(staging);
    return folder;
}

// Gives the test its own copy to alter, since the cached folder is shared by later calls with the
// same options. Files of the same name are replaced; others in the directory stay.
fs::path writeCtcModelDirectory(const fs::path& directory, const CtcFixtureOptions& options) {
    const fs::path bundle = ctcModelBundle(options);
    fs::create_directories(directory);
    fs::copy(bundle, directory, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return directory;
}

float ctcFrameLevel(const CtcFrame& frame) {
    if (frame.token < 0 || frame.token > kCtcBlankId) throw std::invalid_argument("no such CTC class");
    // Blank takes 0 and token t takes t + 1, so token 2 at probability 1 has level 3.0.
    const double k = frame.token == kCtcBlankId ? 0.0 : static_cast<double>(frame.token + 1);
    const double p = frame.probability;
    // softmax(M at one class, 0 at the other V - 1) = p  <=>  M = ln(p (V - 1) / (1 - p)).
    double margin = p >= 1.0 ? kCtcMaxMargin : std::log(p * static_cast<double>(kCtcClasses - 1) / (1.0 - p));
    // Written negated so that NaN also ends up at 2. The lower bound keeps the fraction below 1,
    // as a margin of 0 would carry the level into the next class.
    if (!(margin >= 2.0)) margin = 2.0;
    margin = std::min<double>(margin, kCtcMaxMargin);
    return static_cast<float>(k + (1.0 - margin / kCtcMaxMargin));
}

std::vector<float> ctcAudio(std::span<const CtcFrame> frames, std::size_t totalSamples) {
    const auto frameSamples = static_cast<std::size_t>(kCtcFrameSamples);
    // Samples past the last frame stay 0, which is the level of a blank at full margin. A total of
    // 0 means exactly the frames' length; a shorter total cuts the frames off.
    std::vector<float> samples(totalSamples ? totalSamples : frames.size() * frameSamples, 0.0f);
    for (std::size_t i = 0; i < frames.size() && i * frameSamples < samples.size(); ++i) {
        const float level = ctcFrameLevel(frames[i]);
        const std::size_t end = std::min(samples.size(), (i + 1) * frameSamples);
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(i * frameSamples),
                  samples.begin() + static_cast<std::ptrdiff_t>(end), level);
    }
    return samples;
}

// Tokens {2, 3} with 1 leading blank, 2 frames per token and 1 blank after give blank, 2, 2,
// blank, 3, 3, blank. Negative counts act as 0.
std::vector<CtcFrame> ctcPath(const std::vector<std::int64_t>& tokens, int leadingBlanks, int framesPerToken,
                              int blanksAfterToken, float probability) {
    std::vector<CtcFrame> path(static_cast<std::size_t>(std::max(0, leadingBlanks)), CtcFrame{kCtcBlankId, probability});
    for (const auto token : tokens) {
        for (int i = 0; i < framesPerToken; ++i) path.push_back(CtcFrame{token, probability});
        for (int i = 0; i < blanksAfterToken; ++i) path.push_back(CtcFrame{kCtcBlankId, probability});
    }
    return path;
}

std::vector<float> ctcExpectedRow(const CtcFrame& frame) {
    const double margin = marginOf(ctcFrameLevel(frame));
    // Log-softmax with the frame's class at 0 and the others at -margin, the same distances as
    // margin and 0. ctcFrameLevel has already thrown for a token out of range, before it is used
    // as an index below.
    const double logSum = std::log(std::exp(0.0) + static_cast<double>(kCtcClasses - 1) * std::exp(-margin));
    std::vector<float> row(static_cast<std::size_t>(kCtcClasses), static_cast<float>(-margin - logSum));
    row[static_cast<std::size_t>(frame.token)] = static_cast<float>(-logSum);
    return row;
}

std::vector<std::vector<float>> ctcExpectedLogProbs(std::span<const CtcFrame> frames) {
    std::vector<std::vector<float>> rows;
    rows.reserve(frames.size());
    for (const auto& frame : frames) rows.push_back(ctcExpectedRow(frame));
    return rows;
}

std::int64_t ctcTokenId(std::string_view piece) {
    const auto it = std::find(kPieces.begin(), kPieces.end(), piece);
    if (it == kPieces.end()) throw std::invalid_argument("no CTC fixture piece \"" + std::string(piece) + "\"");
    return static_cast<std::int64_t>(it - kPieces.begin());
}

}  // namespace nimbrel::testsupport
