/*
 * Holds the palette and the current appearance, and repaints the interface when that appearance
 * changes. Widgets are bound to a palette entry by storing its address in dynamic properties, from
 * which their own palette can be rebuilt at any time. A change, made directly or through a
 * followed colour scheme source, updates the application palette, then the bound widgets, then
 * tells the listeners. Colours are resolved when asked for, so a QColor kept from earlier does not
 * follow the change.
 */
#include "app/UI/Theme.hpp"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include "app/Platform/Appearance/ColorScheme.hpp"

#include <array>
#include <atomic>

namespace orvanta::ui {

namespace {

std::atomic<Appearance> currentAppearance{Appearance::light};

// Widgets bound to a palette colour carry it in these properties.
constexpr const char* textBinding = "orvanta.themeText";
constexpr const char* textOpacity = "orvanta.themeTextOpacity";
constexpr const char* backgroundBinding = "orvanta.themeBackground";

// Null means the widget was never bound through that property, which Qt reports as an invalid
// value.
const ThemeColor* boundColor(const QWidget* widget, const char* property) {
    const QVariant value = widget->property(property);
    if (!value.isValid()) return nullptr;
    return reinterpret_cast<const ThemeColor*>(value.value<quintptr>());
}

void applyBindings(QWidget* widget) {
    const ThemeColor* text = boundColor(widget, textBinding);
    const ThemeColor* background = boundColor(widget, backgroundBinding);
    // setAppearance passes every widget through here, so unbound ones must keep the palette they
    // have.
    if (text == nullptr && background == nullptr) return;
    QPalette palette = widget->palette();
    if (text != nullptr) {
        const QVariant opacity = widget->property(textOpacity);
        const QColor c = text->color(opacity.isValid() ? opacity.toDouble() : 1.0);
        // Labels, text fields and buttons take their text colour from different roles, so all
        // three are set.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, c);
    }
    if (background != nullptr) {
        palette.setColor(QPalette::Window, background->color());
        // Without this, Qt does not fill a plain child widget with its Window colour.
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(palette);
}

// The application palette, so that standard widgets draw with the kit too.
QPalette applicationPalette() {
    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, const ThemeColor& c) {
        p.setColor(QPalette::All, role, c.color());
    };
    set(QPalette::Window, Theme::paper);
    set(QPalette::WindowText, Theme::ink);
    set(QPalette::Base, Theme::paper);
    set(QPalette::AlternateBase, Theme::paper2);
    set(QPalette::Text, Theme::ink);
    set(QPalette::Button, Theme::card);
    set(QPalette::ButtonText, Theme::ink);
    set(QPalette::BrightText, Theme::onBrand);
    set(QPalette::Highlight, Theme::brand);
    set(QPalette::HighlightedText, Theme::onBrand);
    set(QPalette::Link, Theme::brand);
    set(QPalette::LinkVisited, Theme::brand);
    set(QPalette::PlaceholderText, Theme::muted);
    set(QPalette::ToolTipBase, Theme::card);
    set(QPalette::ToolTipText, Theme::ink);
    set(QPalette::Light, Theme::card);
    set(QPalette::Midlight, Theme::paper2);
    set(QPalette::Mid, Theme::line);
    set(QPalette::Dark, Theme::line);
    set(QPalette::Shadow, Theme::ink);
    // Must follow the calls above: they set every colour group, disabled included, and would
    // overwrite this.
    QColor disabled = Theme::muted.color();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

}  // namespace

// Each entry holds one tone per appearance, in the same order throughout: paper has its dark tone
// first and its light tone second, and ink the reverse.
const ThemeColor Theme::paper{{15, 21, 34}, {246, 243, 236}};
const ThemeColor Theme::paper2{{22, 30, 47}, {239, 234, 223}};
const ThemeColor Theme::card{{27, 38, 60}, {255, 255, 255}};
const ThemeColor Theme::ink{{234, 239, 250}, {14, 26, 51}};
const ThemeColor Theme::muted{{148, 160, 188}, {86, 98, 128}};
const ThemeColor Theme::line{{48, 64, 96}, {212, 206, 192}};
const ThemeColor Theme::brand{{134, 160, 255}, {39, 66, 201}};
const ThemeColor Theme::onBrand{{14, 26, 51}, {255, 255, 255}};
const ThemeColor Theme::brandSoft{{28, 40, 72}, {231, 236, 251}};
const ThemeColor Theme::ok{{110, 205, 150}, {30, 122, 80}};
const ThemeColor Theme::amber{{240, 180, 90}, {184, 106, 18}};
const ThemeColor Theme::danger{{236, 120, 106}, {176, 58, 46}};

const ThemeColor& Glass::muted = Theme::muted;
const ThemeColor& Glass::amber = Theme::amber;

Rgb ThemeColor::current() const noexcept { return resolve(Theme::appearance()); }

QColor ThemeColor::color(double opacity) const {
    const Rgb c = current();
    QColor out(c.r, c.g, c.b);
    out.setAlphaF(static_cast<float>(opacity));
    return out;
}

std::span<const ThemeColor* const> Theme::all() {
    // Static because the returned span only points at this array, which has to outlive the call.
    static const std::array<const ThemeColor*, 12> colours = {&paper, &paper2, &card,      &ink, &muted, &line,
                                                              &brand, &onBrand, &brandSoft, &ok,  &amber, &danger};
    return colours;
}

Appearance Theme::appearance() noexcept { return currentAppearance.load(); }

platform::Signal<Appearance>& Theme::appearanceChanged() {
    static platform::Signal<Appearance> signal;
    return signal;
}

void Theme::setAppearance(Appearance appearance) {
    // The exchange stores the new value and returns the old one, so setting the same appearance
    // again repaints nothing and emits nothing.
    if (currentAppearance.exchange(appearance) == appearance) return;
    // Without a QApplication there are no widgets to refresh, but the value is still stored and
    // the signal still sent.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        applyPalette();
        for (QWidget* widget : QApplication::allWidgets()) {
            applyBindings(widget);
            widget->update();
        }
    }
    // Sent last, so listeners find palettes and bound widgets already up to date.
    appearanceChanged().emit(appearance);
}

platform::Connection Theme::follow(platform::appearance::ColorSchemeSource& source) {
    using platform::appearance::ColorScheme;
    const auto appearanceFor = [](ColorScheme scheme) {
        // Any scheme other than preferDark counts as light.
        return scheme == ColorScheme::preferDark ? Appearance::dark : Appearance::light;
    };
    // Applies the present scheme at once, since the connection reports only later changes.
    setAppearance(appearanceFor(source.current()));
    return source.changed.connect([appearanceFor](ColorScheme scheme) { setAppearance(appearanceFor(scheme)); });
}

void Theme::applyPalette() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        QApplication::setPalette(applicationPalette());
}

void Theme::bindText(QWidget* widget, const ThemeColor& color, double opacity) {
    // Only the address is kept, so the colour must outlive the widget, as the static palette
    // entries do; a temporary would leave it dangling. The properties are written before
    // applyBindings, which reads them back.
    widget->setProperty(textBinding, QVariant::fromValue(reinterpret_cast<quintptr>(&color)));
    widget->setProperty(textOpacity, opacity);
    applyBindings(widget);
}

void Theme::bindBackground(QWidget* widget, const ThemeColor& color) {
    // Separate from the text property, so a widget can have both bindings and changing one keeps
    // the other.
    widget->setProperty(backgroundBinding, QVariant::fromValue(reinterpret_cast<quintptr>(&color)));
    applyBindings(widget);
}

}  // namespace orvanta::ui
