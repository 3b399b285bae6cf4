/*
 * Encodes text into token ids for the CTC models by handing it to a BpeTokenizer read from a model
 * directory. Loading first looks for tokenizer.json, then turns a failure of the BPE loader into
 * this class's own error, so callers handle one error type. Without a path, the directory comes
 * from getCtcModelDirectory(). The encoding methods share the one tokenizer and differ in the last
 * flag they pass, which sets the word boundary.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/Paths/StandardPaths.hpp"

#include <cstdlib>
#include <system_error>

namespace nimbrel::ctc_tokenizer_detail {
namespace {

// The last branch has no type test, so a case added to the variant would get the Application
// Support text until it has its own branch.
std::string describe(const CtcTokenizer::Error::Case& kind) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, CtcTokenizer::Error::TokenizerNotFound>)
                return "tokenizer.json not found at " + c.directory.string();
            else if constexpr (std::is_same_v<T, CtcTokenizer::Error::MissingFile>)
                return "Missing required file '" + c.name + "' in " + c.directory.string();
            else if constexpr (std::is_same_v<T, CtcTokenizer::Error::InitializationFailed>)
                return "Failed to initialize hub tokenizer: " + c.underlying;
            else
                return "Application Support directory not found";
        },
        kind);
}

// An unset, empty or relative value counts as absent; for an empty string the test reads the
// terminating zero.
bool absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value == '/';
}

}  // namespace
}  // namespace nimbrel::ctc_tokenizer_detail

namespace nimbrel {

std::string CtcTokenizer::Error::describe(const Case& c) { return ctc_tokenizer_detail::describe(c); }

CtcTokenizer CtcTokenizer::load(const std::filesystem::path& from) {
    std::error_code ec;
    // With the error code overload a failed lookup, such as an unreadable parent, gives false and
    // ends as TokenizerNotFound instead of a filesystem exception.
    if (!std::filesystem::exists(from / "tokenizer.json", ec)) throw Error(Error::TokenizerNotFound{from});
    try {
        return CtcTokenizer(BpeTokenizer::load(from));
    } catch (const std::exception& error) {
        // The message is copied for display, while current_exception() keeps the original error
        // for callers that need its type.
        throw Error(Error::InitializationFailed{error.what(), std::current_exception()});
    }
}

CtcTokenizer CtcTokenizer::load() { return load(getCtcModelDirectory()); }

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
    return bpeTokenizer_.encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_.encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::vector<std::int64_t>> variants{encode(text)};
    auto bare = encodeWithoutBoundary(text);
    // The result holds one or two lists and never the same list twice, so a caller does not search
    // for equal tokens twice.
    if (bare != variants.front()) variants.push_back(std::move(bare));
    return variants;
}

std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
    // The data folder comes from XDG_DATA_HOME or the home folder; the path
    // helpers fall back to "/" when neither can be found, which is no place
    // for per-user models.
    if (!ctc_tokenizer_detail::absoluteEnv("XDG_DATA_HOME") && !ctc_tokenizer_detail::absoluteEnv("HOME") &&
        orvanta::platform::StandardPaths::home() == std::filesystem::path("/"))
        throw Error(Error::ApplicationSupportNotFound{});
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
}

}  // namespace nimbrel
