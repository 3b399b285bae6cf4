#include "core/LLM/LLMBackend.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace orvanta {
namespace {

// The first `limit` user-perceived characters of a UTF-8 text.
std::string firstCharacters(std::string_view text, int limit) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::string(text);
    it->setText(u);
    int32_t end = it->first();
    for (int i = 0; i < limit; ++i) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) return std::string(text);
        end = next;
    }
    std::string out;
    u.tempSubString(0, end).toUTF8String(out);
    return out;
}

// The provider's key prefix, shown so the user recognises which kind of key is meant.
constexpr std::string_view kProviderKeyPrefix = "sk-ant-";

struct Describer {
    std::string operator()(const LLMError::Http& e) const {
        const std::string status = std::to_string(e.status);
        if (e.body.find("workspace") != std::string::npos)
            return "Clé non rattachée à un workspace (clé " + std::string(kProviderKeyPrefix) +
                   "…) : renseigne l'ID de workspace (vudova_…) dans la fenêtre Orvanta, ou crée une clé API "
                   "classique dans la Console Anthropic (Settings → API keys).";
        if (e.status == 401 || e.status == 403) return "Clé API refusée (" + status + ")";
        if (e.status == 429) return "Limite de débit atteinte (429)";
        if (e.status == 503 || e.status == 529) return "API surchargée (" + status + ")";
        return "Erreur API " + status + ": " + firstCharacters(e.body, 160);
    }
    std::string operator()(const LLMError::Transport& e) const { return "Réseau : " + e.message; }
    // The key is entered on the settings' expert page, listed once expert mode is on.
    std::string operator()(const LLMError::MissingKey&) const {
        return "Clé API Anthropic manquante : enregistrez-la dans Réglages → IA (expert) (onglet affiché après cinq "
               "clics sur la version, dans Réglages → Compte).";
    }
    std::string operator()(const LLMError::Refusal&) const { return "Le modèle a refusé de répondre"; }
};

}  // namespace

std::string LLMError::describe(const Case& c) { return std::visit(Describer{}, c); }

std::string promptSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '<')
            out += "\u2039";
        else if (c == '>')
            out += "\u203A";
        else
            out += c;
    }
    return out;
}

}  // namespace orvanta
