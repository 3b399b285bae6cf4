/*
 * Turns transcription results and stage timings into JSON and back, and renders them as a text
 * report and log lines. Writing builds an ordered tree from resultJson down through segmentJson
 * and wordJson, and dumped makes it text; reading goes through parsed, then resultFields down to
 * segmentFrom and wordFrom, which throw on malformed input. The locked result and its plain twin
 * share both paths and differ only in how an absent seekTime is treated. One table drives timings
 * in both directions, whereas the other records spell their keys in a writer and a reader that
 * must change together.
 */
#include "tarrowind/Core/Models.hpp"
#include "pellomar/Utilities/Logging.hpp"

#include <algorithm>
#include <cstdio>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tarrowind {

namespace {

using OrderedJson = nlohmann::ordered_json;

// A single-precision value as the double whose shortest text is the float's
// own shortest text, so 0.1F is written 0.1 and still reads back to 0.1F.
double jsonNumber(float value) {
    // JSON has no infinity or NaN, and the library would write either as null, which numberOf then
    // refuses on reading; throwing here stops such a value before any text is made.
    if (!std::isfinite(value)) {
        throw std::domain_error("a number that is not finite cannot be written as JSON");
    }
    char text[32];
    auto [end, ec] = std::to_chars(std::begin(text), std::end(text), value);
    double widened = value;
    // Reading the text back as a double is what drops the noise digits: widening 0.1F directly
    // would give 0.10000000149011612.
    std::from_chars(std::begin(text), end, widened);
    return widened;
}

double jsonNumber(double value) {
    if (!std::isfinite(value)) {
        throw std::domain_error("a number that is not finite cannot be written as JSON");
    }
    return value;
}

OrderedJson wordJson(const WordTiming& word) {
    OrderedJson json = OrderedJson::object();
    json["word"] = word.word;
    json["tokens"] = word.tokens;
    json["start"] = jsonNumber(word.start);
    json["end"] = jsonNumber(word.end);
    json["probability"] = jsonNumber(word.probability);
    return json;
}

// Writes the keys segmentFrom reads back. foreignSpeechLogProb gets no key, so a segment that has
// been through JSON comes back with it empty.
OrderedJson segmentJson(const TranscriptionSegment& segment) {
    OrderedJson json = OrderedJson::object();
    json["id"] = segment.id;
    json["seek"] = segment.seek;
    json["start"] = jsonNumber(segment.start);
    json["end"] = jsonNumber(segment.end);
    json["text"] = segment.text;
    json["tokens"] = segment.tokens;
    // One object per token position. JSON keys are strings, so the token id becomes decimal text:
    // {11: -0.5} is written as {"11": -0.5}, and std::map hands the ids over in ascending order.
    OrderedJson logProbs = OrderedJson::array();
    for (const auto& map : segment.tokenLogProbs) {
        OrderedJson entry = OrderedJson::object();
        for (const auto& [token, logProb] : map) {
            entry[std::to_string(token)] = jsonNumber(logProb);
        }
        logProbs.push_back(std::move(entry));
    }
    json["tokenLogProbs"] = std::move(logProbs);
    json["temperature"] = jsonNumber(segment.temperature);
    json["avgLogprob"] = jsonNumber(segment.avgLogprob);
    json["compressionRatio"] = jsonNumber(segment.compressionRatio);
    json["noSpeechProb"] = jsonNumber(segment.noSpeechProb);
    // An absent list leaves the key out, while a list that is present but empty is written as [];
    // segmentFrom keeps the two apart on reading.
    if (segment.words) {
        OrderedJson words = OrderedJson::array();
        for (const auto& word : *segment.words) {
            words.push_back(wordJson(word));
        }
        json["words"] = std::move(words);
    }
    return json;
}

// The timing fields with their JSON keys, in declaration order.
constexpr std::pair<const char*, double TranscriptionTimings::*> kTimingFields[] = {
    {"pipelineStart", &TranscriptionTimings::pipelineStart},
    {"firstTokenTime", &TranscriptionTimings::firstTokenTime},
    {"inputAudioSeconds", &TranscriptionTimings::inputAudioSeconds},
    {"modelLoading", &TranscriptionTimings::modelLoading},
    {"prewarmLoadTime", &TranscriptionTimings::prewarmLoadTime},
    {"encoderLoadTime", &TranscriptionTimings::encoderLoadTime},
    {"decoderLoadTime", &TranscriptionTimings::decoderLoadTime},
    {"encoderSpecializationTime", &TranscriptionTimings::encoderSpecializationTime},
    {"decoderSpecializationTime", &TranscriptionTimings::decoderSpecializationTime},
    {"tokenizerLoadTime", &TranscriptionTimings::tokenizerLoadTime},
    {"audioLoading", &TranscriptionTimings::audioLoading},
    {"audioProcessing", &TranscriptionTimings::audioProcessing},
    {"logmels", &TranscriptionTimings::logmels},
    {"encoding", &TranscriptionTimings::encoding},
    {"decodingInit", &TranscriptionTimings::decodingInit},
    {"decodingLoop", &TranscriptionTimings::decodingLoop},
    {"decodingPredictions", &TranscriptionTimings::decodingPredictions},
    {"decodingFiltering", &TranscriptionTimings::decodingFiltering},
    {"decodingSampling", &TranscriptionTimings::decodingSampling},
    {"decodingFallback", &TranscriptionTimings::decodingFallback},
    {"decodingWindowing", &TranscriptionTimings::decodingWindowing},
    {"decodingKvCaching", &TranscriptionTimings::decodingKvCaching},
    {"decodingWordTimestamps", &TranscriptionTimings::decodingWordTimestamps},
    {"decodingNonPrediction", &TranscriptionTimings::decodingNonPrediction},
    {"totalAudioProcessingRuns", &TranscriptionTimings::totalAudioProcessingRuns},
    {"totalLogmelRuns", &TranscriptionTimings::totalLogmelRuns},
    {"totalEncodingRuns", &TranscriptionTimings::totalEncodingRuns},
    {"totalDecodingLoops", &TranscriptionTimings::totalDecodingLoops},
    {"totalKVUpdateRuns", &TranscriptionTimings::totalKVUpdateRuns},
    {"totalTimestampAlignmentRuns", &TranscriptionTimings::totalTimestampAlignmentRuns},
    {"totalDecodingFallbacks", &TranscriptionTimings::totalDecodingFallbacks},
    {"totalDecodingWindows", &TranscriptionTimings::totalDecodingWindows},
    {"fullPipeline", &TranscriptionTimings::fullPipeline},
};

// Walks kTimingFields through member pointers, so a new timing field reaches the JSON only once it
// has a row in that table. From then on timingsFrom, which walks the same rows, requires its key
// too.
OrderedJson timingsJson(const TranscriptionTimings& t) {
    OrderedJson json = OrderedJson::object();
    for (const auto& [key, field] : kTimingFields) {
        json[key] = jsonNumber(t.*field);
    }
    return json;
}

// Reading: every listed key present with a value of its JSON type; other
// keys ignored.
[[noreturn]] void decodingFailure(const std::string& what) {
    throw TranscriptionDecodingError(what);
}

// The returned reference points into `object`, so the parsed tree has to outlive its use. An array
// or null in place of an object fails here, before a lookup is tried.
const OrderedJson& member(const OrderedJson& object, const char* key) {
    if (!object.is_object()) decodingFailure(std::string("expected an object holding \"") + key + "\"");
    const auto found = object.find(key);
    if (found == object.end()) decodingFailure(std::string("missing key \"") + key + "\"");
    return *found;
}

double numberOf(const OrderedJson& value, const char* key) {
    if (!value.is_number()) decodingFailure(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

// A single-precision field: a number past the float range would read as an
// infinity, which the written form cannot hold.
float floatOf(const OrderedJson& value, const char* key) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Half a unit in the last place above the largest float: from there on,
    // rounding gives an infinity.
    const double limit = largest + std::ldexp(1.0, 103);
    const double number = numberOf(value, key);
    if (std::fabs(number) >= limit) decodingFailure(std::string("\"") + key + "\" is out of range");
    // The shortest text of the largest float, 3.4028235e+38, is slightly more than that float
    // (about 3.40282347e+38) when read as a double, yet below the limit near 3.40282357e+38.
    // Clamping brings it down to the largest float, so a written maximum reads back as itself.
    return static_cast<float>(std::clamp(number, -largest, largest));
}

float floatMember(const OrderedJson& object, const char* key) {
    return floatOf(member(object, key), key);
}

// An integer that fits an int; a wider one is refused rather than wrapped.
int intOf(const OrderedJson& value, const char* key) {
    // A value written with a fraction, such as 3.0, is a float to the library and is refused, as
    // is an integer too long for 64 bits, which the parser stores as a float.
    if (!value.is_number_integer()) decodingFailure(std::string("\"") + key + "\" is not an integer");
    // The parser stores integers without a minus sign as unsigned 64-bit and the others as signed,
    // so each is compared in its own type before narrowing. 2147483647 fits and 2147483648 does
    // not; -2147483648 is still accepted.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                          : value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                value.get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits) decodingFailure(std::string("\"") + key + "\" is out of range");
    return value.get<int>();
}

std::string stringMember(const OrderedJson& object, const char* key) {
    const auto& value = member(object, key);
    if (!value.is_string()) decodingFailure(std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

const OrderedJson& arrayMember(const OrderedJson& object, const char* key) {
    const auto& value = member(object, key);
    if (!value.is_array()) decodingFailure(std::string("\"") + key + "\" is not an array");
    return value;
}

std::vector<int> tokensMember(const OrderedJson& object) {
    std::vector<int> tokens;
    for (const auto& token : arrayMember(object, "tokens")) tokens.push_back(intOf(token, "tokens"));
    return tokens;
}

TranscriptionTimings timingsFrom(const OrderedJson& json) {
    TranscriptionTimings timings;
    for (const auto& [key, field] : kTimingFields) timings.*field = numberOf(member(json, key), key);
    return timings;
}

// The braces fill WordTiming by position, so this list has to follow the order of its members.
// They are also evaluated left to right, so the first bad key in that order is the one reported.
WordTiming wordFrom(const OrderedJson& json) {
    return WordTiming{stringMember(json, "word"), tokensMember(json), floatMember(json, "start"), floatMember(json, "end"),
                      floatMember(json, "probability")};
}

TranscriptionSegment segmentFrom(const OrderedJson& json) {
    TranscriptionSegment segment;
    segment.id = intOf(member(json, "id"), "id");
    segment.seek = intOf(member(json, "seek"), "seek");
    segment.start = floatMember(json, "start");
    segment.end = floatMember(json, "end");
    segment.text = stringMember(json, "text");
    segment.tokens = tokensMember(json);
    for (const auto& entry : arrayMember(json, "tokenLogProbs")) {
        if (!entry.is_object()) decodingFailure("\"tokenLogProbs\" holds a value that is not an object");
        std::map<int, float> probabilities;
        for (const auto& [key, value] : entry.items()) {
            int token = 0;
            // from_chars takes no leading space or plus sign and stops at the first character that
            // is no digit, so comparing `end` with the end of the key catches "12a", where 12
            // alone would have parsed. An empty key or an id beyond int sets `ec`. A minus sign is
            // accepted.
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), token);
            if (ec != std::errc{} || end != key.data() + key.size() || key.empty()) {
                decodingFailure("\"tokenLogProbs\" key \"" + key + "\" is not a token id");
            }
            probabilities[token] = floatOf(value, "tokenLogProbs");
        }
        segment.tokenLogProbs.push_back(std::move(probabilities));
    }
    segment.temperature = floatMember(json, "temperature");
    segment.avgLogprob = floatMember(json, "avgLogprob");
    segment.compressionRatio = floatMember(json, "compressionRatio");
    segment.noSpeechProb = floatMember(json, "noSpeechProb");
    // Missing and null both leave `words` without a value. The list is created before the loop, so
    // [] yields a present list without entries rather than an absent one.
    if (const auto words = json.find("words"); words != json.end() && !words->is_null()) {
        if (!words->is_array()) decodingFailure("\"words\" is not an array");
        segment.words.emplace();
        for (const auto& word : *words) segment.words->push_back(wordFrom(word));
    }
    return segment;
}

// Turns the library's parse exceptions into TranscriptionDecodingError. The readers that follow
// check a value's type before get, so they do not raise the library's own type errors. Text after
// the one JSON value is an error too.
OrderedJson parsed(std::string_view json) {
    try {
        return OrderedJson::parse(json);
    } catch (const nlohmann::json::exception& error) {
        // Not only syntax: a number past the double range is out_of_range.
        decodingFailure(error.what());
    }
}

// The five fields of a result's JSON form; "seekTime" may be null, and
// missing only when `seekTimeMayBeMissing`.
TranscriptionResultStruct resultFields(const OrderedJson& json, bool seekTimeMayBeMissing) {
    TranscriptionResultStruct fields;
    fields.text = stringMember(json, "text");
    for (const auto& segment : arrayMember(json, "segments")) fields.segments.push_back(segmentFrom(segment));
    fields.language = stringMember(json, "language");
    fields.timings = timingsFrom(member(json, "timings"));
    // Looked up with find instead of member, because here a missing key may be allowed. Null
    // leaves the field without a value in either case; a number goes through the same range check
    // as other float fields.
    const auto seekTime = json.find("seekTime");
    if (seekTime == json.end()) {
        if (!seekTimeMayBeMissing) decodingFailure("missing key \"seekTime\"");
    } else if (!seekTime->is_null()) {
        fields.seekTime = floatOf(*seekTime, "seekTime");
    }
    return fields;
}

OrderedJson resultJson(const std::string& text, const std::vector<TranscriptionSegment>& segmentList,
                       const std::string& language, const TranscriptionTimings& timings,
                       const std::optional<float>& seekTime, bool writeAbsentSeekTime) {
    OrderedJson json = OrderedJson::object();
    json["text"] = text;
    OrderedJson segments = OrderedJson::array();
    for (const auto& segment : segmentList) segments.push_back(segmentJson(segment));
    json["segments"] = std::move(segments);
    json["language"] = language;
    json["timings"] = timingsJson(timings);
    // With no seek time, the result class writes "seekTime": null and the plain struct leaves the
    // key out. The difference matters on reading: decodeTranscriptionResult insists on the key, so
    // it refuses a struct's text that lacks it, while decodeTranscriptionResultStruct takes both.
    if (seekTime) {
        json["seekTime"] = jsonNumber(*seekTime);
    } else if (writeAbsentSeekTime) {
        json["seekTime"] = nullptr;
    }
    return json;
}

// Text that is not valid UTF-8 (a token cut inside a character) is written
// with replacement characters rather than refused.
std::string dumped(const OrderedJson& json, bool pretty) {
    return json.dump(pretty ? 2 : -1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

std::string encodeTranscriptionResult(const TranscriptionResult& result, bool pretty) {
    // Each field is read under its own lock, one after the other.
    return dumped(resultJson(result.text(), result.segments(), result.language(), result.timings(), result.seekTime(), true),
                  pretty);
}

TranscriptionResultRef decodeTranscriptionResult(std::string_view json) {
    auto fields = resultFields(parsed(json), false);
    return std::make_shared<TranscriptionResult>(std::move(fields.text), std::move(fields.segments),
                                                 std::move(fields.language), fields.timings, fields.seekTime);
}

std::string encodeTranscriptionResultStruct(const TranscriptionResultStruct& result, bool pretty) {
    return dumped(resultJson(result.text, result.segments, result.language, result.timings, result.seekTime, false), pretty);
}

TranscriptionResultStruct decodeTranscriptionResultStruct(std::string_view json) {
    return resultFields(parsed(json), true);
}

std::string encodeTranscriptionTimings(const TranscriptionTimings& timings) {
    return dumped(timingsJson(timings), false);
}

TranscriptionTimings decodeTranscriptionTimings(std::string_view json) {
    return timingsFrom(parsed(json));
}

double tokensPerSecond(const TranscriptionTimings& timings) {
    return timings.totalDecodingLoops / timings.fullPipeline;
}

// Below 1 means faster than the audio plays: 15 s of work on 60 s of audio gives 0.25, for which
// speedFactor gives 4.
double realTimeFactor(const TranscriptionTimings& timings) {
    return timings.fullPipeline / timings.inputAudioSeconds;
}

double speedFactor(const TranscriptionTimings& timings) {
    return timings.inputAudioSeconds / timings.fullPipeline;
}

namespace {

std::string paddedLabel(std::string label, std::size_t width) {
    if (label.size() < width) label.append(width - label.size(), ' ');
    return label;
}

std::string fixed(const char* format, double value) {
    // The longest finite double has 309 digits before the point, so with a sign and the two or
    // three decimals used here 400 characters hold it. `format` must take exactly one double.
    char text[400];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string timingReport(const TranscriptionResult& result) {
    // Timings and segments are copied once each, under separate locks, so a writer in between can
    // leave the two from different moments; the figures inside `t` belong together.
    const auto t = result.timings();
    const auto segments = result.segments();
    // The larger of the two times is the reference for the percentages, in milliseconds, while the
    // stage times stay in seconds. With fullPipeline still at 0 and a decodingLoop of 4.2, it is
    // 4200 and not 0.
    const double reference = std::max(t.fullPipeline, t.decodingLoop) * 1000.0;
    // Each row pairs a time with the number of runs behind it; stages without a counter pass 1.
    // Word timestamps have their own row and are taken out of windowing: 0.5 s of windowing with
    // 0.3 s of word timestamps shows 0.2 s.
    const std::pair<const char*, std::pair<double, double>> stages[] = {
        {"Audio Load:", {t.audioLoading, 1}},
        {"Audio Processing:", {t.audioProcessing, t.totalAudioProcessingRuns}},
        {"Mels:", {t.logmels, t.totalLogmelRuns}},
        {"Encoding:", {t.encoding, t.totalEncodingRuns}},
        {"Matrices Init:", {t.decodingInit, 1}},
        {"Decoding:", {t.decodingPredictions, t.totalDecodingLoops}},
        {"Non-inference:", {t.decodingNonPrediction, t.totalDecodingLoops}},
        {"- Logit Filtering:", {t.decodingFiltering, t.totalDecodingLoops}},
        {"- Sampling:", {t.decodingSampling, t.totalDecodingLoops}},
        {"- Kv Caching:", {t.decodingKvCaching, t.totalKVUpdateRuns}},
        {"- Word Timestamps:", {t.decodingWordTimestamps, t.totalTimestampAlignmentRuns}},
        {"- Windowing:", {t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows}},
        {"Fallbacks:", {t.decodingFallback, t.totalDecodingFallbacks}},
        {"Decoding Full Loop:", {t.decodingLoop, t.totalDecodingLoops}},
    };
    std::string report = "---- Transcription Timings ----";
    for (const auto& [label, stage] : stages) {
        report += '\n';
        report += paddedLabel(label, 21);
        report += pellomar::Logging::formatTimeWithPercentage(stage.first, stage.second, reference);
    }
    report += '\n';
    report.append(31, '-');
    std::size_t totalTokens = 0;
    // Counts the ids kept in the segments, whereas the rate below divides totalDecodingLoops, so
    // the two rows need not agree.
    for (const auto& segment : segments) totalTokens += segment.tokens.size();
    // A run with inputAudioSeconds at 0 and a positive fullPipeline has an infinite factor,
    // printed as inf, and its inverse comes out as 0.000.
    const double factor = realTimeFactor(t);
    const std::pair<const char*, std::string> summary[] = {
        {"Model Load Time:", fixed("%.2f", t.modelLoading) + " seconds"},
        {"- Prewarm:", fixed("%.2f", t.prewarmLoadTime) + " seconds"},
        {"- Encoder:", fixed("%.2f", t.encoderLoadTime) + " seconds"},
        {"- Decoder:", fixed("%.2f", t.decoderLoadTime) + " seconds"},
        {"- Tokenizer:", fixed("%.2f", t.tokenizerLoadTime) + " seconds"},
        {"Inference Duration (Global):", fixed("%.2f", t.fullPipeline) + " seconds"},
        {"- Decoding Loop (Avg/window):", fixed("%.2f", t.decodingLoop / t.totalAudioProcessingRuns) + " seconds"},
        {"- Audio Windows:", fixed("%.2f", t.totalAudioProcessingRuns)},
        {"Time to first token:", fixed("%.2f", t.firstTokenTime - t.pipelineStart) + " seconds"},
        {"Total Tokens:", std::to_string(totalTokens)},
        {"Tokens per Second:", fixed("%.2f", tokensPerSecond(t)) + " tok/s"},
        {"Real Time Factor:", fixed("%.3f", factor)},
        {"Speed Factor:", fixed("%.3f", 1.0 / factor)},
        {"Fallbacks:", pellomar::Logging::describe(t.totalDecodingFallbacks)},
    };
    for (const auto& [label, value] : summary) {
        report += '\n';
        report += paddedLabel(label, 31);
        report += value;
    }
    return report;
}

std::vector<WordTiming> allWords(const TranscriptionResult& result) {
    std::vector<WordTiming> words;
    for (const auto& segment : result.segments()) {
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
    return words;
}

void logSegments(const TranscriptionResult& result) {
    // One copy serves the whole loop; asking the result again for each index would copy the list
    // every time and could meet a shorter one.
    const auto segments = result.segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        char times[96];
        std::snprintf(times, sizeof times, "] [%.2f --> %.2f] ", segments[i].start, segments[i].end);
        // The number printed is the position in the list, counted from 0, not the segment's own
        // `id`.
        pellomar::Logging::debug("[Segment " + std::to_string(i) + times + segments[i].text);
    }
}

void logTimings(const TranscriptionResult& result) {
    pellomar::Logging::info(timingReport(result));
}

}  // namespace tarrowind
