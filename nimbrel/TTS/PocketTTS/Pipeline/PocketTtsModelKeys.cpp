/*
 * Works out which model inputs and outputs play which part by comparing tensor shapes, and uses
 * the numbers in the names to put tensors of equal shape in order. For the layer models, outputs
 * are sorted into caches, positions and the two flow outputs, then counted against the expected
 * layers. For the Mimi decoder, each state input is paired with the output that carries its next
 * value, by equal name first and by shape and order otherwise. A model that does not fit is
 * reported by throwing a typed DiscoveryError, whose text comes from the two visitor structs.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelDescription.hpp"

namespace nimbrel {

namespace {

using Shape = std::vector<std::int64_t>;
using orvanta::platform::ml::MLModelDescription;

std::string shapeText(const Shape& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

// An optional sign, then ASCII digits, fitting 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Digits of a negative number are subtracted, so the value never passes through its
        // positive form and the smallest 64-bit integer still parses. "-12" goes 0, -1, -10, -12.
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -(c - '0') : (c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

// Names without a number go last, ties in string order.
void sortByNumber(std::vector<std::string>& names, std::optional<std::int64_t> (*number)(std::string_view)) {
    static constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    // Comparing numbers puts "position2" before "position10", which plain string order would
    // reverse.
    std::stable_sort(names.begin(), names.end(), [number](const std::string& a, const std::string& b) {
        return std::make_tuple(number(a).value_or(last), std::string_view(a)) <
               std::make_tuple(number(b).value_or(last), std::string_view(b));
    });
}

// Shapes are compared whole, so a tensor with one dimension different, or an extra leading 1, is
// not recognised.
const Shape cacheShape{2, 1, 512, 16, 64};
const Shape positionShape{1};
const Shape transformerShape{1, 1, 1024};
const Shape eosShape{1, 1, 1};
const Shape audioShape{1, 1, 1920};

// One overload per alternative of the error variant; std::visit does not compile if a new
// alternative has none.
struct DescribeLayer {
    using E = PocketTtsLayerKeys::DiscoveryError;
    std::string operator()(const E::ShapeMismatch& c) const {
        return "PocketTTS layer-key discovery on " + c.modelName + ": expected " + std::to_string(c.expectedLayers) +
               " cache outputs, found " + std::to_string(c.actualCaches);
    }
    std::string operator()(const E::PositionMismatch& c) const {
        return "PocketTTS layer-key discovery on " + c.modelName + ": " + std::to_string(c.cacheCount) +
               " cache outputs but " + std::to_string(c.positionCount) + " position outputs";
    }
    std::string operator()(const E::MissingFlowLMOutputs& c) const {
        return "PocketTTS " + c.modelName + " missing flowlm outputs (transformer=" +
               (c.hasTransformer ? "true" : "false") + ", eos=" + (c.hasEos ? "true" : "false") + ")";
    }
};

struct DescribeMimi {
    using E = PocketTtsMimiKeys::DiscoveryError;
    std::string operator()(const E::UnmatchedStateInput& c) const {
        return "PocketTTS Mimi decoder: no output of shape " + shapeText(c.shape) + " for state input '" + c.name + "'";
    }
    std::string operator()(const E::MissingAudioOutput&) const {
        return "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output";
    }
};

}  // namespace

std::string PocketTtsLayerKeys::DiscoveryError::describe(const Case& c) { return std::visit(DescribeLayer{}, c); }

std::string PocketTtsMimiKeys::DiscoveryError::describe(const Case& c) { return std::visit(DescribeMimi{}, c); }

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    // Walk back over the numerals at the end; only an ASCII run parses.
    auto start = static_cast<std::int32_t>(name.size());
    // U8_PREV steps back one code point and gives a negative value for malformed UTF-8, which ends
    // the run. Any character with a numeric value joins it, so "a½3" yields the run "½3" and then
    // no number, rather than 3.
    while (start > 0) {
        std::int32_t i = start;
        UChar32 c = 0;
        U8_PREV(name.data(), 0, i, c);
        if (c < 0 || u_getNumericValue(c) == U_NO_NUMERIC_VALUE) break;
        start = i;
    }
    const std::string_view run = name.substr(static_cast<std::size_t>(start));
    if (run.empty()) return std::nullopt;
    // A sign is not a numeral, so the run is digits only.
    return parseDecimal(run);
}

std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    // The number must be closed by a second underscore: "new_cache_7" gives nothing.
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
    const auto n = parseDecimal(rest.substr(0, underscore));
    if (!n) return std::nullopt;
    // Subtracting 1 cannot overflow for anything but the smallest value.
    if (*n == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    // Consecutive pairs share a layer: 1 and 2 give 0, 3 and 4 give 1. Division truncates toward
    // zero, so 0 also gives layer 0.
    return (*n - 1) / 2;
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const orvanta::platform::ml::MLModel& model, ModelKind kind,
                                                int expectedLayers, std::string_view modelName) {
    return discover(model.modelDescription(), kind, expectedLayers, modelName);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const MLModelDescription& description, ModelKind kind,
                                                int expectedLayers, std::string_view modelName) {
    std::vector<std::string> caches;
    std::vector<std::string> positions;
    std::optional<std::string> transformer;
    std::optional<std::string> eos;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (!feature.multiArrayConstraint) continue;
        const Shape& shape = feature.multiArrayConstraint->shape;
        // The four shapes differ, so the order of these tests does not matter. Caches and
        // positions collect, while a second output of the transformer or eos shape replaces the
        // first.
        if (shape == cacheShape)
            caches.push_back(name);
        else if (shape == positionShape)
            positions.push_back(name);
        else if (shape == transformerShape)
            transformer = name;
        else if (shape == eosShape)
            eos = name;
    }
    // After sorting, a key's place in the list stands for its layer. The numbers set the order
    // only: names ending in 3, 5 and 9 take places 0, 1 and 2.
    sortByNumber(caches, &cacheLayerIndex);
    sortByNumber(positions, &trailingNumber);

    const std::string model(modelName);
    // Caches are checked first, so by the time PositionMismatch is thrown the cache count equals
    // expectedLayers.
    if (static_cast<int>(caches.size()) != expectedLayers)
        throw DiscoveryError(DiscoveryError::ShapeMismatch{model, expectedLayers, static_cast<int>(caches.size())});
    if (static_cast<int>(positions.size()) != expectedLayers)
        throw DiscoveryError(DiscoveryError::PositionMismatch{model, static_cast<int>(caches.size()),
                                                              static_cast<int>(positions.size())});
    PocketTtsLayerKeys keys;
    keys.cacheKeys = std::move(caches);
    keys.positionKeys = std::move(positions);
    // A conditioner leaves both fields empty, even if outputs of those shapes were found.
    if (kind == ModelKind::flowLM) {
        if (!transformer || !eos)
            throw DiscoveryError(DiscoveryError::MissingFlowLMOutputs{model, transformer.has_value(), eos.has_value()});
        keys.transformerOut = std::move(transformer);
        keys.eosLogit = std::move(eos);
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    // Created even for zero layers, because the presence of this list marks the split layout.
    keys.vCacheKeys.emplace();
    for (int i = 0; i < layers; ++i) {
        const std::string n = std::to_string(i);
        keys.cacheKeys.push_back("new_k_cache" + n);
        keys.vCacheKeys->push_back("new_v_cache" + n);
        keys.positionKeys.push_back("new_position" + n);
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const orvanta::platform::ml::MLModel& model) {
    return discover(model.modelDescription());
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const MLModelDescription& description) {
    PocketTtsMimiKeys keys;
    const auto& outputs = description.outputDescriptionsByName;
    // The first output of this shape is the audio; a further one stays in the running as a state
    // output.
    const auto audio = std::find_if(outputs.begin(), outputs.end(), [](const auto& entry) {
        return entry.second.multiArrayConstraint && entry.second.multiArrayConstraint->shape == audioShape;
    });
    if (audio == outputs.end()) throw DiscoveryError(DiscoveryError::MissingAudioOutput{});
    keys.audioOutput = audio->first;

    for (const auto& [name, feature] : description.inputDescriptionsByName)
        if (feature.multiArrayConstraint && name != "latent") keys.stateShapes[name] = feature.multiArrayConstraint->shape;

    std::map<std::string, std::string> direct;
    std::map<Shape, std::vector<std::string>> groups;
    for (const auto& [name, feature] : outputs) {
        if (name == keys.audioOutput) continue;
        // An output named like a state input is its next value directly and stays out of the shape
        // groups, so it uses up no place there.
        if (keys.stateShapes.contains(name))
            direct[name] = name;
        else if (feature.multiArrayConstraint)
            groups[feature.multiArrayConstraint->shape].push_back(name);
    }
    for (auto& [shape, names] : groups) sortByNumber(names, &PocketTtsLayerKeys::trailingNumber);
    std::map<Shape, std::size_t> used;

    // The walk follows the fixed order because, among inputs without a same-named output, the nth
    // of a shape takes the nth output of that shape. If two such inputs alone share a shape and
    // its outputs end in 3 and 10, the earlier input gets 3 and the later 10; a changed order
    // would swap their states without an error.
    for (const std::string_view stateName : stateInputOrder) {
        const std::string input(stateName);
        const auto shape = keys.stateShapes.find(input);
        if (shape == keys.stateShapes.end()) continue;
        if (const auto match = direct.find(input); match != direct.end()) {
            keys.stateMapping.push_back({input, match->second});
            continue;
        }
        const auto group = groups.find(shape->second);
        std::size_t& next = used[shape->second];
        if (group == groups.end() || next >= group->second.size())
            throw DiscoveryError(DiscoveryError::UnmatchedStateInput{input, shape->second});
        keys.stateMapping.push_back({input, group->second[next++]});
    }
    return keys;
}

}  // namespace nimbrel
