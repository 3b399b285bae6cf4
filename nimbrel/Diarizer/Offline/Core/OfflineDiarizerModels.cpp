/*
 * Loads everything the offline diarizer needs into one OfflineDiarizerModels value: four ML models
 * obtained through ModelHub and the PLDA psi weights from a JSON file. The load method fetches the
 * models in two hub calls, because the fbank model runs on different compute units, and then has
 * loadPLDAPsi read the weights from the same folder. The weights travel from a size-checked file
 * read through JSON parsing and Base64 decoding to 32-bit floats, which are widened to double. A
 * missing model, or a weights file that is absent or malformed, fails the whole load, so no partly
 * filled set is returned.
 */
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

// Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
// globals are initialised.
const AppLogger& modelsLogger() {
    static const AppLogger logger("OfflineDiarizerModels");
    return logger;
}

// The switch has no default, so a compiler can warn when a new enumerator is not handled. A value
// outside the enum falls through to ".unknown".
std::string computeUnitsName(ml::MLComputeUnits units) {
    switch (units) {
        case ml::MLComputeUnits::cpuOnly: return ".cpuOnly";
        case ml::MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
        case ml::MLComputeUnits::all: return ".all";
        case ml::MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

// Being noreturn, it lets callers dereference an optional or iterator straight after a failed
// check has been sent here.
[[noreturn]] void failProcessing(std::string message) {
    throw OfflineDiarizationError(OfflineDiarizationError::ProcessingFailed{std::move(message)});
}

// Looks up by file name but reports the model's logical name in the error. The result is a copy,
// and the map keeps its entry.
ml::MLModel takeModel(std::map<std::string, ml::MLModel>& models, std::string_view file, std::string_view name) {
    const auto found = models.find(std::string(file));
    if (found == models.end()) throw OfflineDiarizationError(OfflineDiarizationError::ModelNotLoaded{std::string(name)});
    return found->second;
}

// Standard Base64 with every character outside the alphabet skipped. Padding
// may only close the text. None when what is left cannot be decoded.
std::optional<std::vector<std::uint8_t>> decodeBase64Lenient(std::string_view text) {
    // Maps each byte value to its 6-bit digit, or to -1 outside the alphabet. '=' is also -1, so
    // the decoding pass below skips padding without a special case.
    static const std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    // The first pass only counts and checks, so malformed text is turned down before any output is
    // built.
    std::size_t digits = 0, padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
        } else if (table[static_cast<unsigned char>(c)] >= 0) {
            if (padding > 0) return std::nullopt;  // data after padding
            ++digits;
        }
    }
    // One digit left over carries just 6 bits, too few for a byte. Two or three left over are
    // accepted even without padding, so "QUI" decodes like "QUI=".
    if (digits % 4 == 1 || padding > 2) return std::nullopt;
    // Padding is optional, but when present it must fill the last group of four: "QUI=" has 3 + 1
    // and passes, "QUI==" has 3 + 2 and fails.
    if (padding > 0 && (digits + padding) % 4 != 0) return std::nullopt;

    std::vector<std::uint8_t> bytes;
    // Three bytes for each full group, plus at most two from an incomplete one, so the vector does
    // not grow while decoding.
    bytes.reserve(digits / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        const std::int8_t value = table[static_cast<unsigned char>(c)];
        if (value < 0) continue;
        // Old bits shift out of the top harmlessly, as at most 12 low bits are still pending. For
        // "QUI" the digits are 16, 20 and 8: after the second, 1044 >> 4 gives 65, and after the
        // third, 66824 >> 2 gives 66 in its low byte. The last 2 bits are dropped.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFFu));
        }
    }
    return bytes;
}

std::string readSmallFile(const fs::path& path) {
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    // Filesystem errors from this function pass through loadPLDAPsi unchanged, unlike JSON errors,
    // which are converted there.
    const std::uintmax_t size = fs::file_size(path);  // throws filesystem_error when unreadable
    if (size > OfflineDiarizerModels::maxParametersFileBytes)
        failProcessing("PLDA parameters file is too large (" + std::to_string(size) + " bytes, at most " +
                       std::to_string(OfflineDiarizerModels::maxParametersFileBytes) + ")");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("Cannot open PLDA parameters file", path,
                                   std::make_error_code(std::errc::permission_denied));
    std::string content(static_cast<std::size_t>(size), '\0');
    in.read(content.data(), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken gives a short read, reported here as an error
    // instead of leaving zero bytes at the end of the text.
    if (in.gcount() != static_cast<std::streamsize>(size))
        throw fs::filesystem_error("Cannot read PLDA parameters file", path, std::make_error_code(std::errc::io_error));
    return content;
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  const std::optional<MLModelConfiguration>& configuration,
                                                  const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = directory.value_or(defaultModelsDirectory());
    modelsLogger().info("Loading offline diarization models from " + folder.string());
    const auto start = std::chrono::steady_clock::now();
    // Only the compute units are taken from the configuration; its other settings have no effect
    // on this load.
    const ml::MLComputeUnits units = configuration ? configuration->computeUnits : ml::MLComputeUnits::all;

    namespace names = ModelNames::OfflineDiarizer;
    const std::string variant = "offline";
    auto main = ModelHub::loadModels(Repo::diarizer,
                                     {std::string(names::segmentationFile), std::string(names::embeddingFile),
                                      std::string(names::pldaRhoFile)},
                                     folder, units, variant, DownloadConfig::defaultConfig(), progressHandler, stop);
    ml::MLModel segmentation = takeModel(main, names::segmentationFile, names::segmentation);
    ml::MLModel embedding = takeModel(main, names::embeddingFile, names::embedding);
    ml::MLModel pldaRho = takeModel(main, names::pldaRhoFile, names::pldaRho);

    // A separate call because the units apply to all the models of one call, and fbank stays on
    // the CPU whatever the configuration asks for.
    auto fbankModels = ModelHub::loadModels(Repo::diarizer, {std::string(names::fbankFile)}, folder,
                                            ml::MLComputeUnits::cpuOnly, variant, DownloadConfig::defaultConfig(),
                                            progressHandler, stop);
    ml::MLModel fbank = takeModel(fbankModels, names::fbankFile, names::fbank);

    std::vector<double> psi = loadPLDAPsi(folder);

    // Covers everything since the start of the load, including downloads and reading the weights,
    // although the log labels it as compile time.
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f", duration);
    modelsLogger().info(std::string("Offline diarization models ready (compile: ") + seconds +
                        "s, computeUnits: segmentation/embedding/plda=" + computeUnitsName(units) +
                        ", fbank=" + computeUnitsName(ml::MLComputeUnits::cpuOnly) + ")");
    // The initialisers are positional, and the four models share one type. Swapping two of them
    // would still compile, so the order must follow the struct's fields.
    return OfflineDiarizerModels{std::move(segmentation), std::move(fbank), std::move(embedding), std::move(pldaRho),
                                 std::move(psi), duration};
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
    // Tried in order and the first regular file wins, so a copy directly in the folder takes
    // precedence over those in subfolders.
    static const std::array<const char*, 4> candidates = {
        "plda-parameters.json", "speaker-diarization/plda-parameters.json",
        "speaker-diarization-coreml/plda-parameters.json", "speaker-diarization-offline/plda-parameters.json"};
    std::optional<fs::path> found;
    for (const char* candidate : candidates) {
        const fs::path path = directory / candidate;
        // Receives the lookup error so that a candidate that is missing or cannot be examined is
        // passed over without throwing.
        std::error_code error;
        // Only a regular file counts: a device or pipe under that name is not read.
        if (!fs::is_regular_file(path, error)) continue;
        found = path;
        break;
    }
    if (!found) failProcessing("PLDA parameters file not found in " + directory.string());

    const std::string content = readSmallFile(*found);
    // A damaged or truncated download must surface as this family's error,
    // not as the parser's own exception type.
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(content);
    } catch (const nlohmann::json::exception& e) {
        failProcessing("PLDA parameters file is not valid JSON (" + found->string() + "): " + e.what());
    }

    // One message serves every structural fault below. The expected nesting is tensors, then psi,
    // then the string data_base64, and nothing else in the document is read.
    const std::string decodeFailure = "Failed to decode PLDA psi parameters";
    if (!root.is_object()) failProcessing(decodeFailure);
    const auto tensors = root.find("tensors");
    if (tensors == root.end() || !tensors->is_object()) failProcessing(decodeFailure);
    const auto psiTensor = tensors->find("psi");
    if (psiTensor == tensors->end() || !psiTensor->is_object()) failProcessing(decodeFailure);
    const auto data = psiTensor->find("data_base64");
    if (data == psiTensor->end() || !data->is_string()) failProcessing(decodeFailure);
    const auto bytes = decodeBase64Lenient(data->get_ref<const std::string&>());
    if (!bytes) failProcessing(decodeFailure);
    // Catches text that decodes to nothing or to fewer than the four bytes of one value, so the
    // result has at least one element.
    if (bytes->size() < sizeof(float)) failProcessing("PLDA psi tensor is empty");

    // Whole values only: 10 decoded bytes give 2 floats, and the last 2 bytes are not used.
    std::vector<double> psi(bytes->size() / sizeof(float));
    for (std::size_t i = 0; i < psi.size(); ++i) {
        const std::uint8_t* b = bytes->data() + i * 4;
        // Puts the little-endian bytes together by shifting, so the result does not depend on the
        // host's byte order. The bytes 00 00 80 3F become 0x3F800000, which is 1.0.
        const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        float value;
        // Copying the bits reinterprets them as a float without breaking the aliasing rules that a
        // pointer cast would.
        std::memcpy(&value, &bits, sizeof value);
        // A NaN or infinite weight would poison every VBx score downstream.
        if (!std::isfinite(value)) failProcessing("PLDA psi tensor holds a non-finite value at index " + std::to_string(i));
        // Widening a float to double is exact, so no precision is lost here.
        psi[i] = static_cast<double>(value);
    }
    return psi;
}

}  // namespace nimbrel
