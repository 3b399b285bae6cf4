// Person and company names: registration of known names and their variants,
// discovery of person names in the text being masked, and matching of every
// registered variant.

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/Pseudonymizer.hpp"
#include "core/PseudonymizerPatterns.hpp"
#include "core/PseudonymizerVariants.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/LanguageRecognizer.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"

namespace orvanta {

using namespace pseudonymizer;

namespace {

// Name tagging stops after this long into one masking; the rest of the text
// is then read without the tagger (see discoverPersons).
constexpr double kTaggingBudgetSeconds = 0.6;
// A chunk ends at the first space or line feed from 1500 UTF-16 units on, or at 1800 units when
// there is none, which can cut a word.
constexpr std::size_t kChunkLength = 1500;
constexpr std::size_t kChunkLimit = 1800;

// The word is folded before the lookup, so the set must hold folded UTF-8 words.
bool contains(const std::unordered_set<std::string>& set, std::u16string_view word) {
    return set.count(toUtf8(fold(word))) != 0;
}

std::u16string joined(const std::vector<std::u16string>& words, std::size_t from, std::size_t to) {
    std::u16string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out.push_back(u' ');
        out.append(words[i]);
    }
    return out;
}

// Folding is done word by word: a name's words are folded once and every
// variant's key is put together from them.
std::u16string joinedFolds(const std::vector<std::u16string>& folded, std::size_t from, std::size_t to) {
    std::u16string out;
    for (std::size_t i = from; i < to; ++i) {
        // A word that folds to nothing is dropped along with its space; otherwise the key would
        // hold a double space.
        if (folded[i].empty()) continue;
        if (!out.empty()) out.push_back(u' ');
        out.append(folded[i]);
    }
    return out;
}

// Gives the words that identify a person: each folded word is split at apostrophes, then particles
// and pieces shorter than two characters are dropped. "d'arc" leaves "arc", and an initial leaves
// nothing. The result can be empty, which callers must handle.
std::set<std::string> significantTokens(const std::vector<std::u16string>& folded) {
    const Patterns& patterns = Patterns::shared();
    std::set<std::string> tokens;
    for (const auto& f : folded) {
        std::size_t i = 0;
        // i moves past each apostrophe, and after the last piece it becomes size + 1, which ends
        // the loop. An empty word or a final apostrophe gives one empty piece, skipped below.
        while (i <= f.size()) {
            std::size_t end = f.find(u'\'', i);
            if (end == std::u16string::npos) end = f.size();
            std::u16string piece = f.substr(i, end - i);
            i = end + 1;
            if (piece.empty() || patterns.particles.count(toUtf8(piece))) continue;
            std::replace(piece.begin(), piece.end(), u' ', u'-');
            if (characterCount(piece) >= 2) tokens.insert(toUtf8(piece));
        }
    }
    return tokens;
}

// std::includes needs sorted input, which std::set provides. An empty a is a subset of every set,
// so callers rule out empty token sets first.
bool isSubset(const std::set<std::string>& a, const std::set<std::string>& b) {
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

bool hasCapital(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < 0x80) {
            if (text[i] >= u'A' && text[i] <= u'Z') return true;
            ++i;
            continue;
        }
        // Code points above 0xFFFF take two UTF-16 units, hence the step of two; the branch above
        // handles ASCII without decoding.
        const char32_t c = codePointAt(text, i);
        if (isUppercase(c)) return true;
        i += c > 0xFFFF ? 2 : 1;
    }
    return false;
}

// occupied holds one flag per UTF-16 unit of the text, and location + length must not pass its
// end.
bool anyOccupied(const std::vector<char>& occupied, std::size_t location, std::size_t length) {
    const auto begin = occupied.begin() + static_cast<std::ptrdiff_t>(location);
    return std::any_of(begin, begin + static_cast<std::ptrdiff_t>(length), [](char c) { return c != 0; });
}

}  // namespace

Pseudonymizer::Pseudonymizer(const std::vector<std::string>& knownNames,
                             const std::vector<std::string>& knownCompanies, Services services)
    : services_(services) {
    // Taken now, before any masking starts its clock: the first use of the
    // shared tagger loads its word lists.
    if (!services_.nameTagger) services_.nameTagger = &platform::NameTagger::shared();
    if (!services_.languageRecognizer) services_.languageRecognizer = &platform::LanguageRecognizer::shared();
    if (!services_.clock) services_.clock = &platform::SystemClock::shared();

    // Persons are registered before companies, and a variant keeps its first owner, so a form
    // shared by both belongs to the person.
    const Patterns& patterns = Patterns::shared();
    for (const auto& name : knownNames) {
        auto w = pseudonymizer::words(pseudonymizer::clean(toUtf16(name)));
        // "Dr. Martin" keeps its title: "dr." is not in the table.
        while (w.size() > 1 && contains(patterns.titles, w.front())) w.erase(w.begin());
        const std::u16string n = joined(w, 0, w.size());
        if (characterCount(n) > 1) registerPerson(toUtf8(n));
    }
    for (const auto& company : knownCompanies) {
        const std::u16string c = pseudonymizer::clean(toUtf16(company));
        if (characterCount(c) > 1) registerCompany(toUtf8(c));
    }
}

// Finds or creates the person and returns its index in entities_. A full name already known as a
// person's variant returns that owner at once; otherwise relatedPerson looks for one whose tokens
// contain these or are contained in them, and failing that a new entity is added. The last two
// cases then register the runs of words in the name as variants.
std::size_t Pseudonymizer::registerPerson(std::string_view name) {
    const Patterns& patterns = Patterns::shared();
    const std::u16string c = pseudonymizer::clean(toUtf16(name));
    const std::string cleaned = toUtf8(c);
    const std::vector<std::u16string> cw = pseudonymizer::words(c);
    std::vector<std::u16string> folded;
    folded.reserve(cw.size());
    for (const auto& word : cw) folded.push_back(pseudonymizer::fold(word));
    const std::set<std::string> t = significantTokens(folded);
    const std::string k = toUtf8(joinedFolds(folded, 0, folded.size()));
    const std::size_t wordCount = cw.size();

    if (auto it = variantOwner_.find(k); it != variantOwner_.end() && entities_[it->second].kind == Kind::personne) {
        Entity& e = entities_[it->second];
        // Once an entity has been seen its display name is frozen. Before that, a form with more
        // words replaces a shorter one.
        if (e.seen || words(e.display).size() >= wordCount) return it->second;
        e.display = cleaned;
        return it->second;
    }

    std::optional<std::size_t> index;
    // A name made only of particles or initials has no tokens and gets its own entity, since an
    // empty set would count as part of everyone's.
    if (!t.empty()) index = relatedPerson(t);
    if (index) {
        Entity& e = entities_[*index];
        // "Martin" after "Paul Martin" is narrower and keeps the fuller display. "Paul Martin"
        // after "Martin" is not: it replaces the display if the entity is unseen, and adds "paul"
        // to the tokens.
        const bool narrower = isSubset(t, e.tokens);
        if (!e.seen) {
            if (!narrower || wordCount > words(e.display).size()) e.display = cleaned;
        }
        if (!narrower) {
            // The old set is copied before it grows because indexPersonTokens needs it to find and
            // remove the entry under the old key.
            const std::set<std::string> before = e.tokens;
            e.tokens.insert(t.begin(), t.end());
            indexPersonTokens(*index, before);
        }
    } else {
        entities_.push_back(Entity{Kind::personne, cleaned, std::nullopt, false, t});
        index = entities_.size() - 1;
        if (!t.empty()) indexPersonTokens(*index, {});
    }

    std::vector<std::u16string> w, wf;
    std::vector<std::optional<std::u16string>> lw;
    std::vector<char> particle, single;
    for (std::size_t i = 0; i < cw.size(); ++i) {
        const std::u16string_view word = trimmed(cw[i], u",;:()[]\"");
        w.emplace_back(word);
        lw.emplace_back();
        // The fold made earlier is reused when trimming removed nothing; otherwise it would still
        // carry the punctuation. w, lw, wf, particle and single all share one index.
        wf.push_back(word.size() == cw[i].size() ? folded[i] : pseudonymizer::fold(word));
        particle.push_back(patterns.particles.count(toUtf8(wf.back())) != 0);
        single.push_back(characterCount(trimmed(word, u".")) <= 1);
    }
    // Each run of neighbouring words is tried, except those ending in a particle and lone
    // initials. For A B C with B a particle, the runs are A, A B C, B C and C; B and A B are left
    // out.
    for (std::size_t from = 0; from < w.size(); ++from) {
        for (std::size_t to = from + 1; to <= w.size(); ++to) {
            if (particle[to - 1]) continue;
            if (to - from == 1 && single[from]) continue;
            const std::u16string f = joinedFolds(wf, from, to);
            if (characterCount(f) < 2) continue;
            std::string key = toUtf8(f);
            // The first owner keeps a shared form. "Paul Martin" and "Luc Martin" are separate
            // persons because neither token set contains the other, and "martin" alone stays with
            // whichever was registered first.
            if (variantOwner_.count(key)) continue;
            // Words are lowered only once some variant of them is new.
            std::u16string lower;
            for (std::size_t i = from; i < to; ++i) {
                if (!lw[i]) lw[i] = lowercased(w[i]);
                if (i > from) lower.push_back(u' ');
                lower.append(*lw[i]);
            }
            rememberVariant(std::move(key), f, lower, *index);
        }
    }
    return *index;
}

namespace {

// Twelve tokens mean at most 4095 subset lookups; the number doubles with each further token, so
// relatedPerson scans the entities beyond this size.
constexpr std::size_t kMostTokensForSubsets = 12;

// The separator keeps {"ab", "c"} and {"a", "bc"} apart, and the set's order gives each set a
// single key. relatedPerson builds its keys in the same format, so the two must change together.
std::string tokenSetKey(const std::set<std::string>& tokens) {
    std::string key;
    for (const auto& token : tokens) {
        key += token;
        key.push_back('\x1f');
    }
    return key;
}

// Ascending order lets relatedPerson take the first hit as the lowest index. Duplicates are not
// checked, so callers add a person only where it is absent.
void insertSorted(std::vector<std::size_t>& list, std::size_t value) {
    list.insert(std::lower_bound(list.begin(), list.end(), value), value);
}

}  // namespace

// Returns the lowest index among persons whose tokens include t or are included in t, so the
// earliest registered one wins when several fit. Both directions are searched because a name may
// arrive shorter or longer than the one known.
std::optional<std::size_t> Pseudonymizer::relatedPerson(const std::set<std::string>& t) const {
    std::optional<std::size_t> first;
    auto consider = [&](std::size_t i) {
        if (!first || i < *first) first = i;
    };
    // Entities whose tokens include t: all of them carry t's rarest token.
    const std::vector<std::size_t>* rarest = nullptr;
    for (const auto& token : t) {
        const auto it = personsByToken_.find(token);
        // A token that no person has rules out any entity containing all of t.
        if (it == personsByToken_.end()) {
            rarest = nullptr;
            break;
        }
        if (!rarest || it->second.size() < rarest->size()) rarest = &it->second;
    }
    if (rarest) {
        for (std::size_t i : *rarest) {
            if (isSubset(t, entities_[i].tokens)) {
                consider(i);
                break;
            }
        }
    }
    // Entities whose tokens are included in t: their token set is a subset of t.
    if (t.size() <= kMostTokensForSubsets) {
        const std::vector<std::string> list(t.begin(), t.end());
        // The list is sorted, so each subset's key is its tokens in list order.
        std::string key;
        // Each bit of mask selects one token, and starting at 1 leaves out the empty subset. For
        // {"jean", "martin"}, mask 1 is jean, 2 is martin and 3 is both.
        for (std::size_t mask = 1; mask < (std::size_t{1} << list.size()); ++mask) {
            key.clear();
            for (std::size_t b = 0; b < list.size(); ++b) {
                if (!(mask & (std::size_t{1} << b))) continue;
                key += list[b];
                key.push_back('\x1f');
            }
            const auto it = personsByTokenSet_.find(key);
            // Lists can be left empty when indexPersonTokens moves a person to a larger set, so
            // front() needs this test.
            if (it != personsByTokenSet_.end() && !it->second.empty()) consider(it->second.front());
        }
    } else {
        for (std::size_t i = 0; i < entities_.size(); ++i) {
            const Entity& e = entities_[i];
            if (e.kind == Kind::personne && !e.tokens.empty() && isSubset(e.tokens, t)) {
                consider(i);
                break;
            }
        }
    }
    return first;
}

// Call this after the entity's tokens have changed; before is the set it was last indexed under,
// empty for a new person. Tokens are only ever added, so the per-token lists gain entries while
// the entry for the whole set moves to its new key.
void Pseudonymizer::indexPersonTokens(std::size_t person, const std::set<std::string>& before) {
    const std::set<std::string>& now = entities_[person].tokens;
    if (!before.empty()) {
        auto& old = personsByTokenSet_[tokenSetKey(before)];
        old.erase(std::remove(old.begin(), old.end(), person), old.end());
    }
    insertSorted(personsByTokenSet_[tokenSetKey(now)], person);
    for (const auto& token : now)
        if (!before.contains(token)) insertSorted(personsByToken_[token], person);
}

// Companies match by their whole folded name and are never merged by tokens. If a person already
// owns that key, a company entity is still created, but the key stays with the person.
std::size_t Pseudonymizer::registerCompany(std::string_view name) {
    const Patterns& patterns = Patterns::shared();
    const std::u16string c = pseudonymizer::clean(toUtf16(name));
    const std::string k = toUtf8(pseudonymizer::fold(c));
    if (auto it = variantOwner_.find(k); it != variantOwner_.end() && entities_[it->second].kind == Kind::societe)
        return it->second;

    entities_.push_back(Entity{Kind::societe, toUtf8(c), std::nullopt, false, {}});
    const std::size_t index = entities_.size() - 1;
    addVariant(toUtf8(c), index);

    const auto w = pseudonymizer::words(c);
    std::size_t from = 0, to = w.size();
    while (from < to && contains(patterns.legalWords, w[from])) ++from;
    while (to > from && contains(patterns.legalWords, w[to - 1])) --to;
    // Legal words have been cut from both ends, so if X is one, "X Foo X" leaves "Foo". A name
    // made only of legal words leaves nothing, and only the full form is registered.
    if (from < to) {
        const std::u16string core = joined(w, from, to);
        // A core of one or two characters is too short to be looked for by itself, and a core as
        // long as the name would repeat the variant just added.
        if (characterCount(core) > 2 && to - from < w.size()) addVariant(toUtf8(core), index);
    }
    return index;
}

void Pseudonymizer::addVariant(std::string_view form, std::size_t owner) {
    const std::u16string written = toUtf16(form);
    const std::u16string f = pseudonymizer::fold(written);
    // A form that folds to fewer than two characters is silently not registered, as it would match
    // all over a text.
    if (characterCount(f) < 2) return;
    rememberVariant(toUtf8(f), f, lowercased(written), owner);
}

void Pseudonymizer::rememberVariant(std::string key, std::u16string_view folded, std::u16string_view lower,
                                    std::size_t owner) {
    if (variantOwner_.count(key)) return;
    // Both the form as written and its folded key are looked for.
    if (!variants_) {
        variants_ = std::make_shared<VariantMatcher>();
    } else if (variants_.use_count() > 1) {
        // Another holder shares this matcher, so it is copied before the additions below, which
        // would otherwise show up there too.
        variants_ = std::make_shared<VariantMatcher>(*variants_);
    }
    variants_->add(lower);
    variants_->add(folded);
    variantOwner_.emplace(std::move(key), owner);
}

// Trims stop words from both ends and particles from the end, then checks what is left. One unfit
// word rejects the whole name, so the result is a cleaned name or nothing.
std::optional<std::string> Pseudonymizer::acceptableName(std::string_view text) {
    const Patterns& patterns = Patterns::shared();
    std::vector<std::u16string> w;
    for (const auto& word : pseudonymizer::words(toUtf16(text))) {
        auto t = trimmed(word, u",;:.()[]\u00AB\u00BB!?\"");
        if (!t.empty()) w.emplace_back(t);
    }
    // A word is folded when first looked up, once for all the word lists.
    std::vector<std::optional<std::string>> keys(w.size());
    auto key = [&](std::size_t i) -> const std::string& {
        if (!keys[i]) keys[i] = toUtf8(pseudonymizer::fold(w[i]));
        return *keys[i];
    };
    // A leading particle is kept because it can open a surname; a trailing one has nothing to
    // attach to.
    std::size_t from = 0, to = w.size();
    while (from < to && patterns.stopWords.count(key(from))) ++from;
    while (to > from && (patterns.stopWords.count(key(to - 1)) || patterns.particles.count(key(to - 1)))) --to;
    if (from == to) return std::nullopt;
    // The tail goes first, since erasing the front would shift the position that to stands for.
    // keys is cut the same way so that key(k) still belongs to w[k].
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(to), w.end());
    w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(from));
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(to), keys.end());
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(from));

    for (std::size_t k = 0; k < w.size(); ++k) {
        const std::u16string& word = w[k];
        // Particles may be lower case; the other words must start with a capital.
        if (patterns.particles.count(key(k))) continue;
        if (!isUppercase(firstScalar(word))) return std::nullopt;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (isNumeric(codePointAt(word, i))) return std::nullopt;
        const std::size_t count = characterCount(word);
        // A lone word of two or three capitals reads as an acronym: "PDG" is refused, while "Léo"
        // or a capitalised word within a longer name passes this test.
        if ((count == 2 || count == 3) && word == uppercased(word) && w.size() == 1) return std::nullopt;
        if (count < 2) return std::nullopt;
    }
    return toUtf8(joined(w, 0, w.size()));
}

// Collects candidates from the civility and relation patterns, then chunk by chunk from the
// tagger, and registers them at the end. It reads occupied but marks nothing; the places
// themselves are found by variantSpans from the registered variants. startUptime is a reading of
// the same clock, from which the tagging budget is counted.
void Pseudonymizer::discoverPersons(std::u16string_view text, const StartScan& starts, const std::vector<char>& occupied,
                                    double startUptime) {
    const Patterns& patterns = Patterns::shared();
    std::vector<std::string> candidates;

    auto takeGroup = [&](const RegexMatch& m, std::size_t offset) {
        if (!m.has(1)) return;
        const std::size_t location = offset + static_cast<std::size_t>(m.start(1));
        const std::size_t length = static_cast<std::size_t>(m.end(1) - m.start(1));
        if (anyOccupied(occupied, location, length)) return;
        if (auto name = acceptableName(toUtf8(text.substr(location, length)))) candidates.push_back(std::move(*name));
    };
    patterns.civility.forEachMatch(text, starts, [&](const RegexMatch& m) { takeGroup(m, 0); });
    patterns.relation.forEachMatch(text, starts, [&](const RegexMatch& m) { takeGroup(m, 0); });

    const platform::NameTagger& tagger = *services_.nameTagger;
    const platform::LanguageRecognizer& recognizer = *services_.languageRecognizer;
    std::set<std::u16string> seenChunks;
    std::unordered_map<std::u16string, std::optional<std::string>> accepted;
    // Chunks share many words: the tagger works each one out once per text.
    const auto memory = tagger.newMemory();

    for (std::size_t j = 0; j < text.size();) {
        std::size_t e = std::min(j + kChunkLength, text.size());
        while (e < text.size() && text[e] != u' ' && text[e] != u'\n' && e < j + kChunkLimit) ++e;
        const std::u16string_view chunk = text.substr(j, e - j);
        const std::size_t chunkStart = j;
        // The next chunk starts exactly where this one stops, so the chunks cover the text without
        // gap or overlap.
        j = e;

        // The budget is checked once per chunk, so a chunk already being tagged is finished even
        // if it runs over.
        const bool outOfTime = services_.clock->uptimeSeconds() - startUptime > kTaggingBudgetSeconds;
        if (!hasCapital(chunk) || !seenChunks.insert(std::u16string(chunk)).second) continue;

        if (outOfTime) {
            // Fail closed: without the tagger every capitalised run shaped
            // like a name is taken as one, rather than letting names through.
            patterns.capitalisedRun.forEachMatch(chunk, [&](const RegexMatch& m) {
                const std::size_t location = chunkStart + static_cast<std::size_t>(m.start(0));
                const std::size_t length = static_cast<std::size_t>(m.end(0) - m.start(0));
                if (anyOccupied(occupied, location, length)) return;
                if (auto name = acceptableName(toUtf8(text.substr(location, length))))
                    candidates.push_back(std::move(*name));
            });
            continue;
        }

        std::vector<std::string> languages;
        // French and English are each tried when they score above 0.2: fr 0.6 with en 0.3 tags the
        // chunk twice. When neither does, as with de 0.9 alone, French is used.
        const auto hypotheses = recognizer.hypotheses(toUtf8(chunk), 3);
        for (const char* wanted : {"fr", "en"}) {
            for (const auto& h : hypotheses)
                if (h.language == wanted && h.probability > 0.2) languages.emplace_back(wanted);
        }
        if (languages.empty()) languages.emplace_back("fr");

        for (const auto& language : languages) {
            for (const auto& range : tagger.personalNames(chunk, language, memory.get())) {
                // Tagger ranges count from the start of the chunk, so chunkStart is added before
                // looking in occupied.
                if (range.length == 0 || range.location + range.length > chunk.size()) continue;
                if (anyOccupied(occupied, chunkStart + range.location, range.length)) continue;
                const std::u16string name(chunk.substr(range.location, range.length));
                const bool oneWord = std::none_of(name.begin(), name.end(), [](char16_t c) { return isWhitespace(c); });
                // A single word is easily an ordinary capitalised one, so its lexical class can
                // veto it; names of several words skip this check.
                if (oneWord) {
                    auto lexical = tagger.lexicalClass(chunk, range.location, language, memory.get());
                    if (lexical && std::find(patterns.rejectedLexical.begin(), patterns.rejectedLexical.end(),
                                             *lexical) != patterns.rejectedLexical.end())
                        continue;
                }
                // Refusals are stored as well as accepted names, so a repeated surface is judged
                // once.
                auto it = accepted.find(name);
                if (it == accepted.end()) it = accepted.emplace(name, acceptableName(toUtf8(name))).first;
                if (it->second) candidates.push_back(*it->second);
            }
        }
    }

    std::unordered_set<std::string> registered;
    for (const auto& candidate : candidates)
        if (registered.insert(candidate).second) registerPerson(candidate);
}

namespace {

// is_transparent, with std::equal_to<>, lets the map be searched by a string view without building
// a string for each match.
struct SurfaceHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const noexcept { return std::hash<std::u16string_view>{}(s); }
};

}  // namespace

// Finds registered variants in the text and claims their places in occupied, so a later match that
// overlaps a claimed place is dropped. The result follows the order in which the matcher reports
// its matches.
std::vector<Pseudonymizer::Span> Pseudonymizer::variantSpans(std::u16string_view text,
                                                             std::vector<char>& occupied) const {
    std::vector<Span> spans;
    if (variantOwner_.empty() || !variants_) return spans;
    const Patterns& patterns = Patterns::shared();

    // The same surfaces come back again and again: each is folded and looked up once.
    std::unordered_map<std::u16string, decltype(variantOwner_)::const_iterator, SurfaceHash, std::equal_to<>> found;
    variants_->forEachMatch(text, [&](int32_t location, int32_t length) {
        const std::u16string_view surface = text.substr(static_cast<std::size_t>(location), static_cast<std::size_t>(length));
        auto f = found.find(surface);
        if (f == found.end())
            f = found.emplace(surface, variantOwner_.find(toUtf8(pseudonymizer::fold(surface)))).first;
        // A failed lookup is cached too, as the end iterator. The stored iterators stay valid
        // because this const method adds no variants.
        const auto owner = f->second;
        if (owner == variantOwner_.end()) return;
        const std::string& key = owner->first;
        const Entity& entity = entities_[owner->second];
        // A short or common-word first name counts only when capitalised ("Pierre", not "la pierre").
        if (key.find(' ') == std::string::npos && entity.kind == Kind::personne && !isUppercase(firstScalar(surface)) &&
            (characterCount(toUtf16(key)) <= 2 || patterns.commonWordNames.count(key)))
            return;
        if (anyOccupied(occupied, static_cast<std::size_t>(location), static_cast<std::size_t>(length))) return;
        std::fill(occupied.begin() + location, occupied.begin() + location + length, char(1));
        // The span carries both the folded key, shared by every spelling of the variant, and the
        // surface exactly as it stood in the text.
        spans.push_back(Span{location, length, entity.kind, key, toUtf8(surface),
                             entity.kind == Kind::societe ? 10 : 11, owner->second});
    });
    return spans;
}

}  // namespace orvanta
