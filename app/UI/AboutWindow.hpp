#pragma once

#include <string>
#include <vector>

#include <QWidget>

namespace orvanta::ui {

// One model or library the program ships or runs, as its licence asks to be
// credited.
struct AboutNotice {
    std::string name;
    std::string role;     // what it does here, in French
    std::string source;   // where it comes from (Debian, or npm with its version)
    std::string licence;  // SPDX-style identifier
    std::string holder;   // the copyright line, when the licence asks for one
};

// "À propos de Orva": name, version and build, and the notices of the models
// and libraries shipped with or used by the program. Opened from the tray
// menu; one window, shown again when asked again.
class AboutWindow final : public QWidget {
public:
    explicit AboutWindow(std::string version, long long build, QWidget* parent = nullptr);

    // "À propos de " and the brand name.
    static std::string title();
    // "Version 1.0.0 (build 2610211149)".
    static std::string versionLine(const std::string& version, long long build);
    // The shipped models first, then the libraries.
    static const std::vector<AboutNotice>& notices();
    // The whole notice text as the window shows it.
    static std::string noticeText();
};

}  // namespace orvanta::ui
