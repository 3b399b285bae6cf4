#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nimbrel {

// Phoneme symbol to the id the Kokoro text encoder expects. Shared with the
// Morvique synthesiser, which encodes with the same table.
struct KokoroAneVocab {
    // One character (one grapheme cluster) per key; keys read from a file are
    // in canonical composed form, so equivalent spellings make one entry.
    std::unordered_map<std::string, std::int32_t> map;

    // Reads "vocab.json": members named by one character with an integral id
    // are kept, anything else is skipped. Throws KokoroAneError::VocabMissing
    // when no file is there and VocabParseFailed when the top level is not an
    // object; read and JSON errors pass unchanged.
    static KokoroAneVocab load(const std::filesystem::path& from);

    // The ids of each Unicode scalar of the string, framed by the boundary
    // token 0; scalars missing from the map are dropped, and listed once each
    // in `leftOut` when given (signs a front end passed on that the voice has
    // no sound for). Throws KokoroAneError::PhonemeSequenceTooLong past 510
    // scalars.
    std::vector<std::int32_t> encode(std::string_view phonemes, std::vector<std::string>* leftOut = nullptr) const;

    // The symbols that are neither letters, numbers nor white space (judged by
    // their first scalar): the punctuation an English phonemiser may keep.
    std::unordered_set<std::string> punctuation() const;

    // The Unicode scalars of the string: the length every Kokoro limit counts.
    static std::int64_t phonemeLength(std::string_view phonemes);
};

}  // namespace nimbrel
