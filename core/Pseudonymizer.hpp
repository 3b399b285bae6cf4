#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanta::platform {
class Clock;
class LanguageRecognizer;
class NameTagger;
}  // namespace orvanta::platform

namespace orvanta {

namespace pseudonymizer {
class StartScan;
class VariantMatcher;
}  // namespace pseudonymizer

// Masking could not be done safely (a pattern it relies on is unusable); the
// text must not leave the machine.
class PseudonymizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What name discovery runs on; each left null is the machine's own (the
// shared name tagger and language recogniser, the system clock).
struct PseudonymizerServices {
    const platform::NameTagger* nameTagger = nullptr;
    const platform::LanguageRecognizer* languageRecognizer = nullptr;
    const platform::Clock* clock = nullptr;
};

// Replaces personal data in French (and some English) text by numbered tokens
// such as "[PERSONNE_1]" or "[TEL_2]", and puts the values back into a text
// that uses those tokens. A plain value: copies evolve independently; one
// value must not be used by two threads at once.
//
// Tokens mean something only to the value that issued them (or a copy made
// after the masking).
class Pseudonymizer {
public:
    enum class Kind { personne, email, tel, iban, montant, societe, adresse, dateNaissance, numero };
    static constexpr std::array<Kind, 9> allKinds = {Kind::personne, Kind::email,   Kind::tel,
                                                     Kind::iban,     Kind::montant, Kind::societe,
                                                     Kind::adresse,  Kind::dateNaissance, Kind::numero};

    // One masked item; its index in entities() is its identity.
    struct Entity {
        Kind kind = Kind::personne;
        std::string display;           // what the token is replaced with
        std::optional<int> number;     // the token number, once masked
        bool seen = false;             // a name variant was met in masked text
        std::set<std::string> tokens;  // significant words of a person's name
        bool operator==(const Entity&) const = default;
    };

    using Services = PseudonymizerServices;
    // One replacement candidate inside a text (defined with the catalogue).
    struct Span;

    Pseudonymizer();
    // Registers the known person and company names.
    Pseudonymizer(const std::vector<std::string>& knownNames, const std::vector<std::string>& knownCompanies,
                  Services services = {});

    // `text` with every accepted item replaced by its token; new entities and
    // numbers are kept. Throws PseudonymizerError when masking cannot be
    // trusted, so that nothing is sent half masked.
    std::string mask(std::string_view text);

    // `text` with every token issued by this value (in the forms a model
    // tends to write) replaced by its entity's display text.
    std::string unmask(std::string_view text) const;

    // The number of tokens issued so far.
    std::size_t mappingCount() const { return byToken_.size(); }
    const std::vector<Entity>& entities() const { return entities_; }

    // Whitespace runs as one space, then , ; : . ( ) [ ] « » and " trimmed at both ends.
    static std::string clean(std::string_view text);
    // The pieces between whitespace and line breaks.
    static std::vector<std::string> words(std::string_view text);
    // Lower case without diacritics or width differences, "’" as "'", the
    // pieces between spaces, hyphens, no-break spaces, tabs and line breaks
    // joined by one space.
    static std::string fold(std::string_view text);
    // The cleaned name when `text` is taken as a person's name.
    static std::optional<std::string> acceptableName(std::string_view text);

private:
    // Detection and tokens (Pseudonymizer.cpp).
    std::string token(const Span& span);

    // Names (Pseudonymizer+Names.cpp).
    std::size_t registerPerson(std::string_view name);
    std::size_t registerCompany(std::string_view name);
    void addVariant(std::string_view form, std::size_t owner);
    // The first person entity whose name tokens include `tokens` or are
    // included in them.
    std::optional<std::size_t> relatedPerson(const std::set<std::string>& tokens) const;
    // Keeps the token indexes in step with a person's tokens.
    void indexPersonTokens(std::size_t person, const std::set<std::string>& before);
    // Records a variant (folded key in UTF-8 and UTF-16, form in lower case) unless its key is taken.
    void rememberVariant(std::string key, std::u16string_view folded, std::u16string_view lower, std::size_t owner);
    void discoverPersons(std::u16string_view text, const pseudonymizer::StartScan& starts,
                         const std::vector<char>& occupied, double startUptime);
    std::vector<Span> variantSpans(std::u16string_view text, std::vector<char>& occupied) const;

    std::vector<Entity> entities_;
    std::unordered_map<std::string, std::size_t> keyIndex_;
    std::unordered_map<std::string, std::size_t> variantOwner_;
    std::map<std::string, int> counters_;
    std::unordered_map<std::string, std::size_t> byToken_;
    // Person entities (with tokens) by each of their name tokens and by their
    // whole set of tokens, each list in entity order: a registration looks at
    // the few that share a token instead of every entity.
    std::unordered_map<std::string, std::vector<std::size_t>> personsByToken_;
    std::unordered_map<std::string, std::vector<std::size_t>> personsByTokenSet_;
    // Every variant, ready to be found in a text; shared by copies until one
    // of them registers more (copy on write).
    std::shared_ptr<pseudonymizer::VariantMatcher> variants_;
    Services services_;
};

// The token label of a kind: "PERSONNE", "EMAIL", "TEL", "IBAN", "MONTANT",
// "SOCIETE", "ADRESSE", "DATE_NAISSANCE", "NUMERO".
std::string_view toRaw(Pseudonymizer::Kind kind);
std::optional<Pseudonymizer::Kind> pseudonymizerKindFromRaw(std::string_view raw);

}  // namespace orvanta
