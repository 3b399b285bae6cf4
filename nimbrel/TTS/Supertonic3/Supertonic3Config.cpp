/*
 * Turns the model configuration into JSON and back, and checks whether its values can drive the
 * pipeline. The two jobs are separate: decode parses the text, from_json pulls the four integers
 * out through member and integer, and a failure there is a std::runtime_error. Range rules are
 * applied by problem and validate, which throw ConfigLoadFailed instead, so a configuration that
 * decoded without error may still be out of range until one of them is called.
 */
#include "nimbrel/TTS/Supertonic3/Supertonic3Config.hpp"

#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace nimbrel {

namespace {
namespace supertonic3_config {

// The object check comes first so that a wrong type gets its own message instead of "key not
// found". The result refers into the object passed in, so it must not outlive that object.
const nlohmann::json& member(const nlohmann::json& object, const char* key, const std::string& where) {
    if (!object.is_object()) throw std::runtime_error(where + " is not an object");
    const auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error("key '" + std::string(key) + "' not found in " + where);
    return *found;
}

int integer(const nlohmann::json& object, const char* key, const std::string& where) {
    const nlohmann::json& value = member(object, key, where);
    // A number written with a fraction, such as 44100.0, is stored as a float and refused here,
    // even when it is whole.
    if (!value.is_number_integer())
        throw std::runtime_error("'" + std::string(key) + "' in " + where + " is not an integer");
    // The parser stores non-negative integers as unsigned, so these are compared as unsigned:
    // reading a value above 2^63 - 1 as signed would turn it negative. For example, 3000000000
    // takes this branch and is refused because it exceeds 2147483647.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw std::runtime_error("'" + std::string(key) + "' in " + where + " is out of range");
    } else {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw std::runtime_error("'" + std::string(key) + "' in " + where + " is out of range");
    }
    // The conversion itself does no range check, so both branches above must have run before it.
    return value.get<int>();
}

}  // namespace supertonic3_config
}  // namespace

// Writes just the four keys from_json requires, so encoded text can be decoded again.
void to_json(nlohmann::json& json, const Supertonic3Config& config) {
    json = nlohmann::json{
        {"ae", {{"sample_rate", config.ae.sampleRate}, {"base_chunk_size", config.ae.baseChunkSize}}},
        {"ttl", {{"chunk_compress_factor", config.ttl.chunkCompressFactor}, {"latent_dim", config.ttl.latentDim}}}};
}

void from_json(const nlohmann::json& json, Supertonic3Config& config) {
    using supertonic3_config::integer;
    using supertonic3_config::member;
    // Values are gathered in a local copy and assigned at the end, so a missing or wrong key
    // leaves the caller's configuration untouched.
    Supertonic3Config decoded;
    const nlohmann::json& ae = member(json, "ae", "the configuration");
    const nlohmann::json& ttl = member(json, "ttl", "the configuration");
    decoded.ae.sampleRate = integer(ae, "sample_rate", "'ae'");
    decoded.ae.baseChunkSize = integer(ae, "base_chunk_size", "'ae'");
    decoded.ttl.chunkCompressFactor = integer(ttl, "chunk_compress_factor", "'ttl'");
    decoded.ttl.latentDim = integer(ttl, "latent_dim", "'ttl'");
    config = decoded;
}

Supertonic3Config Supertonic3Config::decode(std::string_view json) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        // The library's exceptions do not derive from std::runtime_error, so parse errors are
        // rethrown as one. The conversion below needs no such step, since from_json already throws
        // that type for bad content.
        throw std::runtime_error(std::string("invalid JSON: ") + e.what());
    }
    return parsed.get<Supertonic3Config>();
}

std::string Supertonic3Config::encode() const { return nlohmann::json(*this).dump(); }

namespace {
namespace supertonic3_config {

// Bounds keep every product of the latent arithmetic (frames x samples,
// channels x frames) well inside 32-bit integers.
constexpr int maxRate = 1'000'000;
// Limits the base chunk size alone and also its product with the compress factor.
constexpr int maxFactor = 65536;

std::optional<std::string> aeProblem(const Supertonic3Config::AEConfig& ae) {
    if (ae.sampleRate <= 0 || ae.sampleRate > maxRate)
        return "sample_rate " + std::to_string(ae.sampleRate) + " is outside 1..." + std::to_string(maxRate);
    if (ae.baseChunkSize <= 0 || ae.baseChunkSize > maxFactor)
        return "base_chunk_size " + std::to_string(ae.baseChunkSize) + " is outside 1..." + std::to_string(maxFactor);
    return std::nullopt;
}

std::optional<std::string> ttlProblem(const Supertonic3Config::TTLConfig& ttl) {
    if (ttl.chunkCompressFactor <= 0 || ttl.chunkCompressFactor > 256)
        return "chunk_compress_factor " + std::to_string(ttl.chunkCompressFactor) + " is outside 1...256";
    // Together with the limit of 256 above, this keeps the latent channel count at or below 4096 x
    // 256 = 1048576.
    if (ttl.latentDim <= 0 || ttl.latentDim > 4096)
        return "latent_dim " + std::to_string(ttl.latentDim) + " is outside 1...4096";
    return std::nullopt;
}

void refuse(const std::optional<std::string>& problem) {
    if (problem) throw Supertonic3Error(Supertonic3Error::ConfigLoadFailed{*problem});
}

}  // namespace supertonic3_config
}  // namespace

std::optional<std::string> Supertonic3Config::problem() const {
    using namespace supertonic3_config;
    if (auto invalid = aeProblem(ae)) return invalid;
    if (auto invalid = ttlProblem(ttl)) return invalid;
    // Two values can each be in range while their product is not: 512 x 128 = 65536 passes, 512 x
    // 256 = 131072 is refused. The defaults give 512 x 6 = 3072.
    if (static_cast<long long>(ae.baseChunkSize) * ttl.chunkCompressFactor > maxFactor)
        return "base_chunk_size x chunk_compress_factor exceeds " + std::to_string(maxFactor);
    return std::nullopt;
}

// The validate of a part sees only that part's values; the limit on the product is checked only by
// the validate of the whole configuration.
void Supertonic3Config::AEConfig::validate() const { supertonic3_config::refuse(supertonic3_config::aeProblem(*this)); }
void Supertonic3Config::TTLConfig::validate() const {
    supertonic3_config::refuse(supertonic3_config::ttlProblem(*this));
}
void Supertonic3Config::validate() const { supertonic3_config::refuse(problem()); }

}  // namespace nimbrel
