/*
 * Holds the French wording for each call mode and builds from it the instruction text and quick
 * actions for one mode or several at once. The wording of each mode sits in a constant table
 * indexed by the enum value, and a compile-time check keeps table, enum and mode list aligned. The
 * accessors read single fields of a row; the builders copy from rows into new strings. An empty
 * selection is treated as the sales mode, and a selection of one takes a separate path from a
 * combined one.
 */
#include "core/Settings/CallMode.hpp"

#include <algorithm>
#include <array>

namespace orvanta {
namespace {

// One quick action. The label is also the key by which combinedQuickActions recognises duplicates,
// so when two modes share a label only the first one's prompt is kept.
struct ActionText {
    std::string_view label;
    std::string_view prompt;
};

// One row of wording per mode. The texts are views of string literals, so rows cost no allocation
// and views handed out stay valid for the whole run.
struct ModeTexts {
    CallMode mode;
    // Given out by toRaw and written into the instruction's opening tag. It has to differ between
    // modes for a lookup by raw text to be unambiguous.
    std::string_view raw;
    std::string_view shortLabel;
    std::string_view icon;
    std::string_view subtitle;
    // Name used inside the instruction; equals `raw` except for three modes.
    std::string_view instructionName;
    // Used only when the mode is active alone; a combined instruction has the shared routing rules
    // in its place.
    std::string_view guidance;
    // Four per mode: combinedQuickActions walks positions 0 to 3 across the modes, so the order
    // here is also the priority, with later entries the first to be cut.
    std::array<ActionText, 4> actions;
};

// Declaration order; indexed by the enum value.
constexpr std::array<ModeTexts, 11> kCallModeTexts{{
    // sales
    {CallMode::sales, "Vente & Négociation", "Vente", "briefcase",
     "Traitement des objections, arguments ROI et questions de découverte.",
     "Vente & Négociation",
     "Face à une objection (prix, budget, concurrent, timing, complexité), utilise INSIGHT ou ANSWER pour souffler une réponse d'accroche empathique suivie d'un argument de valeur/ROI et d'une question de relance ouverte. Face à un besoin ou problème exprimé, souffle la question de découverte ou l'argument clé tiré du contexte.",
     {{
         {"Que répondre ?", "Que répondre maintenant à l'interlocuteur pour faire avancer la vente ?"},
         {"Contre-argument", "Donne un contre-argument concret et une question de relance face à cette objection."},
         {"Question découverte", "Quelle question de découverte pertinente poser maintenant pour creuser le besoin ou le budget ?"},
         {"Verrouiller l'étape", "Quelle phrase proposer pour verrouiller la prochaine étape concrète ?"}
     }}},
    // general
    {CallMode::general, "Général", "Général", "sparkles",
     "Réponses factuelles directes, rappels de contexte et vérifications.",
     "Général",
     "Souffle des réponses factuelles directes (ANSWER), des rappels du dossier (RECALL) ou des angles morts et questions utiles (INSIGHT).",
     {{
         {"Que répondre ?", "Que répondre de façon claire et directe à ce qui vient d'être dit ?"},
         {"Contre-argument", "Quel point de nuance ou contre-argument factuel apporter maintenant ?"},
         {"Question à poser", "Quelle question pertinente poser maintenant pour clarifier ou approfondir ?"},
         {"Synthèse éclair", "Résume en une phrase l'essentiel de ce qui vient d'être dit."}
     }}},
    // interview
    {CallMode::interview, "Entretien d'embauche", "Entretien", "person.text.rectangle",
     "Arguments structurés liés à votre parcours et réponses percutantes.",
     "Entretien d'embauche",
     "Aide le candidat à répondre avec assurance, clarté et impact concret. Relie systématiquement la réponse aux expériences du CV/contexte (RECALL ou ANSWER) en mettant en avant les résultats mesurables.",
     {{
         {"Que répondre ?", "Quelle réponse structurée et convaincante donner à cette question d'entretien ?"},
         {"Relier à mon CV", "Quel élément de mon parcours ou de mes notes mettre en avant ici ?"},
         {"Question au recruteur", "Quelle question intelligente poser à l'interlocuteur à ce stade ?"},
         {"Reformuler l'impact", "Comment formuler mon impact avec des résultats concrets et chiffrés ?"}
     }}},
    // behavioral
    {CallMode::behavioral, "Entretien comportemental (STAR)", "STAR", "star.bubble",
     "Réponses structurées en Situation, Tâche, Action et Résultat chiffré.",
     "Entretien comportemental (méthode STAR)",
     "Structure toute suggestion de réponse selon Situation/Tâche, Action personnelle décisive, et Résultat chiffré, en une ou deux lignes denses sans tirets ni listes. Puise dans le CV/contexte si pertinent.",
     {{
         {"Trame STAR", "Propose une trame ultra-concise Situation, Action, Résultat chiffré pour répondre."},
         {"Mettre en avant l'impact", "Quel résultat mesurable et apprentissage souligner dans cet exemple ?"},
         {"Question de recul", "Quelle phrase montre ma prise de hauteur et ma capacité d'adaptation ?"},
         {"Exemple du CV", "Quel projet de mon contexte utiliser pour illustrer cette compétence comportementale ?"}
     }}},
    // coding
    {CallMode::coding, "Entretien technique / Code", "Code", "chevron.left.forwardslash.chevron.right",
     "Approche algorithmique, complexité temps/espace et cas limites.",
     "Entretien technique & Algorithmique",
     "Donne d'abord l'approche optimale (structure de données, algorithme), la complexité temporelle et spatiale en LaTeX ($O(n)$, $O(n\\log n)$), puis le cas limite principal à vérifier.",
     {{
         {"Approche & Complexité", "Quelle structure de données, algorithme optimal et complexité temps/espace proposer ?"},
         {"Cas limites", "Quels cas limites (edge cases) et contraintes vérifier et mentionner à l'oral ?"},
         {"Optimisation", "Comment optimiser la solution actuelle en temps ou en mémoire ?"},
         {"Clarifier l'énoncé", "Quelle question de clarification poser sur les entrées, la taille ou les contraintes ?"}
     }}},
    // quantFinance
    {CallMode::quantFinance, "Maths, Quant & Finance", "Quant & Maths", "function",
     "Formules LaTeX, probabilités, calcul stochastique, options exotiques et Greeks.",
     "Maths, Quant & Finance de marché",
     "Pour toute question de probabilités, calcul stochastique, EDP, pricing d'options (vanilles, barrières, asiatiques, autocalls) ou couverture (Greeks), donne d'abord la formule ou le résultat exact en LaTeX ($...$ ou $$...$$), puis la méthode (lemme d'Itô, Girsanov, Black-Scholes, volatilité locale/stochastique, Monte Carlo) et l'intuition de couverture.",
     {{
         {"Formule & Preuve", "Donne la formule exacte en LaTeX, le résultat fermé et les étapes clés du calcul (Itô, martingales, probabilités)."},
         {"Pricing & Greeks", "Explique le pricing, la dynamique de couverture (Delta, Gamma, Vega, Vanna, Volga) et le comportement aux bornes."},
         {"Intuition financière", "Donne l'intuition physique et financière derrière ce produit exotique ou ce modèle de volatilité."},
         {"Brainteaser / Proba", "Résous ce casse-tête probabiliste étape par étape avec l'espérance ou la loi exacte en LaTeX."}
     }}},
    // systemDesign
    {CallMode::systemDesign, "System Design & Architecture", "System Design", "cpu",
     "Composants clés, scalabilité, compromis et goulots d'étranglement.",
     "System Design & Architecture",
     "Souffle les briques architecturales clés (API, base de données, cache, file de messages, partitionnement), les ordres de grandeur (QPS, latence) et le compromis majeur (cohérence vs disponibilité).",
     {{
         {"Architecture cible", "Quels composants principaux, bases de données et flux proposer pour ce système ?"},
         {"Goulots & Scalabilité", "Quels sont les goulots d'étranglement et comment scaler (cache, sharding, files) ?"},
         {"Compromis (Trade-offs)", "Quel compromis technique (latence vs cohérence, coût vs fiabilité) expliquer ?"},
         {"Cadrer les besoins", "Quelles questions poser sur le trafic (QPS), la volumétrie et le SLA ?"}
     }}},
    // caseInterview
    {CallMode::caseInterview, "Étude de cas (Consulting)", "Étude de cas", "chart.pie",
     "Découpage MECE, hypothèses structurées et calculs rapides.",
     "Étude de cas (Consulting)",
     "Propose un cadrage MECE en 3 axes (ex. revenus vs coûts, offre vs demande, interne vs marché) ou effectue immédiatement le calcul d'ordre de grandeur demandé avec les hypothèses explicites.",
     {{
         {"Structure MECE", "Propose un découpage MECE en 3 axes clairs pour structurer ce problème."},
         {"Calcul & Hypothèses", "Effectue le calcul d'ordre de grandeur ou pose les hypothèses clés."},
         {"Pistes de valeur", "Quels sont les principaux leviers de revenus, de coûts ou de marché à explorer ?"},
         {"Synthèse exécutive", "Formule une recommandation exécutive directe avec l'argument principal et le risque clé."}
     }}},
    // recruiterScreen
    {CallMode::recruiterScreen, "Qualification RH / Recruteur", "Recruteur", "person.badge.clock",
     "Pitch concis en 3 points, adéquation au poste et motivations.",
     "Qualification RH / Recruteur",
     "Souffle des réponses courtes, percutantes et chaleureuses en 3 idées clés (parcours, adéquation au poste, motivation) sans jargon inutile.",
     {{
         {"Pitch en 3 points", "Formule un pitch concis en 3 points reliant mon parcours à ce poste."},
         {"Pourquoi ce poste ?", "Quelle réponse directe donner sur ma motivation pour l'entreprise et le rôle ?"},
         {"Prétentions & Dispo", "Comment répondre habilement sur la rémunération ou la disponibilité ?"},
         {"Question RH", "Quelle question poser sur l'équipe, la suite du processus ou les attentes à 6 mois ?"}
     }}},
    // teamMeet
    {CallMode::teamMeet, "Réunion d'équipe", "Équipe", "person.3",
     "Synthèse des décisions, déblocage de points et alignement.",
     "Réunion d'équipe",
     "Aide à clarifier les blocages, vérifier les faits ou engagements passés, et formuler des propositions d'action concrètes avec responsable et échéance.",
     {{
         {"Que répondre ?", "Quelle intervention concise faire pour faire avancer la discussion d'équipe ?"},
         {"Débloquer le point", "Quelle option pragmatique proposer pour trancher et débloquer la situation ?"},
         {"Clarifier le responsable", "Quelle question poser pour clarifier qui fait quoi et pour quand ?"},
         {"Synthèse décision", "Résume la décision prise et la prochaine action en une phrase."}
     }}},
    // lecture
    {CallMode::lecture, "Cours & Conférence", "Cours", "graduationcap",
     "Définitions immédiates, formules clés et explications de concepts.",
     "Cours & Conférence",
     "Explique immédiatement les concepts techniques, théorèmes, acronymes ou formules évoqués par l'orateur avec une définition limpide.",
     {{
         {"Expliquer le concept", "Explique simplement le concept, le terme technique ou la formule qui vient d'être mentionné."},
         {"Formule / Définition", "Donne la définition exacte ou la formule mathématique correspondante."},
         {"Question pertinente", "Quelle question pertinente poser à l'intervenant pour approfondir ?"},
         {"Point clé à retenir", "Résume l'idée essentielle de ce passage en une phrase."}
     }}},
}};

// The answer tags listed here are also named in guidance texts, kAdaptation and the routing rules,
// so a change of tag has to be made in all of them.
constexpr std::string_view kFormatReminder = "Respecte strictement le format ANSWER: / INSIGHT: / RECALL: / NONE.";

// Added only for a single mode, whose guidance is narrow; it lets the reply follow a question of
// another kind. A combined instruction has kRoutingRules for that.
constexpr std::string_view kAdaptation =
    "Adaptation dynamique : même dans ce mode, si l'interlocuteur pose soudainement une question de "
    "mathématiques/probabilités/finance (réponds avec formule LaTeX exacte), de code/algorithmique (réponds "
    "avec approche + complexité $O$), de parcours/STAR (relie au CV) ou de théorie, adapte immédiatement la "
    "forme de ta réponse à la nature exacte de la question. Respecte toujours ANSWER: / INSIGHT: / RECALL: / "
    "NONE.";

// Numbered in the text itself and appended in this order, whichever modes are combined; inserting
// a rule means renumbering those after it.
constexpr std::array<std::string_view, 5> kRoutingRules{
    "1. Question Maths / Probabilités / Quant / Finance (calcul stochastique, options exotiques, pricing, "
    "Greeks, brainteaser) → ANSWER avec formule exacte en LaTeX ($...$ ou $$...$$), méthode (Itô, "
    "Black-Scholes, martingale, couverture) et intuition financière.",
    "2. Question Code / Algorithmique / C++ / Python → ANSWER avec structure de données et algorithme optimal, "
    "complexité temps et espace en LaTeX ($O(n\\log n)$), et cas limite clé.",
    "3. Question Comportementale / Parcours / CV → ANSWER ou RECALL structuré en Situation, Action personnelle "
    "décisive et Résultat chiffré tiré du CV/contexte.",
    "4. Question Théorique / Concept / Architecture → ANSWER avec définition précise, propriété fondamentale ou "
    "compromis architectural.",
    "5. Objection / Négociation / Étude de cas → INSIGHT ou ANSWER avec cadrage MECE, contre-argument factuel ou "
    "question de relance.",
};

// Backs allCases, which returns a span into it, so it must have static storage. A new mode needs
// an entry here and in the table, at the index equal to its enum value.
constexpr std::array kAllModes{
    CallMode::sales,        CallMode::general,       CallMode::interview,       CallMode::behavioral,
    CallMode::coding,       CallMode::quantFinance,  CallMode::systemDesign,    CallMode::caseInterview,
    CallMode::recruiterScreen, CallMode::teamMeet,   CallMode::lecture,
};

// Compares each row's index with its enum value and with kAllModes. If sales and general were
// swapped in the table, row 0 would hold the value 1 and the check would fail. A row left out of
// the fixed-size array is caught as well, because the empty last row carries the value 0, not 10.
constexpr bool tableFollowsEnum() {
    for (std::size_t i = 0; i < kCallModeTexts.size(); ++i)
        if (static_cast<std::size_t>(kCallModeTexts[i].mode) != i || kAllModes[i] != kCallModeTexts[i].mode) return false;
    return true;
}
static_assert(tableFollowsEnum(), "mode texts must be listed in enum order");

// Direct indexing without a search, valid because of the check above. There is no bounds test, so
// `m` must be one of the declared modes; a number cast to CallMode has to be validated first.
const ModeTexts& texts(CallMode m) noexcept { return kCallModeTexts[static_cast<std::size_t>(m)]; }

constexpr CallMode kDefaultMode = CallMode::sales;

}  // namespace

std::string_view toRaw(CallMode m) noexcept { return texts(m).raw; }

template <> std::span<const CallMode> allCases<CallMode>() { return kAllModes; }

template <> std::optional<CallMode> fromRaw<CallMode>(std::string_view raw) {
    return detail::findByRaw<CallMode>(raw);
}

std::string_view shortLabel(CallMode m) noexcept { return texts(m).shortLabel; }
std::string_view icon(CallMode m) noexcept { return texts(m).icon; }
std::string_view subtitle(CallMode m) noexcept { return texts(m).subtitle; }

// Builds the complete tagged block for one mode. The opening tag carries the raw name while the
// sentence inside carries the instruction name: for coding these are "Entretien technique / Code"
// and "Entretien technique & Algorithmique". The tag name must match the closing tag appended at
// the end.
std::string systemInstruction(CallMode m) {
    const auto& t = texts(m);
    std::string out;
    out.append("<mode_appel mode=\"").append(t.raw).append("\">\n");
    out.append("Mode actif : ").append(t.instructionName).append(". ").append(t.guidance);
    out.append(" ").append(kFormatReminder).append("\n");
    out.append("</mode_appel>");
    return out;
}

std::vector<QuickAction> quickActions(CallMode m) {
    std::vector<QuickAction> out;
    for (const auto& a : texts(m).actions) out.push_back({std::string(a.label), std::string(a.prompt)});
    return out;
}

// Has three cases: an empty selection becomes the default mode, one mode gives its own full
// instruction plus the adaptation note, and two or more give one merged block with a summary line
// per mode and the general routing rules. The order of `modes` is kept, and a mode passed twice is
// listed twice.
std::string combinedSystemInstruction(std::span<const CallMode> modes) {
    // Rebinding the local span leaves the caller's data alone and lets the empty case follow the
    // single-mode path.
    if (modes.empty()) modes = std::span<const CallMode>(&kDefaultMode, 1);

    if (modes.size() == 1) {
        std::string out = systemInstruction(modes.front());
        out.append("\n<routage_dynamique>\n").append(kAdaptation).append("\n</routage_dynamique>");
        return out;
    }

    std::string names;
    std::string lines;
    for (CallMode m : modes) {
        // Both strings grow in step, so an empty `names` marks the first mode for the two of them.
        // This relies on raw names not being empty.
        if (!names.empty()) {
            names.append(" + ");
            lines.append("\n");
        }
        names.append(toRaw(m));
        lines.append("- ").append(shortLabel(m)).append(" : ").append(subtitle(m));
    }

    std::string out;
    out.append("<modes_appel_actifs modes=\"").append(names).append("\">\n");
    out.append("Modes combinés actifs : ").append(names).append(".\n");
    out.append(lines);
    // `lines` ends without a line break, so the break comes first here; the rules below follow the
    // same pattern.
    out.append("\nRoutage dynamique temps réel (détecte automatiquement la nature de chaque question ou "
               "intervention de l'interlocuteur) :");
    for (auto rule : kRoutingRules) out.append("\n").append(rule);
    out.append("\n").append(kFormatReminder);
    out.append("\n</modes_appel_actifs>");
    return out;
}

// Merges the modes' actions by taking the first of each mode, then the second of each, and so on,
// so a single mode can't crowd out the next. For sales and general the first two labels coincide
// and are taken once, then positions 2 and 3 add two each: 1 + 1 + 2 + 2 = 6. For coding and
// quantFinance nothing coincides, so the list is full before position 3.
std::vector<QuickAction> combinedQuickActions(std::span<const CallMode> modes) {
    // The cap applies to combined selections only; a single mode returns its four.
    constexpr std::size_t kMaxActions = 6;
    if (modes.empty()) modes = std::span<const CallMode>(&kDefaultMode, 1);
    if (modes.size() == 1) return quickActions(modes.front());

    std::vector<QuickAction> out;
    // The bound must not exceed the size of ModeTexts::actions, or the index below would run past
    // the array.
    for (std::size_t position = 0; position < 4; ++position) {
        for (CallMode m : modes) {
            const auto& a = texts(m).actions[position];
            // Matches on the label alone. The prompts may differ, as for "Que répondre ?" in sales
            // and general, and the mode listed earlier wins.
            bool taken = std::any_of(out.begin(), out.end(), [&](const QuickAction& q) { return q.label == a.label; });
            if (taken) continue;
            out.push_back({std::string(a.label), std::string(a.prompt)});
            // Tested right after each addition, so the list stops at the cap even in the middle of
            // a position. With all eleven modes in enum order, it fills at caseInterview in the
            // first pass.
            if (out.size() == kMaxActions) return out;
        }
    }
    return out;
}

}  // namespace orvanta
