/*
 * Builds the Calls tab from the model: either the client book or one client's card, or else the
 * call history with the shown call's report below it. Each build reads the model afresh, and
 * presses go back through the actions object or set a model value such as the selected client or
 * the by-client switch. Both searches share one query text, and typing refills only the rows, so
 * the field being typed in survives. The history and post-call panels also remember the build they
 * last took part in, which tells them whether they have just come on screen. CRM pushes and the
 * advisory report hang below the summary of the shown call.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/Dashboard/DashboardPanels.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/Dashboard/DashboardCallPieces.hpp"
#include "app/UI/Dashboard/DashboardCallsTab.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/Theme.hpp"
#include "core/PostCall/Advisory.hpp"
#include "core/PostCall/Exporter.hpp"
#include "platform/Foundation/Ascii.hpp"

// The Calls tab's panels: the client book and a client's card, the call
// history and the post-call panel with its CRM row and advisory section.
namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

// A plain row button over the whole width whose label is `layout`.
QAbstractButton* rowButton(QLayout* layout, const ui::SurfaceStyle& style, int padH, int padV, std::function<void()> onPress) {
    // The expanding policy makes the whole line the click target, not just the part its label
    // covers.
    auto* button = w::pressable(layout, style, padH, padV, std::move(onPress));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return button;
}

// Hands back the label it was given, so the call can wrap a w::text(...) expression in place.
QLabel* selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Takes items from the front until the layout is empty. Deleting a layout item does not delete its
// widget, so the widget goes first. Widgets inside a nested layout would be missed, so rows must
// be added here as single widgets, as both fillRows lambdas do. Deletion is immediate: don't call
// this from a signal of one of the rows being removed.
void clearRows(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
}

// Rows refilled in a shown panel appear at once.
void showAdded(QLayout* rows) {
    // During the first fill the rows layout is not yet installed in a widget, so there is no
    // parent and nothing to show; the rows then appear along with their panel. Only later refills,
    // made while typing, get past this check.
    if (rows->parentWidget() == nullptr || !rows->parentWidget()->isVisible()) return;
    for (int i = 0; i < rows->count(); ++i)
        if (auto* widget = rows->itemAt(i)->widget()) widget->show();
}

// One row of the client book, painted in one widget: a book lists hundreds
// of clients and stays quick to open. Title over subtitle, then the "à faire"
// badge, the calls and last contact, and a chevron.
class ClientRow final : public QAbstractButton {
public:
    // The strings and fonts are fixed here for the row's lifetime, which is why the height can be
    // worked out once. A change of content means a new row.
    ClientRow(std::string title, std::string subtitle, std::string badge, std::string meta)
        : title_(std::move(title)), subtitle_(std::move(subtitle)), badge_(std::move(badge)), meta_(std::move(meta)),
          titleFont_(ui::systemFont(13.5, FontWeight::semibold)), smallFont_(ui::systemFont(12)),
          badgeFont_(ui::systemFont(11.5, FontWeight::semibold)), chevronFont_(ui::systemFont(10, FontWeight::semibold)) {
        setText(QString::fromStdString(title_));
        setAccessibleName(QString::fromStdString(title_));
        // What the row paints besides its title, for assistive tools.
        std::string description = subtitle_;
        // Separators go only between parts that exist. Subtitle "Acme", badge "2 à faire" and an
        // empty meta give "Acme · 2 à faire"; without the subtitle the result is "2 à faire", with
        // no leading dot.
        for (const auto* part : {&badge_, &meta_})
            if (!part->empty()) description += (description.empty() ? "" : " · ") + *part;
        setAccessibleDescription(QString::fromStdString(description));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Must stay last: sizeHint reads the strings and fonts set up above. Being called from the
        // constructor, it resolves to this class's own version, which is the one wanted.
        setFixedHeight(sizeHint().height());
    }

    // The height is the taller of the text block and the badge, plus the padding. With font
    // heights of 17 for the title and 15 for the subtitle, the text takes 17 + 2 + 15 = 34 and the
    // row 34 + 20 = 54. The gap of 2 and the badge's extra 6 are repeated in paintEvent, so change
    // them in both places.
    QSize sizeHint() const override {
        const int lines = QFontMetrics(titleFont_).height() + (subtitle_.empty() ? 0 : 2 + QFontMetrics(smallFont_).height());
        const int badge = badge_.empty() ? 0 : QFontMetrics(badgeFont_).height() + 6;
        return {320, std::max(lines, badge) + 2 * paddingV};
    }

protected:
    // Lays the row out from the right edge inwards. `right` marks where free space ends, and each
    // piece drawn moves it left by its own width plus the spacing; the title and subtitle get what
    // remains. The drawing order is therefore also the layout order.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side keeps an outline, if the surface has one, from being cut
        // off at the widget's edge.
        ui::paintSurface(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), w::plainSurface(&Theme::paper, 10));
        const QRectF inner = QRectF(rect()).adjusted(paddingH, paddingV, -paddingH, -paddingV);
        double right = inner.right();

        painter.setFont(chevronFont_);
        painter.setPen(Theme::muted.color());
        const QString chevron = QStringLiteral("▸");
        const double chevronWidth = QFontMetricsF(chevronFont_).horizontalAdvance(chevron);
        painter.drawText(QRectF(right - chevronWidth, inner.top(), chevronWidth, inner.height()), Qt::AlignCenter, chevron);
        // In a row 320 wide the inner right edge is 308; a chevron 8 wide then leaves `right` at
        // 308 - 8 - 10 = 290 for the meta text.
        right -= chevronWidth + spacing;

        // Only the font changes here: the muted pen set for the chevron also colours the meta
        // text, so moving either block means setting the pen again.
        painter.setFont(smallFont_);
        const QString meta = QString::fromStdString(meta_);
        const double metaWidth = QFontMetricsF(smallFont_).horizontalAdvance(meta);
        painter.drawText(QRectF(right - metaWidth, inner.top(), metaWidth, inner.height()), Qt::AlignVCenter | Qt::AlignRight, meta);
        right -= metaWidth + spacing;

        if (!badge_.empty()) {
            const QString badge = QString::fromStdString(badge_);
            const QFontMetricsF metrics(badgeFont_);
            // Adds 8 on each side of the text and 3 above and below. Half the resulting height is
            // used as the corner radius, which gives the capsule its round ends.
            const QSizeF size(metrics.horizontalAdvance(badge) + 16, metrics.height() + 6);
            const QRectF capsule(right - size.width(), inner.center().y() - size.height() / 2, size.width(), size.height());
            ui::paintSurface(painter, capsule, w::plainSurface(&Theme::brandSoft, size.height() / 2, nullptr));
            painter.setFont(badgeFont_);
            painter.setPen(Theme::brand.color());
            painter.drawText(capsule, Qt::AlignCenter, badge);
            right -= size.width() + spacing;
        }

        // Keeps 8 more clear of the pieces on the right. If `right` has come down to 104 and the
        // text starts at 12, the width is 104 - 12 - 8 = 84. The clamp at zero covers a row too
        // narrow for its badge and meta.
        const double textWidth = std::max(0.0, right - inner.left() - 8);
        const QFontMetricsF titleMetrics(titleFont_);
        const QFontMetricsF smallMetrics(smallFont_);
        const double block = titleMetrics.height() + (subtitle_.empty() ? 0 : 2 + smallMetrics.height());
        // Centres title and subtitle as one block, so a row without a subtitle has its title in
        // the middle, level with the badge.
        double y = inner.center().y() - block / 2;
        painter.setFont(titleFont_);
        painter.setPen(Theme::ink.color());
        painter.drawText(QRectF(inner.left(), y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(QString::fromStdString(title_), Qt::ElideRight, textWidth));
        if (!subtitle_.empty()) {
            y += titleMetrics.height() + 2;
            painter.setFont(smallFont_);
            painter.setPen(Theme::muted.color());
            painter.drawText(QRectF(inner.left(), y, textWidth, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             smallMetrics.elidedText(QString::fromStdString(subtitle_), Qt::ElideRight, textWidth));
        }
    }

private:
    static constexpr int paddingH = 12;
    static constexpr int paddingV = 10;
    static constexpr double spacing = 10;
    std::string title_, subtitle_, badge_, meta_;
    QFont titleFont_, smallFont_, badgeFont_, chevronFont_;
};

}  // namespace

// Fills the column from top to bottom: picker and report button, suggestions if there are any,
// then one of two views. The by-client view returns early, so the history and post-call panels
// miss that build; they notice the gap when they come back.
void DashboardCallsTab::build(QVBoxLayout* column) {
    auto* header = w::row(8);
    ui::ChipPicker<bool> picker;
    picker.options = {true, false};
    picker.selection = model.callsByClient.get();
    picker.title = [](const bool& byClient) { return std::string(byClient ? "Par client" : "Tous les appels"); };
    // Only the model value is changed here; the choice between the two views is made below, when
    // the column is built again.
    picker.onSelect = [this](const bool& byClient) { model.callsByClient = byClient; };
    auto* chips = picker.make();
    chips->setObjectName("callsPicker");
    header->addWidget(chips);
    header->addStretch(1);
    header->addWidget(pieces_.voiceReportButton());
    column->addLayout(header);
    if (!model.suggestions.get().empty()) {
        auto* content = w::column(8);
        content->addWidget(pieces_.suggestionsPanel());
        column->addWidget(ui::glassCard(content, 18, 14));
    }
    if (model.callsByClient.get()) {
        column->addWidget(clientsView());
        return;
    }
    column->addWidget(historyPanel());
    // The panel also appears while a summary is being made and no call is shown yet, so
    // postCallPanel has to cope with an empty record.
    if (model.lastCall.get() || model.summaryBusy.get()) column->addWidget(postCallPanel());
}

// Client book: the open card, or the searchable list.
QWidget* DashboardCallsTab::clientsView() {
    const auto& clients = model.clients.get();
    if (const ClientCard* card = dashboard::selectedClient(clients, model.selectedClientID.get())) {
        auto* content = w::column(18);
        content->addWidget(clientCardView(*card));
        auto* box = ui::glassCard(content, 20, 14);
        box->setObjectName("clientCard");
        return box;
    }

    auto* list = w::column(10);
    auto* search = w::row(8);
    search->addWidget(w::icon("magnifyingglass", 12, FontWeight::medium, Theme::muted));
    auto* field = w::plainField(state.historyQuery.get(), "Chercher un client ou une société", 13, "clientSearch");
    search->addWidget(field, 1);
    // Counts the whole book, not the matches, so it is right to leave it alone while the rows are
    // refilled.
    auto* count = w::text(dashboard::countLabel(clients.size(), "client"), 12, FontWeight::regular, Theme::muted);
    count->setObjectName("clientCount");
    search->addWidget(count);
    auto* searchBox = w::panel(search, w::plainSurface(&Theme::paper2, 10), 10, 0);
    searchBox->setFixedHeight(34);
    list->addWidget(searchBox);

    auto* rows = w::column(10);
    list->addLayout(rows);
    // Used for the first fill and again after each edit. It reads the clients and the query anew
    // each time instead of keeping the `clients` reference from above, so a refill follows the
    // model as it stands then.
    const auto fillRows = [this, rows] {
        clearRows(rows);
        const auto& all = model.clients.get();
        const auto shown = ClientBook::searchInPlace(state.historyQuery.get(), all);
        if (shown.empty()) {
            // An empty result has two causes with different messages: a book with no clients yet,
            // and a query that matches none of them.
            auto* empty = w::text(all.empty() ? "Vos clients apparaîtront ici après votre premier appel. Chaque appel enrichit "
                                                "leur fiche : engagements, décisions, objections, prochaine étape."
                                              : "Aucun résultat.",
                                  13, FontWeight::regular, Theme::muted, true);
            empty->setObjectName("clientsEmpty");
            empty->setContentsMargins(0, 8, 0, 8);
            rows->addWidget(empty);
            return;
        }
        const auto now = env.now();
        for (const ClientCard* card : shown) {
            // The badge text stays empty when nothing is open, and ClientRow then leaves out the
            // capsule instead of showing "0 à faire".
            auto* row = new ClientRow(card->title(), card->subtitle(),
                                      card->openActions.empty() ? std::string()
                                                                : std::to_string(card->openActions.size()) + " à faire",
                                      dashboard::clientRowMeta(*card, now));
            row->setObjectName(QString::fromStdString("client:" + card->id));
            // The handler copies the id, since `card` points to an entry found in the model's list
            // and is good only for this pass.
            QObject::connect(row, &QAbstractButton::clicked, row, [this, id = card->id] { model.selectedClientID = id; });
            rows->addWidget(row);
        }
        showAdded(rows);
    };
    fillRows();
    // The field edits the shared search text; only the rows follow, so typing keeps the focus.
    QObject::connect(field, &QLineEdit::textEdited, field, [this, fillRows](const QString& text) {
        // The query has to be stored before the refill, because fillRows reads it from the state
        // and not from the field. The call history uses the same text, so a search typed here is
        // still there after switching views.
        state.historyQuery = text.toStdString();
        fillRows();
    });
    auto* box = ui::glassCard(list, 18, 14);
    box->setObjectName("clientBook");
    return box;
}

// Sections without content are left out, heading included, apart from the call history at the end.
// The handlers below copy the ids, addresses and texts they need, since `card` refers to a client
// held by the model and may be gone by the time of a press.
QWidget* DashboardCallsTab::clientCardView(const ClientCard& card) {
    auto* page = new QWidget;
    auto* layout = w::column(18);
    page->setLayout(layout);
    const auto now = env.now();

    auto* backLabel = w::row(5);
    backLabel->addWidget(w::icon("chevron.left", 11, FontWeight::semibold, Theme::brand));
    backLabel->addWidget(w::text("Tous les clients", 12.5, FontWeight::semibold, Theme::brand));
    // Clearing the selection is all it takes to go back: with no selected client, clientsView
    // builds the list.
    auto* back = w::pressable(backLabel, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                              [this] { model.selectedClientID = std::nullopt; });
    back->setObjectName("clientBack");
    layout->addWidget(back, 0, Qt::AlignLeft);

    auto* header = w::column(6);
    auto* title = w::text(card.title(), 24, FontWeight::semibold, Theme::ink, true, 1, ui::FontDesign::serif);
    title->setObjectName("clientTitle");
    header->addWidget(title);
    if (const auto subtitle = card.subtitle(); !subtitle.empty())
        header->addWidget(w::text(subtitle, 13, FontWeight::regular, Theme::muted));
    auto* meta = w::text(dashboard::clientCardMeta(card, now), 12, FontWeight::regular, Theme::muted);
    meta->setObjectName("clientMeta");
    header->addWidget(meta);
    auto* buttons = w::row(10);
    buttons->setContentsMargins(0, 4, 0, 0);
    // The busy bar takes the button's place while a draft is being written, so a second one cannot
    // be asked for from this card.
    if (model.relanceBusy.get()) {
        auto* busy = w::busyBar(24);
        busy->setObjectName("relanceBusy");
        buttons->addWidget(busy);
    } else {
        auto* relance = w::glassButton("Rédiger la relance", false, false,
                                       [this, id = card.id] { actions.calls.draftRelance(id, std::string()); });
        relance->setObjectName("draftRelance");
        buttons->addWidget(relance);
    }
    // The name and address are worked out when the card is built. A press first hands them to the
    // preparation and then switches to the Today tab.
    auto* prepare = w::glassButton("Préparer le prochain rendez-vous", true, false,
                                   [this, name = dashboard::clientMeetingName(card), email = card.email] {
                                       actions.today.prepareManual(name, email);
                                       model.tab = HomeTab::today;
                                   });
    prepare->setObjectName("prepareNext");
    buttons->addWidget(prepare);
    buttons->addStretch(1);
    header->addLayout(buttons);
    layout->addLayout(header);

    // The lookup goes by this card's id, and a null result leaves the block out. The copy and open
    // buttons each take their own copy of the text behind the pointer.
    if (const std::string* draft = dashboard::relanceDraft(model, card.id)) {
        auto* block = w::column(8);
        block->addWidget(w::surtitle("BROUILLON DE RELANCE", Theme::brand));
        auto* text = selectable(w::text(*draft, 13, FontWeight::regular, Theme::ink, true));
        text->setObjectName("relanceText");
        block->addWidget(text);
        auto* row = w::row(8);
        auto* copy = w::glassButton("Copier", true, false, [this, text = *draft] { actions.window.copyText(text); });
        copy->setObjectName("relanceCopy");
        row->addWidget(copy);
        auto* open = w::glassButton("Ouvrir dans ma messagerie…", false, false, [this, email = card.email, text = *draft] {
            // A failure is reported by the controller; the draft stays here to copy.
            actions.mails.openDraftMail(email, std::string(), text);
        });
        open->setObjectName("relanceOpen");
        row->addWidget(open);
        row->addStretch(1);
        block->addLayout(row);
        auto* panel = w::panel(block, w::plainSurface(&Theme::brandSoft, 10, nullptr), 14, 14);
        panel->setObjectName("relanceDraft");
        layout->addWidget(panel);
    }

    if (!card.nextStep.empty()) {
        auto* block = w::column(4);
        block->addWidget(w::surtitle("PROCHAINE ÉTAPE", Theme::brand));
        auto* next = w::text(card.nextStep, 15, FontWeight::semibold, Theme::ink, true);
        next->setObjectName("clientNextStep");
        block->addWidget(next);
        layout->addLayout(block);
    }

    const auto caption = [](const std::string& text) {
        auto* label = w::surtitle(text, Theme::muted);
        label->setContentsMargins(0, 0, 0, 6);
        return label;
    };
    // The number in the heading is that of the rows below it, and the same list gives the badge in
    // the client book.
    if (!card.openActions.empty()) {
        auto* block = w::column(6);
        auto* heading = caption("ENGAGEMENTS EN COURS · " + std::to_string(card.openActions.size()));
        heading->setObjectName("commitmentsHeader");
        block->addWidget(heading);
        for (const auto& item : card.openActions) {
            auto* label = w::row(10);
            label->addWidget(w::icon("circle", 15, FontWeight::regular, Theme::brand));
            label->addWidget(w::text(item.task, 13, FontWeight::medium, Theme::ink, true), 1);
            label->addSpacing(8);
            // A task without a due date gets no label at all. A late one differs in colour and in
            // object name, so a lookup by name has to expect either "due" or "dueLate".
            if (item.dueDate) {
                const bool late = TaskBoard::isOverdue(item, now, env.calendar);
                auto* due = w::text(TaskBoard::dueLabel(item.dueDate, now, env.calendar), 12, FontWeight::semibold,
                                    late ? Theme::danger : Theme::muted);
                due->setObjectName(late ? "dueLate" : "due");
                label->addWidget(due);
            }
            // A task is named by its call and its index within that call, the same pair the
            // post-call panel sends from its own list. The position in this list would not do, as
            // it holds the client's open tasks only.
            auto* row = rowButton(label, w::plainSurface(nullptr, 0, nullptr), 0, 6,
                                  [this, call = item.callID, index = item.index] {
                                      actions.calls.toggleTask(call, static_cast<int>(index));
                                  });
            row->setObjectName(QString::fromStdString("commitment:" + item.id()));
            block->addWidget(row);
            block->addWidget(w::hairline());
        }
        layout->addLayout(block);
    }

    // Captures by reference, which is fine because it is used only while this method runs; nothing
    // stored keeps it.
    const auto clientList = [&](const char* heading, const std::vector<std::string>& lines) {
        if (lines.empty()) return;
        auto* block = w::column(4);
        block->addWidget(w::surtitle(heading, Theme::muted));
        for (const auto& line : lines) block->addWidget(w::text("• " + line, 13, FontWeight::regular, Theme::ink, true));
        layout->addLayout(block);
    };
    clientList("DÉCISIONS", card.decisions);
    clientList("OBJECTIONS RENCONTRÉES", card.objections);

    auto* calls = w::column(6);
    // The heading stands even when the card has no calls, unlike the sections above.
    calls->addWidget(caption("HISTORIQUE"));
    for (const auto& call : card.calls) {
        auto* label = w::row(8);
        label->addWidget(w::text(call.title(), 13, FontWeight::medium, Theme::ink), 1);
        auto* when = w::text(dashboard::abbreviatedDate(call.startedAt, env.calendar) + " · " +
                                 dashboard::cardMinutes(call.duration),
                             12, FontWeight::regular, Theme::muted);
        when->setObjectName("clientCallMeta");
        label->addWidget(when);
        // Selects the call first and then leaves the by-client view, because the panel that shows
        // a call's report is built only in the other view.
        auto* row = rowButton(label, w::plainSurface(nullptr, 0, nullptr), 0, 6, [this, id = call.id] {
            actions.calls.selectCall(id);
            model.callsByClient = false;
        });
        row->setObjectName(QString::fromStdString("clientCall:" + call.id.toString()));
        calls->addWidget(row);
        calls->addWidget(w::hairline());
    }
    layout->addLayout(calls);
    return page;
}

// Works in two steps: bring the hits up to date with the query if needed, then draw the panel from
// them. The search has to come first, since fillRows reads what it left in the model.
QWidget* DashboardCallsTab::historyPanel() {
    // The list always shows the hits of the text in the field: search again
    // when the panel comes back on screen or the text changed elsewhere.
    const bool appeared = historyBuild_ + 1 != columnBuilds();
    // Recorded on each pass, so that the next one can compare. If the last pass was at build 4 and
    // this is build 5, the panel was on screen just before; at build 7 it was away for a while and
    // counts as having appeared.
    historyBuild_ = columnBuilds();
    const std::string& typed = state.historyQuery.get();
    // Hits found while the history was being indexed are sought again once it is done.
    const auto stillIndexing = [this] {
        // With 120 of 300 calls indexed this is true, at 300 of 300 it is false, and 0 of 0 also
        // counts as done.
        const HistoryIndexing& progress = model.historyIndexing.get();
        return progress.indexed < progress.total;
    };
    // True when the last search ran on a partial index that has since been completed. The search
    // below then resets the flag, so a finished index causes one repeat and not one per build.
    const bool indexedSince = searchedWhileIndexing_ && !stillIndexing();
    // A blank query is not searched here. The comparison with searchedQuery_ catches text changed
    // outside this field, for example in the client book's search; before any search it holds no
    // value and so differs from every text.
    if ((appeared || searchedQuery_ != typed || indexedSince) && !platform::trimmedBlanks(typed).empty()) {
        searchedQuery_ = typed;
        // The hits can arrive during the call itself. Holding the refresh keeps them from asking
        // for another build while this one is still under way, and the flag has to come down again
        // right after.
        holdRefresh = true;
        actions.calls.searchHistory(*searchedQuery_);
        holdRefresh = false;
        searchedWhileIndexing_ = stillIndexing();
    }

    auto* panel = w::column(10);
    auto* search = w::row(8);
    search->addWidget(w::icon("magnifyingglass", 12, FontWeight::regular, Theme::muted));
    auto* field = w::plainField(state.historyQuery.get(), "Chercher un client, un sujet, un chiffre…", 13, "historySearch");
    search->addWidget(field, 1);
    // Counts all calls in the history, not the hits, so typing does not alter it.
    auto* count = w::text(dashboard::countLabel(model.history.get().size(), "appel"), 11, FontWeight::regular, Theme::muted);
    count->setObjectName("historyCount");
    search->addWidget(count);
    auto* searchBox = w::panel(search, w::plainSurface(&Theme::paper, 17), 12, 8);
    panel->addWidget(searchBox);
    // A first start over a long history builds the search index behind the list.
    if (const std::string indexing = dashboard::historyIndexingText(model.historyIndexing.get()); !indexing.empty()) {
        auto* line = w::text(indexing, 11, FontWeight::regular, Theme::muted, true);
        line->setObjectName("historyIndexing");
        panel->addWidget(line);
    }

    auto* rows = w::column(6);
    panel->addLayout(rows);
    // Empties the rows and redraws them from the current query and hits. It does not search, so
    // whoever calls it must have brought the hits up to date.
    const auto fillRows = [this, rows] {
        clearRows(rows);
        const auto& query = state.historyQuery.get();
        const auto shown = dashboard::historyRows(model, query);
        // The notice comes before the rows and does not replace them: hits found so far are listed
        // beneath it.
        if (const std::string notice = dashboard::historySearchNotice(query, model.historyIndexing.get());
            !notice.empty()) {
            auto* partial = w::text(notice, 11, FontWeight::regular, Theme::muted, true);
            partial->setObjectName("historySearchPartial");
            rows->addWidget(partial);
        }
        if (shown.empty()) {
            auto* empty = w::text(dashboard::historyEmptyText(query), 12, FontWeight::regular, Theme::muted, true);
            empty->setObjectName("historyEmpty");
            empty->setContentsMargins(0, 6, 0, 6);
            rows->addWidget(empty);
        }
        const auto& current = model.lastCall.get();
        for (const CallRecord* record : shown) {
            // Marks the call shown in the post-call panel. With no call shown, no row is marked.
            const bool marked = current && current->id == record->id;
            auto* label = w::row(0);
            auto* stack = w::column(1);
            stack->addWidget(w::text(record->title(), 13, FontWeight::semibold, Theme::ink));
            stack->addWidget(w::text(dashboard::historyRowMeta(*record, env.calendar), 11, FontWeight::regular, Theme::muted));
            label->addLayout(stack, 1);
            // The mark is given twice, as colours and as the checked state set below, so it does
            // not rest on colour alone. The id is copied, as `record` is good only for this fill.
            auto* row = rowButton(label,
                                  marked ? w::plainSurface(&Theme::brandSoft, 10, &Theme::brand)
                                         : w::plainSurface(&Theme::paper, 10, &Theme::line),
                                  10, 7, [this, id = record->id] { actions.calls.selectCall(id); });
            row->setObjectName(QString::fromStdString("historyRow:" + record->id.toString()));
            row->setCheckable(true);
            row->setChecked(marked);
            rows->addWidget(row);
        }
        showAdded(rows);
    };
    fillRows();
    // textEdited fires for the user's typing and not for text set by code, so filling the field
    // cannot start a search.
    QObject::connect(field, &QLineEdit::textEdited, field, [this, fillRows, stillIndexing](const QString& text) {
        state.historyQuery = text.toStdString();
        // Noting the query as searched keeps the next build from repeating the same search. An
        // emptied field is passed on too, unlike in the check at the top of the panel.
        searchedQuery_ = state.historyQuery.get();
        // The hits arrive within the call; the rows are redrawn here so the field keeps the focus.
        holdRefresh = true;
        actions.calls.searchHistory(*searchedQuery_);
        holdRefresh = false;
        searchedWhileIndexing_ = stillIndexing();
        // Has to follow the search, as the rows are drawn from the hits it has just delivered.
        fillRows();
    });
    auto* box = ui::glassCard(panel, 20, 14);
    box->setObjectName("historyPanel");
    return box;
}

// Shows one of four states: no call yet, a call with its summary, a call whose summary failed, or
// a call with neither, which gets only its title and delete button. If both a summary and an error
// are present, the summary is shown.
QWidget* DashboardCallsTab::postCallPanel() {
    const auto& record = model.lastCall.get();
    // The CRM field starts from the shown call's address when the panel comes
    // on screen or another call is shown; a republished record keeps the edit.
    const bool appeared = postCallBuild_ + 1 != columnBuilds();
    postCallBuild_ = columnBuilds();
    // No call gives an empty id, so going from no call to a call, or back, counts as a change just
    // as a switch between two calls does.
    const std::optional<platform::Uuid> shownID = record ? std::optional(record->id) : std::nullopt;
    // Runs before crmRow, which fills its field from this state. Say an address is typed for call
    // A: when A's summary arrives the id is the same and the text stays, but choosing call B
    // replaces it with B's stored address.
    if (appeared || shownID != postCallShownID_) state.contactEmail = record ? record->contactEmail : std::string();
    postCallShownID_ = shownID;

    auto* layout = w::column(12);
    auto* header = w::row(8);
    header->addWidget(w::text("Compte rendu", 20, FontWeight::semibold, Theme::ink, false, 1, ui::FontDesign::serif));
    header->addStretch(1);
    if (model.summaryBusy.get()) {
        auto* busy = w::busyBar(18);
        busy->setObjectName("summaryBusy");
        header->addWidget(busy);
        header->addWidget(w::text("Résumé en cours…", 11, FontWeight::regular, Theme::muted));
    }
    layout->addLayout(header);

    if (record) {
        auto* titleRow = w::row(8);
        auto* title = w::text(record->title(), 15, FontWeight::semibold, Theme::ink, true);
        title->setObjectName("postCallTitle");
        titleRow->addWidget(title, 1, Qt::AlignTop);
        auto* trashLabel = w::row(0);
        trashLabel->addWidget(w::icon("trash", 11, FontWeight::regular, Theme::muted));
        // The handler holds the id of the call drawn here, so it deletes that one even if another
        // call has been selected by the time it runs.
        auto* trash = w::pressable(trashLabel, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                   [this, id = record->id] { actions.calls.deleteCall(id); });
        trash->setObjectName("deleteCall");
        trash->setToolTip("Supprimer cet appel de l'historique");
        titleRow->addWidget(trash, 0, Qt::AlignTop);
        layout->addLayout(titleRow);

        const auto caption = [](const char* text) {
            auto* label = w::text(text, 11, FontWeight::semibold, Theme::muted, false, 1, ui::FontDesign::standard, 1);
            label->setContentsMargins(0, 4, 0, 0);
            return label;
        };
        if (record->summary) {
            const auto& summary = *record->summary;
            for (const auto& point : summary.summary)
                layout->addWidget(w::text("• " + point, 13, FontWeight::regular, Theme::ink, true));
            if (!summary.actionItems.empty()) {
                layout->addWidget(caption("ACTIONS"));
                for (std::size_t i = 0; i < summary.actionItems.size(); ++i) {
                    // `item` is used only while the row is drawn. The handler keeps the call's id
                    // and the index `i` instead, and the index refers to the summary's full list,
                    // done items included, so none may be skipped or reordered here.
                    const auto& item = summary.actionItems[i];
                    auto* label = w::row(8);
                    label->addWidget(w::icon(item.done ? "checkmark.square.fill" : "square", 12, FontWeight::regular,
                                             Theme::brand),
                                     0, Qt::AlignTop);
                    auto* text = w::text(dashboard::actionItemText(item), 13, FontWeight::regular,
                                         item.done ? Theme::muted : Theme::ink, true);
                    // Works on a copy of the label's font, so the size and weight chosen above are
                    // kept and only the strike-out changes.
                    QFont font = text->font();
                    font.setStrikeOut(item.done);
                    text->setFont(font);
                    text->setObjectName("actionText");
                    label->addWidget(text, 1);
                    auto* row = rowButton(label, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                          [this, id = record->id, i] { actions.calls.toggleTask(id, static_cast<int>(i)); });
                    row->setObjectName(QStringLiteral("actionItem:%1").arg(i));
                    row->setCheckable(true);
                    row->setChecked(item.done);
                    layout->addWidget(row);
                }
            }
            if (!summary.nextStep.empty()) {
                layout->addWidget(caption("PROCHAINE ÉTAPE"));
                layout->addWidget(w::text(summary.nextStep, 13, FontWeight::regular, Theme::ink, true));
            }
            auto* copyRow = w::row(8);
            copyRow->setContentsMargins(0, 4, 0, 0);
            // Without a follow-up text both mail buttons are left out, while the notes button
            // stays.
            if (const auto followUp = CallExporter::followUpText(*record)) {
                // The handler holds a copy of the whole record, so the preview opens on the call
                // as it was when this panel was built.
                auto* preview = w::glassButton("Voir / Modifier le brouillon de mail", true, false,
                                               [this, copy = *record] { model.previewMailRecord = copy; });
                preview->setObjectName("previewMail");
                copyRow->addWidget(preview);
                auto* copyMail = w::glassButton("📋 Copier le mail", false, false,
                                                [this, text = *followUp] { actions.window.copyText(text); });
                copyMail->setObjectName("copyMail");
                copyRow->addWidget(copyMail);
            }
            // The notes are put together when the panel is built, not when the button is pressed;
            // a changed record reaches the clipboard only after a rebuild.
            auto* copyNotes = w::glassButton("📋 Copier les notes", false, false,
                                             [this, text = CallExporter::markdown(*record)] { actions.window.copyText(text); });
            copyNotes->setObjectName("copyNotes");
            copyRow->addWidget(copyNotes);
            copyRow->addStretch(1);
            layout->addLayout(copyRow);
            layout->addWidget(crmRow(*record));
            // The section is null when it does not apply, and a null widget must not be handed to
            // the layout.
            if (auto* advisory = advisorySection(*record)) layout->addWidget(advisory);
        } else if (record->summaryError) {
            auto* error = w::text(*record->summaryError, 12, FontWeight::regular, Theme::amber, true);
            error->setObjectName("summaryError");
            layout->addWidget(error);
            auto* buttons = w::row(8);
            auto* retry = w::glassButton("Réessayer le résumé", false, false, [this] { actions.calls.retrySummary(); });
            retry->setObjectName("retrySummary");
            buttons->addWidget(retry);
            auto* transcript = w::glassButton("Copier la transcription", false, true,
                                              [this, text = dashboard::transcriptText(*record)] { actions.window.copyText(text); });
            transcript->setObjectName("copyTranscript");
            buttons->addWidget(transcript);
            buttons->addStretch(1);
            layout->addLayout(buttons);
        }
    }
    auto* box = ui::glassCard(layout, 20, 14);
    box->setObjectName("postCallPanel");
    return box;
}

// Offers one button for each destination that is ready, or a line on how to connect one if none
// is. Reads the address from the state that postCallPanel has prepared, so it must be built after
// that.
QWidget* DashboardCallsTab::crmRow(const CallRecord& record) {
    auto* holder = new QWidget;
    holder->setObjectName("crmRow");
    auto* layout = w::column(8);
    holder->setLayout(layout);
    if (dashboard::anyCrmReady(model)) {
        auto* row = w::row(8);
        auto* field = w::plainField(state.contactEmail.get(), "E-mail du contact (pour l'associer dans le CRM)", 13, "crmEmail");
        // Typing changes only the shared state, which lets the text survive a rebuild. The call
        // itself gets the address on Return or with a push.
        QObject::connect(field, &QLineEdit::textEdited, field,
                         [this](const QString& text) { state.contactEmail = text.toStdString(); });
        QObject::connect(field, &QLineEdit::returnPressed, field,
                         [this, field] { actions.calls.setContactEmail(field->text().toStdString()); });
        row->addWidget(ui::fieldStyle(field, 8), 1);
        // Each push first stores what the field shows, Return pressed or not.
        const auto sendButton = [&](const char* title, bool prominent, const char* name, std::function<void()> send) {
            // The handler outlives this method, so it takes `field` and `send` by value even
            // though the enclosing lambda captures by reference. The field sits in the same holder
            // as the button. The address is stored before the push, so that the push can use it.
            auto* button = w::glassButton(title, prominent, false, [this, field, send = std::move(send)] {
                actions.calls.setContactEmail(field->text().toStdString());
                send();
            });
            button->setObjectName(QString::fromUtf8(name));
            row->addWidget(button);
        };
        // At most one button is prominent: HubSpot if it is ready, otherwise Pipedrive. With both
        // ready, Pipedrive is drawn plain; the webhook is plain in any case.
        const bool hubspot = model.hubspotReady.get();
        if (hubspot) sendButton("Envoyer à HubSpot", true, "sendHubSpot", [this] { actions.calls.sendHubSpot(); });
        if (model.pipedriveReady.get())
            sendButton("Envoyer à Pipedrive", !hubspot, "sendPipedrive", [this] { actions.calls.sendPipedrive(); });
        if (model.webhookReady.get()) sendButton("Envoyer au webhook", false, "sendWebhook", [this] { actions.calls.sendWebhook(); });
        layout->addLayout(row);
        // The date belongs to the record and appears only along with the push buttons; with no
        // destination ready, the help line is shown alone.
        if (record.sentToCRM) {
            auto* sent = w::text("Envoyé le " + dashboard::dateAndTime(*record.sentToCRM, env.calendar), 11,
                                 FontWeight::regular, Theme::muted);
            sent->setObjectName("crmSent");
            layout->addWidget(sent);
        }
    } else {
        auto* help = w::text("Envoi vers votre CRM : branchez HubSpot, Pipedrive ou un webhook (Zapier, Make, n8n…) dans "
                             "Réglages → CRM.",
                             11, FontWeight::regular, Theme::muted, true);
        help->setObjectName("crmHelp");
        layout->addWidget(help);
    }
    // Stands outside the branches above, so the last message is shown even when no destination is
    // ready. An empty status means there is nothing to report.
    if (const auto& status = model.crmStatus.get(); !status.empty()) {
        auto* text = w::text(status, 11, FontWeight::regular,
                             dashboard::crmStatusIsSuccess(status) ? Theme::ok : Theme::amber, true);
        text->setObjectName("crmStatus");
        layout->addWidget(text);
    }
    return holder;
}

// Returns null when the model's professionConseil is off, which the caller must check. Otherwise
// two things decide the content: whether a report is being written and whether the record already
// has one.
QWidget* DashboardCallsTab::advisorySection(const CallRecord& record) {
    if (!model.professionConseil.get()) return nullptr;
    auto* holder = new QWidget;
    holder->setObjectName("advisorySection");
    auto* layout = w::column(10);
    layout->setContentsMargins(0, 4, 0, 0);
    holder->setLayout(layout);
    layout->addWidget(w::hairline());

    const bool busy = model.advisoryBusy.get();
    auto* header = w::row(8);
    header->addWidget(w::surtitle("FICHE D'ENTRETIEN", Theme::brand));
    header->addStretch(1);
    if (busy) {
        auto* spinner = w::busyBar(18);
        spinner->setObjectName("advisoryBusy");
        header->addWidget(spinner);
        header->addWidget(w::text("Rédaction en cours…", 12, FontWeight::regular, Theme::muted));
    } else if (!record.advisoryReport) {
        auto* write = w::glassButton("Rédiger la fiche d'entretien", true, false,
                                     [this, id = record.id] { actions.calls.generateAdvisory(id); });
        write->setObjectName("generateAdvisory");
        header->addWidget(write);
    }
    layout->addLayout(header);

    // An existing report stays readable while a new one is being written, since this branch does
    // not look at `busy`.
    if (record.advisoryReport) {
        for (const auto& section : AdvisoryReport::parsedSections(*record.advisoryReport)) {
            auto* block = w::column(2);
            block->addWidget(selectable(w::text(section.title, 13, FontWeight::semibold, Theme::ink, true)));
            // A section that advisoryBodyNotCovered picks out is drawn in amber, so that gaps
            // stand out from the topics that were discussed.
            auto* body = selectable(w::text(section.body, 13, FontWeight::regular,
                                            dashboard::advisoryBodyNotCovered(section.body) ? Theme::amber : Theme::ink, true));
            body->setObjectName("advisoryBody");
            block->addWidget(body);
            layout->addLayout(block);
        }
        layout->addWidget(w::text(std::string(AdvisoryReport::disclaimer), 11, FontWeight::regular, Theme::muted, true));
        auto* buttons = w::row(8);
        auto* pdf = w::glassButton("Enregistrer en PDF", true, false, [this, id = record.id] { actions.calls.exportAdvisory(id); });
        pdf->setObjectName("exportAdvisory");
        buttons->addWidget(pdf);
        // The text to copy is composed now from the record and its report, whereas the PDF button
        // passes only the id and leaves the rest to the action.
        auto* copy = w::glassButton("Copier", false, false,
                                    [this, text = AdvisoryReport::document(record, *record.advisoryReport)] {
                                        actions.window.copyText(text);
                                    });
        copy->setObjectName("copyAdvisory");
        buttons->addWidget(copy);
        auto* again = w::glassButton("Régénérer", false, true, [this, id = record.id] { actions.calls.generateAdvisory(id); });
        again->setObjectName("regenerateAdvisory");
        buttons->addWidget(again);
        buttons->addStretch(1);
        layout->addLayout(buttons);
    } else if (!busy) {
        auto* explanation = w::text("Compte rendu structuré de l'entretien : situation du client, besoins, risques expliqués, "
                                    "décisions, et ce qui n'a pas été abordé. Brouillon à relire.",
                                    12, FontWeight::regular, Theme::muted, true);
        explanation->setObjectName("advisoryExplanation");
        layout->addWidget(explanation);
    }
    return holder;
}

}  // namespace orvanta
