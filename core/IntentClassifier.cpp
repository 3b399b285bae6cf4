/*
 * Classifies one sentence by looking up fixed phrases in its normalised form. classify walks a
 * ladder of tests in which the first match answers: length and speaker, small talk, question,
 * recall, objection, need, absolute word, figure. The order of the tests is therefore the priority
 * between them, and moving one changes the outcome for sentences that match several lists. Signs
 * such as "?" and "%" are looked for in the trimmed text, everything else in the normalised one.
 * The only state kept between calls is a regular expression compiled on first use.
 */
#include "core/IntentClassifier.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/TextUtil.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {
namespace {

// allCases returns a span onto this array, so it needs static storage. A new TriggerKind has to be
// added here as well as in toRaw.
constexpr std::array kTriggerKinds{TriggerKind::question, TriggerKind::claim, TriggerKind::recall};

// Phrases in normalised form (lower case, no accents, no apostrophes); a
// trailing blank is part of the phrase where written.
constexpr std::array<std::string_view, 45> kSmallTalk = {
    "ca va", "tu m entends", "vous m entendez", "vous m entendez bien", "tu m entends bien",
    "vous voyez mon ecran", "tu vois mon ecran", "vous voyez", "on peut commencer", "on commence",
    "tout le monde est la", "est ce que ca marche", "vous allez bien", "comment vas tu", "comment allez vous",
    "comment ca va", "ca roule", "tu es la", "vous etes la", "c est bon pour vous", "d accord", "ok",
    "can you hear me", "can you see my screen", "can you see", "how are you", "how s it going", "are you there",
    "is everyone here", "shall we start", "can we start", "does that make sense", "make sense", "you know",
    "right", "is that ok", "sound good", "any questions", "des questions", "vous avez des questions",
    "pas de question", "no questions", "you hear me", "hear me", "see my screen",
};

// A match here only sets the `complex` flag of a decision that other tests make; it never produces
// a decision by itself.
constexpr std::array<std::string_view, 24> kComplexity = {
    "pourquoi", "explique", "expliquez", "compare", "comparez", "difference entre", "avantages",
    "inconvenients", "strategie", "recommande", "que penses", "qu en penses", "comment faire", "why", "explain",
    "difference between", "pros and cons", "trade off", "tradeoff", "recommend", "what do you think",
    "how would you", "how should", "implications",
};

// Compared with the start of the text as whole words, unlike the lists that are searched anywhere.
// That is what lets entries as short as "qu" and "ou" stand here.
constexpr std::array<std::string_view, 38> kStartersFrench = {
    "qui", "que", "qu", "quoi", "quel", "quelle", "quels", "quelles", "quand", "ou", "comment", "pourquoi",
    "combien", "est ce que", "est ce qu", "c est quoi", "qu est ce", "peux tu", "peut on", "pouvez vous",
    "sais tu", "savez vous", "connais tu", "connaissez vous", "dis moi", "dites moi", "lequel", "laquelle",
    "lesquels", "a quoi", "de quoi", "en quelle", "en quel", "depuis quand", "jusqu a quand", "par quoi",
    "avec quoi", "pour quoi",
};

constexpr std::array<std::string_view, 34> kStartersEnglish = {
    "what", "who", "whom", "whose", "when", "where", "why", "how", "which", "is", "are", "was", "were", "do",
    "does", "did", "can", "could", "would", "will", "should", "have", "has", "tell me", "any idea",
    "do you know", "can you tell", "what s", "who s", "where s", "how s", "isn t", "aren t", "doesn t",
};

// Searched anywhere in the text, so a request in mid-sentence counts as a question without a
// starter or a question mark.
constexpr std::array<std::string_view, 107> kQuestionPhrases = {
    "est ce que", "est ce qu", "tu sais", "vous savez", "do you know", "tell me", "dis moi", "dites moi",
    "je voudrais savoir", "i wonder", "i m curious", "je me demande", "je me demandais", "tu peux",
    "vous pouvez", "pouvez vous", "peux tu", "j aimerais", "je voudrais", "explique moi", "expliquez moi",
    "expliquez nous", "dis nous", "dites nous", "detaillez", "can you", "could you", "would you",
    "walk me through", "i d like to know", "i would like to know", "i d like to understand", "explain",
    "describe", "parle moi", "parlez moi", "raconte", "racontez", "presente", "presentez", "montre", "montrez",
    "donne moi", "donnez moi", "aide moi", "aidez moi", "comment vous", "comment tu", "comment ca",
    "ca marche comment", "qu en est il", "au niveau de", "au niveau ", "concernant", "vis a vis de",
    "point de vue", "retour d experience", "si on prend l exemple", "supposons qu", "talk to me about",
    "give me an example", "share an example", "how do you handle", "what about", "calcule", "calculer",
    "derive", "deriver", "resous", "resoudre", "implemente", "implementer", "ecris une fonction", "complexite",
    "probabilite", "esperance", "variance", "mouvement brownien", "black scholes", "lemme d ito", "volatilite",
    "greeks", "delta", "gamma", "vega", "option barriere", "option asiatique", "autocall", "monte carlo", "pde",
    "martingale", "pricing", "hedging", "suppose standard normal", "expected value", "time complexity",
    "write a function", "design a", "let x be", "et pour vous", "et chez vous", "et dans ce cas", "et du coup",
    "qu en pensez vous", "qu est ce que tu en penses", "comment on le couvre", "comment tu fais",
};

// Tested before kNeeds and kAbsolutes: "on cherche une solution mais c est trop cher" holds a
// phrase of kNeeds too, yet is reported as an objection.
constexpr std::array<std::string_view, 31> kObjections = {
    "trop cher", "un peu cher", "pas le budget", "hors budget", "on a deja", "on utilise deja", "concurrent",
    "complexe", "complique", "pas le temps", "manque de temps", "plus tard", "l annee prochaine",
    "pas prioritaire", "pas besoin", "pas convaincu", "voir avec la direction", "hesite", "inquiet", "risque",
    "probleme", "bloque", "blocage", "difficile", "too expensive", "no budget", "already use", "already have",
    "not a priority", "concerned about", "worried about",
};

constexpr std::array<std::string_view, 19> kNeeds = {
    "on voudrait", "on cherche", "on aimerait", "notre objectif", "notre besoin", "notre probleme",
    "il nous faut", "nous avons besoin", "je pense que", "j ai l impression", "le souci", "la question",
    "we need", "we want", "we are looking", "our goal", "the issue is", "suppose we", "let s say",
};

// The blank in "100 " and "zero " asks for a following word, so a text that ends in "100" does not
// match.
constexpr std::array<std::string_view, 27> kAbsolutes = {
    "toujours", "jamais", "tout le monde", "personne", "garanti", "garantie", "aucun risque", "sans risque",
    "le meilleur", "la meilleure", "numero un", "leader", "unique", "always", "never", "everyone", "nobody",
    "guarantee", "guaranteed", "no risk", "risk free", "the best", "number one", "market leader", "only one",
    "100 ", "zero ",
};

// Plain substring search, with no regard for word limits. The declared size of a list must equal
// its number of phrases: a missing one would leave an empty view at the end, which is found in
// every text.
template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

// True when the text is a starter or goes on with a blank after it: "is it ready" matches "is",
// "issue with it" does not.
template <std::size_t N>
bool startsWithStarter(std::string_view text, const std::array<std::string_view, N>& starters) {
    return std::any_of(starters.begin(), starters.end(), [&](std::string_view starter) {
        // The size is compared first so that text[starter.size()] stays inside the text.
        return text == starter || (text.size() > starter.size() && text.starts_with(starter) &&
                                   text[starter.size()] == ' ');
    });
}

// Counts blanks and adds one, which is right only for normalised text with single blanks between
// words and none at the ends: "on a deja" has two blanks, hence three words.
std::size_t wordCount(std::string_view normalized) {
    if (normalized.empty()) return 0;
    return static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), ' ')) + 1;
}

// A number of two digits or more standing as a word of its own.
bool hasStandaloneNumber(std::string_view normalized) {
    // Compiled by the first call and then shared. An ICU pattern does not change once compiled, so
    // threads may use it together, whereas a matcher has state and is made anew for each call.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(u"\\b\\d{2,}\\b"), 0, parseError, status));
        // A failed compilation is kept as null for the rest of the process. Numbers are then not
        // detected, and only the signs "%", "€" and "$" mark a figure.
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    if (!pattern) return false;
    // ICU matches on UTF-16, hence the conversion from UTF-8.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(normalized.data(), static_cast<int32_t>(normalized.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `text` without copying it, so `text` has to outlive it. The pattern
    // finds "2024" in "en 2024 nous", but nothing in "covid19", where no word limit separates the
    // letters from the digits.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

}  // namespace

std::string_view toRaw(TriggerKind kind) noexcept {
    switch (kind) {
        case TriggerKind::question: return "question";
        case TriggerKind::claim: return "claim";
        case TriggerKind::recall: return "recall";
    }
    // Reached only by a value outside the enumerators; the answer is then an empty view.
    return {};
}

template <>
std::span<const TriggerKind> allCases<TriggerKind>() {
    return kTriggerKinds;
}

template <>
std::optional<TriggerKind> fromRaw<TriggerKind>(std::string_view raw) {
    return detail::findByRaw<TriggerKind>(raw);
}

// For example "Merci, c'est trop cher pour nous" normalises to the seven words "merci c est trop
// cher pour nous". With seven words small talk inside the sentence no longer counts, no question
// test matches, and with a `contextOverlap` of 0 the recall test fails. "trop cher" then gives a
// claim with the reason "objection" and `complex` false.
std::optional<IntentDecision> IntentClassifier::classify(std::string_view text, Speaker speaker,
                                                         bool answerMyOwnQuestions, int contextOverlap) const {
    const std::string_view trimmed = platform::text::trimmedWhitespace(text);
    // `n` is a view into this string and `trimmed` a view into the caller's text; neither may be
    // kept beyond the call.
    const std::string normalized = TextUtil::normalize(trimmed);
    const std::string_view n = normalized;
    const std::size_t words = wordCount(n);

    // Also covers empty text, which counts zero words. From here on there are at least three, so
    // `words != 3` further down means four or more.
    if (words < 3) return std::nullopt;
    if (speaker == Speaker::me && !answerMyOwnQuestions) return std::nullopt;

    // Substring tests let a short phrase match inside a longer word ("ok" in
    // "book"), so inside a sentence small talk only counts for short ones.
    for (std::string_view phrase : kSmallTalk) {
        // Small talk is tested before questions because the lists overlap: "can you hear me" also
        // holds the question phrase "can you" and begins with the starter "can".
        if (n == phrase) return std::nullopt;
        // "ok on passe au budget" has five words and is dropped here; from seven words on, an "ok"
        // inside the sentence no longer stops it.
        if (words < 7 && n.find(phrase) != std::string_view::npos) return std::nullopt;
    }

    // A length of 26 words is enough by itself, whatever the sentence says.
    const bool complex = words > 25 || containsAny(n, kComplexity);
    // Only a mark at the very end counts.
    const bool questionMark = trimmed.ends_with('?');
    const bool starter = startsWithStarter(n, kStartersFrench) || startsWithStarter(n, kStartersEnglish);

    // A starter alone does not carry a three-word text: "how it works" goes on to the next tests,
    // while "how it works here" is a question. A phrase or a final "?" is enough at any length
    // that gets this far.
    if (containsAny(n, kQuestionPhrases) || questionMark || (starter && words != 3))
        return IntentDecision{TriggerKind::question, questionMark ? "?" : "interrogatif", complex};

    // Comes after the question test, so a question about the documents stays a question, and
    // before the claims, so an objection sharing two terms with them becomes a recall.
    if (contextOverlap >= 2 && words >= 5)
        return IntentDecision{TriggerKind::recall, "recoupe le contexte (" + std::to_string(contextOverlap) + " termes)",
                              false};

    if (containsAny(n, kObjections)) return IntentDecision{TriggerKind::claim, "objection", complex};
    // Three words are too few for a need, whereas the objection test above accepts them.
    if (words != 3 && containsAny(n, kNeeds)) return IntentDecision{TriggerKind::claim, "besoin ou situation", complex};

    // The signs catch what the number test leaves out, such as the single digit in "5 %". "€" is
    // searched as a string because it takes several bytes in UTF-8.
    const bool figure = hasStandaloneNumber(n) || trimmed.find('%') != std::string_view::npos ||
                        trimmed.find("€") != std::string_view::npos || trimmed.find('$') != std::string_view::npos;

    // An absolute word ends the classification either way: short absolute
    // statements are not worth a reaction.
    if (containsAny(n, kAbsolutes)) {
        // The flag is false here even for a sentence that counted as complex above.
        if (words >= 8) return IntentDecision{TriggerKind::claim, "affirmation absolue", false};
        return std::nullopt;
    }
    // "Le chiffre d'affaires a atteint 12 millions en mars" normalises to exactly ten words and
    // holds 12, so it is a claim. One word less and it would give nothing.
    if (words >= 10 && figure) return IntentDecision{TriggerKind::claim, "chiffre clé", false};
    return std::nullopt;
}

}  // namespace orvanta
