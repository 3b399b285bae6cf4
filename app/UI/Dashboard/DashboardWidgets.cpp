/*
 * Builds the dashboard's small visual pieces as plain Qt widgets and layouts. The composite
 * helpers are assembled from the basic ones: row() and column() make empty layouts, text() and
 * icon() make labels to put in them, and panel() or pressable() turns a filled layout into a
 * widget that paints a surface behind it. Widgets made without a parent belong to the caller until
 * a layout or parent takes them. The widgets that paint themselves keep their own copy of the
 * surface style, or a pointer to a theme colour, and read it again on every repaint.
 */
#include "app/UI/Dashboard/DashboardWidgets.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPainter>
#include <QVBoxLayout>

#include <map>

#include "app/UI/GlassButton.hpp"
#include "app/UI/Symbol.hpp"

namespace orvanta::dashboard::widgets {

namespace {

// Glyphs for the pictograms the kit does not draw; all in the interface font.
const std::map<std::string, std::string, std::less<>>& glyphs() {
    // Built on the first call and then shared. Some names map to the same glyph, and the
    // transparent comparator permits lookups by string types other than std::string without a
    // temporary.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"sun.max", "☀"},
        {"person.2", "⚇"},
        {"mic", "●"},
        {"envelope", "✉"},
        {"envelope.badge", "✉"},
        {"phone.fill", "✆"},
        {"phone", "✆"},
        {"target", "◎"},
        {"person.crop.circle", "☺"},
        {"person.crop.circle.fill", "☻"},
        {"questionmark.circle", "?"},
        {"gearshape", "⚙"},
        {"sparkle", "✦"},
        {"sparkles", "✦"},
        {"arrow.up.circle.fill", "⬆"},
        {"waveform", "∿"},
        {"waveform.badge.mic", "∿"},
        {"bolt.fill", "⚡"},
        {"bolt.horizontal.circle.fill", "⚡"},
        {"stop.fill", "■"},
        {"chevron.down", "▾"},
        {"chevron.right", "▸"},
        {"chevron.left", "‹"},
        {"chevron.right.page", "›"},
        {"doc.on.doc", "❐"},
        {"xmark", "✕"},
        {"person.wave.2.fill", "☺"},
        {"stop.circle.fill", "■"},
        {"bookmark", "⚑"},
        {"calendar", "▦"},
        {"circle", "○"},
        {"checkmark.circle.fill", "✔"},
        {"exclamationmark.triangle.fill", "⚠"},
        {"arrow.triangle.2.circlepath.circle.fill", "⟳"},
        {"arrow.clockwise.circle.fill", "⟳"},
        {"arrow.down.circle.fill", "⬇"},
        {"doc.text", "▤"},
        {"magnifyingglass", "⌕"},
        {"trash", "🗑"},
        {"square", "☐"},
        {"checkmark.square.fill", "☑"},
        {"xmark.circle.fill", "✖"},
        {"checkmark.circle", "✓"},
        {"character.book.closed", "📖"},
    };
    return table;
}

class PanelWidget final : public QWidget {
public:
    PanelWidget(ui::SurfaceStyle style, QWidget* parent) : QWidget(parent), style_(style) {}

protected:
    // The half-unit inset leaves room for an outline, since a stroke is centred on its path and
    // its outer half would otherwise be clipped at the widget's edge. A 100 by 40 widget paints a
    // surface of 99 by 39 starting at (0.5, 0.5).
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintSurface(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_);
    }

private:
    ui::SurfaceStyle style_;
};

// A button that looks like PanelWidget but takes its size from the installed layout.
// QAbstractButton supplies the press tracking and the clicked signal, while the painting has to
// come from here because the base class leaves paintEvent abstract.
class PressableWidget final : public QAbstractButton {
public:
    PressableWidget(ui::SurfaceStyle style, QWidget* parent) : QAbstractButton(parent), style_(style) {
        setCursor(Qt::PointingHandCursor);
    }
    // With no layout installed, both hints return an invalid QSize, which a parent layout reads as
    // no recommendation.
    QSize sizeHint() const override { return layout() != nullptr ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override {
        return layout() != nullptr ? layout()->minimumSize() : QSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Disabled wins over pressed: 0.4 when disabled, 0.85 while held down, 1.0 otherwise. The
        // opacity applies to the surface only, because child labels paint themselves with their
        // own painters.
        painter.setOpacity(isEnabled() ? (isDown() ? 0.85 : 1.0) : 0.4);
        paintSurface(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_);
    }

private:
    ui::SurfaceStyle style_;
};

// Paints a circle that fills its fixed square. The colour is held by pointer and read at each
// paint, so it must outlive the widget; a null one keeps the space reserved but draws nothing.
class DotWidget final : public QWidget {
public:
    DotWidget(double diameter, const ui::ThemeColor* color, double opacity, QWidget* parent)
        : QWidget(parent), color_(color), opacity_(opacity) {
        // Widget sizes are whole numbers, so a fractional diameter rounds up: 6.5 gives a 7 by 7
        // widget, and the circle fills all 7.
        const int side = static_cast<int>(std::ceil(diameter));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (color_ == nullptr) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_->color(opacity_));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    const ui::ThemeColor* color_;
    double opacity_;
};

// Reaches every descendant present at the time of the call, but not the root itself. Widgets added
// afterwards still receive mouse events, so the content has to be complete first.
void ignoreMouse(QWidget* root) {
    for (auto* child : root->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace

QWidget* icon(const std::string& name, double size, ui::FontWeight weight, const ui::ThemeColor& color,
              double opacity, QWidget* parent) {
    // The kit's symbol is given no opacity here, so only fully opaque requests take this path; a
    // known name at 0.5 goes on to the glyph lookup below.
    if (ui::Symbol::isKnown(name) && opacity >= 1.0)
        return ui::Symbol{name, size, weight, &color}.make(parent);
    const auto found = glyphs().find(name);
    // A name missing from the table yields an empty label, which still carries the name for
    // accessibility tools.
    auto* label = text(found != glyphs().end() ? found->second : std::string(), size, weight, color, false, opacity);
    label->setParent(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QString::fromStdString(name));
    return label;
}

// Packs the arguments into one style and lets makeText build the label. The style stores the
// colour's address rather than a copy, so pass a long-lived theme colour, not a temporary.
QLabel* text(const std::string& content, double size, ui::FontWeight weight, const ui::ThemeColor& color, bool wraps,
             double opacity, ui::FontDesign design, double tracking) {
    ui::TextStyle style;
    style.size = size;
    style.weight = weight;
    style.design = design;
    style.color = &color;
    style.opacity = opacity;
    style.tracking = tracking;
    style.wraps = wraps;
    return ui::makeText(content, style);
}

QLabel* surtitle(const std::string& content, const ui::ThemeColor& color) {
    return text(content, 11, ui::FontWeight::semibold, color, false, 1.0, ui::FontDesign::standard, 0.6);
}

// Sets the margins on the layout itself, replacing the zero margins that row() and column() start
// with. setLayout then hands the layout to the box and reparents the widgets in it, so the layout
// must not already belong to another widget.
QWidget* panel(QLayout* layout, const ui::SurfaceStyle& style, int marginH, int marginV, QWidget* parent) {
    auto* box = new PanelWidget(style, parent);
    layout->setContentsMargins(marginH, marginV, marginH, marginV);
    box->setLayout(layout);
    return box;
}

ui::SurfaceStyle plainSurface(const ui::ThemeColor* fill, double radius, const ui::ThemeColor* outline,
                              double fillOpacity, double outlineOpacity) {
    ui::SurfaceStyle style;
    style.fill = fill;
    style.fillOpacity = fillOpacity;
    style.outline = outline;
    style.outlineOpacity = outlineOpacity;
    style.cornerRadius = radius;
    return style;
}

QAbstractButton* pressable(QLayout* layout, const ui::SurfaceStyle& style, int marginH, int marginV,
                           std::function<void()> onPress, QWidget* parent) {
    auto* button = new PressableWidget(style, parent);
    layout->setContentsMargins(marginH, marginV, marginH, marginV);
    button->setLayout(layout);
    // Has to follow setLayout: that call makes the layout's widgets children of the button, and
    // ignoreMouse finds only children. Run earlier, it would find none, and a child that accepts
    // clicks would keep them from the button.
    ignoreMouse(button);
    // The button is also the connection's context, so the callback is released along with it. The
    // check inside matters because calling an empty std::function throws.
    QObject::connect(button, &QAbstractButton::clicked, button, [onPress = std::move(onPress)] {
        if (onPress) onPress();
    });
    return button;
}

QWidget* hairline(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain child widget does not fill its background by itself; without this the bound colour
    // would not show.
    line->setAutoFillBackground(true);
    ui::Theme::bindBackground(line, ui::Theme::line);
    return line;
}

QWidget* dot(double diameter, const ui::ThemeColor* color, double opacity, QWidget* parent) {
    return new DotWidget(diameter, color, opacity, parent);
}

QWidget* capsule(const std::string& content, double size, ui::FontWeight weight, const ui::ThemeColor& textColor,
                 const ui::ThemeColor& fill, double fillOpacity, int padH, int padV, QWidget* parent) {
    auto* label = text(content, size, weight, textColor);
    // The vertical padding counts twice, once above and once below. A label 14 high with padV 3
    // gives a height of 20 and a corner radius of 10, exactly half, which makes the ends
    // semicircles.
    const int height = label->sizeHint().height() + 2 * padV;
    auto* layout = row(0);
    layout->addWidget(label);
    auto* box = panel(layout, plainSurface(&fill, height / 2.0, nullptr, fillOpacity), padH, padV, parent);
    box->setFixedHeight(height);
    // Fixed in both directions, so a surrounding layout cannot stretch the capsule and spoil its
    // rounded ends.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

QAbstractButton* glassButton(const std::string& title, bool prominent, bool subtle, std::function<void()> onPress,
                             QWidget* parent) {
    auto* button = ui::GlassButton{prominent, subtle}.make(title, parent);
    QObject::connect(button, &QAbstractButton::clicked, button, [onPress = std::move(onPress)] {
        if (onPress) onPress();
    });
    return button;
}

QWidget* emptyStateBox(const std::string& symbol, const ui::ThemeColor& symbolColor, const std::string& content,
                       double textSize, int padding, QWidget* parent) {
    auto* layout = row(8);
    layout->addWidget(icon(symbol, textSize, ui::FontWeight::regular, symbolColor), 0, Qt::AlignTop);
    // The stretch of 1 gives the text all the width the icon leaves, so it wraps there while the
    // icon stays level with the first line.
    layout->addWidget(text(content, textSize, ui::FontWeight::regular, ui::Theme::muted, true), 1);
    return panel(layout, plainSurface(&ui::Theme::paper, 10), padding, padding, parent);
}

QHBoxLayout* cardHeader(const std::string& title, const std::string& intro, int spacing) {
    auto* header = row(8);
    auto* titles = column(spacing);
    titles->addWidget(text(title, 20, ui::FontWeight::semibold, ui::Theme::ink, false, 1, ui::FontDesign::serif));
    titles->addWidget(text(intro, 12, ui::FontWeight::regular, ui::Theme::muted, true));
    // The titles take the spare width, which pushes anything the caller appends to the row against
    // the right edge.
    header->addLayout(titles, 1);
    return header;
}

QWidget* outlinedBadge(const std::string& content, QWidget* parent) {
    auto* badge = panel(row(0), plainSurface(&ui::Theme::brandSoft, 12, &ui::Theme::brand, 1, 0.3), 10, 5, parent);
    // The row is already installed in the badge, so adding the label here also makes the badge its
    // parent.
    badge->layout()->addWidget(text(content, 11, ui::FontWeight::semibold, ui::Theme::brand));
    return badge;
}

QLineEdit* plainField(const std::string& content, const char* placeholder, double size, const char* name) {
    auto* field = new QLineEdit(QString::fromStdString(content));
    field->setObjectName(QString::fromUtf8(name));
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setFrame(false);
    field->setFont(ui::systemFont(size));
    QPalette palette = field->palette();
    // Base is the palette role a line edit fills its background with; clearing it lets the surface
    // behind show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    return field;
}

QProgressBar* busyBar(int width) {
    auto* bar = new QProgressBar;
    // Equal minimum and maximum of 0 put a QProgressBar in its busy mode, with no percentage to
    // report.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    return bar;
}

// Zeroes the margins because a new Qt layout otherwise takes the style's defaults. The layout has
// no parent yet: install it on a widget or add it to another layout, or it leaks.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

namespace {
// A tinted banner with its icon: `name` + "Text" and `name` + "Banner" name its parts.
QWidget* toneBanner(const std::string& content, const char* symbol, const ui::ThemeColor& tone, const std::string& name) {
    auto* layout = row(10);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(icon(symbol, 13, ui::FontWeight::regular, tone), 0, Qt::AlignTop);
    auto* label = text(content, 13, ui::FontWeight::regular, ui::Theme::ink, true);
    label->setObjectName(QString::fromStdString(name + "Text"));
    layout->addWidget(label, 1);
    // One tone serves twice, at 0.12 for the fill and 0.4 for the outline, while the text stays in
    // the ink colour.
    auto* banner = panel(layout, plainSurface(&tone, 12, &tone, 0.12, 0.4), 12, 12);
    banner->setObjectName(QString::fromStdString(name + "Banner"));
    return banner;
}
}  // namespace

// The "issue" prefix makes the object names "issueText" and "issueBanner"; changing it breaks any
// lookup by those names.
QWidget* issueBanner(const std::string& content) {
    return toneBanner(content, "exclamationmark.triangle.fill", ui::Theme::amber, "issue");
}

QWidget* goodNewsBanner(const std::string& content) {
    return toneBanner(content, "checkmark.circle.fill", ui::Theme::ok, "goodNews");
}

}  // namespace orvanta::dashboard::widgets
