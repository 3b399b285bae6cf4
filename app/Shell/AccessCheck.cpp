/*
 * Turns what a probe reports about the display and the sound server into messages for the user.
 * Each of the two checks returns an empty string when all is well and otherwise one sentence with
 * the cause. The findings and the summary are built from those strings. The probe's environment
 * function must be set, as it is called untested.
 */
#include "app/Shell/AccessCheck.hpp"

#include "app/Shell/LinuxDesktop.hpp"
#include "core/Brand.hpp"

namespace orvanta {

namespace {

std::string displayProblem(const AccessProbe& probe) {
    const auto display = probe.environment("DISPLAY");
    const auto wayland = probe.environment("WAYLAND_DISPLAY");
    const std::string brand(Brand::name);
    if (probe.platformName == "xcb") {
        // A missing windowListReadable counts as a refusal, not as a success.
        if (probe.windowListReadable && probe.windowListReadable()) return {};
        return "Affichage : le serveur X11 (" + display.value_or("?") +
               ") refuse la lecture des fenêtres ; l'écran et les titres de fenêtres restent inaccessibles.";
    }
    // DISPLAY is tested before WAYLAND_DISPLAY because a Wayland session with XWayland sets both,
    // and there a restart through X11 is the useful advice.
    if (display)
        return "Affichage : " + brand + " ne passe pas par X11 (module « " + probe.platformName +
               " ») alors qu'un affichage X11 est là (" + *display + ") ; relancez " + brand +
               " avec QT_QPA_PLATFORM=xcb.";
    if (wayland)
        return "Affichage : session Wayland sans XWayland ; Wayland cache les autres fenêtres et l'écran. "
               "Activez XWayland ou ouvrez une session X11.";
    return "Affichage : aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY n'est défini).";
}

std::string soundProblem(const AccessProbe& probe) {
    const auto socket = LinuxDesktop::pulseSocket(probe.environment);
    if (!socket) {
        // No socket path could be found; whether PULSE_SERVER is set decides which cause is named.
        if (const auto server = probe.environment("PULSE_SERVER"))
            return "Son : PULSE_SERVER (" + *server + ") ne désigne aucun serveur de son local (adresse « unix:… »).";
        return "Son : XDG_RUNTIME_DIR n'est pas défini, donc aucun serveur de son (PipeWire ou PulseAudio) "
               "n'est trouvé.";
    }
    if (probe.socketAnswers && probe.socketAnswers(*socket)) return {};
    return "Son : aucun serveur de son ne répond sur " + socket->string() +
           " (PipeWire ou PulseAudio n'est pas lancé) ; sans lui, ni votre micro ni vos interlocuteurs ne sont "
           "entendus.";
}

}  // namespace

AccessFindings checkAccess(const AccessProbe& probe) {
    AccessFindings findings;
    const std::string display = displayProblem(probe);
    // Runs even after a display problem, so the user learns of both at once, display first.
    const std::string sound = soundProblem(probe);
    findings.displayOK = display.empty();
    findings.soundOK = sound.empty();
    if (!display.empty()) findings.problems.push_back(display);
    if (!sound.empty()) findings.problems.push_back(sound);
    return findings;
}

std::string accessSummary(const std::vector<std::string>& problems) {
    if (problems.empty()) return "Tout est en place : l'affichage X11 et le serveur de son répondent.";
    std::string text;
    for (const std::string& line : problems) {
        // The break goes before every line but the first: two problems give one break and none at
        // the end.
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace orvanta
