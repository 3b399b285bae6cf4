/*
 * Guards the text forms of the settings enums. The raw strings are what settings files hold, so a
 * shared helper compares every case, in order, with a literal list and reads each string back.
 * Further tests keep the shown labels apart from the stored values, require exact matches on
 * reading, and check the cycle of overlay corners and the modifier bits of a hot key. A failure in
 * the raw value test means that existing settings may no longer load.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/Settings/CallMode.hpp"
#include "core/Settings/DictationMode.hpp"
#include "core/Settings/HotKeySpec.hpp"
#include "core/Settings/ModeEnums.hpp"

namespace modeEnumsTests {

using namespace orvanta;

namespace {

// The raw values are the stored settings format: every case, in declaration
// order, must keep exactly these bytes.
template <class E>
void expectRawValues(const std::vector<std::string_view>& expected) {
    auto cases = allCases<E>();
    // A case added to or removed from an enum stops here, before the loop could index past the
    // shorter list. The assertion leaves only this helper, so the test goes on with its next enum.
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Adds the expected string to any failure below, since the helper's own line number would
        // not tell which case broke.
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(toRaw(cases[i]), expected[i]);
        auto back = fromRaw<E>(expected[i]);
        // Has to be fatal: the next line dereferences the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, cases[i]);
    }
}

}  // namespace

TEST(ModeEnums, EveryCaseHasItsRawValueAndRoundTrips) {
    // The lists follow declaration order, so moving an enumerator fails here even though its
    // string is unchanged.
    expectRawValues<LLMBackendKind>({"Anthropic (API)", "Ollama (local)"});
    expectRawValues<SpeechEngineKind>({"Whisper (le plus précis, ~0,8 s) — défaut",
                                       "Parakeet Quorra (rapide, ~0,13 s)",
                                       "Parakeet TDT v3 (le plus rapide, moins précis)"});
    expectRawValues<ProfessionMode>(
        {"Général (commercial, indépendant)", "Conseil (courtier, conseiller en gestion de patrimoine)"});
    expectRawValues<DictationTrigger>(
        {"Option droite (maintenir)", "Fn / Globe (maintenir)", "Combinaison de touches seulement"});
    expectRawValues<DisplayMode>({"Overlay sur l'écran", "Overlay sur un écran non partagé",
                                  "Appareil compagnon uniquement", "Automatique (selon le partage d'écran)"});
    expectRawValues<OverlayCorner>({"Haut centre", "Haut gauche", "Haut droite", "Bas gauche", "Bas droite"});
    expectRawValues<MailClient>(
        {"Messagerie (bureau)", "Gmail (navigateur)", "Outlook pro (navigateur)", "Outlook.com (navigateur)"});
    expectRawValues<DictationMode>({"Brut", "Propre", "E-mail", "Note CRM"});
    expectRawValues<CallMode>({"Vente & Négociation", "Général", "Entretien d'embauche",
                               "Entretien comportemental (STAR)", "Entretien technique / Code",
                               "Maths, Quant & Finance", "System Design & Architecture", "Étude de cas (Consulting)",
                               "Qualification RH / Recruteur", "Réunion d'équipe", "Cours & Conférence"});
}

TEST(ModeEnums, LabelsNameThisDesktopsKeysWhileStoredValuesStay) {
    // The stored values are what settings files hold; only what is shown changes.
    EXPECT_EQ(toRaw(DictationTrigger::rightOption), "Option droite (maintenir)");
    // Two strings read as appleMail but only this one is written, so a file with the old name
    // changes to the new one when it is next saved from the enum.
    EXPECT_EQ(toRaw(MailClient::appleMail), "Messagerie (bureau)");
    // Files written with the earlier name of the desktop's mail program still read.
    EXPECT_EQ(fromRaw<MailClient>("Mail (Mac)"), MailClient::appleMail);
    // Some labels equal the stored value, such as Gmail's, and others differ: rightOption is
    // stored as "Option droite (maintenir)" but shown as "Alt droite (maintenir)".
    const std::pair<std::string, std::string> cases[] = {
        {label(DictationTrigger::rightOption), "Alt droite (maintenir)"},
        {label(DictationTrigger::fn), "Fn (maintenir)"},
        {label(DictationTrigger::comboOnly), "Combinaison de touches seulement"},
        {label(MailClient::appleMail), "Messagerie (application par défaut)"},
        {label(MailClient::gmail), "Gmail (navigateur)"},
        {label(MailClient::outlookLive), "Outlook.com (navigateur)"},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

TEST(ModeEnums, RawValuesMatchExactlyOrNotAtAll) {
    EXPECT_EQ(fromRaw<LLMBackendKind>("Ollama (local)"), LLMBackendKind::ollama);
    // Case, inner spaces and spaces at either end all count: nothing is trimmed or folded before
    // the comparison, and the empty string gives no value rather than a default.
    for (std::string_view nearMiss : {"ollama (local)", "Ollama(local)", "Ollama (local) ", " Ollama (local)", ""})
        EXPECT_FALSE(fromRaw<LLMBackendKind>(nearMiss).has_value()) << nearMiss;

    // A hyphen in place of the em dash, or a full stop in place of the comma.
    EXPECT_FALSE(fromRaw<SpeechEngineKind>("Whisper (le plus précis, ~0,8 s) - défaut").has_value());
    EXPECT_FALSE(fromRaw<SpeechEngineKind>("Whisper (le plus précis, ~0.8 s) — défaut").has_value());
    // Accents count.
    EXPECT_FALSE(fromRaw<CallMode>("General").has_value());
    EXPECT_FALSE(fromRaw<CallMode>("Etude de cas (Consulting)").has_value());
}

TEST(ModeEnums, OverlayCornerCyclesThroughAllFive) {
    EXPECT_EQ(next(OverlayCorner::topCenter), OverlayCorner::topLeft);
    EXPECT_EQ(next(OverlayCorner::topLeft), OverlayCorner::topRight);
    EXPECT_EQ(next(OverlayCorner::topRight), OverlayCorner::bottomLeft);
    EXPECT_EQ(next(OverlayCorner::bottomLeft), OverlayCorner::bottomRight);
    EXPECT_EQ(next(OverlayCorner::bottomRight), OverlayCorner::topCenter);
    // Five steps from any corner must lead back to it. The checks above fix the order of the
    // steps, and this loop also takes its starting points from allCases, so a new corner left out
    // of the cycle would show up.
    for (OverlayCorner start : allCases<OverlayCorner>()) {
        OverlayCorner c = start;
        for (int i = 0; i < 5; ++i) c = next(c);
        EXPECT_EQ(c, start);
    }
}

TEST(ModeEnums, HotKeySpecModifierMaskIsControlPlusOption) {
    // 6144 is 4096 + 2048, two bits in one mask. Stored hot keys hold the plain number, so the
    // constants must keep combining to this value.
    HotKeySpec v{9, 6144};
    EXPECT_EQ(v.modifiers, HotKeySpec::control | HotKeySpec::option);
    EXPECT_EQ(v, (HotKeySpec{9, HotKeySpec::control | HotKeySpec::option}));
    // Equality looks at both members: first the same key with fewer modifiers, then the same
    // modifiers with another key.
    EXPECT_NE(v, (HotKeySpec{9, HotKeySpec::option}));
    EXPECT_NE(v, (HotKeySpec{8, 6144}));
}

}  // namespace modeEnumsTests
