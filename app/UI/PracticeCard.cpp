/*
 * Builds the role-play card as one fixed tree of Qt widgets, then keeps it in step with the model.
 * The build steps each add a section to a shared column; user actions write to the model or call
 * it, and the visible result comes back through the model's change signals. Those lead to refresh,
 * which reads the model again and shows, hides or fills the sections. Bubbles are deleted and
 * created anew when their list changes, while a new microphone level redraws just the circle. The
 * whole tree must exist before the first refresh, which uses the widgets without null checks.
 */
#include "app/UI/PracticeCard.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>
#include <utility>

#include "app/UI/CardStyle.hpp"
#include "app/UI/GlassButton.hpp"
#include "app/UI/Surface.hpp"
#include "app/UI/Symbol.hpp"
#include "app/UI/Text.hpp"
#include "app/UI/ToggleSwitch.hpp"

namespace orvanta::ui {

using Phase = PracticeModel::Phase;

namespace {

// Keyed by scenario id and searched in order by blurb; an id without a row here gets a line cut
// from its brief instead. The count is part of the type, so one more row needs the 5 raised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> blurbs = {{
    {"price", "Dirigeant de PME au budget serré : il veut des preuves de retour sur investissement."},
    {"incumbent", "Responsable commercial déjà équipé : il craint la migration."},
    {"team", "Intéressé, mais il n'est pas le seul décideur et reste évasif."},
    {"rushed", "Dirigeant pressé : cinq minutes, il coupe les longues explications."},
    {"security", "Secteur réglementé : questions précises sur les données et le RGPD."},
}};

// Erases in place and searches on from the same position, so text that slides into the gap is
// examined too. Taking "Tu es " out of "Tu es pressé. Tu es bref." leaves "pressé. bref.". The
// searched text must not be empty: find would match it at the same spot forever.
void removeAll(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// A panel drawn behind its children.
class Panel final : public QWidget {
public:
    explicit Panel(SurfaceStyle style, QWidget* parent = nullptr) : QWidget(parent), style_(style) {}
    void setStyle(SurfaceStyle style) {
        style_ = style;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintSurface(painter, QRectF(rect()), style_);
    }

private:
    SurfaceStyle style_;
};

// A whole row that acts as a button.
class RowButton final : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    void setStyle(SurfaceStyle style) {
        style_ = style;
        update();
    }
    // Both hints come from the layout, so the texts and the disc decide the row's height. Without
    // a layout the result is an invalid QSize, which Qt takes as no recommendation.
    QSize sizeHint() const override { return layout() != nullptr ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() != nullptr ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Pressing fades the surface alone: the labels and the disc are child widgets with
        // painters of their own, which this opacity does not reach.
        if (isDown()) painter.setOpacity(0.85);
        paintSurface(painter, QRectF(rect()), style_);
    }

private:
    SurfaceStyle style_;
};

// A circle with a symbol on top.
class Disc final : public QWidget {
public:
    Disc(double side, QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(static_cast<int>(side), static_cast<int>(side));
    }
    // Keeps a pointer to the fill, and the symbol carries a color pointer as well. Both are
    // dereferenced at each paint, so they must be non-null and outlive the disc.
    void set(const ThemeColor* fill, double fillOpacity, Symbol symbol) {
        fill_ = fill;
        fillOpacity_ = fillOpacity;
        symbol_ = std::move(symbol);
        update();
    }
    // refreshMic reads this back as the starting point of its next fade.
    double fillOpacity() const { return fillOpacity_; }
    const std::string& symbolName() const { return symbol_.name; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_->color(fillOpacity_));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(symbol_.color->color());
        // The symbol's box is 1.15 times its nominal size, centred. A 13 point microphone in the
        // 34 point disc gets a side of 14.95 and starts 9.525 from each edge.
        const double side = symbol_.size * 1.15;
        Symbol::paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol_.name,
                      symbol_.weight);
    }

private:
    const ThemeColor* fill_ = &Theme::paper2;
    double fillOpacity_ = 1;
    Symbol symbol_;
};

// Outline and corner radius are the same in both cases, so selecting a row changes its color and
// not its shape.
SurfaceStyle rowStyle(bool softSelected) {
    SurfaceStyle style;
    style.fill = softSelected ? &Theme::brandSoft : &Theme::paper;
    style.fillOpacity = softSelected ? 0.5 : 1;
    style.outline = &Theme::line;
    style.cornerRadius = 12;
    return style;
}

QLayout* rowLayout(QBoxLayout* layout, int left, int top, int right, int bottom, int spacing) {
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// Holds the widget pointers and the slots. The build functions run once, from the constructor;
// after that only refresh, refreshMic, rebuildBubbles and the microphone animation change what is
// shown.
struct PracticeCard::Impl {
    explicit Impl(PracticeModel& m) : model(m) {
        auto* column = new QVBoxLayout;
        column->setSpacing(12);
        root = glassCard(column, 20, 14);
        root->setObjectName("practice.card");
        // The order of these calls is the order on screen, top to bottom, because each one adds to
        // the end of the column.
        buildHeader(column);
        buildScenarios(column);
        buildCustomEditor(column);
        bubbleBox = new QWidget;
        bubbleColumn = new QVBoxLayout(bubbleBox);
        rowLayout(bubbleColumn, 0, 0, 0, 0, 8);
        column->addWidget(bubbleBox);
        buildControls(column);
        buildFeedback(column);
        errorLabel = makeText("", {.size = 12, .color = &Theme::amber, .wraps = true});
        errorLabel->setObjectName("practice.error");
        column->addWidget(errorLabel);

        // Takes the new value of whichever property changed and ignores it: refresh reads the
        // whole model again, so one generic lambda fits every value type.
        const auto refreshSlot = [this](const auto&) { refresh(); };
        connections.push_back(model.phase.changed.connect(refreshSlot));
        connections.push_back(model.scenarioID.changed.connect(refreshSlot));
        connections.push_back(model.customBrief.changed.connect(refreshSlot));
        // The bubble widgets are replaced first, then refresh decides whether their box shows and
        // whether the finish button is due.
        connections.push_back(model.bubbles.changed.connect([this](const auto&) {
            rebuildBubbles();
            refresh();
        }));
        connections.push_back(model.input.changed.connect(refreshSlot));
        connections.push_back(model.feedback.changed.connect(refreshSlot));
        connections.push_back(model.error.changed.connect(refreshSlot));
        // The level changes with the incoming audio, so it redraws the circle alone and leaves
        // texts, fields and rows untouched.
        connections.push_back(model.level.changed.connect([this](const float&) { refreshMic(); }));
        connections.push_back(model.voiceOn.changed.connect(refreshSlot));
        // Draws the state the model already holds, so the card is right before anything changes.
        rebuildBubbles();
        refresh();
    }
    // Deletes the whole tree through its root. If a Qt parent has deleted the card first, the
    // QPointer is null and the delete does nothing.
    ~Impl() { delete root.data(); }

    void buildHeader(QVBoxLayout* column) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        title = makeText("Entraînement", {.size = 20, .weight = FontWeight::semibold, .design = FontDesign::serif});
        title->setObjectName("practice.title");
        subtitleLabel = makeText("", {.size = 12, .color = &Theme::muted, .wraps = true});
        subtitleLabel->setObjectName("practice.subtitle");
        titles->addWidget(title);
        titles->addWidget(subtitleLabel);
        row->addLayout(titles, 1);
        stopButton = GlassButton{}.make("Arrêter");
        stopButton->setObjectName("practice.stop");
        replayButton = GlassButton{true, false}.make("Rejouer");
        replayButton->setObjectName("practice.replay");
        QObject::connect(stopButton, &QAbstractButton::clicked, [this] { model.stop(); });
        // Replaying is a plain start: the chosen scenario is still in the model, and start clears
        // the old bubbles and feedback.
        QObject::connect(replayButton, &QAbstractButton::clicked, [this] { model.start(); });
        row->addWidget(stopButton, 0, Qt::AlignTop);
        row->addWidget(replayButton, 0, Qt::AlignTop);
        column->addLayout(row);
    }

    // Adds one clickable row, used for the presets and for the custom prospect alike. The id
    // decides the icon, the object name and what a click does, and the pair kept in rows lets
    // refresh restyle the row later.
    void addScenarioRow(QVBoxLayout* list, const std::string& id, const std::string& name, const std::string& line) {
        auto* row = new RowButton;
        row->setObjectName(QString::fromStdString("practice.scenario." + id));
        auto* content = new QHBoxLayout(row);
        rowLayout(content, 12, 9, 12, 9, 12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeText(name, {.size = 13, .weight = FontWeight::semibold}));
        QLabel* lineLabel = makeText(line, {.size = 11, .color = &Theme::muted});
        // With the Ignored policy the layout disregards the width the text would like, so a long
        // line cannot push the card wider.
        lineLabel->setMinimumWidth(1);  // one line, cut to the row
        lineLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(lineLabel);
        content->addLayout(texts, 1);
        auto* icon = new Disc(28);
        icon->set(&Theme::brandSoft, 1,
                  Symbol{id == customID ? "plus" : "play.fill", 11, FontWeight::semibold, &Theme::brand});
        content->addWidget(icon, 0, Qt::AlignVCenter);
        // Lets clicks on the texts and the icon fall through to the row button. This has to come
        // after they are in the layout, which is what makes them children of the row and so
        // visible to findChildren.
        for (QWidget* child : row->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        QObject::connect(row, &QAbstractButton::clicked, [this, id] {
            // The id must be stored before start, which looks up the brief by it. The custom row
            // stops here: selecting it opens the editor, and its own button starts the role-play.
            model.scenarioID = id;
            if (id != customID) model.start();
        });
        rows.emplace_back(id, row);
        lines.push_back(lineLabel);
        list->addWidget(row);
    }

    void buildScenarios(QVBoxLayout* column) {
        scenarioBox = new QWidget;
        auto* list = new QVBoxLayout(scenarioBox);
        rowLayout(list, 0, 0, 0, 0, 6);
        for (const auto& scenario : PracticeScenario::all())
            addScenarioRow(list, scenario.id, scenario.title, blurb(scenario));
        // Comes last and is not one of the listed scenarios: its brief is the text typed by the
        // user, which the model keeps apart.
        addScenarioRow(list, customID, "Mon propre prospect", "Décrivez le poste, la situation et l'objection.");
        column->addWidget(scenarioBox);
    }

    void buildCustomEditor(QVBoxLayout* column) {
        customBox = new QWidget;
        auto* row = new QHBoxLayout(customBox);
        rowLayout(row, 0, 0, 0, 0, 8);
        customField = new QLineEdit;
        customField->setObjectName("practice.customField");
        customField->setPlaceholderText(QStringLiteral("Ex. : DAF d'une PME industrielle, trouve le prix trop élevé…"));
        customField->setFont(systemFont(13));
        // textEdited reports typing but not setText, so when refresh writes the field the text
        // does not travel back to the model.
        QObject::connect(customField, &QLineEdit::textEdited,
                         [this](const QString& text) { model.customBrief = text.toStdString(); });
        row->addWidget(fieldStyle(customField, 8), 1);
        startButton = GlassButton{true, false}.make("Démarrer");
        startButton->setObjectName("practice.start");
        QObject::connect(startButton, &QAbstractButton::clicked, [this] { model.start(); });
        row->addWidget(startButton, 0, Qt::AlignVCenter);
        column->addWidget(customBox);
    }

    void buildControls(QVBoxLayout* column) {
        controlsBox = new QWidget;
        auto* stack = new QVBoxLayout(controlsBox);
        rowLayout(stack, 0, 0, 0, 0, 12);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        mic = new Disc(34);
        mic->setObjectName("practice.micIndicator");
        row->addWidget(mic, 0, Qt::AlignVCenter);
        answerField = new QLineEdit;
        answerField->setObjectName("practice.answerField");
        answerField->setPlaceholderText(QStringLiteral("…ou écrivez votre réponse"));
        answerField->setFont(systemFont(13));
        // Each keystroke goes to the model, because sendTyped reads the input there and not from
        // this field. Once sent, the model empties the input and refresh clears the field; outside
        // the listening phase Enter does nothing and the text stays.
        QObject::connect(answerField, &QLineEdit::textEdited,
                         [this](const QString& text) { model.input = text.toStdString(); });
        QObject::connect(answerField, &QLineEdit::returnPressed, [this] { model.sendTyped(); });
        row->addWidget(fieldStyle(answerField, 8), 1);
        voiceSwitch =
            ToggleSwitch{"Voix du prospect", true, {.size = 11, .color = &Theme::muted}}.make();
        voiceSwitch->setObjectName("practice.voiceSwitch");
        QObject::connect(voiceSwitch, &QAbstractButton::toggled, [this](bool on) {
            // toggled also fires when refresh calls setChecked, so an unchanged value is not
            // written back to the model.
            if (on != model.voiceOn.get()) model.voiceOn = on;
        });
        row->addWidget(voiceSwitch, 0, Qt::AlignVCenter);
        stack->addLayout(row);
        finishButton = GlassButton{}.make("Terminer et recevoir un retour");
        finishButton->setObjectName("practice.finish");
        QObject::connect(finishButton, &QAbstractButton::clicked, [this] { model.finish(); });
        stack->addWidget(finishButton, 0, Qt::AlignLeft);
        column->addWidget(controlsBox);

        // The circle follows the level with a short ease-out.
        micAnimation = new QVariantAnimation(mic);
        // The animation is a child of the microphone disc and is deleted with it.
        micAnimation->setDuration(100);
        micAnimation->setEasingCurve(QEasingCurve::OutQuad);
        // Every step draws the microphone symbol along with the new opacity, so the animation has
        // to be stopped before the disc shows another symbol.
        QObject::connect(micAnimation, &QVariantAnimation::valueChanged, [this](const QVariant& value) {
            mic->set(&Theme::brand, value.toDouble(), Symbol{"mic.fill", 13, FontWeight::regular, &Theme::brand});
        });
    }

    void buildFeedback(QVBoxLayout* column) {
        SurfaceStyle soft;
        soft.fill = &Theme::brandSoft;
        soft.cornerRadius = 12;
        feedbackBox = new Panel(soft);
        feedbackBox->setObjectName("practice.feedback");
        auto* stack = new QVBoxLayout(feedbackBox);
        rowLayout(stack, 14, 14, 14, 14, 6);
        stack->addWidget(makeText("RETOUR DU COACH",
                                  {.size = 11, .weight = FontWeight::semibold, .color = &Theme::brand, .tracking = 1}));
        feedbackText = makeText("", {.size = 13, .wraps = true, .selectable = true});
        stack->addWidget(feedbackText);
        column->addWidget(feedbackBox);
    }

    // Starts from scratch on each change instead of comparing lists, which stays cheap because
    // only the last few bubbles get widgets.
    void rebuildBubbles() {
        // takeAt hands over the layout item, and deleting that item leaves its widget alive, so
        // both are deleted here.
        while (QLayoutItem* item = bubbleColumn->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& bubble : visibleBubbles(model.bubbles.get())) {
            const bool seller = bubble.turn.role == PracticeTurn::Role::seller;
            // Bound to the theme's own color, not to a copy, so its address is still valid when
            // the panel and label paint after this function returns.
            const ThemeColor& color = seller ? Theme::brand : Theme::amber;
            auto* line = new QWidget;
            line->setObjectName("practice.bubble");
            auto* row = new QHBoxLayout(line);
            rowLayout(row, 0, 0, 0, 0, 0);
            SurfaceStyle fill;
            fill.fill = &color;
            fill.fillOpacity = 0.1;
            fill.cornerRadius = 12;
            auto* box = new Panel(fill);
            auto* stack = new QVBoxLayout(box);
            rowLayout(stack, 11, 11, 11, 11, 2);
            stack->addWidget(makeText(seller ? "VOUS" : "PROSPECT",
                                      {.size = 11, .weight = FontWeight::semibold, .color = &color, .tracking = 1}));
            stack->addWidget(makeText(bubble.turn.text, {.size = 13, .wraps = true, .selectable = true}));
            box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            // The free side keeps at least 50 points.
            if (seller) {
                row->addSpacing(50);
                row->addStretch(1);
                row->addWidget(box, 0);
            } else {
                row->addWidget(box, 0);
                row->addStretch(1);
                row->addSpacing(50);
            }
            bubbleColumn->addWidget(line);
        }
    }

    // Draws the disc for the current phase. While listening, its opacity follows the level; in the
    // other phases it is a plain disc with a speaker or an ellipsis.
    void refreshMic() {
        if (model.phase.get() == Phase::listening) {
            const double target = micCircleOpacity(model.level.get());
            // The first pass after entering the listening phase sets the circle at once: the
            // opacity of 1 left by the plain disc is no starting point for a fade.
            if (!micListening) {
                micListening = true;
                mic->set(&Theme::brand, target, Symbol{"mic.fill", 13, FontWeight::regular, &Theme::brand});
                return;
            }
            // Restarts from the opacity now on screen, so a level that arrives halfway through a
            // fade causes no jump. With the circle at 0.25 and a level of 0.5, the fade runs from
            // 0.25 to 0.4.
            micAnimation->stop();
            micAnimation->setStartValue(mic->fillOpacity());
            micAnimation->setEndValue(target);
            micAnimation->start();
        } else {
            // Clearing the flag makes the next listening phase start without a fade, and stopping
            // the animation keeps a late step from painting the microphone over the new symbol.
            micListening = false;
            micAnimation->stop();
            const char* symbol = model.phase.get() == Phase::prospectSpeaking ? "speaker.wave.2.fill" : "ellipsis";
            mic->set(&Theme::paper2, 1, Symbol{symbol, 13, FontWeight::regular, &Theme::muted});
        }
    }

    // Brings every section in line with the model. It can run any number of times and in any
    // phase, since it derives everything from current values and not from what changed.
    void refresh() {
        const bool active = model.active();
        const Phase phase = model.phase.get();
        subtitleLabel->setText(QString::fromStdString(subtitle(phase)));
        stopButton->setVisible(active);
        // Shown after the coach's feedback, but not after a stop or an error, which leave the
        // phase idle.
        replayButton->setVisible(!active && phase == Phase::feedback);

        scenarioBox->setVisible(!active);
        // Only the custom row can look selected: a click on a preset starts the role-play, which
        // hides the list.
        for (const auto& [id, row] : rows)
            static_cast<RowButton*>(row)->setStyle(rowStyle(id == customID && model.scenarioID.get() == customID));

        customBox->setVisible(!active && model.scenarioID.get() == customID);
        const QString brief = QString::fromStdString(model.customBrief.get());
        // setText moves the cursor to the end, so it is skipped when the text already matches.
        // Otherwise each keystroke, which comes back here through the model, would disturb editing
        // in the middle. The answer field below follows the same rule.
        if (customField->text() != brief) customField->setText(brief);
        startButton->setEnabled(canStartCustom(model.customBrief.get()));

        // Depends on the bubbles and not on the phase, so the conversation stays readable after a
        // stop or during feedback, until the next start clears it.
        bubbleBox->setVisible(!model.bubbles.get().empty());

        controlsBox->setVisible(active);
        const QString input = QString::fromStdString(model.input.get());
        if (answerField->text() != input) answerField->setText(input);
        if (voiceSwitch->isChecked() != model.voiceOn.get()) voiceSwitch->setChecked(model.voiceOn.get());
        // The same minimum of two answers that the model's finish demands. The session sends no
        // signal of its own, but the model adds a turn to it before changing the bubbles, so the
        // count is current when that change leads here.
        finishButton->setVisible(model.session().sellerTurns() >= 2);
        refreshMic();

        // An absent value hides the box and also empties its text, so old feedback is not left
        // behind. The error line works the same way.
        feedbackBox->setVisible(model.feedback.get().has_value());
        feedbackText->setText(QString::fromStdString(model.feedback.get().value_or("")));
        errorLabel->setVisible(model.error.get().has_value());
        errorLabel->setText(QString::fromStdString(model.error.get().value_or("")));
    }

    // Held by reference: the model must outlive the card.
    PracticeModel& model;
    // Becomes null by itself when Qt deletes the card through a parent, which the destructor
    // relies on.
    QPointer<QWidget> root;
    QLabel* title = nullptr;
    QLabel* subtitleLabel = nullptr;
    QAbstractButton* stopButton = nullptr;
    QAbstractButton* replayButton = nullptr;
    QWidget* scenarioBox = nullptr;
    std::vector<std::pair<std::string, QAbstractButton*>> rows;
    std::vector<QLabel*> lines;
    QWidget* customBox = nullptr;
    QLineEdit* customField = nullptr;
    QAbstractButton* startButton = nullptr;
    QWidget* bubbleBox = nullptr;
    QVBoxLayout* bubbleColumn = nullptr;
    QWidget* controlsBox = nullptr;
    Disc* mic = nullptr;
    QVariantAnimation* micAnimation = nullptr;
    // True once the disc has taken its listening look; from then on level changes fade instead of
    // jumping.
    bool micListening = false;
    QLineEdit* answerField = nullptr;
    QAbstractButton* voiceSwitch = nullptr;
    QAbstractButton* finishButton = nullptr;
    Panel* feedbackBox = nullptr;
    QLabel* feedbackText = nullptr;
    QLabel* errorLabel = nullptr;
    // The slots capture this, so their connections are held here and end with the Impl.
    std::vector<platform::Connection> connections;
};

PracticeCard::PracticeCard(PracticeModel& model) : impl_(std::make_unique<Impl>(model)) {}
PracticeCard::~PracticeCard() = default;

// The card keeps the right to delete this widget, so a parent that shows it must not use it after
// the card is gone.
QWidget* PracticeCard::widget() { return impl_->root; }

// Without a fixed line, the brief loses its "Tu es " and "Tu travailles dans " and is cut after
// the first sentence. "Tu es DAF. Tu travailles dans une PME." first becomes "DAF. une PME." and
// then "DAF.". A brief with no period followed by a space is kept whole.
std::string PracticeCard::blurb(const PracticeScenario& scenario) {
    for (const auto& [id, line] : blurbs)
        if (id == scenario.id) return std::string(line);
    std::string text = scenario.brief;
    removeAll(text, "Tu es ");
    removeAll(text, "Tu travailles dans ");
    if (const auto stop = text.find(". "); stop != std::string::npos) text = text.substr(0, stop) + ".";
    return text;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// phase. Thinking covers three waits: the prospect's reply, the transcription and the coach's
// feedback.
std::string PracticeCard::subtitle(Phase phase) {
    switch (phase) {
    case Phase::prospectSpeaking: return "Le prospect parle…";
    case Phase::listening: return "À vous : parlez, je détecte la fin de votre phrase.";
    case Phase::thinking: return "Un instant…";
    case Phase::idle:
    case Phase::feedback: break;
    }
    return "Choisissez un prospect : il parle, vous répondez à voix haute, puis un coach vous fait un retour.";
}

bool PracticeCard::canStartCustom(const std::string& customBrief) {
    return customBrief.find_first_not_of(" \t") != std::string::npos;
}

// Silence gives 0.15, so the circle stays faintly visible, and a level of 1 gives 0.65. The level
// is not clamped here.
double PracticeCard::micCircleOpacity(float level) { return 0.5 * level + 0.15; }

std::vector<PracticeModel::Bubble> PracticeCard::visibleBubbles(const std::vector<PracticeModel::Bubble>& all) {
    // Sizes are unsigned, so the comparison keeps a short list from wrapping around. With 8
    // bubbles the copy starts at index 2; with 4 it starts at 0 and takes them all.
    const std::size_t from = all.size() > visibleBubbleCount ? all.size() - visibleBubbleCount : 0;
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

}  // namespace orvanta::ui
