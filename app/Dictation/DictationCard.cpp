/*
 * Draws the dictation panel and turns clicks on it into calls on the actions and the controller.
 * build() lays out a fixed frame once and subscribes to the model and controller values on
 * display; a change in one of them runs refresh(), which empties the sections of that frame and
 * fills them again from the current values. A click on a mode tile therefore alters nothing on
 * screen by itself: it writes the mode, and the new look follows from the model's change signal.
 * Widgets and layouts belong to the Qt tree under the root, so the code here keeps plain pointers
 * to them.
 */
#include "app/Dictation/DictationCard.hpp"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <functional>

#include "app/Dictation/DictationController.hpp"
#include "app/UI/CardStyle.hpp"
#include "app/UI/Dashboard/DashboardActions.hpp"
#include "app/UI/Dashboard/DashboardModel.hpp"
#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/GlassButton.hpp"
#include "app/UI/KeyCap.hpp"
#include "app/UI/Surface.hpp"
#include "app/UI/Symbol.hpp"
#include "app/UI/Text.hpp"
#include "app/UI/Theme.hpp"
#include "core/PlatformWords.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace orvanta {

namespace {

using ui::Theme;

// A plain button drawn as a surface behind its children (mode tiles, the
// history toggle, the row icons).
class SurfaceButton final : public QAbstractButton {
public:
    // The style is copied, but the colours inside it are pointers and must outlive the button.
    // With no focus policy a click on a tile or icon leaves the keyboard focus where it was, for
    // instance in the search field.
    explicit SurfaceButton(ui::SurfaceStyle style, QWidget* parent = nullptr) : QAbstractButton(parent), style_(style) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    // The children's layout decides the size, so a tile grows with its text; 16 by 16 is used
    // while no layout is set.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(16, 16); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(16, 16); }

protected:
    // The inset leaves room for a stroke centred on the edge: the widest outline here is 1.5, on
    // the selected tile, and half of it is 0.75. A button 100 wide is thus painted from 0.75 to
    // 99.25.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        ui::paintSurface(painter, QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), style_);
    }

private:
    ui::SurfaceStyle style_;
};

// Stores the addresses it is given and copies no colour. Callers pass static members of Theme,
// which live as long as the program.
ui::SurfaceStyle capsuleStyle(const ui::ThemeColor* fill, const ui::ThemeColor* outline, double outlineOpacity,
                              double radius) {
    ui::SurfaceStyle style;
    style.fill = fill;
    style.outline = outline;
    style.outlineOpacity = outlineOpacity;
    style.cornerRadius = radius;
    return style;
}

// The colour goes into the style by address, so pass a Theme constant and not a temporary.
QLabel* text(const std::string& value, double size, ui::FontWeight weight, const ui::ThemeColor& color,
             bool wraps = false, double opacity = 1, ui::FontDesign design = ui::FontDesign::standard) {
    ui::TextStyle style;
    style.size = size;
    style.weight = weight;
    style.color = &color;
    style.wraps = wraps;
    style.opacity = opacity;
    style.design = design;
    return ui::makeText(value, style);
}

QWidget* symbol(const std::string& name, double size, const ui::ThemeColor& color,
                ui::FontWeight weight = ui::FontWeight::semibold) {
    ui::Symbol s;
    s.name = name;
    s.size = size;
    s.color = &color;
    s.weight = weight;
    return s.make();
}

// Empties a layout without destroying the layout itself. takeAt hands each item over to the
// caller, hence the delete; for a nested layout the item is that layout, so it is emptied first
// and then freed by the same delete. Widgets go through deleteLater because a redraw can start
// inside the click handler of a button that is being removed: deleting it at once would destroy
// the sender, and the lambda still running, under its own signal.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* child = item->layout()) clearLayout(child);
        delete item;
    }
}

}  // namespace

struct DictationCard::Impl {
    DictationController& controller;
    DashboardModel& model;
    const DashboardActions& actions;
    // The search text as last typed. It is kept beside the entries because an empty list means two
    // things: no history at all, or a search without a match.
    std::string query;
    bool open = false;

    // Turns null when the widget's owner destroys it. The raw pointers below die with that tree,
    // so check root before using them.
    QPointer<QWidget> root;
    QVBoxLayout* header = nullptr;
    QGridLayout* tiles = nullptr;
    QVBoxLayout* paste = nullptr;
    QWidget* history = nullptr;
    QVBoxLayout* historyHead = nullptr;
    QWidget* searchBox = nullptr;
    QLineEdit* search = nullptr;
    QVBoxLayout* rows = nullptr;
    std::vector<platform::Connection> connections;

    Impl(DictationController& c, DashboardModel& m, const DashboardActions& a) : controller(c), model(m), actions(a) {}

    // Makes the parts that stay: the section layouts, the history container and the search field.
    // What depends on the model is left to refresh().
    void build() {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(14);
        header = new QVBoxLayout;
        tiles = new QGridLayout;
        tiles->setHorizontalSpacing(10);
        tiles->setVerticalSpacing(10);
        // Equal stretch shares the width evenly between the two columns, whichever tile has the
        // longer text.
        tiles->setColumnStretch(0, 1);
        tiles->setColumnStretch(1, 1);
        paste = new QVBoxLayout;
        stack->addLayout(header);
        stack->addLayout(tiles);
        stack->addLayout(paste);

        history = new QWidget;
        auto* historyStack = new QVBoxLayout(history);
        historyStack->setContentsMargins(0, 0, 0, 0);
        historyStack->setSpacing(10);
        historyHead = new QVBoxLayout;
        historyStack->addLayout(historyHead);
        // Made once and kept out of historyHead and rows, the two layouts that buildHistory()
        // empties. Were it rebuilt with them, each letter typed would replace the field and lose
        // its focus and caret.
        search = new QLineEdit;
        search->setPlaceholderText(QStringLiteral("Rechercher dans mes dictées…"));
        search->setFrame(false);
        search->setFont(ui::systemFont(13));
        searchBox = ui::fieldStyle(search, 8);
        historyStack->addWidget(searchBox);
        // textEdited fires for the user's typing and not for setText. query is stored before the
        // controller is asked, because the new entries start a redraw that reads it: with the
        // first search finding nothing, an old empty query would hide the whole history, the field
        // included.
        QObject::connect(search, &QLineEdit::textEdited, [this](const QString& value) {
            query = value.toStdString();
            controller.refreshHistory(query);
        });
        rows = new QVBoxLayout;
        rows->setSpacing(8);
        historyStack->addLayout(rows);
        stack->addWidget(history);

        // Must be set before the refresh() at the end of build(), which returns at once while root
        // is null.
        root = ui::glassCard(stack, 20, 14);

        // A generic parameter lets one lambda serve signals that carry different types. The value
        // is ignored, since refresh() reads everything again through the getters.
        auto redraw = [this](const auto&) { refresh(); };
        connections.push_back(model.dictationMode.changed.connect(redraw));
        connections.push_back(model.dictationHotkey.changed.connect(redraw));
        connections.push_back(model.accessibilityOK.changed.connect(redraw));
        connections.push_back(controller.entries.changed.connect(redraw));
        connections.push_back(controller.todayCount.changed.connect(redraw));
        connections.push_back(controller.todayWords.changed.connect(redraw));
        refresh();
    }

    // Rebuilds all four sections whichever value changed, so no section has to know what the
    // others depend on. It is also called directly when the history is opened or closed, as no
    // observed value changes then.
    void refresh() {
        if (!root) return;
        buildHeader();
        buildTiles();
        buildPaste();
        buildHistory();
    }

    // Emptying comes first, here as in the other sections; otherwise each redraw would add a
    // second row below the first.
    void buildHeader() {
        clearLayout(header);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* left = new QVBoxLayout;
        left->setSpacing(4);
        left->addWidget(text("Dictée vocale universelle", 20, ui::FontWeight::semibold, Theme::ink, false, 1,
                             ui::FontDesign::serif));
        auto* hint = new QHBoxLayout;
        hint->setSpacing(6);
        hint->addWidget(text("Maintenez", 12, ui::FontWeight::regular, Theme::muted), 0, Qt::AlignVCenter);
        hint->addWidget(ui::KeyCap{model.dictationHotkey.get()}.make(), 0, Qt::AlignVCenter);
        hint->addWidget(text("et parlez : le texte s'écrit directement dans l'application active (Mail, Slack, Notion, "
                             "IDE, CRM…).",
                             12, ui::FontWeight::regular, Theme::muted, true),
                        1, Qt::AlignVCenter);
        left->addLayout(hint);
        row->addLayout(left, 1);
        // An empty string means nothing was dictated today, and then no box is made, so no empty
        // capsule shows.
        const std::string pill = todayPill(controller.todayCount.get(), controller.todayWords.get());
        if (!pill.empty()) {
            auto* pillRow = new QHBoxLayout;
            pillRow->addWidget(text(pill, 11, ui::FontWeight::semibold, Theme::brand));
            QWidget* box = ui::surfaceBox(pillRow, capsuleStyle(&Theme::brandSoft, &Theme::brand, 0.3, 11), 10, 4);
            box->setObjectName(QStringLiteral("todayPill"));
            row->addWidget(box, 0, Qt::AlignTop);
        }
        header->addLayout(row);
    }

    // One tile for each entry of modeSpecs(), in that order. The selected one differs by fill,
    // outline, icon and text colour, all derived from the model's mode at this moment.
    void buildTiles() {
        clearLayout(tiles);
        int index = 0;
        for (const ModeSpec& spec : modeSpecs()) {
            const bool selected = spec.mode == model.dictationMode.get();
            ui::SurfaceStyle look = capsuleStyle(selected ? &Theme::brandSoft : &Theme::paper, selected ? &Theme::brand : &Theme::line, 1, 12);
            look.outlineWidth = selected ? 1.5 : 1;
            auto* tile = new SurfaceButton(look);
            tile->setObjectName(QString::fromUtf8("tile-") + QString::fromUtf8(toRaw(spec.mode).data()));
            // The button keeps no checked state of its own, so the highlighted tile cannot drift
            // from the model's mode.
            tile->setCheckable(false);
            tile->setMinimumHeight(88);
            auto* content = new QVBoxLayout(tile);
            content->setContentsMargins(12, 12, 12, 12);
            content->setSpacing(6);
            auto* top = new QHBoxLayout;
            top->setSpacing(6);
            top->addWidget(symbol(selected ? "checkmark.circle.fill" : spec.icon, 13, selected ? Theme::brand : Theme::muted));
            top->addWidget(text(spec.title, 13, ui::FontWeight::semibold, Theme::ink));
            top->addStretch(1);
            auto* badgeRow = new QHBoxLayout;
            badgeRow->addWidget(text(spec.badge, 10, ui::FontWeight::semibold, selected ? Theme::brand : Theme::muted));
            top->addWidget(ui::surfaceBox(badgeRow, capsuleStyle(selected ? &Theme::card : &Theme::paper2, &Theme::line, 1, 8), 6, 2));
            content->addLayout(top);
            content->addWidget(text(spec.detail, 12, ui::FontWeight::regular, Theme::muted, true));
            content->addWidget(text(spec.example, 11, ui::FontWeight::medium, selected ? Theme::brand : Theme::ink, false,
                                    selected ? 1 : 0.75, ui::FontDesign::rounded));
            content->addStretch(1);
            // The labels and the badge cover the tile and would take the mouse themselves; made
            // transparent, they let the click reach the button. findChildren is recursive and sees
            // only what exists now, so this has to follow the last widget added.
            for (auto* child : tile->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
            const DictationMode mode = spec.mode;
            QObject::connect(tile, &QAbstractButton::clicked, [this, mode] { actions.write.setDictationMode(mode); });
            // Fills the grid row by row: indexes 0, 1, 2 and 3 land at (0,0), (0,1), (1,0) and
            // (1,1).
            tiles->addWidget(tile, index / 2, index % 2);
            ++index;
        }
    }

    // Shows one of two boxes, depending on whether the model says pasting is permitted: a
    // confirmation with a test button, or an explanation with repair and diagnostic. The row is
    // created before the choice and handed to surfaceBox in both branches.
    void buildPaste() {
        clearLayout(paste);
        auto* row = new QHBoxLayout;
        if (model.accessibilityOK.get()) {
            row->setSpacing(8);
            row->addWidget(symbol("checkmark.circle.fill", 13, Theme::ok));
            row->addWidget(text("Collage automatique actif dans toutes vos applications", 12, ui::FontWeight::medium, Theme::ink));
            row->addStretch(1);
            auto* test = ui::GlassButton{false, true}.make("Tester le collage");
            QObject::connect(test, &QAbstractButton::clicked, [this] { actions.write.testPaste(); });
            row->addWidget(test);
            paste->addWidget(ui::surfaceBox(row, capsuleStyle(&Theme::paper, &Theme::line, 1, 10), 12, 8));
        } else {
            row->setSpacing(10);
            row->addWidget(symbol("hand.raised.fill", 13, Theme::amber));
            row->addWidget(text("Orva ne peut pas encore coller tout seul : il lui faut une session X11, que le bouton "
                                "vérifie à nouveau. En attendant, le texte est copié et vous collez avec " +
                                    PlatformWords::pasteKeys() + ".",
                                12, ui::FontWeight::regular, Theme::ink, true),
                           1);
            auto* repair = ui::GlassButton{true, false}.make("Réparer l'autorisation");
            QObject::connect(repair, &QAbstractButton::clicked, [this] { actions.write.requestAccessibility(); });
            auto* diagnose = ui::GlassButton{false, true}.make("Diagnostic");
            QObject::connect(diagnose, &QAbstractButton::clicked, [this] { actions.write.diagnose(); });
            row->addWidget(repair);
            row->addWidget(diagnose);
            // Fill and outline share one colour and differ by opacity, 0.12 inside and 0.35 on the
            // edge, so the text stays readable on the tint.
            ui::SurfaceStyle amber = capsuleStyle(&Theme::amber, &Theme::amber, 0.35, 10);
            amber.fillOpacity = 0.12;
            paste->addWidget(ui::surfaceBox(row, amber, 12, 12));
        }
    }

    // Builds the heading with its toggle, then the rows if the history is open.
    void buildHistory() {
        const auto& entries = controller.entries.get();
        // Two cases keep the section visible. With 0 entries and a query such as "devis" it stays,
        // so that the user can change the search; with 0 entries and no query there is nothing to
        // search and it is hidden.
        const bool shown = !entries.empty() || !query.empty();
        history->setVisible(shown);
        // Both layouts are emptied before the early returns below, so a hidden or closed history
        // keeps no rows from the previous draw.
        clearLayout(historyHead);
        clearLayout(rows);
        if (!shown) return;

        auto* rule = new QWidget;
        rule->setFixedHeight(1);
        ui::Theme::bindBackground(rule, Theme::line);
        rule->setAutoFillBackground(true);
        historyHead->addWidget(rule);

        auto* toggle = new SurfaceButton(ui::SurfaceStyle{});
        toggle->setObjectName(QStringLiteral("historyToggle"));
        auto* label = new QHBoxLayout(toggle);
        label->setContentsMargins(0, 0, 0, 0);
        label->setSpacing(6);
        label->addWidget(symbol(open ? "chevron.down" : "chevron.right", 11, Theme::muted));
        // Counts the entries the controller holds now, which during a search are the matches and
        // not the whole history.
        QLabel* title = text(historyTitle(entries.size()), 12, ui::FontWeight::semibold, Theme::muted);
        title->setObjectName(QStringLiteral("historyTitle"));
        label->addWidget(title);
        label->addStretch(1);
        for (auto* child : toggle->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // refresh() replaces this very button while its click is being handled, which works
        // because clearLayout() defers the deletion. open is flipped first, since the redraw reads
        // it.
        QObject::connect(toggle, &QAbstractButton::clicked, [this] {
            open = !open;
            refresh();
        });
        historyHead->addWidget(toggle);

        // Closing only hides the field: its text and query stay, and reopening shows the same
        // search.
        searchBox->setVisible(open);
        if (!open) return;
        // Read once per redraw, so all rows are dated by the same calendar.
        const platform::Calendar calendar = platform::Calendar::current();
        for (const DictationEntry& entry : entries) {
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            auto* column = new QVBoxLayout;
            column->setSpacing(3);
            // The label is made with the full text first, because threeLines() measures with the
            // font of the label it is given.
            QLabel* body = text(entry.text, 13, ui::FontWeight::regular, Theme::ink, true);
            body->setText(threeLines(body, entry.text));
            column->addWidget(body);
            column->addWidget(text(metaLine(entry, calendar), 11, ui::FontWeight::regular, Theme::muted));
            row->addLayout(column, 1);
            row->addSpacing(6);
            auto* copy = iconButton("doc.on.doc", "Copier");
            // The text is copied into the handler. entry refers into the controller's list, which
            // the next refresh replaces, while the click may come much later.
            QObject::connect(copy, &QAbstractButton::clicked, [this, value = entry.text] { actions.window.copyText(value); });
            auto* remove = iconButton("trash", "Supprimer");
            // Captures the id by value for the same reason. Removing alone leaves the displayed
            // list as it was; the refresh after it loads a new one, and its change signal redraws
            // the rows without this entry.
            QObject::connect(remove, &QAbstractButton::clicked, [this, id = entry.id] {
                controller.removeEntry(id);
                controller.refreshHistory("");
            });
            row->addWidget(copy, 0, Qt::AlignTop);
            row->addWidget(remove, 0, Qt::AlignTop);
            rows->addWidget(ui::surfaceBox(row, capsuleStyle(&Theme::paper, &Theme::line, 1, 10), 10, 10));
        }
    }

    // A small button around one symbol. The tip doubles as the object name, so changing the French
    // wording also changes the name by which the button is found.
    static QAbstractButton* iconButton(const std::string& name, const char* tip) {
        auto* button = new SurfaceButton(ui::SurfaceStyle{});
        button->setObjectName(QString::fromUtf8(tip));
        button->setToolTip(QString::fromUtf8(tip));
        auto* layout = new QHBoxLayout(button);
        layout->setContentsMargins(2, 2, 2, 2);
        QWidget* icon = symbol(name, 12, Theme::muted, ui::FontWeight::regular);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(icon);
        return button;
    }

    // The text as far as three lines of the row go, cut with an ellipsis beyond.
    static QString threeLines(QLabel* label, const std::string& value) {
        const QString full = QString::fromStdString(value);
        const QFontMetrics metrics(label->font());
        // A fixed measure, as the label was just created and has no laid-out width to ask for. A
        // row that ends up narrower can therefore wrap to more than three lines.
        const int width = 480;
        const QRect bound = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, full);
        // With a line spacing of 16 the limit is 48: a text measuring 48 high is returned whole,
        // one of 64 is cut.
        if (bound.height() <= 3 * metrics.lineSpacing()) return full;
        QString cut = full;
        // Shortens by a twentieth per step and measures again with the ellipsis included: 1000
        // characters become 950, then 903, then 858. Below 20 characters the division gives 0, and
        // the minimum of 1 keeps the loop moving. The result may stop a little short of the third
        // line's end, in exchange for few measurements.
        while (!cut.isEmpty() &&
               metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, cut + QStringLiteral("…")).height() >
                   3 * metrics.lineSpacing())
            cut.chop(std::max<qsizetype>(1, cut.size() / 20));
        return cut + QStringLiteral("…");
    }
};

// Creates no widget yet, only the holder of the references; the tree is made by the first widget()
// call.
DictationCard::DictationCard(DictationController& controller, DashboardModel& model, const DashboardActions& actions)
    : impl_(std::make_unique<Impl>(controller, model, actions)) {}

// Defined here and not in the header, because unique_ptr needs the complete Impl to delete it.
DictationCard::~DictationCard() = default;

// Later calls return the same widget while it exists. The test on root, and not on a flag, also
// covers a widget its owner has destroyed.
QWidget* DictationCard::widget() {
    if (!impl_->root) impl_->build();
    return impl_->root;
}

// Built at the first call and kept until the program ends, so the reference stays valid for
// callers. The order of the list is the order of the tiles on screen.
const std::vector<DictationCard::ModeSpec>& DictationCard::modeSpecs() {
    static const std::vector<ModeSpec> specs{
        {DictationMode::clean, "Corrigé (Instantané)", "Recommandé", "sparkles",
         "Supprime les « euh », corrige la ponctuation et applique votre vocabulaire.",
         "« euh on se voit jeudi » → « On se voit jeudi. »"},
        {DictationMode::raw, "Tel quel (Brut)", "Instantané", "waveform",
         "Transcription mot à mot sans reformulation, avec votre vocabulaire.",
         "« on se voit jeudi » → « on se voit jeudi »"},
        {DictationMode::email, "Mise en forme E-mail (IA)", "IA", "envelope.badge",
         "Transforme vos idées dictées en un e-mail structuré (Bonjour, corps, formule de politesse).",
         "Idées en vrac → E-mail prêt à envoyer"},
        {DictationMode::crm, "Note CRM / Synthèse (IA)", "IA", "list.bullet.clipboard",
         "Condense ce que vous dictez en 3 phrases factuelles avec prochaine étape.",
         "Compte rendu oral → Note CRM propre"},
    };
    return specs;
}

// Shorter names than the tiles' titles, to fit a history row. The return after the switch covers a
// value outside the enumerators.
std::string DictationCard::modeLabel(DictationMode mode) {
    switch (mode) {
        case DictationMode::raw: return "Tel quel";
        case DictationMode::clean: return "Corrigé";
        case DictationMode::email: return "E-mail";
        case DictationMode::crm: return "Note CRM";
    }
    return "Corrigé";
}

// The plural s starts at two: 1 and 12 give "1 dictée · 12 mots", while a count of 0 gives an
// empty string whatever the words.
std::string DictationCard::todayPill(std::size_t count, std::size_t words) {
    if (count == 0) return {};
    return std::to_string(count) + " dictée" + (count > 1 ? "s" : "") + " · " + std::to_string(words) + " mots";
}

std::string DictationCard::historyTitle(std::size_t entries) {
    return "Historique des dictées (" + std::to_string(entries) + ")";
}

// The separator is written before a part, and only once the line has content, so a missing part
// leaves no stray dot: without an application name the line ends after the mode. The first part
// holds at least the space between date and time, so it is never skipped.
std::string DictationCard::metaLine(const DictationEntry& entry, const platform::Calendar& calendar) {
    std::string line;
    for (const std::string& part : {dashboard::abbreviatedDate(entry.date, calendar) + " " +
                                        dashboard::shortTime(entry.date, calendar),
                                    modeLabel(entry.mode), entry.appName}) {
        if (part.empty()) continue;
        if (!line.empty()) line += " · ";
        line += part;
    }
    return line;
}

}  // namespace orvanta
