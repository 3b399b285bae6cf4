#pragma once

// Shared by the controller's tests: fakes of the desktop services that record
// what the controller asked of them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Controller/ControllerPorts.hpp"

namespace orvanta::testing {

class RecordingDesktop final : public Desktop {
public:
    bool accessibilityTrusted() override { return trusted; }
    bool microphoneAuthorized() override { return true; }
    bool screenCaptureAllowed() override { return true; }
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return opens;
    }
    bool openFile(const std::filesystem::path& file) override {
        opened.push_back(file.string());
        return true;
    }
    void copySensitive(const std::string& text) override { copied.push_back(text); }
    void copyPlain(const std::string& text) override { copied.push_back(text); }
    std::optional<std::filesystem::path> chooseFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    int alert(const std::string& message, const std::string&, AlertStyle, const std::vector<std::string>&) override {
        alerts.push_back(message);
        return 0;
    }
    void activate() override {}
    void quit() override { ++quits; }
    double uptimeSeconds() override { return uptime; }
    std::string systemVersion() override { return "Linux test"; }
    void setAppearance(std::optional<bool>) override {}

    bool trusted = true;
    bool opens = true;  // whether opening an address succeeds
    double uptime = 3600;
    std::vector<std::string> opened;
    std::vector<std::string> copied;
    std::vector<std::string> alerts;
    int quits = 0;
};

class RecordingOverlay final : public Overlay {
public:
    void apply(const SuggestionEvent&) override { ++applied; }
    void showBanner(const std::string& text, double) override { banners.push_back(text); }
    void clear() override {}
    void applySettings() override { ++settingsApplied; }
    void relayout() override {}
    void refreshVisibility() override {}
    void excludeFromCapture() override {}
    void setTargetScreen(std::optional<platform::display::Screen>) override {}
    bool userVisible() const override { return visible; }
    void toggleVisibility() override { visible = !visible; }
    std::vector<Suggestion> lastDismissedItems() const override { return {}; }
    void recallLastNotification(double) override {}
    void moveToNextCorner() override {}
    void setTestMarker(bool) override {}

    int applied = 0;
    int settingsApplied = 0;
    bool visible = true;
    std::vector<std::string> banners;
};

class RecordingWindows final : public WindowHost {
public:
    void showDashboard() override { ++dashboards; }
    void showPreferences(const std::optional<std::string>& tab) override { preferences.push_back(tab.value_or("")); }
    bool dashboardVisible() const override { return dashboards > 0; }
    bool preferencesVisible() const override { return !preferences.empty(); }
    int dashboards = 0;
    std::vector<std::string> preferences;
};

}  // namespace orvanta::testing
