#include "tarrowind/Core/Models.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tarrowind {

namespace {

using OrderedJson = nlohmann::ordered_json;

// A single-precision value as the double whose shortest text is the float's
// own shortest text, so 0.1F is written 0.1 and still reads back to 0.1F.
double jsonNumber(float value) {
    if (!std::isfinite(value)) {
        throw std::domain_error("a number that is not finite cannot be written as JSON");
    }
    char text[32];
    auto [end, ec] = std::to_chars(std::begin(text), std::end(text), value);
    double widened = value;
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

OrderedJson segmentJson(const TranscriptionSegment& segment) {
    OrderedJson json = OrderedJson::object();
    json["id"] = segment.id;
    json["seek"] = segment.seek;
    json["start"] = jsonNumber(segment.start);
    json["end"] = jsonNumber(segment.end);
    json["text"] = segment.text;
    json["tokens"] = segment.tokens;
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
    if (segment.words) {
        OrderedJson words = OrderedJson::array();
        for (const auto& word : *segment.words) {
            words.push_back(wordJson(word));
        }
        json["words"] = std::move(words);
    }
    return json;
}

OrderedJson timingsJson(const TranscriptionTimings& t) {
    OrderedJson json = OrderedJson::object();
    const std::pair<const char*, double> fields[] = {
        {"pipelineStart", t.pipelineStart},
        {"firstTokenTime", t.firstTokenTime},
        {"inputAudioSeconds", t.inputAudioSeconds},
        {"modelLoading", t.modelLoading},
        {"prewarmLoadTime", t.prewarmLoadTime},
        {"encoderLoadTime", t.encoderLoadTime},
        {"decoderLoadTime", t.decoderLoadTime},
        {"encoderSpecializationTime", t.encoderSpecializationTime},
        {"decoderSpecializationTime", t.decoderSpecializationTime},
        {"tokenizerLoadTime", t.tokenizerLoadTime},
        {"audioLoading", t.audioLoading},
        {"audioProcessing", t.audioProcessing},
        {"logmels", t.logmels},
        {"encoding", t.encoding},
        {"decodingInit", t.decodingInit},
        {"decodingLoop", t.decodingLoop},
        {"decodingPredictions", t.decodingPredictions},
        {"decodingFiltering", t.decodingFiltering},
        {"decodingSampling", t.decodingSampling},
        {"decodingFallback", t.decodingFallback},
        {"decodingWindowing", t.decodingWindowing},
        {"decodingKvCaching", t.decodingKvCaching},
        {"decodingWordTimestamps", t.decodingWordTimestamps},
        {"decodingNonPrediction", t.decodingNonPrediction},
        {"totalAudioProcessingRuns", t.totalAudioProcessingRuns},
        {"totalLogmelRuns", t.totalLogmelRuns},
        {"totalEncodingRuns", t.totalEncodingRuns},
        {"totalDecodingLoops", t.totalDecodingLoops},
        {"totalKVUpdateRuns", t.totalKVUpdateRuns},
        {"totalTimestampAlignmentRuns", t.totalTimestampAlignmentRuns},
        {"totalDecodingFallbacks", t.totalDecodingFallbacks},
        {"totalDecodingWindows", t.totalDecodingWindows},
        {"fullPipeline", t.fullPipeline},
    };
    for (const auto& [key, value] : fields) {
        json[key] = jsonNumber(value);
    }
    return json;
}

}  // namespace

std::string encodeTranscriptionResult(const TranscriptionResult& result, bool pretty) {
    OrderedJson json = OrderedJson::object();
    // Each field is read under its own lock, one after the other.
    json["text"] = result.text();
    OrderedJson segments = OrderedJson::array();
    for (const auto& segment : result.segments()) {
        segments.push_back(segmentJson(segment));
    }
    json["segments"] = std::move(segments);
    json["language"] = result.language();
    json["timings"] = timingsJson(result.timings());
    if (auto seekTime = result.seekTime()) {
        json["seekTime"] = jsonNumber(*seekTime);
    } else {
        json["seekTime"] = nullptr;
    }
    // Text that is not valid UTF-8 (a token cut inside a character) is
    // written with replacement characters rather than refused.
    return json.dump(pretty ? 2 : -1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tarrowind
