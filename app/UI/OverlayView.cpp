/*
 * Builds the suggestion card from Qt widgets and keeps it in step with the overlay model. A model
 * change runs refresh(), which asks look() for a plain description of texts, sizes and colours and
 * applies it to the widgets, reusing those of suggestions still present. Layout requests seen
 * outside a refresh are passed on as contentResized, after which the owner can call fittingSize()
 * for the card's size without its shadow room. The card may be deleted by the window that holds
 * it, so it is reached through a QPointer that then turns null.
 */
#include "app/UI/OverlayView.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/Platform/Display/Panel.hpp"
#include "app/UI/RichText.hpp"
#include "app/UI/Surface.hpp"
#include "app/UI/Symbol.hpp"
#include "app/UI/Text.hpp"
#include "core/Brand.hpp"

namespace orvanta::ui {

namespace {

// The room around the card is derived from this shadow: painting, layout margins and fittingSize()
// all go through shadowMargin(), so a change here moves them together.
const Shadow cardShadow{0.18, 24, 0, 8};

std::string symbolOf(SuggestionKind kind) {
    switch (kind) {
    case SuggestionKind::answer: return "text.bubble";
    case SuggestionKind::insight: return "exclamationmark.triangle";
    case SuggestionKind::recall: return "clock.arrow.circlepath";
    case SuggestionKind::translation: return "character.bubble";
    }
    return {};
}

// The card, drawn inside the room its shadow needs; on a window that cannot
// be see-through, a plain opaque rectangle filling the card's place.
class CardWidget final : public QWidget, public platform::display::PanelContent {
public:
    CardWidget() {
        // Lets what is behind the window show through the shadow's room and outside the rounded
        // corners.
        setAttribute(Qt::WA_TranslucentBackground);
        setAutoFillBackground(false);
    }
    void setFillOpacity(double opacity) {
        fillOpacity_ = opacity;
        update();
    }
    void setBacking(platform::display::PanelBacking backing) override {
        backing_ = backing;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double m = OverlayView::shadowMargin();
        // The model's opacity is ignored on an opaque window, and the margin m stays the same, so
        // the card keeps its place when the backing changes.
        const bool opaque = backing_ == platform::display::PanelBacking::opaque;
        SurfaceStyle style;
        style.fill = &Theme::card;
        style.fillOpacity = opaque ? 1.0 : fillOpacity_;
        style.outline = &Theme::line;
        style.cornerRadius = opaque ? 0 : OverlayView::cornerRadius;
        if (!opaque) style.shadow = cardShadow;
        QPainter painter(this);
        paintSurface(painter, QRectF(rect()).adjusted(m, m, -m, -m), style);
    }

private:
    double fillOpacity_ = 1;
    platform::display::PanelBacking backing_ = platform::display::PanelBacking::translucent;
};

// The banner's dot, centred on the first line of a banner that may wrap.
class Dot final : public QWidget {
public:
    Dot() { setFixedSize(6, 6); }
    void setLineHeight(int height) { setFixedSize(6, std::max(6, height)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::brand.color());
        painter.drawEllipse(QRectF(0, (height() - 6) / 2.0, 6, 6));
    }
};

// The call-mode label on its capsule.
class Capsule final : public QWidget {
public:
    Capsule() {
        setFont(systemFont(10, FontWeight::semibold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setText(const QString& text) {
        text_ = text;
        // The size policy is fixed, so the capsule takes exactly its size hint; the layout has to
        // be told that the hint changed with the text.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        // Leaves 7 at each side of the centred text and 2 above and below. Rounding up keeps the
        // last letter whole: an advance of 40.2 gives 54.2, so 55.
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 14)),
                static_cast<int>(std::ceil(metrics.height() + 4))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        SurfaceStyle style;
        style.fill = &Theme::brandSoft;
        style.outline = &Theme::brand;
        style.outlineOpacity = 0.35;
        style.outlineWidth = 0.8;
        // Half the height as radius turns both ends into half circles.
        style.cornerRadius = height() / 2.0;
        paintSurface(painter, QRectF(rect()), style);
        painter.setPen(Theme::brand.color());
        painter.setFont(font());
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

class Divider final : public QWidget {
public:
    Divider() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::line.color()); }
};

// Plain pointers to one suggestion's widgets. The symbol, title and text are children of box, so
// deleting box deletes all four.
struct EntryWidgets {
    QWidget* box = nullptr;
    QWidget* symbol = nullptr;
    QLabel* title = nullptr;
    QWidget* text = nullptr;
};

}  // namespace

// Holds the widgets and the model subscriptions. It is a QObject so that it can filter the card's
// events, and it keeps references to the view and the model, which must both outlive it.
struct OverlayView::Impl : public QObject {
    Impl(OverlayView& owner, const OverlayModel& m) : view(owner), model(m) {
        root = new CardWidget;
        // Rounded up so that whole-pixel margins still hold the entire shadow. refresh() and
        // fittingSize() use the same rounding; if one differed, the reported size would no longer
        // match the card.
        const int edge = static_cast<int>(std::ceil(shadowMargin()));
        column = new QVBoxLayout(root);
        column->setContentsMargins(edge + static_cast<int>(paddingH), edge + static_cast<int>(paddingV),
                                   edge + static_cast<int>(paddingH), edge + static_cast<int>(paddingV));
        column->setSpacing(static_cast<int>(spacing));
        // Keeps the layout from imposing a minimum size on the card: refresh() fixes the width,
        // and the height is left to whoever places the window.
        column->setSizeConstraint(QLayout::SetNoConstraint);

        marker = new QLabel(QString::fromStdString(std::string(Brand::name) + " — TEST D'INVISIBILITÉ"));
        marker->setFont(systemFont(13, FontWeight::bold));
        marker->setAlignment(Qt::AlignCenter);
        marker->setFixedHeight(70);
        // A child widget does not paint its Window colour by default, so without this the magenta
        // would not appear.
        marker->setAutoFillBackground(true);
        QPalette magenta = marker->palette();
        magenta.setColor(QPalette::Window, QColor(255, 0, 255));  // what the capture tests look for
        magenta.setColor(QPalette::WindowText, Qt::white);
        marker->setPalette(magenta);
        column->addWidget(marker);

        // A long banner wraps at word boundaries; the mode label stays at the
        // trailing edge, level with its first line.
        header = new QWidget;
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        bannerBox = new QWidget;
        auto* bannerRow = new QHBoxLayout(bannerBox);
        bannerRow->setContentsMargins(0, 0, 0, 0);
        bannerRow->setSpacing(7);
        bannerDot = new Dot;
        bannerRow->addWidget(bannerDot, 0, Qt::AlignTop);
        bannerLabel = new QLabel;
        bannerLabel->setObjectName("overlayBanner");
        bannerLabel->setWordWrap(true);
        bannerRow->addWidget(bannerLabel, 1, Qt::AlignTop);
        row->addWidget(bannerBox, 1, Qt::AlignTop);
        row->addSpacing(4);
        row->addStretch(0);
        capsule = new Capsule;
        capsule->setObjectName("overlayModeLabel");
        row->addWidget(capsule, 0, Qt::AlignTop);
        column->addWidget(header);

        root->installEventFilter(this);
        const auto refreshSlot = [this](const auto&) { refresh(); };
        connections.push_back(model.items.changed.connect(refreshSlot));
        connections.push_back(model.fontSize.changed.connect(refreshSlot));
        connections.push_back(model.width.changed.connect(refreshSlot));
        connections.push_back(model.opacity.changed.connect(refreshSlot));
        connections.push_back(model.banner.changed.connect(refreshSlot));
        connections.push_back(model.activeModesLabel.changed.connect(refreshSlot));
        connections.push_back(model.testMarker.changed.connect(refreshSlot));
        refresh();
    }
    ~Impl() override {
        // root is null if the window has already deleted the card; the delete below then does
        // nothing. Otherwise the filter goes first, so events sent during the teardown do not come
        // back here.
        if (root) root->removeEventFilter(this);
        delete root.data();
    }

    // Qt sends LayoutRequest to the card when something inside it wants another size. The flag
    // mutes requests delivered while refresh() is changing the widgets, and returning false lets
    // the card's layout handle the event as well.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == root && event->type() == QEvent::LayoutRequest && !refreshing) view.contentResized.emit();
        return false;
    }

    void refresh() {
        // The model can still change after the window has deleted the card.
        if (!root) return;
        refreshing = true;
        const Look look = OverlayView::look(model);
        const int edge = static_cast<int>(std::ceil(shadowMargin()));
        // The model's width is that of the card alone, so the shadow's room is added on both
        // sides: with an edge of 30, 380 becomes 440. A fixed width is also the minimum width,
        // which fittingSize() reads back.
        root->setFixedWidth(static_cast<int>(std::lround(look.width)) + 2 * edge);
        static_cast<CardWidget*>(root.data())->setFillOpacity(look.cardFillOpacity);

        marker->setVisible(look.marker);
        header->setVisible(look.header.has_value());
        if (look.header) {
            bannerBox->setVisible(look.header->banner.has_value());
            if (look.header->banner) {
                bannerLabel->setText(QString::fromStdString(*look.header->banner));
                applyTextStyle(bannerLabel, {.size = look.header->bannerSize, .weight = FontWeight::medium,
                                             .color = &Theme::ink, .opacity = 0.85, .wraps = true});
                // Read after the style is applied, because the style sets the font whose line
                // height centres the dot.
                bannerDot->setLineHeight(QFontMetrics(bannerLabel->font()).height());
                // Its height for the card's width is cached at each level
                // around it, and a change while hidden reaches none of them.
                for (QWidget* level : {static_cast<QWidget*>(bannerLabel), bannerBox, header}) level->updateGeometry();
            }
            capsule->setVisible(!look.header->modeLabel.empty());
            capsule->setText(QString::fromStdString(look.header->modeLabel));
        }

        // Suggestions keep their widgets while their text streams in.
        std::map<Uuid, EntryWidgets> kept;
        // Widgets are matched by suggestion id and moved from entries to kept. What is left in
        // entries after the loop belongs to suggestions no longer in the model, and is deleted.
        for (const auto& entry : look.entries) {
            auto found = entries.find(entry.id);
            EntryWidgets widgets = found != entries.end() ? found->second : makeEntry();
            if (found != entries.end()) entries.erase(found);
            Symbol{entry.symbol, 11, FontWeight::medium, entry.headerColor}.update(widgets.symbol);
            widgets.title->setText(QString::fromStdString(entry.title));
            applyTextStyle(widgets.title,
                           {.size = 11, .weight = FontWeight::semibold, .color = entry.headerColor, .tracking = 0.6});
            RichText{entry.text, entry.textSize, FontWeight::semibold, &Theme::ink, entry.textOpacity}.update(
                widgets.text);
            kept.emplace(entry.id, widgets);
        }
        for (auto& [id, widgets] : entries) delete widgets.box;
        entries = std::move(kept);
        for (QWidget* divider : dividers) delete divider;
        dividers.clear();
        // Entries and dividers in order, after the header.
        for (std::size_t i = 0; i < look.entries.size(); ++i) {
            // Taking a box out and adding it again puts it at the end, so one pass restores the
            // model's order. The marker and the header are never taken out and stay in front: with
            // B and C left, the column reads marker, header, B, divider, C.
            QWidget* box = entries.at(look.entries[i].id).box;
            column->removeWidget(box);
            column->addWidget(box);
            if (i + 1 < look.entries.size()) {
                auto* divider = new Divider;
                dividers.push_back(divider);
                column->addWidget(divider);
            }
        }
        // Drops the sizes the layout has cached, so the next measurement sees the new content.
        column->invalidate();
        refreshing = false;
    }

    EntryWidgets makeEntry() {
        EntryWidgets w;
        // The box gets the card as parent at once, so it is never a window of its own; the symbol,
        // title and text become its children through the layouts.
        w.box = new QWidget(root);
        auto* stack = new QVBoxLayout(w.box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(3);
        auto* kindRow = new QHBoxLayout;
        kindRow->setSpacing(5);
        w.symbol = Symbol{"", 11, FontWeight::medium, &Theme::muted}.make();
        w.title = new QLabel;
        kindRow->addWidget(w.symbol, 0, Qt::AlignVCenter);
        kindRow->addWidget(w.title, 0, Qt::AlignVCenter);
        kindRow->addStretch(1);
        stack->addLayout(kindRow);
        w.text = RichText{}.make();
        stack->addWidget(w.text);
        return w;
    }

    OverlayView& view;
    const OverlayModel& model;
    QPointer<QWidget> root;
    QVBoxLayout* column = nullptr;
    QLabel* marker = nullptr;
    QWidget* header = nullptr;
    QWidget* bannerBox = nullptr;
    Dot* bannerDot = nullptr;
    QLabel* bannerLabel = nullptr;
    Capsule* capsule = nullptr;
    std::map<Uuid, EntryWidgets> entries;
    std::vector<QWidget*> dividers;
    std::vector<platform::Connection> connections;
    bool refreshing = false;
};

// Reads only the model and touches no widget, so the rules of appearance can be checked without a
// window.
OverlayView::Look OverlayView::look(const OverlayModel& model) {
    Look out;
    const double fontSize = model.fontSize;
    const auto& items = model.items.get();
    out.width = model.width;
    // Maps the setting from 0..1 to 0.55..1, so the card never fades away behind its text: 0.88
    // gives 0.396 + 0.55 = 0.946.
    out.cardFillOpacity = model.opacity * 0.45 + 0.55;
    out.marker = model.testMarker;
    out.markerText = std::string(Brand::name) + " — TEST D'INVISIBILITÉ";
    const auto& label = model.activeModesLabel.get();
    // There is a header for a banner, or for suggestions that have a mode label. With neither, it
    // is left out and takes no room in the column.
    if (model.banner.get() || (!items.empty() && !label.empty())) {
        Look::Header header;
        header.banner = model.banner.get();
        // Three below the base size but at least 11: a base of 15 gives 12, a base of 13 gives 11
        // instead of 10.
        header.bannerSize = std::max(fontSize - 3, 11.0);
        // The modes tag the call's suggestions; a banner alone (an erasure, an
        // update, a copied reply) is about something else.
        if (!items.empty()) header.modeLabel = label;
        out.header = header;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Suggestion& s = items[i];
        Look::Entry entry;
        entry.id = s.id;
        entry.title = std::string(toRaw(s.kind));
        entry.symbol = symbolOf(s.kind);
        entry.headerColor = s.kind == SuggestionKind::insight ? &Glass::amber : &Theme::muted;
        entry.text = s.text;
        // The first item in the list stands out: with a base of 15 it is set at 18 and the others
        // at 14. It is slightly dimmed until its text is complete, while the others stay at 0.6
        // either way.
        entry.textSize = i == 0 ? fontSize + 3 : fontSize - 1;
        entry.textOpacity = i == 0 ? (s.isComplete ? 1.0 : 0.85) : 0.6;
        out.entries.push_back(std::move(entry));
    }
    // The size is unsigned, so subtracting one from an empty list would wrap to a huge number;
    // three items give two dividers.
    out.dividers = items.empty() ? 0 : items.size() - 1;
    return out;
}

// The full qualification reaches the free function; the bare name would find this member instead.
double OverlayView::shadowMargin() { return ::orvanta::ui::shadowMargin(cardShadow); }

OverlayView::OverlayView(const OverlayModel& model) : impl_(std::make_unique<Impl>(*this, model)) {}
OverlayView::~OverlayView() = default;

QWidget* OverlayView::widget() { return impl_->root; }

// Measures on demand, without waiting for Qt to deliver pending layout events. If the card is
// gone, the result is a default size.
OverlayView::Size OverlayView::fittingSize() {
    QWidget* root = impl_->root;
    if (root == nullptr) return {};
    const double edge = std::ceil(shadowMargin());
    // Applies the style to the card before it is measured, since fonts and margins from the style
    // affect the result.
    root->ensurePolished();
    QLayout* layout = root->layout();
    layout->activate();
    const int totalWidth = root->minimumWidth();
    // A wrapping banner is taller on a narrow card, so the height is asked for the fixed width;
    // the plain size hint serves when nothing in the layout depends on width.
    const int totalHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(totalWidth)
                                                        : layout->totalSizeHint().height();
    // The shadow's room is taken off again because callers place the card itself: with an edge of
    // 30, 440 by 160 is reported as 380 by 100.
    return {totalWidth - 2 * edge, totalHeight - 2 * edge};
}

}  // namespace orvanta::ui
