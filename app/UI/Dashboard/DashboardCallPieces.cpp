/*
 * Builds widgets for a call's live or last suggestions and for the button that dictates a report.
 * suggestionsPanel reads the model's suggestion list and calls suggestionRow for each entry,
 * giving the first one the larger form. The widgets are filled from the model once, when built,
 * and hold no link to it afterwards. Presses go out through the actions object, except for the
 * clear button, which empties the model's list directly.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/UI/Dashboard/DashboardCallPieces.hpp"
#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/RichText.hpp"
#include "app/UI/Theme.hpp"

namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

// Puts the badge and text on the left, where they take the spare width, and the buttons on the
// right. `primary` changes only the text size and the object name, so both forms offer the same
// buttons.
QWidget* DashboardCallPieces::suggestionRow(const Suggestion& suggestion, bool primary) {
    auto* holder = new QWidget;
    holder->setObjectName(primary ? "suggestionPrimary" : "suggestion");
    auto* layout = w::row(10);
    holder->setLayout(layout);
    auto* left = w::column(4);
    const auto badge = dashboard::kindBadge(suggestion.kind);
    const ui::ThemeColor& badgeColor = badge.amber ? Theme::amber : Theme::brand;
    auto* badgeRow = w::row(5);
    badgeRow->addWidget(w::icon(badge.icon, 11, FontWeight::medium, badgeColor));
    auto* badgeText = w::text(badge.text, 11, FontWeight::semibold, badgeColor, false, 1, ui::FontDesign::standard, 0.6);
    badgeText->setObjectName("kindBadge");
    badgeRow->addWidget(badgeText);
    badgeRow->addStretch(1);
    left->addLayout(badgeRow);
    ui::RichText rich{suggestion.text, primary ? 17.0 : 14.5, FontWeight::semibold, &Theme::ink,
                      suggestion.isComplete ? 1.0 : 0.75};
    auto* body = rich.make();
    body->setObjectName("suggestionText");
    left->addWidget(body);
    layout->addLayout(left, 1);
    auto* buttons = w::row(6);
    // The press handler keeps its own copy of the text, because `suggestion` refers to an entry of
    // the model's list, which can be replaced while the row is still on screen.
    auto* copy = w::pressable(w::row(0), w::plainSurface(nullptr, 0, nullptr), 0, 0,
                              [this, text = suggestion.text] { actions.window.copyText(text); });
    copy->layout()->addWidget(w::icon("doc.on.doc", 12, FontWeight::regular, Theme::muted));
    copy->setObjectName("copySuggestion");
    copy->setToolTip("Copier cette réponse");
    buttons->addWidget(copy);
    if (dashboard::offersSave(suggestion)) {
        auto* save = w::pressable(w::row(0), w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                  [this, text = suggestion.text] { actions.mails.saveToLibrary(text); });
        save->layout()->addWidget(w::icon("bookmark", 12.5, FontWeight::medium, Theme::muted));
        save->setObjectName("saveSuggestion");
        save->setToolTip("Enregistrer dans ma bibliothèque de réponses");
        save->setAccessibleName("Enregistrer la réponse");
        buttons->addWidget(save);
    }
    layout->addLayout(buttons);
    // Keeps the buttons level with the badge when the suggestion wraps over several lines.
    layout->setAlignment(buttons, Qt::AlignTop);
    return holder;
}

// Handles an empty list by showing the header alone; the Calls tab avoids that by checking the
// list before it calls this.
QWidget* DashboardCallPieces::suggestionsPanel() {
    auto* holder = new QWidget;
    holder->setObjectName("suggestionsPanel");
    auto* layout = w::column(8);
    holder->setLayout(layout);
    auto* header = w::row(6);
    header->addWidget(w::icon("bolt.horizontal.circle.fill", 13, FontWeight::regular, Theme::brand));
    header->addWidget(w::surtitle(model.listening.get() ? "SUGGESTIONS EN DIRECT" : "DERNIÈRES SUGGESTIONS IA", Theme::ink));
    header->addStretch(1);
    auto* recall = w::glassButton(
        "↺ Bulle d'aide (" + ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyRecallLastNotification) + ")",
        false, true, [this] { actions.window.recallLastNotification(); });
    recall->setObjectName("panelRecall");
    recall->setToolTip("Rafficher le dernier conseil dans la bulle d'aide flottante (invisible en capture d'écran)");
    header->addWidget(recall);
    // Clearing is offered only once listening has stopped, so a press cannot empty the list during
    // a call.
    if (!model.listening.get()) {
        auto* clear = w::glassButton("Effacer", false, true, [this] { model.suggestions = std::vector<Suggestion>{}; });
        clear->setObjectName("panelClear");
        header->addWidget(clear);
    }
    layout->addLayout(header);
    const auto& suggestions = model.suggestions.get();
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        // The separator goes before each row but the first, so three suggestions get two lines and
        // none trails at the end.
        if (i > 0) layout->addWidget(w::hairline());
        auto* row = suggestionRow(suggestions[i], i == 0);
        row->setContentsMargins(0, 8, 0, 8);
        layout->addWidget(row);
    }
    return holder;
}

QWidget* DashboardCallPieces::voiceReportButton() {
    auto* label = w::row(6);
    label->addWidget(w::icon("waveform.badge.mic", 12, FontWeight::semibold, Theme::brand));
    label->addWidget(w::text("Dicter un compte rendu", 13, FontWeight::semibold));
    // A second press ends the report it started, as "Terminer" does.
    auto* button = w::pressable(label, w::plainSurface(&Theme::paper2, 10), 13, 0, [this] {
        // The state is read at the moment of the press, not when the button is built, so one
        // button serves both to start and to finish.
        if (dashboard::noteRowListening(dictation.get()))
            actions.today.finishVoiceNote();
        else
            actions.today.startVoiceNote();
    });
    button->setObjectName("voiceReport");
    // The width is frozen at what the finished label asks for, so this has to come after the label
    // is in place.
    button->setFixedSize(button->sizeHint().width(), 34);
    button->setToolTip("Racontez un rendez-vous à voix haute : Orva génère le résumé, les actions et le mail de suivi");
    return button;
}

}  // namespace orvanta
