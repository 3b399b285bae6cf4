/*
 * Masking swaps personal data for numbered tokens and unmasking puts the values back, both on
 * UTF-16 text converted from UTF-8, so offsets and lengths count UTF-16 units. A masking pass
 * collects detector matches, settles overlaps by rank, adds the spans found for names, then
 * rebuilds the text from left to right while numbering entities. The entity list, key index,
 * counters and token index live in the object and grow across calls, so a value met again gets the
 * token it had before. Unmasking reads that state without changing it, so a token resolves only
 * after masking has issued it.
 */
#include "core/Pseudonymizer.hpp"

#include <algorithm>
#include <charconv>

#include "core/PseudonymizerPatterns.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/LanguageRecognizer.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"

namespace orvanta {

using namespace pseudonymizer;

// The label is more than display text: it starts the identity in keyIndex_, keys counters_ and
// forms the token. Unmasking strips a label to its letters before looking it up, so each label
// needs an entry in labelAliases in that form, as DATE_NAISSANCE has under DATENAISSANCE.
std::string_view toRaw(Pseudonymizer::Kind kind) {
    switch (kind) {
        case Pseudonymizer::Kind::personne: return "PERSONNE";
        case Pseudonymizer::Kind::email: return "EMAIL";
        case Pseudonymizer::Kind::tel: return "TEL";
        case Pseudonymizer::Kind::iban: return "IBAN";
        case Pseudonymizer::Kind::montant: return "MONTANT";
        case Pseudonymizer::Kind::societe: return "SOCIETE";
        case Pseudonymizer::Kind::adresse: return "ADRESSE";
        case Pseudonymizer::Kind::dateNaissance: return "DATE_NAISSANCE";
        case Pseudonymizer::Kind::numero: return "NUMERO";
    }
    return "NUMERO";
}

std::optional<Pseudonymizer::Kind> pseudonymizerKindFromRaw(std::string_view raw) {
    for (auto kind : Pseudonymizer::allKinds)
        if (toRaw(kind) == raw) return kind;
    return std::nullopt;
}

std::string Pseudonymizer::clean(std::string_view text) { return toUtf8(pseudonymizer::clean(toUtf16(text))); }

std::vector<std::string> Pseudonymizer::words(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& w : pseudonymizer::words(toUtf16(text))) out.push_back(toUtf8(w));
    return out;
}

std::string Pseudonymizer::fold(std::string_view text) { return toUtf8(pseudonymizer::fold(toUtf16(text))); }

Pseudonymizer::Pseudonymizer() : Pseudonymizer({}, {}) {}

// ---- masking -------------------------------------------------------------------

namespace {

// A detector's match, before it is known to be kept.
struct Candidate {
    int32_t location = 0;
    int32_t length = 0;
    int rank = 0;
    const Detector* detector = nullptr;
    std::u16string key;
};

// Detector matches by rank, then longest, then earliest (ties keep catalogue
// order); each taken unless one of its units is already occupied.
std::vector<Pseudonymizer::Span> resolve(std::vector<Candidate> candidates, std::u16string_view text,
                                         std::vector<char>& occupied) {
    // A lower rank wins before length is looked at: an email of rank 0 beats a longer amount of
    // rank 9 that overlaps it. The stable sort is what keeps catalogue order for full ties.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.length != b.length) return a.length > b.length;
        return a.location < b.location;
    });
    std::vector<Pseudonymizer::Span> kept;
    for (auto& candidate : candidates) {
        const auto begin = occupied.begin() + candidate.location;
        const auto end = begin + candidate.length;
        // One occupied unit drops the whole candidate; it is not shortened to the free part.
        if (std::any_of(begin, end, [](char c) { return c != 0; })) continue;
        std::fill(begin, end, char(1));
        kept.push_back(Pseudonymizer::Span{candidate.location, candidate.length, candidate.detector->kind,
                                           toUtf8(candidate.key),
                                           toUtf8(text.substr(static_cast<std::size_t>(candidate.location),
                                                              static_cast<std::size_t>(candidate.length))),
                                           candidate.rank, std::nullopt});
    }
    return kept;
}

// The needles are lower-case ASCII, and the only characters outside ASCII
// that lower-case to ASCII letters are the Kelvin sign ("k") and the dotted
// capital I ("i" and a combining dot): for a needle without either letter an
// ASCII-only comparison finds what a search in the lower-cased text finds,
// without lower-casing the whole text.
bool containsNeedle(std::u16string_view text, const std::vector<std::u16string>& needles) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    auto sameLetter = [&](char16_t a, char16_t b) { return lower(a) == b; };
    return std::any_of(needles.begin(), needles.end(), [&](const std::u16string& needle) {
        if (needle.find(u'k') != std::u16string::npos || needle.find(u'i') != std::u16string::npos) {
            const std::u16string lowered = lowercased(text);
            return lowered.find(needle) != std::u16string::npos;
        }
        return std::search(text.begin(), text.end(), needle.begin(), needle.end(), sameLetter) != text.end();
    });
}

}  // namespace

// Matches of all selected detectors are collected before any is accepted, since priority is
// decided across detectors. A regex that runs out of steps or time throws PseudonymizerError out
// of here, so the caller gets no partly masked text.
std::string Pseudonymizer::mask(std::string_view textUtf8) {
    if (textUtf8.empty()) return std::string(textUtf8);
    const Patterns& patterns = Patterns::shared();
    // Fail closed: a detector that cannot run would let its items through.
    if (!patterns.failedPatterns.empty())
        throw PseudonymizerError("pattern did not compile: " + patterns.failedPatterns.front());

    const double start = services_.clock->uptimeSeconds();
    const std::u16string text = toUtf16(textUtf8);
    if (text.empty()) return std::string(textUtf8);

    std::vector<const Detector*> detectors;
    // A detector with needles is skipped when none of them occurs in the text, such as the email
    // one without an '@'.
    for (const Detector& detector : patterns.detectors)
        if (detector.needles.empty() || containsNeedle(text, detector.needles)) detectors.push_back(&detector);
    // Where each pattern may start, found for all of them in one pass.
    std::vector<const IcuRegex*> regexes{&patterns.civility, &patterns.relation};
    for (const Detector* detector : detectors) regexes.push_back(&detector->regex);
    // civility and relation are not detectors; they are scanned too because the same scan is
    // handed to discoverPersons. It holds positions in `text`, so it fits this text only.
    const StartScan starts(text, patterns.startPlan, regexes);

    std::vector<Candidate> candidates;
    for (const Detector* searched : detectors) {
        const Detector& detector = *searched;
        detector.regex.forEachMatch(text, starts, [&](const RegexMatch& match) {
            if (!match.has(detector.group)) return;
            const int32_t groupStart = match.start(detector.group);
            const int32_t groupLength = match.end(detector.group) - groupStart;
            if (groupLength <= 0) return;
            const auto groupEnd = static_cast<std::size_t>(match.end(detector.group));
            // Stops backtracking from cutting a number short. In "compte 123456 €" the labelled
            // reference pattern refuses a number followed by a currency, then could settle for
            // 12345; the 6 after that group is numeric, so the match is dropped and the amount
            // detector can take the whole number.
            if (detector.rejectCutNumbers && groupEnd < text.size() && isNumeric(codePointAt(text, groupEnd))) return;
            auto refined = detector.refine(std::u16string_view(text).substr(groupStart, groupLength));
            if (!refined || refined->keep <= 0) return;
            const int32_t length = std::min(refined->keep, groupLength);
            candidates.push_back(Candidate{groupStart, length, detector.rank, &detector, std::move(refined->key)});
        });
    }

    std::vector<char> occupied(text.size(), 0);
    // Detector spans are settled and marked in `occupied` first, so the name steps can see which
    // units are taken. discoverPersons can only read the marks, while variantSpans may change
    // them.
    std::vector<Span> kept = resolve(std::move(candidates), text, occupied);
    discoverPersons(text, starts, occupied, start);
    for (auto& span : variantSpans(text, occupied)) kept.push_back(std::move(span));
    // The rebuild below copies the gaps between spans, so it relies on spans in text order that do
    // not overlap. Numbers follow this order too: in a new object the first phone number of the
    // text becomes TEL_1.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.location < b.location; });

    std::string result;
    result.reserve(textUtf8.size());
    std::size_t cursor = 0;
    for (const Span& span : kept) {
        const auto location = static_cast<std::size_t>(span.location);
        if (location > cursor) appendUtf8(result, std::u16string_view(text).substr(cursor, location - cursor));
        result.append(token(span));
        cursor = location + static_cast<std::size_t>(span.length);
    }
    if (cursor < text.size()) appendUtf8(result, std::u16string_view(text).substr(cursor));
    return result;
}

// Spans from resolve carry no entity and are identified by kind and key, so "06 12 34 56 78" and
// "+33 6 12 34 56 78" both give "TEL|0612345678" and share one token. A span that carries an
// entity index goes straight to that entity.
std::string Pseudonymizer::token(const Span& span) {
    std::size_t index;
    if (!span.entity) {
        std::string identity = std::string(toRaw(span.kind)) + "|" + span.key;
        if (auto it = keyIndex_.find(identity); it != keyIndex_.end()) {
            index = it->second;
        } else {
            entities_.push_back(Entity{span.kind, span.surface, std::nullopt, false, {}});
            index = entities_.size() - 1;
            keyIndex_.emplace(std::move(identity), index);
        }
    } else {
        index = *span.entity;
        Entity& entity = entities_[index];
        if (!entity.seen) {
            // The first form met in the text replaces the display the entity had; later only a
            // form with more words does, so "Jean Dupont" replaces "Dupont" but not the reverse.
            entity.display = span.surface;
            entity.seen = true;
        } else if (span.surface != entity.display && words(span.surface).size() > words(entity.display).size()) {
            // The fullest form of the name met in the text.
            entity.display = span.surface;
        }
    }

    // Taken only now, because push_back above may have moved the entities in memory.
    Entity& entity = entities_[index];
    const std::string raw(toRaw(entity.kind));
    // Numbers are handed out at first use, so an entity that is registered but not met takes none.
    // A missing counter starts at 0, so the first number of each kind is 1.
    if (!entity.number) {
        const int number = counters_[raw] + 1;
        counters_[raw] = number;
        entity.number = number;
        byToken_[raw + "_" + std::to_string(number)] = index;
    }
    return "[" + raw + "_" + std::to_string(*entity.number) + "]";
}

// ---- unmasking -------------------------------------------------------------------

std::string Pseudonymizer::unmask(std::string_view textUtf8) const {
    if (byToken_.empty() || textUtf8.empty()) return std::string(textUtf8);
    const Patterns& patterns = Patterns::shared();
    const std::u16string text = toUtf16(textUtf8);

    // "date de naissance" becomes DATEDENAISSANCE, which the aliases map to dateNaissance, and
    // "01" becomes 1, so DATE_NAISSANCE_1 is searched. An unknown label, a number too large for
    // int or a token not issued here gives nullopt, and the text stays as written.
    auto lookup = [&](std::u16string_view label, std::u16string_view number) -> std::optional<std::u16string> {
        std::u16string letters;
        const std::u16string folded = uppercased(pseudonymizer::fold(label));
        for (std::size_t i = 0; i < folded.size();) {
            const char32_t c = codePointAt(folded, i);
            const std::size_t n = c > 0xFFFF ? 2 : 1;
            if (isLetter(c)) letters.append(folded.substr(i, n));
            i += n;
        }
        auto kind = patterns.labelAliases.find(toUtf8(letters));
        if (kind == patterns.labelAliases.end()) return std::nullopt;
        // ASCII digits only; leading zeros are ignored.
        std::string ascii;
        for (char16_t c : number) {
            if (c < u'0' || c > u'9') return std::nullopt;
            ascii.push_back(static_cast<char>(c));
        }
        int value = 0;
        auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
        if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
        auto entity = byToken_.find(std::string(toRaw(kind->second)) + "_" + std::to_string(value));
        if (entity == byToken_.end()) return std::nullopt;
        return toUtf16(entities_[entity->second].display);
    };

    struct Rep {
        int32_t location;
        int32_t length;
        std::u16string value;
    };
    std::vector<char> claimed(text.size(), 0);
    std::vector<Rep> reps;
    // The first claim wins. The bracketed pass runs before the bare one, so the bare pattern
    // cannot replace the inside of a token whose brackets are already taken.
    auto claim = [&](int32_t location, int32_t length, std::u16string value) {
        const auto begin = claimed.begin() + location;
        const auto end = begin + length;
        if (std::any_of(begin, end, [](char c) { return c != 0; })) return;
        std::fill(begin, end, char(1));
        reps.push_back(Rep{location, length, std::move(value)});
    };
    auto groupText = [&](const RegexMatch& m, std::size_t g) {
        return std::u16string_view(text).substr(m.start(g), m.end(g) - m.start(g));
    };

    try {
        patterns.bracketed.forEachMatch(text, [&](const RegexMatch& m) {
            if (!m.has(1) || !m.has(2)) return;
            if (auto value = lookup(groupText(m, 1), groupText(m, 2)))
                claim(m.start(0), m.end(0) - m.start(0), std::move(*value));
        });
        patterns.bare.forEachMatch(text, [&](const RegexMatch& m) {
            if (!m.has(2) || !m.has(3)) return;
            auto value = lookup(groupText(m, 2), groupText(m, 3));
            if (!value) return;
            int32_t end = m.end(0);
            // "PERSONNE_1]" with no opening bracket keeps its closing one.
            if (!m.has(1) && m.has(4)) end = m.start(4);
            claim(m.start(0), end - m.start(0), std::move(*value));
        });
    } catch (const PseudonymizerError&) {
        // Tokens left as they are show nothing that was masked.
        return std::string(textUtf8);
    }
    if (reps.empty()) return std::string(textUtf8);

    // Two passes added these, so they are not in text order yet; the loop below needs them so.
    std::sort(reps.begin(), reps.end(), [](const Rep& a, const Rep& b) { return a.location < b.location; });
    std::u16string result;
    result.reserve(text.size());
    int32_t cursor = 0;
    for (const Rep& rep : reps) {
        if (rep.location > cursor) result.append(text, static_cast<std::size_t>(cursor), rep.location - cursor);
        // The display goes in as it is and is not searched again, so a value that looks like a
        // token stays unchanged.
        result.append(rep.value);
        cursor = rep.location + rep.length;
    }
    if (static_cast<std::size_t>(cursor) < text.size()) result.append(text, static_cast<std::size_t>(cursor));
    return toUtf8(result);
}

}  // namespace orvanta
