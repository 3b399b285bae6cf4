#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/LLM/LLMRequest.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/PostCall/FollowUp.hpp"

namespace orvanta {

// The draft interview note for advisers: the request for a note in nine fixed
// sections, the clean-up of the model's answer into exactly those sections,
// and the final Markdown document. Pure functions; any thread.
namespace AdvisoryReport {

struct Section {
    std::string_view title;
    std::string_view hint;
};

// The plan of the note, in order.
inline constexpr std::array<Section, 9> sections{{
    {"Objet de l'entretien", "pourquoi le client est venu, contexte de la demande"},
    {"Situation du client",
     "faits donnés par le client : famille, activité, revenus, patrimoine, contrats existants, sans interprétation"},
    {"Besoins et objectifs exprimés",
     "ce que le client dit vouloir, avec ses propres mots quand c'est possible, horizon et priorités"},
    {"Solutions évoquées", "produits, garanties ou montages dont il a été question"},
    {"Risques et points d'attention expliqués",
     "ce que le professionnel a dit sur les risques, limites, coûts, exclusions"},
    {"Réponses et décisions du client", "accords, refus, hésitations, questions restées ouvertes"},
    {"Pièces et informations à obtenir", "documents ou renseignements à demander au client"},
    {"Prochaines étapes", "actions des deux côtés, avec les échéances dites à voix haute"},
    {"Points à vérifier par le professionnel",
     "sujets obligatoires ou utiles qui n'ont pas été abordés, et toute ambiguïté de la transcription"},
}};

inline constexpr std::string_view disclaimer =
    "Brouillon généré automatiquement à partir de la transcription de l'entretien. Il doit être relu, corrigé et "
    "validé par le professionnel, qui reste seul responsable de son devoir de conseil. Il ne remplace pas le "
    "rapport d'adéquation ou la fiche conseil réglementaires.";

// What a section the interview did not cover says.
inline constexpr std::string_view placeholder = "Non abordé pendant l'entretien.";

// How much of the transcript the controller lets the request carry, in characters.
inline constexpr std::size_t defaultMaxCharacters = 24000;

// One section of a stored note, for display.
struct ParsedSection {
    std::string title;  // the heading without "## ", number included
    std::string body;   // trimmed

    bool operator==(const ParsedSection&) const = default;
};

// The request for a note on `record`: the rules and the plan as the one
// system block; the transcript ("Professionnel" / "Client" lines, cut after
// `maxCharacters` characters) and the first 1500 characters of the adviser's
// notes, when not blank, between tags; 1400 output tokens.
LLMRequest buildRequest(const CallRecord& record, std::string_view notes, std::string_view model,
                        std::size_t maxCharacters);

// The model's answer as the nine sections in plan order with the plan's exact
// headings; text before the first heading or under an unknown one is dropped,
// a section never named gets the placeholder. Applying it twice changes nothing.
std::string normalize(std::string_view answer);

// The "## " headed sections of a note; nothing for a note without headings.
std::vector<ParsedSection> parsedSections(std::string_view note);

// The Markdown document: header (date, duration, client, e-mail, recording
// notice), the note unchanged, then the disclaimer in italics.
std::string document(const CallRecord& record, std::string_view report);

}  // namespace AdvisoryReport

// A short reminder mail to a client, drafted by the model from the client's
// card, one open task and the user's instruction.
namespace RelanceDraft {

// The nudge rules and the writing-style block as system blocks; the client
// with its three newest exchanges, its first five open commitments, the task
// to follow up and the first 400 characters of the instruction, each between
// tags; 500 output tokens.
LLMRequest buildRequest(const ClientCard& card, const std::optional<BoardItem>& task, std::string_view instruction,
                        std::string_view model);

}  // namespace RelanceDraft

}  // namespace orvanta
