/*
 * Builds the consent reminder shown to the user, with phrase choosing one of two fixed sentences
 * and banner prefixing it with a French reminder.
 */
#include "core/ConsentNotice.hpp"

namespace orvanta::ConsentNotice {
namespace {

constexpr std::string_view kFrench =
    "« Pour prendre de bonnes notes, j'utilise un assistant qui transcrit notre échange sur mon "
    "ordinateur. Aucun enregistrement audio n'est conservé. Êtes-vous d'accord ? »";
constexpr std::string_view kEnglish =
    "“To take good notes, I use an assistant that transcribes our call on my computer. No audio is "
    "recorded. Is that OK with you?”";

}  // namespace

std::string_view phrase(std::span<const std::string> languages) {
    // The empty check must come first, as front() needs an element; {"en-US"} and {"fr", "en"}
    // both give French.
    return !languages.empty() && languages.front() == "en" ? kEnglish : kFrench;
}

std::string banner(std::span<const std::string> languages) {
    std::string text = "Pense à prévenir : ";
    text += phrase(languages);
    return text;
}

}  // namespace orvanta::ConsentNotice
