#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/Shell/AccessCheck.hpp"

namespace orvanta::accessCheckTests {
namespace {

struct Session {
    std::string platform;
    std::map<std::string, std::string> env;
    bool windowsReadable = true;
    std::vector<std::string> answeringSockets;
};

AccessFindings check(const Session& session, std::vector<std::string>* asked = nullptr) {
    AccessProbe probe;
    probe.platformName = session.platform;
    probe.environment = [&session](std::string_view name) -> std::optional<std::string> {
        const auto found = session.env.find(std::string(name));
        if (found == session.env.end()) return std::nullopt;
        return found->second;
    };
    probe.windowListReadable = [&session] { return session.windowsReadable; };
    probe.socketAnswers = [&session, asked](const std::filesystem::path& socket) {
        if (asked) asked->push_back(socket.string());
        for (const auto& s : session.answeringSockets)
            if (s == socket.string()) return true;
        return false;
    };
    return checkAccess(probe);
}

// Each kind of session, and what the check says is missing: the first words
// of each line name the piece, the rest says why.
TEST(AccessCheck, SaysWhatIsMissingAndWhyForEachKindOfSession) {
    const std::string runtime = "/run/user/1000";
    const std::string native = runtime + "/pulse/native";
    struct Case {
        const char* name;
        Session session;
        bool displayOK;
        bool soundOK;
        std::vector<std::string> expected;  // a piece of each line, in order
    };
    const std::vector<Case> cases = {
        {"X11 and a sound server", {"xcb", {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", runtime}}, true, {native}}, true, true, {}},
        {"X11 that hides its windows",
         {"xcb", {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", runtime}}, false, {native}},
         false,
         true,
         {"Affichage : le serveur X11 (:0) refuse la lecture des fenêtres"}},
        {"Wayland with XWayland at hand",
         {"wayland", {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime}}, true, {native}},
         false,
         true,
         {"(module « wayland ») alors qu'un affichage X11 est là (:1) ; relancez Orva avec QT_QPA_PLATFORM=xcb."}},
        {"Wayland alone",
         {"wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime}}, true, {native}},
         false,
         true,
         {"Affichage : session Wayland sans XWayland"}},
        {"no display, server stopped",
         {"offscreen", {{"XDG_RUNTIME_DIR", runtime}}, true, {}},
         false,
         false,
         {"Affichage : aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY n'est défini).",
          "Son : aucun serveur de son ne répond sur /run/user/1000/pulse/native"}},
        {"no runtime folder",
         {"xcb", {{"DISPLAY", ":0"}}, true, {}},
         true,
         false,
         {"Son : XDG_RUNTIME_DIR n'est pas défini"}},
        {"a remote sound server only",
         {"xcb", {{"DISPLAY", ":0"}, {"PULSE_SERVER", "tcp:10.0.0.2"}, {"XDG_RUNTIME_DIR", runtime}}, true, {native}},
         true,
         false,
         {"Son : PULSE_SERVER (tcp:10.0.0.2) ne désigne aucun serveur de son local"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccessFindings found = check(c.session);
        EXPECT_EQ(found.displayOK, c.displayOK);
        EXPECT_EQ(found.soundOK, c.soundOK);
        ASSERT_EQ(found.problems.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NE(found.problems[i].find(c.expected[i]), std::string::npos) << found.problems[i];
        const std::string summary = accessSummary(found.problems);
        if (c.expected.empty()) {
            EXPECT_EQ(summary, "Tout est en place : l'affichage X11 et le serveur de son répondent.");
        } else {
            EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), static_cast<long>(c.expected.size()) - 1);
        }
    }
}

// The sound server named by PULSE_SERVER is the one knocked at, as the
// start-up check does; the runtime folder's is not.
TEST(AccessCheck, KnocksAtTheServerTheSessionNames) {
    Session session{"xcb", {{"DISPLAY", ":0"}, {"PULSE_SERVER", "tcp:far unix:/tmp/p/native"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, true, {}};
    std::vector<std::string> asked;
    const AccessFindings found = check(session, &asked);
    EXPECT_EQ(asked, std::vector<std::string>{"/tmp/p/native"});
    ASSERT_EQ(found.problems.size(), 1u);
    EXPECT_NE(found.problems[0].find("ne répond sur /tmp/p/native"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::accessCheckTests
