/*
 * Draws the floating dictation capsule and keeps it placed on the screen, clear of the overlay.
 * The view holds no dictation state of its own: the controller's published values trigger
 * repaints, and each paint reads them afresh to choose an icon or meter and a text. The outer
 * class makes the panel on the first show, records the screen area it stands on, and moves it
 * again whenever the overlay's footprint changes while it is shown. Layout sums, such as line
 * breaking, bar heights and placement, are kept in functions that need no painter.
 */
#include "app/Dictation/DictationHUD.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/Platform/Display/Panel.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/Surface.hpp"
#include "app/UI/Symbol.hpp"
#include "app/UI/Theme.hpp"
#include "core/SecurityKit/TestHooks.hpp"

namespace orvanta {

namespace DictationHUDLook {

// The first flag set wins, in the order note, brief context, profile; with none set the text is
// that of plain dictation.
std::string recordingLabel(bool note, bool briefContext, bool profileBio) {
    if (note) return "Compte rendu en cours";
    if (briefContext) return "Contexte RDV en cours";
    if (profileBio) return "Présentation vocale en cours";
    return "Dictée en cours";
}

std::string processingLabel(const std::string& hudText) { return hudText.empty() ? "Transcription…" : hudText; }

// Greedy word wrap that never splits a word, so a single word wider than maxWidth still gets a
// line to itself. With one unit per character, "aa bb cc dd", a maxWidth of 4 and two lines give
// "aa" and "bb cc dd". Empty or all-space text gives no lines.
std::vector<std::string> textLines(const std::string& text, const std::function<double(const std::string&)>& width,
                                   double maxWidth, int maxLines) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start < text.size();) {
        // Without a further space, find returns npos; the clamp to size() makes the last word end
        // there, and start then passes the end and stops the loop. Runs of spaces yield empty
        // stretches, which are skipped.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> lines;
    std::size_t next = 0;
    while (next < words.size()) {
        std::string line = words[next++];
        if (static_cast<int>(lines.size()) + 1 == maxLines) {
            // The last line takes the rest; the painter elides it if need be.
            while (next < words.size()) line += ' ' + words[next++];
        } else {
            while (next < words.size() && width(line + ' ' + words[next]) <= maxWidth) line += ' ' + words[next++];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// At level 0 each bar is 6 high; at level 1 the heights run 14, 20, 26, 32 and repeat every four
// bars.
double barHeight(int bar, float level) { return 6 + static_cast<double>(level) * (8 + 6 * (bar % 4)); }

double dotOpacity(float level) { return 0.5 + 0.5 * static_cast<double>(level); }

}  // namespace DictationHUDLook

namespace {

// Both the view's own size and the margin given to the panel derive from this shadow, so the two
// agree as long as both read it.
const ui::Shadow hudShadow{0.2, 14, 0, 5};
constexpr double spacing = 12;
constexpr double textSize = 13;

class DictationHUDView final : public QWidget, public platform::display::PanelContent {
public:
    DictationHUDView(DictationController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
        setAttribute(Qt::WA_TranslucentBackground);
        // The shadow is drawn inside the view, in a margin around the capsule.
        const int m = static_cast<int>(std::ceil(ui::shadowMargin(hudShadow)));
        // Rounded up to whole pixels because widget sizes are integers; show() rounds the same way
        // for the panel.
        margin_ = m;
        setFixedSize(static_cast<int>(DictationHUDLook::width) + 2 * m, static_cast<int>(DictationHUDLook::height) + 2 * m);
        auto redraw = [this](const auto&) { update(); };
        // The spinner ticks only while processing, so outside that state repaints come from
        // published changes and not from the timer.
        connections_.push_back(controller.state.changed.connect([this](const DictationController::State& s) {
            if (s == DictationController::State::processing)
                spinner_.start();
            else
                spinner_.stop();
            update();
        }));
        connections_.push_back(controller.level.changed.connect(redraw));
        connections_.push_back(controller.hudText.changed.connect(redraw));
        connections_.push_back(controller.hudIsError.changed.connect(redraw));
        spinner_.setInterval(80);
        QObject::connect(&spinner_, &QTimer::timeout, this, [this] {
            // Steps of 30 degrees every 80 ms make a full turn in 12 ticks, about 0.96 s.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

    void setBacking(platform::display::PanelBacking backing) override {
        backing_ = backing;
        update();
    }

protected:
    // Each state fills a list of items, each a width and a drawing closure; only once all widths
    // are known can the row be centred and drawn. The closures refer to the local painter and
    // metrics, so they must not outlive this call.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule(margin_, margin_, DictationHUDLook::width, DictationHUDLook::height);
        // On an opaque window the capsule's rounded ends and shadow would
        // show black: a plain rectangle fills the window instead.
        const bool opaque = backing_ == platform::display::PanelBacking::opaque;
        ui::SurfaceStyle surface;
        surface.fill = &ui::Theme::card;
        surface.outline = &ui::Theme::line;
        if (!opaque) surface.shadow = hudShadow;
        // Half the height as radius turns the ends into semicircles.
        surface.cornerRadius = opaque ? 0 : capsule.height() / 2;
        ui::paintSurface(painter, capsule, surface);

        const QFont font = ui::systemFont(textSize, ui::FontWeight::semibold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const double midY = capsule.center().y();
        const auto& c = controller_;

        // Items laid out left to right, then the row is centred.
        struct Item {
            double width;
            std::function<void(double x)> draw;
        };
        std::vector<Item> items;
        // A notice longer than the capsule goes on two lines rather than
        // losing its explanation to an ellipsis.
        auto textItem = [&](const std::string& text) {
            // Beside a 16-wide icon and the 12 spacing, text at this limit makes a row 48 narrower
            // than the capsule.
            const double maxWidth = capsule.width() - 2 * 18 - 40;
            const auto measure = [&metrics](const std::string& line) {
                return metrics.horizontalAdvance(QString::fromStdString(line));
            };
            const std::vector<std::string> lines = DictationHUDLook::textLines(text, measure, maxWidth, 2);
            double w = 0;
            // The item is as wide as its longest line. The cap matters for the last line, which
            // takes all remaining words and may measure more than maxWidth.
            for (const auto& line : lines) w = std::max(w, std::min(measure(line), maxWidth));
            // The lines are captured by copy, since the local vector is gone by the time the
            // closure runs.
            items.push_back({w, [&painter, lines, w, midY, &metrics](double x) {
                                 painter.setPen(ui::Theme::ink.color());
                                 const double lineHeight = metrics.height();
                                 // Centres the block on midY: one line starts half a line height
                                 // above it, two lines a whole one.
                                 double y = midY - lineHeight * static_cast<double>(lines.size()) / 2;
                                 for (const auto& line : lines) {
                                     painter.drawText(QRectF(x, y, w + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                                      metrics.elidedText(QString::fromStdString(line), Qt::ElideRight, w + 1));
                                     y += lineHeight;
                                 }
                             }});
        };
        switch (c.state.get()) {
            // Idle is also when a notice is displayed: hudText with a warning or a tick, depending
            // on hudIsError.
            case DictationController::State::idle: {
                const bool error = c.hudIsError.get();
                const std::string symbol = error ? "exclamationmark.circle.fill" : "checkmark.circle.fill";
                const ui::ThemeColor& colour = error ? ui::Theme::amber : ui::Theme::ok;
                items.push_back({16, [&painter, symbol, &colour, midY](double x) {
                                     painter.setPen(colour.color());
                                     ui::Symbol::paint(painter, QRectF(x, midY - 8, 16, 16), symbol,
                                                       ui::FontWeight::semibold);
                                 }});
                textItem(c.hudText.get());
                break;
            }
            case DictationController::State::recording: {
                const float level = c.level.get();
                items.push_back({10, [&painter, level, midY](double x) {
                                     painter.setPen(Qt::NoPen);
                                     painter.setBrush(ui::Theme::danger.color(DictationHUDLook::dotOpacity(level)));
                                     painter.drawEllipse(QRectF(x, midY - 5, 10, 10));
                                 }});
                // Bars 3 wide with gaps of 3; the drawing below steps by 6 to match, so five bars
                // would take 27.
                const double meterWidth = DictationHUDLook::barCount * 3 + (DictationHUDLook::barCount - 1) * 3;
                items.push_back({meterWidth, [&painter, level, midY](double x) {
                                     painter.setPen(Qt::NoPen);
                                     painter.setBrush(ui::Theme::brand.color());
                                     for (int bar = 0; bar < DictationHUDLook::barCount; ++bar) {
                                         const double h = DictationHUDLook::barHeight(bar, level);
                                         painter.drawRoundedRect(QRectF(x + bar * 6, midY - h / 2, 3, h), 1.5, 1.5);
                                     }
                                 }});
                textItem(DictationHUDLook::recordingLabel(c.noteTarget(), c.briefContextTarget(), c.profileBioTarget()));
                break;
            }
            case DictationController::State::processing: {
                const int angle = angle_;
                items.push_back({16, [&painter, angle, midY](double x) {
                                     QPen pen(ui::Theme::muted.color(), 2, Qt::SolidLine, Qt::RoundCap);
                                     painter.setPen(pen);
                                     painter.setBrush(Qt::NoBrush);
                                     // Qt counts arc angles in sixteenths of a degree,
                                     // counter-clockwise; the negated start makes the
                                     // three-quarter arc turn clockwise. The box is inset by 1 so
                                     // that the 2-wide pen stays within the item's 16.
                                     painter.drawArc(QRectF(x + 1, midY - 7, 14, 14), -angle * 16, 270 * 16);
                                 }});
                textItem(DictationHUDLook::processingLabel(c.hudText.get()));
                break;
            }
        }
        double total = 0;
        for (const auto& item : items) total += item.width;
        // Every state adds at least two items, as textItem adds one even for empty text; an empty
        // list would wrap the unsigned subtraction.
        total += spacing * static_cast<double>(items.size() - 1);
        // Items 16 and 100 wide total 128 with the spacing, so they start 64 and 36 left of the
        // centre.
        double x = capsule.center().x() - total / 2;
        for (const auto& item : items) {
            item.draw(x);
            x += item.width + spacing;
        }
    }

private:
    // Held by reference and read at each paint, so the controller must outlive the view.
    DictationController& controller_;
    std::vector<platform::Connection> connections_;
    QTimer spinner_;
    int angle_ = 0;
    int margin_ = 0;
    platform::display::PanelBacking backing_ = platform::display::PanelBacking::translucent;
};

}  // namespace

// A parent, when given, owns the view by Qt's rules; show() passes none and hands the view to the
// panel maker.
QWidget* makeDictationHUDView(DictationController& controller, QWidget* parent) {
    return new DictationHUDView(controller, parent);
}

DictationHUD::DictationHUD(DictationController& controller, const platform::display::ScreenList& screens,
                           PanelMaker makePanel, const OverlayFootprint* overlay)
    : controller_(controller), screens_(screens), makePanel_(std::move(makePanel)), overlay_(overlay) {
    if (!makePanel_) makePanel_ = [](QWidget* content, double margin) { return platform::display::makeQtPanel(content, margin); };
    // The panel is moved only while shown; shownOn_ also guarantees that place() finds a panel.
    if (overlay_)
        overlayMoves_ = overlay_->changed.connect([this](const std::optional<platform::display::Rect>&) {
            if (shownOn_) place();
        });
}

DictationHUD::~DictationHUD() = default;

// Tries the top of the visible area, then just under the overlay, then just above it, and lastly
// the bottom; x stays centred throughout. With the visible area starting at y 0 and a centred
// overlay spanning y 20 to 120, the top spot at 24 collides and the capsule goes to 132 if it
// fits.
platform::display::Rect DictationHUD::placement(const platform::display::Rect& visible,
                                                const std::optional<platform::display::Rect>& overlay) {
    constexpr double gap = 12;
    const double width = DictationHUDLook::width;
    const double height = DictationHUDLook::height;
    const double x = visible.midX() - width / 2;
    const platform::display::Rect top{x, visible.y + 24, width, height};
    // Clear means at least the gap on one of the four sides. No overlay counts as clear, so the
    // lines after the early return can rely on overlay having a value.
    const auto clear = [&overlay](const platform::display::Rect& r) {
        return !overlay || r.maxX() + gap <= overlay->x || overlay->maxX() + gap <= r.x || r.maxY() + gap <= overlay->y ||
               overlay->maxY() + gap <= r.y;
    };
    if (clear(top)) return top;
    const platform::display::Rect below{x, overlay->maxY() + gap, width, height};
    if (below.maxY() <= visible.maxY()) return below;
    const platform::display::Rect above{x, overlay->y - gap - height, width, height};
    if (above.y >= visible.y) return above;
    return {x, visible.maxY() - 24 - height, width, height};
}

// Needs both panel_ and shownOn_ set. The frame is the capsule's own size, without the shadow
// margin.
void DictationHUD::place() {
    panel_->setFrame(placement(*shownOn_, overlay_ ? overlay_->get() : std::nullopt));
}

// The panel is made once and reused by later calls. Without a main screen it stops before placing
// or raising anything.
void DictationHUD::show() {
    if (!panel_) {
        QWidget* view = makeDictationHUDView(controller_);
        panel_ = makePanel_(view, std::ceil(ui::shadowMargin(hudShadow)));
        // Kept out of captures unless a developer test needs to see it.
        panel_->setSharingType(TestHooks::env("ORVA_UI_TEST") == std::optional<std::string>("1")
                                   ? platform::display::SharingType::readOnly
                                   : platform::display::SharingType::none);
    }
    const auto screen = screens_.mainScreen();
    if (!screen) return;
    // Must be set before place(), which reads it; later overlay moves reuse this area without
    // asking for the screen again.
    shownOn_ = screen->visibleFrame;
    place();
    panel_->orderFront();
    panel_->fade(1, 0);
}

void DictationHUD::hide() {
    // Cleared so that overlay changes no longer move the hidden panel. The panel itself is kept
    // for the next show(), and hiding before the first one does nothing more.
    shownOn_.reset();
    if (panel_) panel_->fade(0, 0);
}

}  // namespace orvanta
