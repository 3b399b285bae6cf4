/*
 * Turns a JSON lexicon cache into lookup tables. The file is read whole and parsed, then each
 * word's array of strings is joined into one phoneme string and stored under the composed form of
 * the word. The helpers report trouble by throwing standard exceptions, and the constructor
 * catches these together with the parser's own and rethrows them as one KokoroAneError that names
 * the file.
 */
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nimbrel {

const KokoroAneLexicon KokoroAneLexicon::empty{};

namespace {

using Json = nlohmann::json;

// `member` serves the error messages alone. An entry such as ["a", "b"] is stored as "ab", with
// nothing put between the pieces, and an empty array gives an empty string.
std::unordered_map<std::string, std::string> pronunciations(const Json& object, const char* member) {
    if (!object.is_object()) throw std::runtime_error(std::string("\"") + member + "\" is not an object");
    std::unordered_map<std::string, std::string> out;
    out.reserve(object.size());
    for (const auto& [word, pieces] : object.items()) {
        if (!pieces.is_array()) {
            throw std::runtime_error(std::string("\"") + member + "\" entry \"" + word + "\" is not an array of strings");
        }
        std::string phonemes;
        for (const auto& piece : pieces) {
            if (!piece.is_string()) {
                throw std::runtime_error(std::string("\"") + member + "\" entry \"" + word +
                                         "\" is not an array of strings");
            }
            phonemes += piece.get_ref<const std::string&>();
        }
        // Two spellings can compose to one key, and emplace then keeps the first one visited. The
        // JSON object iterates in byte order, so "e" plus U+0301 (65 CC 81) wins over "é" (C3 A9).
        out.emplace(kokoroText::composed(word), std::move(phonemes));
    }
    return out;
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open the file: ") + std::strerror(errno));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read the file");
    return std::move(buffer).str();
}

}  // namespace

KokoroAneLexicon::KokoroAneLexicon(const std::filesystem::path& contentsOf) {
    try {
        const Json root = Json::parse(readWhole(contentsOf));
        if (!root.is_object()) throw std::runtime_error("the lexicon is not a JSON object");
        const auto lowerMember = root.find("lower");
        if (lowerMember == root.end()) throw std::runtime_error("the member \"lower\" is missing");
        lower = pronunciations(*lowerMember, "lower");
        // An explicit null counts as absent and leaves the table empty; another value of the wrong
        // type is an error.
        if (const auto member = root.find("caseSensitive"); member != root.end() && !member->is_null()) {
            caseSensitive = pronunciations(*member, "caseSensitive");
        }
        if (const auto member = root.find("hAspire"); member != root.end() && !member->is_null()) {
            if (!member->is_array()) throw std::runtime_error("\"hAspire\" is not an array of strings");
            for (const auto& word : *member) {
                if (!word.is_string()) throw std::runtime_error("\"hAspire\" is not an array of strings");
                hAspireWords.insert(kokoroText::composed(word.get_ref<const std::string&>()));
            }
        }
    } catch (const std::exception& failure) {
        // Parse errors arrive here too, since the JSON library's exceptions derive from
        // std::exception. The message carries the file name without its directory.
        throw KokoroAneError(KokoroAneError::InputProcessingFailed{
            "Failed to load lexicon cache " + contentsOf.filename().string() + ": " + failure.what()});
    }
}

}  // namespace nimbrel
