#pragma once

#include <functional>

#include "app/Controller/ControllerPorts.hpp"

namespace orvanta {

// The controller's desktop on Linux: Qt for dialogs, the clipboard and the
// application object; xdg-open for addresses; X11 and PulseAudio probes in
// place of the permissions another system would ask for.
class LinuxDesktop final : public Desktop {
public:
    // `quit` ends the program; by default it leaves the event loop at once.
    // (QApplication::quit would first ask every window to close, and the
    // windows that hide instead of closing would cancel it.)
    explicit LinuxDesktop(std::function<void()> quit = endEventLoop);

    // Leaves the application's event loop with status 0, whatever windows are open.
    static void endEventLoop();

    bool accessibilityTrusted() override;
    bool microphoneAuthorized() override;
    bool screenCaptureAllowed() override;
    std::vector<std::string> accessProblems() override;
    bool openURL(const std::string& url) override;
    bool openFile(const std::filesystem::path& file) override;
    void copySensitive(const std::string& text) override;
    void copyPlain(const std::string& text) override;
    std::optional<std::filesystem::path> chooseFolder(const std::string& prompt, const std::string& message) override;
    int alert(const std::string& message, const std::string& informative, AlertStyle style,
              const std::vector<std::string>& buttons) override;
    void activate() override;
    void quit() override;
    double uptimeSeconds() override;
    std::string systemVersion() override;
    void setAppearance(std::optional<bool> dark) override;

    // The sound server's native socket: $PULSE_SERVER ("unix:" paths only),
    // else $XDG_RUNTIME_DIR/pulse/native. None when neither names one.
    static std::optional<std::filesystem::path> pulseSocket(
        const std::function<std::optional<std::string>(std::string_view)>& environment);
    // Whether something accepts connections on that Unix socket.
    static bool socketAnswers(const std::filesystem::path& socket);

private:
    std::function<void()> quit_;
};

}  // namespace orvanta
