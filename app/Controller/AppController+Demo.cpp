#include "app/Controller/AppController.hpp"
#include "app/Controller/AppWiring.hpp"
#include "core/PlatformWords.hpp"
#include "core/PostCall/Advisory.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/PostCall/Digest.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace orvanta {

namespace {

using Clock = std::chrono::system_clock;
using std::chrono::seconds;

std::vector<CallLine> sharedLines() {
    return {{Speaker::other, "Bonjour, on cherche un outil pour nos douze commerciaux.", 4.0},
            {Speaker::me, "Parfait, quel budget avez-vous prévu ?", 11.0}};
}

Suggestion demoSuggestion(SuggestionKind kind, std::string text, Clock::time_point now) {
    return Suggestion{Uuid::random(), kind, std::move(text), now, "demo", true};
}

}  // namespace

void AppController::loadDemoData(bool onlySuggestions) {
    const auto now = Clock::now();
    dashboard().suggestions = {
        demoSuggestion(SuggestionKind::answer,
                       "Règle du produit : $(x^2\\sin x)' = 2x\\sin x + x^2\\cos x$. Et la somme des entiers vaut "
                       "$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$",
                       now),
        demoSuggestion(SuggestionKind::answer,
                       "Demandez leur critère n°1, puis montrez l'écart sur ce critère uniquement.", now),
        demoSuggestion(SuggestionKind::recall, "Offre Équipe : 29 € par siège, 3 sièges minimum.", now),
        demoSuggestion(SuggestionKind::translation, "« Pouvez-vous nous envoyer une proposition avant jeudi ? »", now),
    };
    if (onlySuggestions) {
        publish();
        return;
    }

    CallRecord discovery;
    discovery.id = Uuid::random();
    discovery.startedAt = now - seconds(900);
    discovery.duration = 840;
    discovery.lines = sharedLines();
    discovery.contactEmail = "nadege.brossard@acme-logistique.example";
    CallSummary summary;
    summary.headline = "Découverte · Acme Logistique";
    summary.summary = {"12 commerciaux, tous sous " + std::string(PlatformWords::system) + ", HubSpot",
                       "Budget : environ 30 € par siège", "Point bloquant : confidentialité"};
    summary.actionItems = {{"moi", "Envoyer la note de sécurité", "demain", now + seconds(86400), false},
                           {"moi", "Devis pour 12 licences", "jeudi", now + seconds(259200), false}};
    summary.nextStep = "Démo jeudi à 14 h";
    summary.followUp = FollowUpEmail{
        "Suite à notre échange — Note de sécurité & Devis Acme",
        "Bonjour Dozaz,\n\nMerci pour notre échange aujourd'hui. Comme convenu, je vous joins notre documentation "
        "sécurité (traitement vocal 100 % sur " +
            std::string(PlatformWords::theComputer) +
            ") ainsi que la proposition pour vos 12 commerciaux sur HubSpot.\n\nJe reste à votre disposition avant "
            "notre démonstration de jeudi à 14 h.\n\nBien cordialement,"};
    summary.contactNames = {"Dozaz"};
    summary.company = "Acme Logistique";
    discovery.summary = summary;
    dashboard().lastCall = discovery;
    dashboard().tasks = TaskBoard::openItems({discovery}, now, 50);

    const auto older = [&](long secondsAgo, double duration, std::string headline, std::string contact,
                           std::string company) {
        CallRecord record;
        record.id = Uuid::random();
        record.startedAt = now - seconds(secondsAgo);
        record.duration = duration;
        record.lines = sharedLines();
        CallSummary s;
        s.headline = std::move(headline);
        s.contactNames = {std::move(contact)};
        s.company = std::move(company);
        record.summary = s;
        return record;
    };
    dashboard().history = {*dashboard().lastCall, older(345600, 1260, "Point Beta Conseil", "Marc", "Beta Conseil"),
                          older(777600, 540, "Relance Delta Industrie", "Sophie", "Delta Industrie")};
    dashboard().clients = ClientBook::cards(dashboard().history, now);
    if (envString("ORVA_UI_CLIENTS") == "card" && !dashboard().clients.empty())
        dashboard().selectedClientID = dashboard().clients.front().id;
    dashboard().pendingMails = PendingFollowUps::items(dashboard().history, now, 5, 3);
    dashboard().weekLine = WeeklyStats::compute(dashboard().history, now, 7).line();
    if (dashboard().userName.empty()) {
        dashboard().userName = "Léo";
        dashboard().userRole = "Fondateur";
        dashboard().userBio = "Fondateur de Orva. Quand un interlocuteur dit « Léo », c'est moi.";
    }
    dashboard().library = {
        AnswerItem{Uuid::random(), "C'est trop cher",
                   "Comparez au coût d'un rendez-vous manqué : un seul client gagné rembourse l'année.", now},
        AnswerItem{Uuid::random(), "On a déjà un outil",
                   "Gardez-le : Orva s'ajoute et prépare, rédige et relance à votre place.", now}};
    const auto calendar = platform::Calendar::current();
    const auto today = calendar.startOfDay(now).value_or(now);
    const auto at = [&](int days, long offset) {
        return calendar.addingDays(today, days).value_or(today) + seconds(offset);
    };
    const std::vector<UpcomingMeeting> meetings = {
        {"demo", "Démo Acme Logistique", now + seconds(1320), {{"Nadège Brossard", "nadege.brossard@acme-logistique.example"}}, ""},
        {"demo2", "Point hebdo équipe commerciale", now + seconds(14400), {{"Marc Leroy", "marc.leroy@orva.example"}}, ""},
        {"demo3", "Appel Beta Conseil", at(1, 32400), {{"Sophie Bernard", ""}}, ""},
        {"demo4", "Entretien Technique Quant & Code", at(3, 50400), {{"Camille Durand", "camille.durand@quant.example"}}, ""},
    };
    dashboard().nextMeeting = meetings[0];
    dashboard().briefMeeting = meetings[0];
    dashboard().calendarOK = true;
    dashboard().agenda = {meetings[0], meetings[1], meetings[2]};
    dashboard().allMeetings = meetings;
    dashboard().activeModes = store_->data().effectiveCallModes();
    dashboard().brief = MeetingBrief{
        "Lever le blocage confidentialité avant de proposer 12 licences.",
        {"Budget validé autour de 30 € par siège.", "Le DPO doit valider avant jeudi."},
        {"Envoyer la note de sécurité", "Devis pour 12 licences"},
        {"Qui d'autre signe côté Acme ?", "Quelle échéance pour le déploiement ?", "Le DPO a-t-il déjà un avis ?"},
        "Confidentialité : insister sur la voix traitée sur " + std::string(PlatformWords::theComputer) + ".",
        {"Découverte · Acme Logistique"},
        now};
    dashboard().costText = "3 appels · ≈ $0.004";
    publish();
}

}  // namespace orvanta
