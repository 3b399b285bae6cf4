/*
 * Supplies a fixed French conversation and wraps it in a call record made to look as if it has
 * just ended. The record function copies the shared lines and derives the start time from the
 * clock value passed in, so a caller can edit its record without touching the shared conversation.
 */
#include "core/PostCall/SampleCall.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::SampleCall {

const std::vector<CallLine>& lines() {
    // Built on the first call, since some lines join in platform words at run time, and then
    // shared by reference. The number after each text is its offset in seconds, in ascending
    // order.
    static const std::vector<CallLine> conversation{
        {Speaker::me, "Bonjour Alice, merci de m'accorder ce créneau. Vous cherchez un outil pour accompagner vos "
                      "commerciaux ?",
         5},
        {Speaker::other,
         "Oui, nous sommes douze commerciaux chez Acme Logistique, tous sous " + std::string(PlatformWords::system) +
             ", et nous utilisons HubSpot.",
         15},
        {Speaker::me, "Parfait. Quel budget avez-vous prévu ?", 30},
        {Speaker::other, "Autour de trente euros par commercial et par mois. Mais la confidentialité est un point "
                         "bloquant : nos clients sont dans la banque.",
         38},
        {Speaker::me,
         "La voix est traitée sur " + std::string(PlatformWords::theComputer) +
             ". Seul le texte part vers le modèle, et on peut même tout faire en local.",
         60},
        {Speaker::other, "D'accord, il faudra que notre DPO valide. Pouvez-vous m'envoyer une note de sécurité avant "
                         "jeudi ?",
         80},
        {Speaker::me, "Bien sûr, je vous l'envoie demain matin avec un devis pour douze licences.", 95},
        {Speaker::other, "Très bien. Faisons un point jeudi à quatorze heures pour la démo avec mon équipe.", 110},
        {Speaker::me, "Jeudi quatorze heures, c'est noté. Merci Alice, à très vite.", 125},
    };
    return conversation;
}

CallRecord record(std::chrono::system_clock::time_point now) {
    constexpr int kLengthSeconds = 130;
    CallRecord call;
    call.id = platform::Uuid::random();
    // Counted back from the end: the last line starts at 125 seconds, so the length must stay
    // above that for the conversation to fit.
    call.startedAt = now - std::chrono::seconds(kLengthSeconds);
    call.duration = kLengthSeconds;
    call.lines = lines();
    call.contactEmail = "alice@acme-logistique.example";
    call.isSample = true;
    return call;
}

}  // namespace orvanta::SampleCall
