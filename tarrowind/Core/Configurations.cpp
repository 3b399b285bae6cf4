/*
 * Names the decoding enums, builds default options, judges a decoded result against its
 * thresholds, and turns options into JSON text and back. Encoding leaves out absent optional
 * fields. Decoding first checks that the required booleans and numbers are present and of the
 * right kind, then reads field by field through templates that check a number's range before
 * converting it. Input it can't accept ends in std::invalid_argument, so callers needn't know the
 * JSON library's exceptions.
 */
#include "tarrowind/Core/Configurations.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <type_traits>

namespace tarrowind {

std::string_view description(DecodingTask task) noexcept {
    return task == DecodingTask::transcribe ? "transcribe" : "translate";
}

const std::vector<DecodingTask>& allDecodingTasks() {
    // taskFromJson looks up the names of this list only, so a task missing here couldn't be
    // decoded.
    static const std::vector<DecodingTask> all{DecodingTask::transcribe, DecodingTask::translate};
    return all;
}

std::string_view rawValue(ChunkingStrategy strategy) noexcept {
    return strategy == ChunkingStrategy::none ? "none" : "vad";
}

// Matches exactly, case included; decodeDecodingOptions turns the empty answer for any other text
// into an error.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept {
    if (raw == "none") return ChunkingStrategy::none;
    if (raw == "vad") return ChunkingStrategy::vad;
    return std::nullopt;
}

const std::vector<ChunkingStrategy>& allChunkingStrategies() {
    static const std::vector<ChunkingStrategy> all{ChunkingStrategy::none, ChunkingStrategy::vad};
    return all;
}

// Without an explicit choice, language detection is the opposite of the prefill prompt: (true,
// nullopt) gives false, (false, nullopt) gives true, and (true, true) keeps true.
DecodingOptions makeDecodingOptions(bool usePrefillPrompt, std::optional<bool> detectLanguage) {
    DecodingOptions options;
    options.usePrefillPrompt = usePrefillPrompt;
    options.detectLanguage = detectLanguage.value_or(!usePrefillPrompt);
    return options;
}

// The first matching test wins, so the order counts. With noSpeechThreshold 0.6 and
// logProbThreshold -1.0, a noSpeechProb of 0.7 and an avgLogProb of -1.5 give {false, "silence"}
// unless the first-token flag is set, since the silence test comes before the log-probability one.
// A value equal to its threshold passes, an absent threshold switches its test off, and no match
// gives nullopt.
std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio, float avgLogProb) {
    if (isFirstTokenLogProbTooLow) return DecodingFallback{true, "firstTokenLogProbThreshold"};
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) return DecodingFallback{false, "silence"};
    if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
        return DecodingFallback{true, "compressionRatioThreshold"};
    }
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) return DecodingFallback{true, "logProbThreshold"};
    return std::nullopt;
}

namespace {

using Json = nlohmann::ordered_json;

// An absent value writes no key rather than null; optionalValue reads both as absent.
template <typename T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// Returns a reference into json, which must outlive it. A key holding null counts as present.
const Json& requiredKey(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end()) throw std::invalid_argument(std::string("Missing key \"") + key + "\" in decoding options");
    return *found;
}

// Numbers must fit the field: no rounding of 1.5 into an int, no float
// overflowing to infinity.
void requireFit(const Json& value, bool integer, bool isFloat, const char* key) {
    if (!value.is_number()) return;
    const double number = value.get<double>();
    // For an int, 2147483647 fits and 2147483648 doesn't, and 2.0 is refused too because parsing
    // stores it as a floating-point number. For a float, 1e39 is refused; the bound lies just
    // under the largest float.
    const bool fits = integer ? value.is_number_integer() && number >= -2147483648.0 && number <= 2147483647.0
                              : !isFloat || (number >= -3.4e38 && number <= 3.4e38);
    if (!fits) throw std::invalid_argument(std::string("Number out of range for key \"") + key + "\" in decoding options");
}

template <typename T>
void requireFitting(const Json& value, const char* key) {
    // Arrays are checked element by element through the recursion, so one number out of range
    // rejects the whole list; bool and string have no range and pass unchecked.
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, float>) {
        requireFit(value, std::is_same_v<T, int>, std::is_same_v<T, float>, key);
    } else if constexpr (std::is_same_v<T, std::vector<int>> || std::is_same_v<T, std::vector<float>>) {
        if (!value.is_array()) return;
        for (const auto& element : value) requireFitting<typename T::value_type>(element, key);
    }
}

template <typename T>
T requiredValue(const Json& json, const char* key) {
    const auto& value = requiredKey(json, key);
    // Must come before get, which would convert an oversized or fractional number without an
    // error.
    requireFitting<T>(value, key);
    try {
        return value.get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument(std::string("Wrong type for key \"") + key + "\" in decoding options");
    }
}

template <typename T>
std::optional<T> optionalValue(const Json& json, const char* key) {
    const auto found = json.find(key);
    // Missing and null both mean absent, but a value that can't be converted still throws.
    if (found == json.end() || found->is_null()) return std::nullopt;
    requireFitting<T>(*found, key);
    try {
        return found->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument(std::string("Wrong type for key \"") + key + "\" in decoding options");
    }
}

// Booleans and numbers are not interchangeable in this form.
void requireKind(const Json& json, const char* key, bool boolean) {
    const auto& value = requiredKey(json, key);
    if (boolean ? !value.is_boolean() : !value.is_number()) {
        throw std::invalid_argument(std::string("Wrong type for key \"") + key + "\" in decoding options");
    }
}

// Expects an object such as {"transcribe": {}}: the name is the key, and the object under it isn't
// looked into. Both known names together, or neither, are an error; other keys are passed over, so
// {"transcribe": {}, "other": 1} gives transcribe.
DecodingTask taskFromJson(const Json& value) {
    if (!value.is_object()) throw std::invalid_argument("Wrong type for key \"task\" in decoding options");
    std::vector<DecodingTask> found;
    for (const auto task : allDecodingTasks()) {
        const auto entry = value.find(std::string(description(task)));
        if (entry == value.end()) continue;
        if (!entry->is_object()) throw std::invalid_argument("Wrong type for key \"task\" in decoding options");
        found.push_back(task);
    }
    if (found.size() != 1) throw std::invalid_argument("Invalid number of keys found, expected one.");
    return found.front();
}

}  // namespace

std::string encodeDecodingOptions(const DecodingOptions& o) {
    // ordered_json keeps keys in the order they are inserted, so the text follows the order of
    // these lines.
    Json json;
    json["verbose"] = o.verbose;
    // The inner pair of string and object makes this an object with one key, {"transcribe": {}},
    // the shape taskFromJson reads.
    json["task"] = Json{{std::string(description(o.task)), Json::object()}};
    putOptional(json, "language", o.language);
    // Floats are stored as doubles, so 0.2F is written as 0.20000000298023224 and reads back as
    // the same float.
    json["temperature"] = o.temperature;
    json["temperatureIncrementOnFallback"] = o.temperatureIncrementOnFallback;
    json["temperatureFallbackCount"] = o.temperatureFallbackCount;
    json["sampleLength"] = o.sampleLength;
    json["topK"] = o.topK;
    json["usePrefillPrompt"] = o.usePrefillPrompt;
    json["detectLanguage"] = o.detectLanguage;
    json["skipSpecialTokens"] = o.skipSpecialTokens;
    json["withoutTimestamps"] = o.withoutTimestamps;
    json["wordTimestamps"] = o.wordTimestamps;
    putOptional(json, "maxInitialTimestamp", o.maxInitialTimestamp);
    putOptional(json, "maxWindowSeek", o.maxWindowSeek);
    json["clipTimestamps"] = o.clipTimestamps;
    json["windowClipTime"] = o.windowClipTime;
    putOptional(json, "promptTokens", o.promptTokens);
    putOptional(json, "prefixTokens", o.prefixTokens);
    json["suppressBlank"] = o.suppressBlank;
    json["suppressTokens"] = o.suppressTokens;
    putOptional(json, "compressionRatioThreshold", o.compressionRatioThreshold);
    putOptional(json, "logProbThreshold", o.logProbThreshold);
    putOptional(json, "firstTokenLogProbThreshold", o.firstTokenLogProbThreshold);
    putOptional(json, "noSpeechThreshold", o.noSpeechThreshold);
    json["concurrentWorkerCount"] = o.concurrentWorkerCount;
    if (o.chunkingStrategy) json["chunkingStrategy"] = std::string(rawValue(*o.chunkingStrategy));
    // Written only when true; the decoder takes a missing key as false, so both values survive the
    // round trip.
    if (o.scoreForeignSpeech) json["scoreForeignSpeech"] = true;
    return json.dump();
}

DecodingOptions decodeDecodingOptions(std::string_view text) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("Decoding options are not valid JSON");
    }
    if (!json.is_object()) throw std::invalid_argument("Decoding options must be a JSON object");
    // A key in this list or the next must be present; a missing one is an error, not a default.
    for (const char* key : {"verbose", "usePrefillPrompt", "detectLanguage", "skipSpecialTokens", "withoutTimestamps",
                            "wordTimestamps", "suppressBlank"}) {
        requireKind(json, key, true);
    }
    for (const char* key : {"temperature", "temperatureIncrementOnFallback", "temperatureFallbackCount", "sampleLength",
                            "topK", "windowClipTime", "concurrentWorkerCount"}) {
        // Needed before the reads below, because the JSON library's numeric get accepts a boolean
        // and would turn true into 1.
        requireKind(json, key, false);
    }
    DecodingOptions o;
    o.verbose = requiredValue<bool>(json, "verbose");
    o.task = taskFromJson(requiredKey(json, "task"));
    o.language = optionalValue<std::string>(json, "language");
    o.temperature = requiredValue<float>(json, "temperature");
    o.temperatureIncrementOnFallback = requiredValue<float>(json, "temperatureIncrementOnFallback");
    o.temperatureFallbackCount = requiredValue<int>(json, "temperatureFallbackCount");
    o.sampleLength = requiredValue<int>(json, "sampleLength");
    o.topK = requiredValue<int>(json, "topK");
    o.usePrefillPrompt = requiredValue<bool>(json, "usePrefillPrompt");
    o.detectLanguage = requiredValue<bool>(json, "detectLanguage");
    o.skipSpecialTokens = requiredValue<bool>(json, "skipSpecialTokens");
    o.withoutTimestamps = requiredValue<bool>(json, "withoutTimestamps");
    o.wordTimestamps = requiredValue<bool>(json, "wordTimestamps");
    o.maxInitialTimestamp = optionalValue<float>(json, "maxInitialTimestamp");
    o.maxWindowSeek = optionalValue<int>(json, "maxWindowSeek");
    o.clipTimestamps = requiredValue<std::vector<float>>(json, "clipTimestamps");
    o.windowClipTime = requiredValue<float>(json, "windowClipTime");
    o.promptTokens = optionalValue<std::vector<int>>(json, "promptTokens");
    o.prefixTokens = optionalValue<std::vector<int>>(json, "prefixTokens");
    o.suppressBlank = requiredValue<bool>(json, "suppressBlank");
    o.suppressTokens = requiredValue<std::vector<int>>(json, "suppressTokens");
    o.compressionRatioThreshold = optionalValue<float>(json, "compressionRatioThreshold");
    o.logProbThreshold = optionalValue<float>(json, "logProbThreshold");
    o.firstTokenLogProbThreshold = optionalValue<float>(json, "firstTokenLogProbThreshold");
    o.noSpeechThreshold = optionalValue<float>(json, "noSpeechThreshold");
    o.concurrentWorkerCount = requiredValue<int>(json, "concurrentWorkerCount");
    // A missing or null strategy stays absent, while an unknown name is an error rather than being
    // dropped.
    if (const auto raw = optionalValue<std::string>(json, "chunkingStrategy")) {
        o.chunkingStrategy = chunkingStrategyFromRawValue(*raw);
        if (!o.chunkingStrategy) throw std::invalid_argument("Unknown chunking strategy \"" + *raw + "\"");
    }
    o.scoreForeignSpeech = optionalValue<bool>(json, "scoreForeignSpeech").value_or(false);
    return o;
}

}  // namespace tarrowind
