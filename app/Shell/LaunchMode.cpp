/*
 * Turns the command line into decisions and starts nothing itself: which mode runs, whether help
 * is wanted, what the help says and which argument is not understood. The flag table serves both
 * chooseLaunchMode and launchFlag, and the help takes its flags from there too, so a flag is
 * spelled in one place. chooseLaunchMode accepts a test flag from whatever list it is given; the
 * limit to developer builds comes from passing it the result of keptArguments.
 */
#include "app/Shell/LaunchMode.hpp"

#include <algorithm>
#include <array>

#include "app/Shell/AutostartLoginItem.hpp"
#include "core/AccountAPI.hpp"
#include "core/Brand.hpp"

namespace orvanta {

namespace {

// The position of a row is its priority: "--selftest --bench" gives bench, because that row is
// tested first. A mode without a row, such as application, has an empty flag.
constexpr std::array<std::pair<LaunchMode, std::string_view>, 12> flagOrder{{
    {LaunchMode::bench, "--bench"},
    {LaunchMode::advisoryTest, "--advisory-test"},
    {LaunchMode::replyTest, "--reply-test"},
    {LaunchMode::askTest, "--ask-test"},
    {LaunchMode::dictationTest, "--dictation-test"},
    {LaunchMode::practiceTest, "--practice-test"},
    {LaunchMode::briefTest, "--brief-test"},
    {LaunchMode::summaryTest, "--summary-test"},
    {LaunchMode::llmTest, "--llm-test"},
    {LaunchMode::selfTest, "--selftest"},
    {LaunchMode::micTest, "--mic-test"},
    {LaunchMode::invisibilityTest, "--invisibility-test"},
}};

// What each test mode takes and does, for the help.
struct ModeHelp {
    LaunchMode mode;
    // Starts with a space when not empty, because helpText joins it directly to the flag.
    std::string_view arguments;
    std::string_view description;
};

// The rows appear in the help in this order. A description that runs over several lines carries
// its own six-space indent, to line up with the one addOption gives the first line.
constexpr std::array<ModeHelp, 12> modeHelp{{
    {LaunchMode::bench, " [--engine system|parakeet|whisper] [--model M] [--hard]",
     "mesure la transcription (taux d'erreur par mot) sur des extraits parlés et des enregistrements ;\n"
     "      avec --paragraphs [--gpu] [--dump DOSSIER], sur six paragraphes de réunion"},
    {LaunchMode::advisoryTest, "", "rédige la note de conseil d'un appel d'exemple"},
    {LaunchMode::replyTest, "", "rédige la réponse à un mail d'exemple"},
    {LaunchMode::askTest, "", "pose des questions sur deux appels d'exemple"},
    {LaunchMode::dictationTest, "", "dicte des phrases de synthèse vocale au moteur de reconnaissance du système"},
    {LaunchMode::practiceTest, "", "joue un entraînement avec les voix françaises"},
    {LaunchMode::briefTest, "", "prépare la fiche d'un rendez-vous d'exemple"},
    {LaunchMode::summaryTest, "", "résume un appel de découverte d'exemple"},
    {LaunchMode::llmTest, " [QUESTION]", "pose une question au modèle de langage"},
    {LaunchMode::selfTest, " [--echo]", "parcourt toute la chaîne en direct sur le serveur de son"},
    {LaunchMode::micTest, "", "mesure les niveaux du micro, avec et sans annulation d'écho"},
    {LaunchMode::invisibilityTest, "", "regarde si les fenêtres d'Orva paraissent dans une capture d'écran"},
}};

// One option of the help: its usage, then its description on the next line.
void addOption(std::string& text, std::string_view usage, std::string_view description) {
    text += "  ";
    text += usage;
    text += "\n      ";
    text += description;
    text += "\n";
}

// The toolkit's command-line options (one or two leading hyphens), and
// whether each takes a value (next argument, or after "=").
constexpr std::array<std::pair<std::string_view, bool>, 19> toolkitOptions{{
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true}, {"qwindowicon", true}, {"style", true},
    {"stylesheet", true}, {"session", true}, {"display", true}, {"geometry", true}, {"title", true},
    {"name", true}, {"reverse", false}, {"widgetcount", false}, {"nograb", false}, {"dograb", false},
    {"sync", false},
}};

}  // namespace

std::optional<std::string> argumentError(const std::vector<std::string>& argv) {
    const std::string scheme = std::string(AccountAPI::scheme) + ":";
    // Index 0 is the program path. The body moves the index once more when an option takes the
    // next argument as its value.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "--version" ||
            argument == AutostartLoginItem::launchFlag)
            continue;
        if (argument == "--open-url") {
            // The next argument is taken whatever it looks like: "--open-url --help" passes here,
            // and asksForHelp skips the same argument, so the two agree.
            if (++i >= argv.size()) return "l'option --open-url attend une adresse";
            continue;
        }
        if (argument.starts_with(scheme)) continue;
        // A lone "-" or "--" would leave an empty option name below, so both are reported as
        // unexpected arguments.
        if (!argument.starts_with("-") || argument == "-" || argument == "--")
            return "argument inattendu « " + argument + " »";
        std::string_view name(argument);
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        // "--style=fusion" is looked up as "style" with its value inline, while "-style fusion"
        // has the same name and leaves the value to the next argument.
        const auto equals = name.find('=');
        const bool inlineValue = equals != std::string_view::npos;
        if (inlineValue) name = name.substr(0, equals);
        const auto known = std::find_if(toolkitOptions.begin(), toolkitOptions.end(),
                                        [&](const auto& option) { return option.first == name; });
        // An inline value on an option that takes none is refused as well: "-sync=1" is unknown
        // although "-sync" is accepted.
        if (known == toolkitOptions.end() || (inlineValue && !known->second))
            return "option inconnue « " + argument + " »";
        // The order of the tests matters: the index advances only when a value is due and was not
        // inline. "-style fusion" steps over "fusion", and "-style" in last place runs off the end
        // and gives the error.
        if (known->second && !inlineValue && ++i >= argv.size())
            return "l'option " + argument + " attend une valeur";
    }
    return std::nullopt;
}

bool asksForHelp(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "--open-url") {
            // Steps over the address, so that one spelled "-h" does not ask for help.
            ++i;
            continue;
        }
        if (argv[i] == "--help" || argv[i] == "-h") return true;
    }
    return false;
}

std::string helpText(bool developerBuild) {
    const std::string brand(Brand::name);
    std::string text = "Utilisation : orvanta [option]\n\n";
    text += "Sans option, " + brand +
            " s'installe dans la zone de notification et ouvre son tableau de bord ; s'il est déjà ouvert, "
            "il revient au premier plan.\n\nOptions :\n";
    addOption(text, "--help, -h", "affiche cette aide");
    addOption(text, "--version", "affiche la version");
    addOption(text, "--open-url ADRESSE", "transmet une adresse orva:// (retour de connexion) à " + brand + " ouvert");
    if (developerBuild) {
        text += "\nModes de test (version de développement) :\n";
        for (const auto& help : modeHelp)
            addOption(text, std::string(launchFlag(help.mode)) + std::string(help.arguments), help.description);
    }
    return text;
}

std::string_view launchFlag(LaunchMode mode) {
    for (const auto& [candidate, flag] : flagOrder)
        if (candidate == mode) return flag;
    return {};
}

std::vector<std::string> keptArguments(const std::vector<std::string>& argv, bool developerBuild) {
    // An empty list is returned as it is, since front() below needs at least one element.
    if (developerBuild || argv.empty()) return argv;
    return {argv.front()};
}

LaunchMode chooseLaunchMode(const std::vector<std::string>& args) {
    // The outer loop runs over the table, not the arguments, so the table's order decides and the
    // order typed has no effect.
    for (const auto& [mode, flag] : flagOrder)
        if (std::find(args.begin(), args.end(), flag) != args.end()) return mode;
    return LaunchMode::application;
}

}  // namespace orvanta
