/*
 * Keeps the whole login-start state in one file: status reads it again at each call, so a change
 * made by another tool shows at once. Registering asks unavailableReason first, then creates the
 * folder, then writes the text from entryText, whose command line is quoted by quoteExecArgument;
 * unregistering deletes the file. Failures of these two reach the caller as a runtime_error in
 * French, while status turns a failed read into "not registered".
 */
#include "app/Shell/AutostartLoginItem.hpp"

#include <stdexcept>

#include "core/Brand.hpp"
#include "platform/Files/Files.hpp"

namespace orvanta {

// entry_ is built from folder_, not from the parameter, which has been moved from by then. This
// relies on folder_ being declared before entry_ in the class.
AutostartLoginItem::AutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path program)
    : folder_(std::move(autostartFolder)), entry_(folder_ / fileName), program_(std::move(program)) {}

std::string AutostartLoginItem::quoteExecArgument(const std::string& argument) {
    // Inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; `%`
    // is doubled so it is never a field code. The string escape of the file
    // format then doubles every backslash once more.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The second pass must run over the finished first one: /opt/a$b is "/opt/a\$b" after quoting
    // and "/opt/a\\$b" here, and a backslash in the path ends as four.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string AutostartLoginItem::entryText(const std::filesystem::path& program) {
    const std::string brand(Brand::name);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + brand + "\n";
    text += "Exec=" + quoteExecArgument(program.string()) + " " + std::string(launchFlag) + "\n";
    text += "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

LoginItem::Status AutostartLoginItem::status() {
    std::optional<std::string> text;
    try {
        text = platform::files::readFileIfExists(entry_);
    } catch (const std::exception&) {
        return Status::notRegistered;  // unreadable: not an entry the session would start
    }
    if (!text) return Status::notRegistered;
    // The leading newline ties the match to the start of a line, so the same words inside another
    // value do not count.
    if (text->find("\nHidden=true") != std::string::npos) return Status::notRegistered;
    if (text->find("\nX-GNOME-Autostart-enabled=false") != std::string::npos) return Status::notRegistered;
    return Status::enabled;
}

bool AutostartLoginItem::runsFromBuildTree(const std::filesystem::path& program) {
    std::error_code error;
    // Links are followed first, so a link to /src/build/bin/orvanta still leads to
    // /src/build/CMakeCache.txt. If that fails, the path is used as given.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(program, error);
    if (error) resolved = program;
    return std::filesystem::exists(resolved.parent_path().parent_path() / "CMakeCache.txt", error);
}

std::optional<std::string> AutostartLoginItem::unavailableReason() {
    if (!runsFromBuildTree(program_)) return std::nullopt;
    return std::string(Brand::name) +
           " n'est pas installé (il tourne depuis son dossier de compilation) : il ne sera pas lancé à l'ouverture de "
           "session.";
}

void AutostartLoginItem::registerItem() {
    if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw std::runtime_error("Impossible de créer le dossier " + folder_.string() + " : " + error.message());
    try {
        platform::files::writeAtomically(entry_, entryText(program_), 0644);
    } catch (const std::exception& failure) {
        throw std::runtime_error("Impossible d'écrire " + entry_.string() + " : " + failure.what());
    }
}

void AutostartLoginItem::unregisterItem() {
    std::error_code error;
    // An entry that is already gone sets no error, so unregistering twice succeeds.
    std::filesystem::remove(entry_, error);
    if (error) throw std::runtime_error("Impossible de supprimer " + entry_.string() + " : " + error.message());
}

}  // namespace orvanta
