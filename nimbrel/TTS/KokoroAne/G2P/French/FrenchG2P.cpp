#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"

#include "nimbrel/TTS/G2P/MultilingualG2PModel.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <vector>

namespace nimbrel {

namespace FrenchPhonology {

std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon) {
    const auto& citations = FrenchG2P::citationOverrides();
    if (const auto found = citations.find(word); found != citations.end()) return Pronunciation::fromIpa(found->second);
    const auto hAspire = [&] { return lexicon.hAspireWords.contains(kokoroText::lowercased(word)); };
    if (const auto found = lexicon.caseSensitive.find(word); found != lexicon.caseSensitive.end()) {
        return Pronunciation::fromLexicon(found->second, hAspire());
    }
    if (const auto found = lexicon.lower.find(kokoroText::lowercased(word)); found != lexicon.lower.end()) {
        return Pronunciation::fromLexicon(found->second, hAspire());
    }
    return std::nullopt;
}

}  // namespace FrenchPhonology

const std::unordered_map<std::string, std::string>& FrenchG2P::citationOverrides() {
    static const std::unordered_map<std::string, std::string> table{
        {"est", "ɛ"},  {"fils", "fis"}, {"eu", "y"},  {"plus", "ply"}, {"y", "i"},   {"eus", "y"},
        {"tous", "tu"}, {"os", "ɔs"},   {"eut", "y"}, {"un", "œ̃"},     {"ai", "e"},  {"août", "ut"},
        {"six", "sis"}, {"es", "ɛ"},    {"ces", "se"}, {"dix", "dis"},  {"as", "a"},  {"pays", "pɛi"},
        // Titles the front end writes out for "M.", "MM.", "Mmes", "Mlles",
        // which no spelling rule reads, and the months it reads in dates (mai
        // a noun's open ɛ, not the e of the verbs' -ai).
        {"monsieur", "məsjø"}, {"messieurs", "mesjø"}, {"mesdames", "medam"}, {"mesdemoiselles", "medmwazɛl"},
        {"mars", "maʁs"}, {"mai", "mɛ"},
        // The bit rates it writes for kbit, Mbit, Gbit: a loan's t is heard.
        {"kilobit", "kilobit"}, {"kilobits", "kilobit"}, {"mégabit", "meɡabit"}, {"mégabits", "meɡabit"},
        {"gigabit", "ʒiɡabit"}, {"gigabits", "ʒiɡabit"},
        // The durations it writes for µs and ns: a compound's s stays s.
        {"microseconde", "mikʁosəɡɔ̃d"}, {"microsecondes", "mikʁosəɡɔ̃d"},
        {"nanoseconde", "nanosəɡɔ̃d"}, {"nanosecondes", "nanosəɡɔ̃d"},
        // The units it writes for V, Hz, F and ms: the t of volt, the tz of
        // hertz (whose h takes no liaison) and the d of farad are heard; a
        // compound's s stays s.
        {"volt", "vɔlt"}, {"volts", "vɔlt"}, {"millivolt", "milivɔlt"}, {"millivolts", "milivɔlt"},
        {"kilovolt", "kilovɔlt"}, {"kilovolts", "kilovɔlt"},
        {"hertz", "ʼɛʁts"}, {"kilohertz", "kiloɛʁts"}, {"mégahertz", "meɡaɛʁts"}, {"gigahertz", "ʒiɡaɛʁts"},
        {"microfarad", "mikʁofaʁad"}, {"microfarads", "mikʁofaʁad"}, {"nanofarad", "nanofaʁad"},
        {"nanofarads", "nanofaʁad"}, {"picofarad", "pikofaʁad"}, {"picofarads", "pikofaʁad"},
        {"milliampère", "miliɑ̃pɛʁ"}, {"milliampères", "miliɑ̃pɛʁ"},
        {"milliseconde", "milisəɡɔ̃d"}, {"millisecondes", "milisəɡɔ̃d"},
        // The Greek letter as the number it names (toutes les π périodes).
        {"π", "pi"},
        // A street number's repeats (12 bis, 4 quater): the s and the r heard.
        {"bis", "bis"}, {"quater", "kwatɛʁ"},
        // An address's .com, and "la com": never the nasal vowel.
        {"com", "kɔm"},
        // The scale it writes for °F.
        {"fahrenheit", "faʁɛnajt"},
        // The project's name, said as the animal.
        {"gnu", "ɡnu"},
    };
    return table;
}

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback, std::size_t fallbackCacheCapacity)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)), capacity_(std::max<std::size_t>(1, fallbackCacheCapacity)) {}

std::size_t FrenchG2P::fallbackCacheSize() const {
    std::lock_guard lock(mutex_);
    return fallbackCache_.size();
}

std::optional<std::string> FrenchG2P::cachedAnswer(const std::string& word) const {
    std::lock_guard lock(mutex_);
    if (const auto found = fallbackCache_.find(word); found != fallbackCache_.end()) return found->second;
    return std::nullopt;
}

void FrenchG2P::storeAnswer(const std::string& word, std::string answer) {
    std::lock_guard lock(mutex_);
    const auto [at, inserted] = fallbackCache_.insert_or_assign(word, std::move(answer));
    if (!inserted) return;
    insertionOrder_.push_back(at->first);
    while (fallbackCache_.size() > capacity_) {
        fallbackCache_.erase(insertionOrder_.front());
        insertionOrder_.pop_front();
    }
}

std::string FrenchG2P::phonemize(std::string_view text, std::vector<std::string>* unreadWords) {
    return kokoroText::phonemizeInPieces(
        text, maxPieceBytes, [this](std::string_view piece, std::vector<std::string>* unread) { return phonemizePiece(piece, unread); },
        unreadWords);
}

std::string FrenchG2P::phonemizePiece(std::string_view text, std::vector<std::string>* unreadWords) {
    using FrenchPhonology::Pronunciation;
    const FrenchPhonology::LexiconTest isLexiconEntry = [this](const std::string& word) {
        return lexicon_.caseSensitive.contains(word) || lexicon_.lower.contains(kokoroText::lowercased(word));
    };

    std::vector<std::string> misses;
    FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) -> std::optional<Pronunciation> {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (!found) misses.push_back(word);
        return found;
    });

    // This call's answers, so that an answer evicted from the bounded cache
    // by other calls meanwhile still serves the second pass.
    std::unordered_map<std::string, std::string> answers;
    for (const std::string& miss : misses) {
        if (answers.contains(miss)) continue;
        if (auto cached = cachedAnswer(miss)) {
            answers.emplace(miss, std::move(*cached));
            continue;
        }
        const auto letters = kokoroText::characters(miss);
        if (!std::all_of(letters.begin(), letters.end(), [](std::string_view c) { return kokoroText::isLetter(c); })) {
            continue;
        }
        std::string answer = fallback_(miss).value_or(std::string());
        storeAnswer(miss, answer);
        answers.emplace(miss, std::move(answer));
    }

    std::vector<std::string> unread;
    std::string phonemes =
        FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) -> std::optional<Pronunciation> {
            if (auto found = FrenchPhonology::lookup(word, lexicon_)) return found;
            if (const auto answer = answers.find(word); answer != answers.end() && !answer->second.empty()) {
                return Pronunciation::fromIpa(answer->second);
            }
            // A word with "-" or "'" is tried again piece by piece; only a
            // piece nobody knows is lost.
            if (word.find_first_of("-'") == std::string::npos &&
                std::find(unread.begin(), unread.end(), word) == unread.end()) {
                unread.push_back(word);
            }
            return std::nullopt;
        });
    if (unreadWords) *unreadWords = std::move(unread);
    return phonemes;
}

FrenchG2P::Fallback multilingualFrenchFallback(MultilingualG2PModel& model) {
    return [&model](const std::string& word) -> std::optional<std::string> {
        model.ensureModelsAvailable();
        const auto phonemes = model.phonemize(word, MultilingualG2PLanguage::french);
        if (!phonemes || phonemes->empty()) return std::nullopt;
        std::string joined;
        for (const std::string& phoneme : *phonemes) joined += phoneme;
        return joined;
    };
}

}  // namespace nimbrel
