/*
 * Turns the controller's present state into a tray icon, a title and a menu. `setup` makes the
 * item with a callback that runs `menu`, and `menu` reads the settings, hooks, cost and account
 * again on each run, so no displayed text is cached here. `updateIcon` works apart from the menu:
 * it has to be called when the listening, engine or task state changes. Menu entries can be
 * clicked late, so their actions first test the runtime's alive token and do nothing once it has
 * expired.
 */
#include "app/Controller/TrayMenu.hpp"

#include <algorithm>
#include <cstdio>

#include "app/Account/AccountManager.hpp"
#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/DashboardState.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "core/Brand.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace orvanta {

namespace trayMenuDetail {

// Cuts UTF-8 text after `count` code points rather than bytes, so that an accented letter is not
// split. The first byte of a sequence gives its length: below 0x80 one byte, below 0xE0 two, below
// 0xF0 three, otherwise four. For "été" and a count of 2 the steps are 2 and 1 bytes, and "ét"
// comes back. The text must be well formed and start on a character boundary.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t bytes = 0;
    std::size_t seen = 0;
    while (bytes < text.size() && seen < count) {
        const auto c = static_cast<unsigned char>(text[bytes]);
        bytes += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++seen;
    }
    // A sequence cut short at the end of the text can carry `bytes` past its size, hence the
    // clamp.
    return text.substr(0, std::min(bytes, text.size()));
}

}  // namespace trayMenuDetail

TrayMenu::TrayMenu(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, StatusBar* bar,
                   CostTracker& cost, AccountManager& account, std::shared_ptr<Desktop> desktop, WindowHost* windows,
                   DashboardState& dashboard, Hooks hooks)
    : runtime_(runtime),
      store_(std::move(store)),
      bar_(bar),
      cost_(cost),
      account_(account),
      desktop_(std::move(desktop)),
      windows_(windows),
      dashboard_(dashboard),
      hooks_(std::move(hooks)) {}

// The reset comes first, so that hiding the icon in the settings also removes an existing item,
// and the old item is gone before its replacement is made. Without a status bar there is no item
// either. Icon and title are left to `updateIcon`.
void TrayMenu::setup() {
    item_.reset();
    if (!store_->data().showMenuBarIcon || !bar_) return;
    std::weak_ptr<int> alive = runtime_.alive();
    item_ = bar_->makeItem([this, alive] { return alive.lock() ? menu() : std::vector<MenuItem>{}; });
}

void TrayMenu::updateIcon() {
    if (!item_) return;
    const bool listening = hooks_.listening();
    // The second flag is true in every engine state but ready, so a failed engine sets it just as
    // a loading one does.
    item_->setIcon(listening, !std::holds_alternative<EngineReady>(hooks_.engineState()));
    if (listening) {
        item_->setTitle("");
        return;
    }
    // The time and the calendar are taken once, so that all tasks are judged against the same
    // moment. Three overdue tasks give the title " 3", with a space to part it from the icon; none
    // gives an empty title.
    const auto now = std::chrono::system_clock::now();
    const auto calendar = platform::Calendar::current();
    const auto overdue = std::count_if(dashboard_.tasks.begin(), dashboard_.tasks.end(),
                                       [&](const BoardItem& item) { return TaskBoard::isOverdue(item, now, calendar); });
    item_->setTitle(overdue > 0 ? " " + std::to_string(overdue) : std::string());
}

// Gathers the phrases that apply, in a fixed order, and joins them with a middle dot. The engine
// state always yields the first one, so the line is never empty. Listening, standing by and a
// pending start are told apart only when the engine is in none of the four states tested first.
std::string TrayMenu::line() const {
    std::vector<std::string> parts;
    std::visit(
        [&](const auto& state) {
            using T = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<T, EngineDownloading>) {
                char text[64];
                // `progress` is a fraction: 0.42 is shown as "42 %".
                std::snprintf(text, sizeof text, "Téléchargement du modèle %.0f %%", state.progress * 100);
                parts.emplace_back(text);
            } else if constexpr (std::is_same_v<T, EngineFailed>) {
                parts.push_back("Modèle en échec : " + trayMenuDetail::firstCharacters(state.message, 60));
            } else if constexpr (std::is_same_v<T, EngineIdle>) {
                parts.emplace_back("Initialisation…");
            } else if constexpr (std::is_same_v<T, EngineCompiling>) {
                parts.emplace_back("Compilation du modèle (1ʳᵉ fois : quelques minutes)");
            } else {
                parts.emplace_back(hooks_.listening()        ? "● Écoute en cours"
                                   : !hooks_.pendingStart() ? "En veille"
                                                            : "Démarrage en attente du modèle");
            }
        },
        hooks_.engineState());
    if (hooks_.inCall()) parts.push_back("appel : " + hooks_.callLabel());
    const std::string display = hooks_.displayLabel();
    if (!display.empty() && hooks_.listening()) parts.push_back(display);
    // No key grabs on this desktop (Wayland without X): say so rather than
    // leave shortcuts that do nothing.
    if (!hooks_.hotkeysAvailable()) parts.emplace_back("raccourcis clavier indisponibles sur ce bureau");
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? " · " : "") + parts[i];
    return line;
}

std::vector<MenuItem> TrayMenu::menu() {
    const SettingsData& settings = store_->data();
    const std::string brand(Brand::name);
    std::weak_ptr<int> alive = runtime_.alive();
    // The action is moved into the menu entry, which keeps its own copy: an entry made straight
    // from a hook does not go back through `hooks_` when clicked.
    const auto act = [alive](std::function<void()> action) {
        return [alive, action = std::move(action)] {
            if (alive.lock()) action();
        };
    };
    std::vector<MenuItem> items;
    items.push_back({"Ouvrir " + brand + "…", act(hooks_.showDashboard)});
    items.push_back(MenuItem::divider());
    items.push_back(MenuItem::line(line()));
    std::string cost = "Coût : " + cost_.summary();
    // A cap of zero or less counts as no cap and is not mentioned; a cap of 5 adds " / plafond
    // $5.00".
    if (cost_.capUSD() > 0) {
        char cap[48];
        std::snprintf(cap, sizeof cap, " / plafond $%.2f", cost_.capUSD());
        cost += cap;
    }
    items.push_back(MenuItem::line(cost));
    // An issue stays in the menu for ten minutes from its time stamp: at 599 seconds it is still
    // listed, at 600 it is not.
    const std::optional<Issue> issue = hooks_.lastIssue();
    if (issue && std::chrono::system_clock::now() - issue->second < std::chrono::seconds(600))
        items.push_back(MenuItem::line("⚠︎ " + issue->first));
    items.push_back(MenuItem::divider());
    items.push_back({std::string(hooks_.listening() ? "Arrêter l'écoute  (" : "Démarrer l'écoute  (") +
                         ui::HotKeyFormat::describe(settings.hotkeyToggleListening) + ")",
                     act(hooks_.toggleListening)});
    items.push_back({std::string(hooks_.overlay().userVisible() ? "Masquer l'overlay  (" : "Afficher l'overlay  (") +
                         ui::HotKeyFormat::describe(settings.hotkeyToggleOverlay) + ")",
                     act([this] { hooks_.overlay().toggleVisibility(); })});
    MenuItem modes{"Mode d'affichage : " + std::string(toRaw(settings.displayMode)), {}, true};
    for (DisplayMode mode : allCases<DisplayMode>()) {
        // `mode` is captured by value because the entry is clicked long after the loop variable is
        // gone.
        MenuItem item{std::string(toRaw(mode)),
                      act([this, mode] { store_->update([&](SettingsData& s) { s.displayMode = mode; }); })};
        item.checked = mode == settings.displayMode;
        modes.submenu.push_back(std::move(item));
    }
    items.push_back(std::move(modes));
    // The companion setting is saved before the preferences open, so that the "display" page finds
    // it already on.
    items.push_back({"Appareil compagnon (QR code)…", act([this] {
                         store_->update([](SettingsData& s) { s.companionEnabled = true; });
                         hooks_.showPreferences(std::string("display"));
                     })});
    items.push_back(MenuItem::divider());
    const bool expert = hooks_.expert();
    if (expert) items.push_back({"Tester l'invisibilité au partage…", act(hooks_.runInvisibilityTest)});
    items.push_back({"Réglages…  (" + ui::HotKeyFormat::describe(settings.hotkeyPreferences) + ")",
                     act([this] { hooks_.showPreferences(std::nullopt); })});
    if (expert)
        items.push_back({"Ouvrir le journal de debug",
                         act([this] { desktop_->openFile(DebugLog::shared().fileURL()); })});
    items.push_back(MenuItem::line(settings.dictationEnabled
                                       ? "Dictée : tenir " + ui::HotKeyFormat::describe(settings.hotkeyDictation) + " et parler"
                                       : std::string("Dictée désactivée")));
    // `practiceRequest` is a counter and not a flag, so a second click changes the state again. It
    // is raised before `publish`, which therefore announces the new value.
    items.push_back({"Entraînement (jeu de rôle avec un prospect IA)…", act([this] {
                         hooks_.showDashboard();
                         ++dashboard_.practiceRequest;
                         hooks_.publish();
                     })});
    // The label reflects the account when the menu was made, but the action asks again when
    // clicked, since the user may have signed in or out meanwhile.
    items.push_back({account_.isSignedIn() ? "Mon compte (" + account_.email().value_or("connecté") + ")…"
                                           : std::string("Se connecter…"),
                     act([this] {
                         if (account_.isSignedIn())
                             desktop_->openURL(account_.site() + "/compte");
                         else
                             hooks_.showPreferences(std::nullopt);
                     })});
    // Two banners follow each other: the text of a default `UpdateCheck` at once, then the result.
    // The reply arrives after a network request, so it tests the alive token a second time.
    items.push_back({"Rechercher des mises à jour…", act([this, alive] {
                         desktop_->activate();
                         hooks_.overlay().showBanner(UpdateCheck{}.text(), 3);
                         hooks_.checkRemoteVersion([this, alive](const UpdateCheck& found) {
                             if (alive.lock()) hooks_.overlay().showBanner(found.text(), 8);
                         });
                     })});
    // The about panel of a menu-bar program, here in the tray menu.
    items.push_back({"À propos de " + brand + "…", act([this] {
                         if (!windows_) return;
                         desktop_->activate();
                         windows_->showAbout();
                     })});
    items.push_back(MenuItem::divider());
    // The quit hook is optional; without it the desktop is asked to quit directly.
    MenuItem quit{"Quitter " + brand, act([this] {
                      if (hooks_.quit) hooks_.quit();
                      else desktop_->quit();
                  })};
    quit.shortcut = "q";
    items.push_back(std::move(quit));
    return items;
}

}  // namespace orvanta
