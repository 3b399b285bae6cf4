/*
 * Checks the shared widgets in two ways: as plain style values compared with expected ones, and as
 * pixels read back from widgets drawn into an image. Tests that build widgets call uiApplication
 * first, because Qt needs the application object before a widget exists. The theme is shared by
 * the whole process, so tests that switch it or count on light values hold a LightTheme, which
 * sets light at both ends. Styles refer to theme colours by pointer, and the tests compare those
 * addresses, not the numbers behind them. The portal tests use a private session bus and a fake
 * settings service living in the test process.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Platform/Appearance/ColorScheme.hpp"
#include "app/UI/BrandBadge.hpp"
#include "app/UI/CardStyle.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/GlassButton.hpp"
#include "app/UI/KeyCap.hpp"
#include "app/UI/Text.hpp"
#include "app/UI/Theme.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/tests/support/PrivateSessionBus.hpp"

namespace visualKitTests {

using orvanta::testing::LightTheme;
using orvanta::testing::nearColor;
using orvanta::testing::render;
using orvanta::testing::settle;
using orvanta::testing::toColor;
using orvanta::testing::uiApplication;
namespace ui = orvanta::ui;
namespace appearance = orvanta::platform::appearance;

namespace {

// One expected entry of the theme: the colour object itself, a name used only in failure messages,
// and its value in both appearances.
struct ThemeRow {
    const ui::ThemeColor* colour;
    const char* name;
    ui::Rgb light;
    ui::Rgb dark;
};

// The table is compared with Theme::all() position by position, so a colour that is added, removed
// or moved there needs the same change here.
TEST(VisualKitThemeTest, EveryColourHasItsLightAndDarkValue) {
    const std::vector<ThemeRow> rows = {
        {&ui::Theme::paper, "paper", {246, 243, 236}, {15, 21, 34}},
        {&ui::Theme::paper2, "paper2", {239, 234, 223}, {22, 30, 47}},
        {&ui::Theme::card, "card", {255, 255, 255}, {27, 38, 60}},
        {&ui::Theme::ink, "ink", {14, 26, 51}, {234, 239, 250}},
        {&ui::Theme::muted, "muted", {86, 98, 128}, {148, 160, 188}},
        {&ui::Theme::line, "line", {212, 206, 192}, {48, 64, 96}},
        {&ui::Theme::brand, "brand", {39, 66, 201}, {134, 160, 255}},
        {&ui::Theme::onBrand, "onBrand", {255, 255, 255}, {14, 26, 51}},
        {&ui::Theme::brandSoft, "brandSoft", {231, 236, 251}, {28, 40, 72}},
        {&ui::Theme::ok, "ok", {30, 122, 80}, {110, 205, 150}},
        {&ui::Theme::amber, "amber", {184, 106, 18}, {240, 180, 90}},
        {&ui::Theme::danger, "danger", {176, 58, 46}, {236, 120, 106}},
    };
    // Must stop the test on a mismatch: the loop indexes both lists with the same counter and
    // would run past the end of a shorter all().
    ASSERT_EQ(ui::Theme::all().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(ui::Theme::all()[i], rows[i].colour) << rows[i].name;
        EXPECT_EQ(rows[i].colour->resolve(ui::Appearance::light), rows[i].light) << rows[i].name;
        EXPECT_EQ(rows[i].colour->resolve(ui::Appearance::dark), rows[i].dark) << rows[i].name;
    }
    // The addresses are compared: Glass has to expose the same objects as Theme, so that a copy
    // with equal numbers fails.
    EXPECT_EQ(&ui::Glass::muted, &ui::Theme::muted);
    EXPECT_EQ(&ui::Glass::amber, &ui::Theme::amber);
}

// A switch of appearance recolours what is already on screen: painted
// pieces, bound labels and the application palette, without rebuilding them.
TEST(VisualKitThemeTest, SwitchingAppearanceRecoloursLiveWidgets) {
    uiApplication();
    LightTheme restore;
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* cap = ui::KeyCap{"Ctrl+Alt+R"}.make();
    QLabel* caption = ui::makeText("RETOUR", {.size = 11, .color = &ui::Theme::brand});
    layout->addWidget(cap);
    layout->addWidget(caption);
    // The host is never shown. Drawing it is what runs the layout, so the loop reads the key cap's
    // geometry only after render.
    host.resize(200, 40);

    std::vector<ui::Appearance> heard;
    auto connection = ui::Theme::appearanceChanged().connect([&](ui::Appearance a) { heard.push_back(a); });
    // Dark comes first because LightTheme has just set light: both steps are then real changes,
    // and two announcements are expected.
    for (auto a : {ui::Appearance::dark, ui::Appearance::light}) {
        ui::Theme::setAppearance(a);
        const QImage picture = render(host);
        // Three pixels in from the left edge at mid-height: far from the corners, where the fill
        // is expected and not the text.
        const QPoint inside = cap->geometry().topLeft() + QPoint(3, cap->height() / 2);
        EXPECT_TRUE(nearColor(picture.pixelColor(inside), toColor(ui::Theme::paper.resolve(a))))
            << "key cap fill " << picture.pixelColor(inside).name().toStdString();
        EXPECT_EQ(caption->palette().color(QPalette::WindowText), toColor(ui::Theme::brand.resolve(a)));
        // The palette belongs to the application, not to the host, so widgets that take their
        // colours from it follow the switch too.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), toColor(ui::Theme::paper.resolve(a)));
    }
    ui::Theme::setAppearance(ui::Appearance::light);  // no change: not announced again
    EXPECT_EQ(heard, (std::vector<ui::Appearance>{ui::Appearance::dark, ui::Appearance::light}));
}

// The preference is set before follow is called, so the first check shows that following applies
// the current value at once, without waiting for a change.
TEST(VisualKitThemeTest, DesktopPreferenceDrivesTheAppearance) {
    uiApplication();
    LightTheme restore;
    appearance::FakeColorScheme desktop;
    desktop.set(appearance::ColorScheme::preferDark);
    auto following = ui::Theme::follow(desktop);
    EXPECT_EQ(ui::Theme::appearance(), ui::Appearance::dark);
    desktop.set(appearance::ColorScheme::noPreference);  // neither: light values
    EXPECT_EQ(ui::Theme::appearance(), ui::Appearance::light);
    desktop.set(appearance::ColorScheme::preferDark);
    EXPECT_EQ(ui::Theme::appearance(), ui::Appearance::dark);
    // Once disconnected, the theme keeps its last appearance: the preferLight that comes next
    // leaves it dark. The test therefore ends in dark, and LightTheme brings light back for the
    // tests that follow.
    following.disconnect();
    desktop.set(appearance::ColorScheme::preferLight);
    EXPECT_EQ(ui::Theme::appearance(), ui::Appearance::dark);
}

// A stand-in for the desktop portal's settings interface on a private bus.
class FakePortal final : public QDBusVirtualObject {
public:
    // The connection is kept for the signals sent by change; replies go out on the connection that
    // delivered the call.
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    QString introspect(const QString&) const override { return {}; }
    // Serves Read alone. Returning false leaves a call of any other name to Qt as unhandled, while
    // true means a reply has been sent, be it a value or an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Read")) return false;
        const auto args = message.arguments();
        if (args.size() == 2 && args[0] == "org.freedesktop.appearance" && args[1] == "color-scheme") {
            // The older call wraps the value twice.
            QVariant inner = QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        } else {
            // A setting other than the colour scheme gets an error reply, so the caller has its
            // answer without waiting for a timeout.
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
        }
        return true;
    }
    // Stores the value before announcing it, so that a Read made after the signal agrees with it.
    // The value is stored whatever the namespace, which only affects the signal.
    void change(uint scheme, const QString& ns = QStringLiteral("org.freedesktop.appearance")) {
        value = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The signal wraps the number in a single variant, whereas the reply to Read wraps it in
        // two: the reader has to unpack both forms.
        signal << ns << QStringLiteral("color-scheme") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        bus_.send(signal);
    }
    // What Read returns until change is called. The portal test expects 1 to be read as preferDark
    // and 2 as preferLight.
    uint value = 1;

private:
    QDBusConnection bus_;
};

TEST(VisualKitPortalTest, ReadsAndFollowsTheDesktopPortalSetting) {
    uiApplication();
    orvanta::testing::PrivateSessionBus bus;
    const QString address = QString::fromStdString(bus.address());
    QDBusConnection serviceBus = QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
    ASSERT_TRUE(serviceBus.isConnected());
    FakePortal portal(serviceBus);
    // The object is registered before the service name, so a client that sees the name finds
    // something to answer it.
    ASSERT_TRUE(serviceBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    auto source = appearance::makePortalColorScheme(bus.address());
    std::vector<appearance::ColorScheme> seen;
    auto connection = source->changed.connect([&](appearance::ColorScheme s) { seen.push_back(s); });
    // The wait keeps the event loop running, which the fake portal needs to answer from this same
    // thread; a plain sleep would block both sides. It ends as soon as a value is seen, 20 seconds
    // being only the limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 20000));
    EXPECT_EQ(source->current(), appearance::ColorScheme::preferDark);

    portal.change(2, QStringLiteral("org.gnome.other"));  // another namespace: ignored
    portal.change(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, 20000));
    EXPECT_EQ(source->current(), appearance::ColorScheme::preferLight);
    EXPECT_EQ(seen, (std::vector{appearance::ColorScheme::preferDark, appearance::ColorScheme::preferLight}));
    // Frees the connection name in Qt's list. The link itself closes once the remaining copies,
    // here and in the portal, are gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

TEST(VisualKitPortalTest, NoPortalMeansNoPreference) {
    uiApplication();
    orvanta::testing::PrivateSessionBus bus;  // nobody serves the portal there
    auto source = appearance::makePortalColorScheme(bus.address());
    // Lets the event loop run for a while, so that a failed query has time to come back before the
    // value is checked.
    QTest::qWait(200);
    EXPECT_EQ(source->current(), appearance::ColorScheme::noPreference);
}

// The last case sets both flags and expects exactly the look of the first, prominent alone.
// Between looks the colours and the shadow's first number vary; the corner radius and outline
// width stay the same.
TEST(VisualKitButtonTest, ThreeLooksAndProminentWinsOverSubtle) {
    struct Case {
        ui::GlassButton style;
        const ui::ThemeColor* label;
        const ui::ThemeColor* fill;
        const ui::ThemeColor* outline;
        double shadow;
    };
    const std::vector<Case> cases = {
        {{true, false}, &ui::Theme::onBrand, &ui::Theme::brand, &ui::Theme::brand, 0.08},
        {{false, true}, &ui::Theme::brand, &ui::Theme::paper2, &ui::Theme::line, 0.03},
        {{false, false}, &ui::Theme::ink, &ui::Theme::card, &ui::Theme::line, 0.03},
        {{true, true}, &ui::Theme::onBrand, &ui::Theme::brand, &ui::Theme::brand, 0.08},
    };
    for (const auto& c : cases) {
        const auto look = c.style.look();
        // Identifies the failing case by its two flags, printed side by side: truefalse is
        // prominent alone.
        SCOPED_TRACE(::testing::Message() << c.style.prominent << c.style.subtle);
        EXPECT_EQ(look.label, c.label);
        EXPECT_EQ(look.surface.fill, c.fill);
        EXPECT_EQ(look.surface.outline, c.outline);
        EXPECT_EQ(look.surface.cornerRadius, 9);
        EXPECT_EQ(look.surface.outlineWidth, 1);
        EXPECT_EQ(look.surface.shadow, (ui::Shadow{c.shadow, 2, 0, 1}));
    }
}

TEST(VisualKitButtonTest, DrawsItsFillAndDimsWhilePressed) {
    uiApplication();
    LightTheme restore;
    QWidget host;
    // The pressed button lets its backdrop show through, so the host is painted plain white to
    // make the mixed colour predictable.
    host.setAutoFillBackground(true);
    QPalette white;
    white.setColor(QPalette::Window, Qt::white);
    host.setPalette(white);
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(10, 10, 10, 10);
    QAbstractButton* button = ui::GlassButton{true, false}.make("Rejouer", &host);
    layout->addWidget(button);
    // Has to come before the geometry is read: the button gets its final place and size here.
    settle(host);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_GE(button->height(), 32);

    const QColor brand = toColor(ui::Theme::brand.resolve(ui::Appearance::light));
    const QPoint fillPoint = button->geometry().topLeft() + QPoint(4, button->height() / 2);
    EXPECT_TRUE(nearColor(render(host).pixelColor(fillPoint), brand));

    // Changes the drawn state without emitting clicked, so the counter stays at zero until the
    // mouse click below.
    button->setDown(true);
    // 0.85 of the brand over white.
    const QColor dimmed(qRound(brand.red() * 0.85 + 255 * 0.15), qRound(brand.green() * 0.85 + 255 * 0.15),
                        qRound(brand.blue() * 0.85 + 255 * 0.15));
    // With the light brand 39, 66, 201 the expected mix is 71, 94, 209: for red, 39 × 0.85 + 255 ×
    // 0.15 = 71.4.
    EXPECT_TRUE(nearColor(render(host).pixelColor(fillPoint), dimmed, 4))
        << render(host).pixelColor(fillPoint).name().toStdString();
    button->setDown(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// The selection belongs to the caller: a tap is only reported, and the strip shows a new choice
// once the caller sets it and calls update.
TEST(VisualKitChipPickerTest, ReportsTapsAndShowsTheCallersSelection) {
    uiApplication();
    LightTheme restore;
    std::vector<bool> taps;
    ui::ChipPicker<bool> picker{{true, false}, true, [](const bool& b) { return b ? "Par client" : "Tous les appels"; },
                                [&](const bool& b) { taps.push_back(b); }};
    std::unique_ptr<QWidget> strip(picker.make());
    settle(*strip);
    auto chips = strip->findChildren<QAbstractButton*>();
    // Stops here on a wrong count, since the chips are indexed below.
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0]->text(), "Par client");

    const QColor card = toColor(ui::Theme::card.resolve(ui::Appearance::light));
    const QColor track = toColor(ui::Theme::paper2.resolve(ui::Appearance::light));
    // Draws the strip afresh at each call, so it shows the state after the latest tap or update.
    const auto fillOf = [&](int i) {
        return render(*strip).pixelColor(chips[i]->geometry().topLeft() + QPoint(3, chips[i]->height() / 2));
    };
    EXPECT_TRUE(nearColor(fillOf(0), card));
    EXPECT_TRUE(nearColor(fillOf(1), track));

    QTest::mouseClick(chips[0], Qt::LeftButton);  // the chip already chosen still reports
    QTest::mouseClick(chips[1], Qt::LeftButton);
    EXPECT_EQ(taps, (std::vector<bool>{true, false}));
    EXPECT_TRUE(nearColor(fillOf(0), card)) << "a tap alone changes nothing";

    picker.selection = false;
    // Works on the existing strip. The chip pointers found earlier are used again right after, so
    // update must keep the same buttons and not replace them.
    picker.update(strip.get());
    EXPECT_TRUE(nearColor(fillOf(1), card));
    EXPECT_TRUE(nearColor(fillOf(0), track));
}

// A selection missing from the options gives index -1 and leaves the chips with the track's
// colour. There is no LightTheme here, so the expected colour is resolved for whichever appearance
// is current.
TEST(VisualKitChipPickerTest, UnknownSelectionAndEmptyOptions) {
    uiApplication();
    ui::ChipPicker<std::string> none{{"Semaine", "Mois"}, "Année", [](const std::string& s) { return s; }, nullptr};
    EXPECT_EQ(none.selectedIndex(), -1);
    std::unique_ptr<QWidget> strip(none.make());
    settle(*strip);
    for (auto* chip : strip->findChildren<QAbstractButton*>()) {
        const QColor fill = render(*strip).pixelColor(chip->geometry().topLeft() + QPoint(3, chip->height() / 2));
        EXPECT_TRUE(nearColor(fill, toColor(ui::Theme::paper2.resolve(ui::Theme::appearance()))));
    }
    // The label function is null: with no option to label, building the strip must not call it.
    ui::ChipPicker<std::string> empty{{}, "", nullptr, nullptr};
    std::unique_ptr<QWidget> track(empty.make());
    EXPECT_EQ(track->sizeHint(), QSize(6, 6));  // only the padded track
}

TEST(VisualKitBadgeTest, GeometryFollowsTheSide) {
    struct Case {
        double side;
        ui::BrandBadge::Geometry expected;
    };
    for (const Case& c : {Case{40, {40, 9, 28.8, 0.8}}, Case{100, {100, 22.5, 72, 2}}}) {
        const auto g = ui::BrandBadge{c.side}.geometry();
        EXPECT_DOUBLE_EQ(g.side, c.expected.side);
        EXPECT_DOUBLE_EQ(g.cornerRadius, c.expected.cornerRadius);
        EXPECT_DOUBLE_EQ(g.letterSize, c.expected.letterSize);
        EXPECT_DOUBLE_EQ(g.raise, c.expected.raise);
    }
    EXPECT_STREQ(ui::BrandBadge::letter(), "O");
}

TEST(VisualKitBadgeTest, SameNavyInBothAppearancesWithAWhiteLetter) {
    uiApplication();
    LightTheme restore;
    for (auto a : {ui::Appearance::light, ui::Appearance::dark}) {
        ui::Theme::setAppearance(a);
        std::unique_ptr<QWidget> badge(ui::BrandBadge{40}.make());
        EXPECT_EQ(badge->size(), QSize(40, 40));
        // Leaves out the window background, so that pixels outside the rounded shape stay
        // transparent as render filled them. With a corner radius of 9, the pixel at 0, 0 lies
        // outside it.
        const QImage picture = render(*badge, QWidget::DrawChildren);
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << "rounded corner";
        EXPECT_TRUE(nearColor(picture.pixelColor(4, 20), QColor(14, 26, 51)));
        // Searches the middle 24 by 24 pixels for one nearly white pixel, since the exact place of
        // the letter's strokes depends on the font.
        bool white = false;
        for (int y = 8; y < 32 && !white; ++y)
            for (int x = 8; x < 32 && !white; ++x) white = picture.pixelColor(x, y).lightness() > 240;
        EXPECT_TRUE(white);
    }
}

// Compares values only and draws nothing, so no application object is needed. The radius passed in
// comes back unchanged, and a field differs from a card by its paper fill and by having no shadow
// at all.
TEST(VisualKitCardTest, CardAndFieldLooks) {
    const auto card = ui::glassCardStyle(14);
    EXPECT_EQ(card.fill, &ui::Theme::card);
    EXPECT_EQ(card.outline, &ui::Theme::line);
    EXPECT_EQ(card.cornerRadius, 14);
    EXPECT_EQ(card.shadow, (ui::Shadow{0.07, 6, 0, 2}));
    const auto field = ui::fieldStyleLook(8);
    EXPECT_EQ(field.fill, &ui::Theme::paper);
    EXPECT_EQ(field.outline, &ui::Theme::line);
    EXPECT_EQ(field.cornerRadius, 8);
    EXPECT_FALSE(field.shadow.has_value());
}

}  // namespace

}  // namespace visualKitTests
