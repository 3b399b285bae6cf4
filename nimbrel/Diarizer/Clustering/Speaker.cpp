/*
 * Maintains speaker records, each with a main embedding drawn from a capped history of raw ones,
 * and converts them to and from JSON. Adding, removing or merging history entries ends in
 * recalculateMainEmbedding, which overwrites the main embedding with the history's mean;
 * updateMainEmbedding then blends the new sample in on top. Encoding and decoding pass through
 * small helpers that reject values JSON or the fields cannot hold, and the decoders fill a local
 * record first, so a throw leaves the target untouched. Nothing here locks, so callers sharing a
 * record between threads must synchronise.
 */
#include "nimbrel/Diarizer/Clustering/Speaker.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "nimbrel/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "platform/Foundation/Clock.hpp"

namespace nimbrel {

using orvanta::platform::Uuid;
using Clock = std::chrono::system_clock;

namespace {

// Single precision, as the record's own tests are made; NaN fails "> 0.01".
bool hasDirection(const std::vector<float>& embedding) {
    // The bound means a length above 0.1: {0.1, 0.1} sums to 0.02 and passes, {0.05, 0.05} sums to
    // 0.005 and fails. An empty embedding sums to 0 and fails too.
    float sumOfSquares = 0.0f;
    for (const float v : embedding) sumOfSquares += v * v;
    return sumOfSquares > 0.01f;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Overflow needs both operands to share a sign, so the sign of b alone tells which limit to
    // return.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// FNV-1a: the same integer for the same text in every run, kept to 63 bits so
// it is never negative.
std::int64_t stableHash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // Without the unsigned cast, bytes from 0x80 up could sign-extend and flip the hash's
        // upper bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<std::int64_t>(hash & 0x7FFF'FFFF'FFFF'FFFFull);
}

// --- JSON --------------------------------------------------------------------

// Seconds from 1970-01-01 to 2001-01-01, the origin of stored dates.
constexpr double kReferenceDateOffset = 978307200.0;

[[noreturn]] void wrongKind(const char* key, const std::string& kind, const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + kind, &value);
}

// Checks for an object first so the message names the record being decoded; a missing key then
// throws out_of_range from at(). The returned reference points into json and lives only as long as
// it does.
const nlohmann::json& member(const nlohmann::json& json, const char* key, const char* what) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, std::string(what) + " must be an object", &json);
    return json.at(key);
}

// The float's shortest text read back as a double, so files show 0.6 and not
// 0.6000000238418579. Non-finite values have no JSON form.
double storedNumber(float value, const char* key) {
    if (!std::isfinite(value))
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" holds a non-finite number, which JSON cannot carry", nullptr);
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double out = value;
    std::from_chars(text, written.ptr, out);
    return out;
}

nlohmann::json storedNumbers(const std::vector<float>& values, const char* key) {
    auto array = nlohmann::json::array();
    array.get_ref<nlohmann::json::array_t&>().reserve(values.size());
    for (const float v : values) array.push_back(storedNumber(v, key));
    return array;
}

// Midnight on 2001-01-02 is Unix time 978393600 and is stored as 86400; dates before the origin
// come out negative.
double storedDate(Clock::time_point date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceDateOffset;
}

float floatValue(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) wrongKind(key, "a number", value);
    const double number = value.get<double>();
    // Written as a negated <= so that NaN is refused as well. The check must precede the cast,
    // because converting a double beyond float range, such as 1e39, is undefined.
    if (!(std::fabs(number) <= static_cast<double>(std::numeric_limits<float>::max())))
        wrongKind(key, "a number within 32-bit float range", value);
    return static_cast<float>(number);
}

std::vector<float> floatArray(const nlohmann::json& json, const char* key, const char* what) {
    const auto& value = member(json, key, what);
    if (!value.is_array()) wrongKind(key, "an array of numbers", value);
    std::vector<float> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(floatValue(item, key));
    return out;
}

Clock::time_point dateValue(const nlohmann::json& json, const char* key, const char* what) {
    const auto& value = member(json, key, what);
    if (!value.is_number()) wrongKind(key, "a date (seconds since 2001-01-01)", value);
    const double unixSeconds = value.get<double>() + kReferenceDateOffset;
    // Far beyond what a time point holds; keeps the integer conversion defined.
    if (!(std::fabs(unixSeconds) < 1e15)) wrongKind(key, "a date within the supported range", value);
    // Flooring keeps the fraction nonnegative before 1970: -0.25 splits into -1 whole second and
    // 750,000,000 ns, where truncation would give a negative fraction.
    const double whole = std::floor(unixSeconds);
    auto fraction = std::chrono::nanoseconds(static_cast<std::int64_t>((unixSeconds - whole) * 1e9));
    fraction = std::clamp(fraction, std::chrono::nanoseconds(0), std::chrono::nanoseconds(999'999'999));
    const auto date = orvanta::platform::timePointFromUnix(static_cast<std::int64_t>(whole), fraction);
    if (!date) wrongKind(key, "a date within the supported range", value);
    return std::chrono::time_point_cast<Clock::duration>(*date);
}

std::string textValue(const nlohmann::json& json, const char* key, const char* what) {
    const auto& value = member(json, key, what);
    if (!value.is_string()) wrongKind(key, "a string", value);
    return value.get<std::string>();
}

template <typename Json>
Json encodeRaw(const RawEmbedding& entry) {
    Json json = Json::object();
    json["segmentId"] = entry.segmentId.toString();
    json["embedding"] = storedNumbers(entry.embedding, "embedding");
    json["timestamp"] = storedDate(entry.timestamp);
    return json;
}

// Templated so that both JSON types are written by the same code. In an ordered_json the keys come
// out in the order assigned here; plain json sorts them, so moving a line changes only the ordered
// form.
template <typename Json>
void encodeSpeaker(Json& json, const Speaker& s) {
    json = Json::object();
    json["id"] = s.id;
    json["name"] = s.name;
    json["currentEmbedding"] = storedNumbers(s.currentEmbedding, "currentEmbedding");
    json["duration"] = storedNumber(s.duration, "duration");
    json["createdAt"] = storedDate(s.createdAt);
    json["updatedAt"] = storedDate(s.updatedAt);
    json["updateCount"] = s.updateCount;
    auto history = Json::array();
    for (const auto& entry : s.rawEmbeddings) history.push_back(encodeRaw<Json>(entry));
    json["rawEmbeddings"] = std::move(history);
    json["isPermanent"] = s.isPermanent;
}

}  // namespace

std::optional<std::int64_t> numericSpeakerId(std::string_view text) noexcept {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Refuses an empty text, a lone sign, a second sign as in "+-5", and spaces; text.front()
    // below relies on the text being nonempty.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes "-" but not "+"; the digits were checked above.
    const std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // Digits beyond 64 bits end here: "9223372036854775808" gives nothing, while its negative is
    // the lowest int64 and parses, as the minus is read with the digits.
    if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

// --- RawEmbedding ---------------------------------------------------------------

RawEmbedding::RawEmbedding(Uuid segmentId, const std::vector<float>& embedding, Clock::time_point timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

// --- Speaker --------------------------------------------------------------------

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration,
                 std::optional<Clock::time_point> createdAt, std::optional<Clock::time_point> updatedAt,
                 bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent) {
    const auto now = Clock::now();
    this->id = id ? std::move(*id) : Uuid::random().toString();
    // Needs this->id already set, since a missing name copies it; this-> is required because the
    // parameters hide the fields.
    this->name = name ? std::move(*name) : this->id;
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& entry) {
    if (!hasDirection(entry.embedding)) return;
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(entry);
    recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    // The first entry fixes the length; entries of another length stay in the history but are left
    // out of the sum. For {1, 0} and {0, 1} the mean {0.5, 0.5} normalises to about {0.707,
    // 0.707}.
    const std::size_t dimension = rawEmbeddings.front().embedding.size();
    if (dimension == 0) return;
    std::vector<float> sum(dimension, 0.0f);
    std::size_t count = 0;
    for (const auto& entry : rawEmbeddings) {
        if (entry.embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += entry.embedding[i];
        ++count;
    }
    if (count == 0) return;
    for (float& v : sum) v /= static_cast<float>(count);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = Clock::now();
}

void Speaker::updateMainEmbedding(float duration, const std::vector<float>& embedding, Uuid segmentId, float alpha) {
    if (!hasDirection(embedding)) return;
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    // This already replaces currentEmbedding with the mean including the new sample, so the blend
    // below weights that sample a second time. With history {1, 0}, new {0, 1} and alpha 0.9, the
    // mean {0.707, 0.707} blends to {0.636, 0.736} and normalises to about {0.654, 0.757}.
    addRawEmbedding(RawEmbedding(segmentId, normalized, Clock::now()));
    // Lengths differ when the history's first entry has another dimension; the mean then stands
    // unblended, yet duration and updateCount still advance.
    if (currentEmbedding.size() == normalized.size()) {
        std::vector<float> blended(normalized.size());
        for (std::size_t i = 0; i < blended.size(); ++i)
            blended[i] = alpha * currentEmbedding[i] + (1.0f - alpha) * normalized[i];
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    this->duration += duration;
    updatedAt = Clock::now();
    updateCount = saturatingAdd(updateCount, 1);
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(Uuid segmentId) {
    // With duplicate segment ids, one call removes just the first entry in list order.
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = std::move(*found);
    rawEmbeddings.erase(found);
    // Removing the last entry leaves an empty history, so the main embedding and updatedAt keep
    // their former values.
    recalculateMainEmbedding();
    return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    // Read everything from `other` first: it may be this very speaker.
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    const float otherDuration = other.duration;
    const std::int64_t otherUpdates = other.updateCount;
    if (combined.size() > maxRawEmbeddings) {
        // Sorts newest first so the resize cuts the oldest: 30 and 30 entries make 60, and ten
        // drop. The stable sort keeps this speaker's entries ahead of the other's at equal
        // timestamps. At 50 or fewer the joined order is left alone.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.resize(maxRawEmbeddings);
    }
    rawEmbeddings = std::move(combined);
    duration += otherDuration;
    if (keepName) name = *keepName;
    // Runs after the history is replaced, so the mean covers both speakers. If both histories are
    // empty the main embedding stays, and the other's is not taken over.
    recalculateMainEmbedding();
    updatedAt = Clock::now();
    updateCount = saturatingAdd(updateCount, otherUpdates);
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

// --- SendableSpeaker -------------------------------------------------------------

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 Clock::time_point createdAt, Clock::time_point updatedAt)
    : id(id), name(std::move(name)), duration(duration), mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt), updatedAt(updatedAt) {}

// The hash is computed even for a numeric id, which then ignores it. A negative numeric id stays
// negative.
SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : id(numericSpeakerId(speaker.id).value_or(stableHash(speaker.id))), name(speaker.name), duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding), createdAt(speaker.createdAt), updatedAt(speaker.updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

// --- JSON ------------------------------------------------------------------------

void to_json(nlohmann::json& json, const RawEmbedding& entry) { json = encodeRaw<nlohmann::json>(entry); }

void from_json(const nlohmann::json& json, RawEmbedding& entry) {
    constexpr const char* what = "a raw embedding";
    const auto text = textValue(json, "segmentId", what);
    const auto segmentId = Uuid::parse(text);
    if (!segmentId) wrongKind("segmentId", "a UUID", json.at("segmentId"));
    RawEmbedding decoded;
    decoded.segmentId = *segmentId;
    // Filled field by field rather than through the constructor, so the embedding is taken as
    // stored and not normalised again.
    decoded.embedding = floatArray(json, "embedding", what);
    decoded.timestamp = dateValue(json, "timestamp", what);
    entry = std::move(decoded);
}

void to_json(nlohmann::json& json, const Speaker& speaker) { encodeSpeaker(json, speaker); }
void to_json(nlohmann::ordered_json& json, const Speaker& speaker) { encodeSpeaker(json, speaker); }

void from_json(const nlohmann::json& json, Speaker& speaker) {
    constexpr const char* what = "a speaker";
    Speaker decoded;
    decoded.id = textValue(json, "id", what);
    decoded.name = textValue(json, "name", what);
    // Taken from the JSON as it stands; decoding does not recompute it from the history, so a
    // blended value survives saving and loading.
    decoded.currentEmbedding = floatArray(json, "currentEmbedding", what);
    decoded.duration = floatValue(member(json, "duration", what), "duration");
    decoded.createdAt = dateValue(json, "createdAt", what);
    decoded.updatedAt = dateValue(json, "updatedAt", what);
    const auto& count = member(json, "updateCount", what);
    // A float such as 3.0 is refused even though it is whole. Values held as unsigned need the
    // extra bound, since 9223372036854775808 would not fit the signed conversion below.
    if (!count.is_number_integer() ||
        (count.is_number_unsigned() && count.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        wrongKind("updateCount", "a 64-bit integer", count);
    decoded.updateCount = count.get<std::int64_t>();
    const auto& history = member(json, "rawEmbeddings", what);
    if (!history.is_array()) wrongKind("rawEmbeddings", "an array of raw embeddings", history);
    // The record never holds more than 50 by its own operations: a longer
    // list (a hand-made or hostile file) keeps its newest 50 by position.
    decoded.rawEmbeddings.reserve(history.size());
    // Every entry is decoded before trimming, so a malformed one throws even if it would have been
    // dropped. With 53 entries the first 3 are then cut.
    for (const auto& item : history) decoded.rawEmbeddings.push_back(item.get<RawEmbedding>());
    if (decoded.rawEmbeddings.size() > Speaker::maxRawEmbeddings)
        decoded.rawEmbeddings.erase(decoded.rawEmbeddings.begin(),
                                    decoded.rawEmbeddings.end() - static_cast<std::ptrdiff_t>(Speaker::maxRawEmbeddings));
    const auto& permanent = member(json, "isPermanent", what);
    if (!permanent.is_boolean()) wrongKind("isPermanent", "a Boolean", permanent);
    decoded.isPermanent = permanent.get<bool>();
    speaker = std::move(decoded);
}

}  // namespace nimbrel
