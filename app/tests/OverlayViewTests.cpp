/*
 * Checks the overlay card in two ways: through the plain values that OverlayView::look derives
 * from an OverlayModel, and through the real widgets as they are sized, laid out and painted. The
 * widget tests share a fixture with the Qt application, a light theme and a model. Each builds its
 * view first and changes the model afterwards, so the sizes and pixels it reads also show that the
 * view follows its model. Positions in the rendered pictures are counted from the shadow margin
 * around the card.
 */
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Platform/Display/Panel.hpp"
#include "app/UI/OverlayModel.hpp"
#include "app/UI/OverlayView.hpp"
#include "app/UI/Theme.hpp"
#include "app/tests/UiTestSupport.hpp"

namespace overlayViewTests {

namespace ui = orvanta::ui;
using orvanta::Suggestion;
using orvanta::SuggestionKind;
using orvanta::platform::Uuid;

namespace {

// The id is new on every call, so two calls make two distinct entries even when the text is the
// same. A test that wants to update an entry must keep the returned Suggestion, change it and put
// it back in the model.
Suggestion viewSuggestion(SuggestionKind kind, const std::string& text, bool complete = true) {
    Suggestion s;
    s.id = Uuid::random();
    s.kind = kind;
    s.text = text;
    s.isComplete = complete;
    return s;
}

TEST(OverlayViewLookTest, SizesOpacitiesAndHeaders) {
    ui::OverlayModel model;
    model.fontSize = 12;
    model.opacity = 0;
    model.items = std::vector<Suggestion>{viewSuggestion(SuggestionKind::insight, "a", false),
                                          viewSuggestion(SuggestionKind::answer, "b", false),
                                          viewSuggestion(SuggestionKind::recall, "c")};
    auto look = ui::OverlayView::look(model);
    EXPECT_EQ(look.cardFillOpacity, 0.55);
    EXPECT_FALSE(look.header.has_value()) << "items, no label, no banner: no header row";
    ASSERT_EQ(look.entries.size(), 3u);
    EXPECT_EQ(look.dividers, 2u);
    struct Row {
        std::string title;
        std::string symbol;
        // Held as a pointer and compared by address: the look has to refer to the theme's own
        // colour object, and an equal copy would not match.
        const ui::ThemeColor* color;
        double size;
        double opacity;
    };
    // At font size 12 an insight gets 15 while an answer and a recall get 11. The 0.85 of the
    // insight belongs to its unfinished state and becomes 1 once it is complete.
    const std::vector<Row> rows = {{"INTUITION", "exclamationmark.triangle", &ui::Glass::amber, 15, 0.85},
                                   {"RÉPONSE", "text.bubble", &ui::Theme::muted, 11, 0.6},
                                   {"RAPPEL", "clock.arrow.circlepath", &ui::Theme::muted, 11, 0.6}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(look.entries[i].title, rows[i].title);
        EXPECT_EQ(look.entries[i].symbol, rows[i].symbol);
        EXPECT_EQ(look.entries[i].headerColor, rows[i].color);
        EXPECT_EQ(look.entries[i].textSize, rows[i].size);
        EXPECT_EQ(look.entries[i].textOpacity, rows[i].opacity);
    }

    // auto makes a copy of the list, so the edits below do not reach the model until the whole
    // list is assigned back.
    auto items = model.items.get();
    items[0].isComplete = true;
    items.push_back(viewSuggestion(SuggestionKind::translation, "d"));
    model.items = items;
    model.activeModesLabel = std::string("Vente + Code");
    model.opacity = 1;
    look = ui::OverlayView::look(model);
    EXPECT_EQ(look.entries[0].textOpacity, 1);
    EXPECT_EQ(look.entries[3].title, "TRADUCTION");
    EXPECT_EQ(look.entries[3].symbol, "character.bubble");
    EXPECT_EQ(look.cardFillOpacity, 1);
    ASSERT_TRUE(look.header.has_value());
    EXPECT_FALSE(look.header->banner.has_value());
    EXPECT_EQ(look.header->modeLabel, "Vente + Code");
    EXPECT_EQ(look.header->bannerSize, 11) << "the floor";

    ui::OverlayModel bannerOnly;
    bannerOnly.banner = std::optional<std::string>("Orva : écoute");
    bannerOnly.fontSize = 18;
    look = ui::OverlayView::look(bannerOnly);
    ASSERT_TRUE(look.header.has_value());
    // Both banner sizes fit three less than the font size with a floor of 11: 18 gives 15, whereas
    // 12 would give 9 and was raised to 11 above.
    EXPECT_EQ(look.header->bannerSize, 15);
    EXPECT_TRUE(look.entries.empty());
    // Three entries had two dividers. With none the count must stay at 0, since one less than an
    // unsigned 0 would wrap round to a huge number.
    EXPECT_EQ(look.dividers, 0u);
    bannerOnly.activeModesLabel = std::string("Vente");
    bannerOnly.banner = std::optional<std::string>("Toutes vos données ont été effacées de cet ordinateur.");
    EXPECT_EQ(ui::OverlayView::look(bannerOnly).header->modeLabel, "") << "a banner alone carries no modes tag";
    bannerOnly.items = std::vector<Suggestion>{viewSuggestion(SuggestionKind::answer, "Proposez un essai.")};
    EXPECT_EQ(ui::OverlayView::look(bannerOnly).header->modeLabel, "Vente") << "the tag goes with the suggestions";
}

// Qt widgets need an application object first, so SetUp creates it and the views are built in the
// test bodies: a member would be constructed before SetUp runs. A view declared in a test body is
// also destroyed before the model it was given.
class OverlayViewWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { orvanta::testing::uiApplication(); }
    orvanta::testing::LightTheme light;
    ui::OverlayModel model;
};

TEST_F(OverlayViewWidgetTest, CardGrowsWithContentAndKeepsStreamingWidgets) {
    ui::OverlayView view(model);
    const auto empty = view.fittingSize();
    EXPECT_EQ(empty.width, 380);
    EXPECT_EQ(empty.height, 24) << "only the padding";

    auto first = viewSuggestion(SuggestionKind::answer, "Proposez un essai de deux semaines.", false);
    model.items = std::vector<Suggestion>{first};
    const auto one = view.fittingSize();
    EXPECT_GT(one.height, 24 + 11 + 3);
    const auto labels = view.widget()->findChildren<QLabel*>();
    const QLabel* textLabel = nullptr;
    for (const QLabel* label : labels)
        if (label->text().startsWith("Proposez")) textLabel = label;
    ASSERT_NE(textLabel, nullptr);
    // pixelSize answers -1 for a font set in points, so this also pins that the size is given in
    // pixels.
    EXPECT_EQ(textLabel->font().pixelSize(), 18);

    first.text += " Rappelez le retour sur investissement mesuré chez leurs concurrents directs.";
    first.isComplete = true;
    model.items = std::vector<Suggestion>{first, viewSuggestion(SuggestionKind::insight, "Il hésite sur le prix.")};
    bool same = false;
    // Only addresses are compared. textLabel must not be dereferenced here, as rebuilding the
    // entry could have deleted it.
    for (const QLabel* label : view.widget()->findChildren<QLabel*>()) same = same || label == textLabel;
    EXPECT_TRUE(same) << "the entry's widgets are kept while it streams";
    EXPECT_GT(view.fittingSize().height, one.height + 20);

    model.width = 300;
    EXPECT_EQ(view.fittingSize().width, 300);
}

TEST_F(OverlayViewWidgetTest, ABannerWiderThanTheCardGoesOnMoreLines) {
    ui::OverlayView view(model);
    model.width = 300;
    model.activeModesLabel = std::string("Vente");
    model.banner = std::optional<std::string>("Orva écoute");
    const double oneLine = view.fittingSize().height;
    model.banner = std::optional<std::string>("Orva : Serveur compagnon arrêté : l'adresse est déjà utilisée par un "
                                              "autre programme de cet ordinateur");
    EXPECT_GT(view.fittingSize().height, oneLine + 10) << "not cut at the card's edge";
    EXPECT_EQ(view.fittingSize().width, 300);
}

TEST_F(OverlayViewWidgetTest, MarkerIsMagentaAndTheCardNeverBelowHalfOpaque) {
    ui::OverlayView view(model);
    model.testMarker = true;
    model.opacity = 0;
    QWidget* widget = view.widget();
    widget->adjustSize();
    // fittingSize measures the card without its shadow, so the margin is added above and below; it
    // is rounded up so that the shadow is not cut.
    widget->resize(widget->minimumWidth(), static_cast<int>(view.fittingSize().height + 2 * std::ceil(
                                                                                           ui::OverlayView::shadowMargin())));
    // DrawWindowBackground is left out: a background painted behind the card would hide the
    // transparency that is read below.
    const QImage picture = orvanta::testing::render(*widget, QWidget::DrawChildren);
    const int edge = static_cast<int>(std::ceil(ui::OverlayView::shadowMargin()));
    // Inside the marker, away from its text.
    const QColor marker = picture.pixelColor(edge + 20, edge + 12 + 5);
    EXPECT_EQ(marker, QColor(255, 0, 255));
    // Looks along one row of the marker for a pixel of its lettering. Pure magenta has a lightness
    // of about 127, half of 255, so only something close to white gets over 240. The scan stays 16
    // pixels away from the card's sides.
    bool whiteText = false;
    for (int x = edge + 16; x < widget->width() - edge - 16 && !whiteText; ++x)
        whiteText = picture.pixelColor(x, edge + 12 + 35).lightness() > 240;
    EXPECT_TRUE(whiteText);
    // The card's fill, in the padding: at least 55 % opaque white.
    const QColor fill = picture.pixelColor(edge + 6, edge + 6);
    // 0.55 of 255 is 140.25, hence 140.
    EXPECT_GE(fill.alpha(), 140);
}

TEST_F(OverlayViewWidgetTest, ALongBannerWrapsInsideTheCardBesideTheModeLabel) {
    ui::OverlayView view(model);
    model.activeModesLabel = std::string("Vente + Général");
    model.banner = std::optional<std::string>("Orva écoute");
    const double oneLine = view.fittingSize().height;
    model.banner = std::optional<std::string>(
        "Pense à prévenir : « Pour prendre de bonnes notes, j'enregistre notre échange. Cela vous convient-il ? »");
    const auto size = view.fittingSize();
    EXPECT_EQ(size.width, 380);

    // Laid out at that size, as the panel shows it.
    QWidget* card = view.widget();
    const int edge = static_cast<int>(std::ceil(ui::OverlayView::shadowMargin()));
    card->resize(card->minimumWidth(), static_cast<int>(size.height) + 2 * edge);
    // Qt puts off the layout of a hidden widget, so the card is shown and the pending events are
    // run before any geometry is read.
    card->show();
    QCoreApplication::processEvents();
    auto* banner = card->findChild<QLabel*>("overlayBanner");
    auto* mode = card->findChild<QWidget*>("overlayModeLabel");
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(mode, nullptr);
    // A child's position is relative to its parent, so both rectangles are moved into the card's
    // coordinates before they are compared.
    const QRect text(banner->mapTo(card, QPoint(0, 0)), banner->size());
    const QRect label(mode->mapTo(card, QPoint(0, 0)), mode->size());
    const int lineHeight = QFontMetrics(banner->font()).lineSpacing();
    EXPECT_GE(banner->height(), 2 * lineHeight) << "the banner runs over several lines";
    // A label can be tall and still cut its text: heightForWidth is the height that the whole text
    // needs at the width the label was given.
    EXPECT_GE(banner->height(), banner->heightForWidth(banner->width())) << "every line is shown";
    EXPECT_LE(text.right(), card->width() - edge - static_cast<int>(ui::OverlayView::paddingH))
        << "no word runs past the card";
    EXPECT_LE(text.bottom(), card->height() - edge) << "the last line is inside the card";
    EXPECT_GE(mode->width(), mode->sizeHint().width()) << "the mode label stays whole";
    EXPECT_LT(text.right(), label.left()) << "beside the banner, not over it";
    EXPECT_GE(size.height, oneLine + lineHeight) << "the card grows by the extra lines";
    card->hide();
}

TEST_F(OverlayViewWidgetTest, OnAnOpaqueBackingTheCardFillsItsPlaceWithoutTransparency) {
    ui::OverlayView view(model);
    // At the lowest opacity the two backings differ most: the see-through card is painted at its
    // faintest, and the opaque one must ignore the setting.
    model.opacity = 0;
    model.banner = std::optional<std::string>("Orva écoute");
    QWidget* widget = view.widget();
    const int edge = static_cast<int>(std::ceil(ui::OverlayView::shadowMargin()));
    widget->resize(widget->minimumWidth(), static_cast<int>(view.fittingSize().height) + 2 * edge);
    auto* content = dynamic_cast<orvanta::platform::display::PanelContent*>(widget);
    ASSERT_NE(content, nullptr) << "the panel must be able to tell the card its backing";
    const QColor card = orvanta::testing::toColor(ui::Theme::card.current());
    struct Case {
        orvanta::platform::display::PanelBacking backing;
        bool opaque;
    };
    // Both backings are tried on one widget, the see-through one first, so the change must also
    // reach a card that has already been painted.
    for (const Case c : {Case{orvanta::platform::display::PanelBacking::translucent, false},
                         Case{orvanta::platform::display::PanelBacking::opaque, true}}) {
        content->setBacking(c.backing);
        const QImage picture = orvanta::testing::render(*widget, QWidget::DrawChildren);
        // The card's very corner, and its padding.
        const QColor corner = picture.pixelColor(edge, edge);
        const QColor padding = picture.pixelColor(edge + 6, edge + 4);
        if (c.opaque) {
            EXPECT_EQ(corner.alpha(), 255) << "no rounded corner to show black";
            EXPECT_EQ(padding.alpha(), 255) << "no see-through fill";
            EXPECT_TRUE(orvanta::testing::nearColor(padding, card)) << "the theme's card colour";
        } else {
            EXPECT_LT(corner.alpha(), 128) << "rounded on a see-through window";
            EXPECT_LT(padding.alpha(), 255) << "the opacity setting applies";
        }
    }
}

}  // namespace

}  // namespace overlayViewTests
