#include "core/GettingStarted.hpp"

#include <algorithm>
#include "core/PlatformWords.hpp"

namespace orvanta {

std::string_view toRaw(GettingStartedStep::Action action) noexcept {
    switch (action) {
        case GettingStartedStep::Action::example: return "example";
        case GettingStartedStep::Action::permissions: return "permissions";
        case GettingStartedStep::Action::dictation: return "dictation";
        case GettingStartedStep::Action::calendar: return "calendar";
    }
    return "example";
}

template <>
std::span<const GettingStartedStep::Action> allCases<GettingStartedStep::Action>() {
    using Action = GettingStartedStep::Action;
    static constexpr Action cases[] = {Action::example, Action::permissions, Action::dictation, Action::calendar};
    return cases;
}

template <>
std::optional<GettingStartedStep::Action> fromRaw<GettingStartedStep::Action>(std::string_view raw) {
    return detail::findByRaw<GettingStartedStep::Action>(raw);
}

namespace GettingStarted {

std::vector<GettingStartedStep> steps(bool hasCall, bool permissionsOK, bool dictated, bool calendarOK) {
    using Action = GettingStartedStep::Action;
    return {
        {"example", "Voir Orva à l'œuvre",
         "Un appel d'exemple de deux minutes : vous obtenez le compte rendu, les actions et le mail de suivi.",
         hasCall, Action::example, "Lancer l'exemple"},
        {"permissions", std::string(PlatformWords::accessStepTitle),
         "Orva entend votre voix et celle de votre interlocuteur pendant un appel. Votre voix reste sur " +
             std::string(PlatformWords::yourComputer) + " ; seul le texte est envoyé à l'IA.",
         permissionsOK, Action::permissions, "Autoriser"},
        {"dictation", "Essayer la dictée",
         "Maintenez " + std::string(PlatformWords::holdKey) +
             ", dites une phrase, relâchez : le texte s'écrit là où se trouve votre curseur.",
         dictated, Action::dictation, "Essayer"},
        {"calendar", "Voir vos rendez-vous",
         "Orva prépare une fiche avant chaque rendez-vous, avec ce que le client vous a déjà dit.", calendarOK,
         Action::calendar, "Connecter mon agenda"},
    };
}

Progress progress(std::span<const GettingStartedStep> steps) {
    const auto done = std::count_if(steps.begin(), steps.end(), [](const auto& step) { return step.done; });
    return {static_cast<int>(done), static_cast<int>(steps.size())};
}

}  // namespace GettingStarted
}  // namespace orvanta
