/*
 * Answers the controller's desktop requests with Qt, the X11 window list and a few system calls.
 * The access checks keep no result: each call looks at the session again, so a sound server
 * started later is noticed the next time. The microphone check chains processVariable, pulseSocket
 * and socketAnswers, and accessProblems hands the same pieces to checkAccess, which words what is
 * missing. Probes that fail or throw count as "not available" and do not reach the caller as
 * exceptions.
 */
#include "app/Shell/LinuxDesktop.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/Shell/AccessCheck.hpp"
#include "app/UI/Theme.hpp"
#include "platform/Desktop/WindowList.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace orvanta {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::optional<std::string> processVariable(std::string_view name) {
    // The view is copied into a string first because getenv needs a terminating zero, which a
    // string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    // A variable set to nothing counts as unset, so an empty PULSE_SERVER still lets pulseSocket
    // try XDG_RUNTIME_DIR.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

LinuxDesktop::LinuxDesktop(std::function<void()> quit) : quit_(std::move(quit)) {}

// Synthetic keys, global shortcuts and other windows' titles need an X11
// display this program can talk to.
bool LinuxDesktop::accessibilityTrusted() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

std::optional<std::filesystem::path> LinuxDesktop::pulseSocket(
    const std::function<std::optional<std::string>(std::string_view)>& environment) {
    if (auto server = environment("PULSE_SERVER")) {
        // A server list may name several; the first local one counts.
        std::string_view rest = *server;
        // With "tcp:host unix:/run/p", the first turn drops "tcp:host " and the second returns
        // /run/p. Doubled spaces only give empty entries, which match nothing.
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            std::string_view entry = rest.substr(0, space);
            if (entry.starts_with("unix:")) return std::filesystem::path(std::string(entry.substr(5)));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        // A server list without a local entry ends the search: the default socket is not tried,
        // since the variable names other servers.
        return std::nullopt;
    }
    if (auto runtime = environment("XDG_RUNTIME_DIR")) return std::filesystem::path(*runtime) / "pulse" / "native";
    return std::nullopt;
}

bool LinuxDesktop::socketAnswers(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path and its terminating zero must both fit in sun_path, so a path exactly as long as
    // the array is refused. This check is what keeps the copy below within bounds.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting is the whole test and nothing is sent. A socket file left behind by a server that
    // ended still exists, but refuses the connection.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Linux has no per-program microphone permission: what matters is a sound
// server that answers.
bool LinuxDesktop::microphoneAuthorized() {
    const auto socket = pulseSocket(processVariable);
    // No socket named and a socket that does not answer both give false.
    return socket && socketAnswers(*socket);
}

// A screen picture and other windows' titles need a readable X11 window list
// (Wayland clients cannot see each other's windows).
bool LinuxDesktop::screenCaptureAllowed() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    try {
        // The window system is made anew for this one question and dropped at once; a failure to
        // make it means the list cannot be read.
        return platform::desktop::makeX11WindowSystem()->windows().readable;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> LinuxDesktop::accessProblems() {
    AccessProbe probe;
    probe.platformName = QGuiApplication::platformName().toStdString();
    probe.environment = processVariable;
    // Passed as a function, so the X11 connection is tried only if checkAccess asks for it.
    probe.windowListReadable = [] {
        try {
            return platform::desktop::makeX11WindowSystem()->windows().readable;
        } catch (const std::exception&) {
            return false;
        }
    };
    probe.socketAnswers = socketAnswers;
    return checkAccess(probe).problems;
}

bool LinuxDesktop::openURL(const std::string& url) { return platform::Workspace::shared().openURL(url); }

bool LinuxDesktop::openFile(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code form makes a path that cannot be examined count as missing, where the other
    // form would throw.
    if (!std::filesystem::exists(file, error)) return false;
    return platform::Workspace::shared().openURL("file://" + std::filesystem::absolute(file, error).string());
}

// Clipboard managers that follow the KDE convention neither show nor keep an
// item marked as a password.
void LinuxDesktop::copySensitive(const std::string& text) {
    auto* data = new QMimeData();
    data->setText(fromUtf8(text));
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the data, so it must not be deleted here. The text and its
    // mark travel in the same object and are replaced together.
    QGuiApplication::clipboard()->setMimeData(data);
}

void LinuxDesktop::copyPlain(const std::string& text) { QGuiApplication::clipboard()->setText(fromUtf8(text)); }

std::optional<std::filesystem::path> LinuxDesktop::chooseFolder(const std::string& prompt, const std::string& message) {
    const QString title = message.empty() ? fromUtf8(prompt) : fromUtf8(message);
    const QString folder = QFileDialog::getExistingDirectory(nullptr, title);
    if (folder.isEmpty()) return std::nullopt;
    return std::filesystem::path(folder.toStdString());
}

int LinuxDesktop::alert(const std::string& message, const std::string& informative, AlertStyle style,
                        const std::vector<std::string>& buttons) {
    QMessageBox box(style == AlertStyle::warning ? QMessageBox::Warning : QMessageBox::Information, QString(),
                    fromUtf8(message));
    box.setInformativeText(fromUtf8(informative));
    std::vector<QAbstractButton*> made;
    // The first title gets the accept role and the others the reject role. The pointers are kept
    // in the caller's order, because the box may lay its buttons out differently.
    for (const std::string& title : buttons)
        made.push_back(box.addButton(fromUtf8(title), made.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // Without titles an OK button is added, and the answer is then 0.
    if (made.empty()) made.push_back(box.addButton(QMessageBox::Ok));
    box.exec();
    // The pressed button is found by pointer, so the result is an index into the caller's list:
    // with {"Oui", "Non"}, pressing "Non" returns 1.
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return static_cast<int>(i);
    return 0;
}

void LinuxDesktop::activate() {
    if (QWidget* window = QApplication::activeWindow()) window->raise();
}

void LinuxDesktop::quit() {
    if (quit_) quit_();
}

void LinuxDesktop::endEventLoop() { QCoreApplication::exit(0); }

double LinuxDesktop::uptimeSeconds() {
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    if (in >> seconds) return seconds;
    // About 31 years: when the uptime cannot be read, the system passes for one started long ago.
    return 1e9;
}

std::string LinuxDesktop::systemVersion() {
    utsname name{};
    if (::uname(&name) != 0) return "Linux";
    return std::string(name.sysname) + " " + name.release;
}

void LinuxDesktop::setAppearance(std::optional<bool> dark) {
    // Without a value the theme stays as it is.
    if (dark) ui::Theme::setAppearance(*dark ? ui::Appearance::dark : ui::Appearance::light);
}

}  // namespace orvanta
