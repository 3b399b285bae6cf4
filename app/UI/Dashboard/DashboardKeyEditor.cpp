/*
 * Builds the form for entering the service key and, when unfolded, the workspace identifier. The
 * widgets are filled from state, and their handlers write back to it: typing and pasting do so
 * under holdRefresh and adjust the buttons by hand, while the other changes are left free to
 * redraw the editor. Saving a key is asynchronous: keySaving blocks a second save until the setup
 * action calls back with the outcome, which becomes keyMessage. The identifier takes a shorter
 * path, with a prefix check here and no callback.
 */
#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Dashboard/DashboardKeyEditor.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Theme.hpp"
#include "core/EnvFile.hpp"

// Where an expert enters the cloud service's key (and, for keys bound to a
// workspace, its identifier) instead of signing in. Checking and storing are
// the controller's; the editor collects text and shows the outcome.
namespace orvanta {

namespace kw = dashboard::widgets;

namespace {

// Trims both ends and keeps inner blanks. For a space, a tab, "ab c" and a newline, the first
// non-blank is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters remain. Text made only of
// blanks gives an empty string; past that test the second search always finds something.
std::string withoutSurroundingBlanks(const std::string& text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// No text on the clipboard gives nullopt, which is distinct from an empty text: the paste handler
// leaves the field alone on the first and clears it on the second.
std::optional<std::string> desktopClipboardText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

QLineEdit* keyEditorField(const std::string& text, const std::string& placeholder, const char* name) {
    auto* field = new QLineEdit(QString::fromStdString(text));
    field->setObjectName(name);
    field->setPlaceholderText(QString::fromStdString(placeholder));
    field->setFrame(false);
    field->setFont(ui::systemFont(13));
    return field;
}

}  // namespace

// Asks SettingsView with an environment in which only the preferences are set, so the dashboard
// follows the same rule as the settings instead of reading the preference itself.
bool DashboardKeyEditor::expertMode() const {
    SettingsEnvironment settings;
    settings.defaults = env.preferences;
    return SettingsView::expertEnabled(settings);
}

QWidget* DashboardKeyEditor::build() {
    const std::string prefix(EnvFile::keyPrefix);
    auto* editor = new QWidget;
    editor->setObjectName("keyEditor");
    auto* layout = kw::column(8);
    layout->setContentsMargins(0, 0, 0, 0);
    editor->setLayout(layout);

    // The key: typed or pasted, masked, saved as typed (the controller trims).
    auto* keyRow = kw::row(8);
    auto* keyField = keyEditorField(state.key.get(), prefix + "…", "keyField");
    // Masks the display only; the field's text and state.key hold the real characters.
    keyField->setEchoMode(QLineEdit::Password);
    keyRow->addWidget(ui::fieldStyle(keyField, 8), 1);
    // Made without a handler and connected further down, because pasting also has to update the
    // save button, which does not exist yet.
    auto* paste = kw::glassButton("Coller", false, false, {});
    paste->setObjectName("keyPaste");
    keyRow->addWidget(paste);
    auto* save = kw::glassButton("Enregistrer", true, false, {});
    save->setObjectName("keySave");
    const bool saving = state.keySaving.get();
    // The flag is in state, so an editor rebuilt during a save comes up with the button still
    // disabled.
    save->setEnabled(!state.key.get().empty() && !saving);
    keyRow->addWidget(save);
    layout->addLayout(keyRow);

    // Typing writes the state without a rebuild, so the field keeps the focus.
    QObject::connect(keyField, &QLineEdit::textEdited, keyField, [this, save](const QString& text) {
        holdRefresh = true;
        state.key = text.toStdString();
        holdRefresh = false;
        // Since the held refresh rebuilds nothing, the button has to be updated here.
        save->setEnabled(!text.isEmpty() && !state.keySaving.get());
    });
    QObject::connect(paste, &QAbstractButton::clicked, paste, [this, keyField, save] {
        // A clipboard reader supplied by the environment takes precedence over the desktop
        // clipboard.
        const auto pasted = env.clipboardText ? env.clipboardText() : desktopClipboardText();
        if (!pasted) return;
        const std::string key = withoutSurroundingBlanks(*pasted);
        holdRefresh = true;
        state.key = key;
        holdRefresh = false;
        // QLineEdit emits textEdited for user edits only, not for setText, so the handler above
        // does not run and the state had to be set separately.
        keyField->setText(QString::fromStdString(key));
        save->setEnabled(!key.empty() && !state.keySaving.get());
    });
    QObject::connect(save, &QAbstractButton::clicked, save, [this, prefix] {
        const std::string key = state.key.get();
        // Checked again at the click, since the button's enabled state only reflects the last time
        // it was updated.
        if (key.empty() || state.keySaving.get()) return;
        // The keychain may wait for its password dialog: the editor says so
        // until it answers.
        state.keySaving = true;
        state.keyMessage = std::string("Enregistrement…");
        // The answer can come after this object is gone. The callback holds only a weak reference
        // and tests it before touching any member; key and prefix are its own copies.
        std::weak_ptr<char> alive = lifetime_;
        actions.setup.saveKey(key, [this, alive, prefix, key](DashboardActions::KeySave outcome) {
            if (!alive.lock()) return;
            using KeySave = DashboardActions::KeySave;
            // A refused key stays in the field to be corrected; one typed
            // over meanwhile is kept as typed.
            if (outcome == KeySave::saved && state.key.get() == key) state.key = std::string();
            state.keySaving = false;
            // Any outcome other than saved or refused is reported as an invalid key, with the
            // expected prefix.
            state.keyMessage = outcome == KeySave::saved     ? std::string("✓ Clé enregistrée.")
                               : outcome == KeySave::refused ? std::string(keychainRefused)
                                                             : "Clé invalide (une clé valide commence par " + prefix + ").";
        });
    });

    // Offered only while the key status says an .env key is available. The import goes straight to
    // the setup action and does not pass through the field or state.key.
    if (model.keyStatus.get() == KeyStatus::envAvailable) {
        auto* import = kw::glassButton("Importer la clé du fichier .env du projet", false, false,
                                       [this] { actions.setup.importEnvKey(); });
        import->setObjectName("keyImport");
        layout->addWidget(import, 0, Qt::AlignLeft);
    }

    // The workspace identifier, for keys bound to a workspace.
    const bool unfolded = state.showWorkspace.get();
    auto* disclosureRow = kw::row(6);
    disclosureRow->addWidget(kw::icon(unfolded ? "chevron.down" : "chevron.right", 11, ui::FontWeight::semibold,
                                      ui::Theme::muted));
    disclosureRow->addWidget(kw::text("Ma clé commence par " + prefix + "…", 12, ui::FontWeight::regular, ui::Theme::muted));
    auto* disclosure = kw::pressable(disclosureRow, kw::plainSurface(nullptr, 0, nullptr), 0, 0,
                                     [this] { state.showWorkspace = !state.showWorkspace.get(); });
    disclosure->setObjectName("workspaceDisclosure");
    layout->addWidget(disclosure, 0, Qt::AlignLeft);

    if (unfolded) {
        const std::string workspacePrefix(EnvFile::workspacePrefix);
        auto* workspaceRow = kw::row(8);
        auto* workspaceField =
            keyEditorField(state.workspace.get(), "ID de workspace " + workspacePrefix + "…", "workspaceField");
        workspaceRow->addWidget(ui::fieldStyle(workspaceField, 8), 1);
        auto* saveWorkspace = kw::glassButton("Enregistrer", false, false, {});
        saveWorkspace->setObjectName("workspaceSave");
        // As typed: an identifier led by a space is not submitted.
        const auto acceptable = [workspacePrefix](const std::string& text) { return text.starts_with(workspacePrefix); };
        // The same test sets the button here, after each edit and once more at the click. The
        // handlers copy it together with its prefix, as they outlive build.
        saveWorkspace->setEnabled(acceptable(state.workspace.get()));
        workspaceRow->addWidget(saveWorkspace);
        layout->addLayout(workspaceRow);
        QObject::connect(workspaceField, &QLineEdit::textEdited, workspaceField,
                         [this, saveWorkspace, acceptable](const QString& text) {
                             holdRefresh = true;
                             state.workspace = text.toStdString();
                             holdRefresh = false;
                             saveWorkspace->setEnabled(acceptable(state.workspace.get()));
                         });
        QObject::connect(saveWorkspace, &QAbstractButton::clicked, saveWorkspace, [this, acceptable] {
            if (!acceptable(state.workspace.get())) return;
            // The identifier has to be handed over before the next line empties the draft.
            actions.setup.saveWorkspace(state.workspace.get());
            state.workspace = std::string();
            state.keyMessage = std::string("✓ ID de workspace enregistré.");
        });
    }

    // One line serves both forms: a message from saving the key or the identifier replaces the
    // previous one, and an empty message takes no room.
    if (!state.keyMessage.get().empty()) {
        auto* message = kw::text(state.keyMessage.get(), 11, ui::FontWeight::regular, ui::Theme::muted, true);
        message->setObjectName("keyMessage");
        layout->addWidget(message);
    }
    return editor;
}

}  // namespace orvanta
