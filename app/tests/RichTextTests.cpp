/*
 * Follows text with formulas from the string to the screen, one layer at a time. MathWebView turns
 * content into a setContent script, the page typesets it and sends back its height as the message
 * "h", and the view clamps that height before passing it to its callback. The script, height,
 * navigation and page rules are tested as plain functions, the scheme handler on a temporary
 * folder, and the view's logic with a fake page. MathPageTest then repeats the path on the real
 * web engine, with the typesetter files found below the current directory. The last test covers
 * RichText, which picks a label or a web view for a text.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform/Web/WebPage.hpp"
#include "app/UI/KatexSchemeHandler.hpp"
#include "app/UI/MathWebView.hpp"
#include "app/UI/RichText.hpp"
#include "app/UI/Theme.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace richTextTests {

namespace ui = orvanta::ui;
namespace web = orvanta::platform::web;
namespace fs = std::filesystem;
using Content = ui::MathWebView::Content;

namespace {

TEST(MathWebViewScriptTest, TextGoesInAsAStringLiteralWithSizeWeightAndColour) {
    struct Case {
        Content content;
        std::string script;
    };
    // The text travels as the one element of a JSON array, read back with [0], so quotes,
    // backslashes and line ends are escaped and cannot end the literal. The size is cut to a whole
    // number, 18.9 to 18, and heavy is held at 700 like bold. The dark flag picks the colour; an
    // opacity turns it into rgba, where #0E1A33 becomes 14, 26, 51.
    const std::vector<Case> cases = {
        {{"x", 18.9, ui::FontWeight::semibold, false}, R"(setContent(["x"][0], 18, 600, '#0E1A33'))"},
        {{"x", 14, ui::FontWeight::bold, true}, R"(setContent(["x"][0], 14, 700, '#EAEFFA'))"},
        {{"x", 14, ui::FontWeight::heavy, true}, R"(setContent(["x"][0], 14, 700, '#EAEFFA'))"},
        {{"x", 14, ui::FontWeight::medium, false}, R"(setContent(["x"][0], 14, 500, '#0E1A33'))"},
        {{"x", 14, ui::FontWeight::regular, false}, R"(setContent(["x"][0], 14, 400, '#0E1A33'))"},
        {{"a\"b'c\\d\n</script><b>", 12, ui::FontWeight::regular, false},
         R"(setContent(["a\"b'c\\d\n</script><b>"][0], 12, 400, '#0E1A33'))"},
        {{"x", 14, ui::FontWeight::regular, false, 0.6}, R"(setContent(["x"][0], 14, 400, 'rgba(14, 26, 51, 0.600)'))"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::MathWebView::script(c.content), c.script);

    const auto longScript = ui::MathWebView::script({std::string(7000, 'a'), 15, ui::FontWeight::regular, false});
    ASSERT_TRUE(longScript.has_value());
    // Of 7000 letters, 6000 are kept, followed by an ellipsis, here in its three UTF-8 bytes. The
    // quotes at both ends make the match exact: one letter more or less would not be found.
    EXPECT_NE(longScript->find("\"" + std::string(6000, 'a') + "\xE2\x80\xA6\""), std::string::npos);
    // The byte 0xFF never occurs in UTF-8, so no script is made at all.
    EXPECT_FALSE(ui::MathWebView::script({"bad \xFF byte", 15, ui::FontWeight::regular, false}).has_value());
}

TEST(MathWebViewPolicyTest, HeightsAndNavigations) {
    // The height is rounded up, given 2 more, then held between 20 and 1200: 500.1 becomes 501,
    // then 503; 17.2 becomes 18, then 20; 0 gives 2 and is raised to 20; 5000 is cut to 1200.
    for (auto [measured, shown] : std::vector<std::pair<double, double>>{
             {17.2, 20}, {500.1, 503}, {5000, 1200}, {18, 20}, {19, 21}, {0, 20}}) {
        EXPECT_EQ(ui::MathWebView::clampedHeight(measured), shown) << measured;
    }
    struct Nav {
        web::NavigationRequest request;
        bool allowed;
    };
    // A navigation passes when it is typed or of type other, has its third field set, and goes to
    // the page's own address or about:blank. The same address is refused when it comes from a
    // link, a form, a reload or the history.
    const std::vector<Nav> navigations = {
        {{"orva-katex://app/", web::NavigationType::typed, true}, true},
        {{"orva-katex://app/", web::NavigationType::other, true}, true},
        {{"about:blank", web::NavigationType::other, true}, true},
        {{"orva-katex://app/", web::NavigationType::linkActivated, true}, false},
        {{"orva-katex://app/", web::NavigationType::formSubmitted, true}, false},
        {{"orva-katex://app/", web::NavigationType::reload, true}, false},
        {{"orva-katex://app/", web::NavigationType::backForward, true}, false},
        {{"orva-katex://app/", web::NavigationType::other, false}, false},
        {{"https://example.com/", web::NavigationType::other, true}, false},
        {{"file:///etc/passwd", web::NavigationType::typed, true}, false},
        {{"data:text/html,hi", web::NavigationType::other, true}, false},
    };
    for (const auto& n : navigations)
        EXPECT_EQ(ui::MathWebView::allowNavigation(n.request), n.allowed) << n.request.url;
}

TEST(MathWebViewPageTest, PolicyAndScriptsComeOnlyFromThePrivateScheme) {
    const std::string& page = ui::MathWebView::page();
    // Comparing addresses shows that both calls return the same string object, not equal copies.
    EXPECT_EQ(&page, &ui::MathWebView::page()) << "built once";
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
                        "orva-katex:;"),
              std::string::npos);
    EXPECT_NE(page.find("<div id=\"c\"></div>"), std::string::npos);
    // Every script element has a source on the scheme: nothing inline.
    std::size_t scripts = 0;
    // The search resumes one character further on, so it cannot find the same tag again. Closing
    // tags have a slash after the bracket and are not counted.
    for (auto at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
        ++scripts;
        const std::string opening = "<script src=\"orva-katex://app/";
        EXPECT_EQ(page.compare(at, opening.size(), opening), 0);
    }
    EXPECT_EQ(scripts, 3u);
}

TEST(KatexSchemeHandlerTest, ServesOnlyAllowedFilesBelowItsRoot) {
    orvanta::testing::TempDir dir;
    const fs::path root = dir.path() / "katex";
    fs::create_directories(root / "fonts");
    fs::create_directories(root / ".hidden");
    const auto write = [](const fs::path& p, const std::string& body) { std::ofstream(p, std::ios::binary) << body; };
    write(root / "katex.min.js", "js");
    write(root / "katex.min.css", "css");
    // The length is given because the zero byte would otherwise end the string after "w". The same
    // three bytes are expected back below, so a body cut at the zero would show.
    write(root / "fonts" / "Main.woff2", std::string("w\0f", 3));
    write(root / ".hidden" / "x.js", "secret");
    write(root / "notes.txt", "text");
    write(dir.path() / "outside.js", "outside");
    // The handler is given the inner folder, which leaves outside.js one level above its root.
    const ui::KatexSchemeHandler handler(root);

    struct Case {
        std::string path;
        std::optional<std::string> mime;
    };
    // A path with ".." is refused even when it would lead back to an allowed file, as in
    // /fonts/../katex.min.js. Refused too are a double slash, a hidden folder, an extension off
    // the list, a folder and a missing file.
    const std::vector<Case> cases = {
        {"/katex.min.js", "application/javascript"},
        {"/katex.min.css", "text/css"},
        {"/fonts/Main.woff2", "font/woff2"},
        {"/fonts/Missing.woff2", std::nullopt},
        {"/../outside.js", std::nullopt},
        {"/fonts/../katex.min.js", std::nullopt},
        {"//katex.min.js", std::nullopt},
        {"/.hidden/x.js", std::nullopt},
        {"/notes.txt", std::nullopt},
        {"/fonts", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reply = handler.serve(c.path);
        EXPECT_EQ(reply.has_value(), c.mime.has_value()) << c.path;
        if (reply && c.mime) {
            EXPECT_EQ(reply->mimeType, *c.mime) << c.path;
        }
    }
    EXPECT_EQ(handler.serve("/fonts/Main.woff2")->body, std::string("w\0f", 3));
    // The root path has no file behind it in this folder; its answer is the page that MathWebView
    // builds.
    const auto page = handler.serve("/");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mimeType, "text/html");
    EXPECT_EQ(page->body, ui::MathWebView::page());
    EXPECT_EQ(ui::KatexSchemeHandler::mimeType("x.bin"), "application/octet-stream");
}

// The view's side of the page, with a page that does what it is told.
TEST(MathWebViewCoordinatorTest, PendingContentWaitsForTheLoadAndHeightsComeBackClamped) {
    auto owned = std::make_unique<web::FakeWebPage>();
    // The view takes ownership of the page on construction, so this reference is good only while
    // the view lives.
    web::FakeWebPage& page = *owned;
    std::vector<double> heights;
    ui::MathWebView view(std::move(owned), [&](double h) { heights.push_back(h); });
    EXPECT_EQ(page.loads, std::vector<std::string>{"orva-katex://app/"});

    view.apply({"first $x^2$", 15, ui::FontWeight::regular, false});
    // Before the load there is room for one pending content, and the second call replaces the
    // first.
    view.apply({"second $x^2$", 16, ui::FontWeight::regular, false});
    EXPECT_TRUE(page.scripts.empty());
    ASSERT_TRUE(view.pending().has_value());
    EXPECT_EQ(view.pending()->text, "second $x^2$");

    // The fake page does not load by itself; the test announces the load, and the view then sends
    // the pending content and empties its slot.
    page.onLoaded(true);
    ASSERT_EQ(page.scripts.size(), 1u) << "only the last content before the load";
    EXPECT_NE(page.scripts[0].find("second"), std::string::npos);
    EXPECT_FALSE(view.pending().has_value());
    // Once the page is loaded, content is sent at once.
    view.apply({"third", 16, ui::FontWeight::regular, true});
    EXPECT_EQ(page.scripts.size(), 2u);

    // Seven messages give three heights: a body counts only if the whole of it is a finite number,
    // so "12px" and "nan" are dropped. A message under another name is ignored, even with a good
    // number.
    for (const char* body : {"17.2", "500.1", "5000", "abc", "", "12px", "nan"}) page.onMessage("h", body);
    page.onMessage("other", "40");
    EXPECT_EQ(heights, (std::vector<double>{20, 503, 1200}));
}

// The real page on the web engine, looked at through its document.
class MathPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvanta::testing::uiApplication();
        // The appearance is shared by the whole process, so it is set here and put back in
        // TearDown.
        ui::Theme::setAppearance(ui::Appearance::light);
        heights.clear();
        view = ui::MathWebView::make([this](double h) { heights.push_back(h); }, nullptr, &handler);
        // The view creates the widget but leaves its ownership to the caller, here to host.
        host = std::unique_ptr<QWidget>(view->widget());
        host->resize(360, 200);
        host->show();
        // Loading needs a running event loop, which the wait provides. If this fails, the test
        // body is not run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->loaded(); }, 30000)) << "the page did not load";
    }
    void TearDown() override {
        ui::Theme::setAppearance(ui::Appearance::light);
        // The view goes before the widget it drives. Left to the members' order, the widget would
        // go first, as host is declared after view.
        view.reset();
        host.reset();
    }

    // Runs a script in the page and waits for its result.
    QVariant evaluate(const QString& script) {
        // The cast holds because the view's widget is the QWebEngineView itself, not a container
        // around one.
        auto* engineView = qobject_cast<QWebEngineView*>(host.get());
        QVariant result;
        bool done = false;
        // The script runs in another process and its result comes back through the event loop, so
        // the loop must turn before there is a value to return.
        engineView->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        return result;
    }
    void show(const std::string& text, bool dark = false) {
        // Heights of earlier content are dropped first; otherwise the wait below would end on an
        // old report.
        heights.clear();
        view->apply({text, 15, ui::FontWeight::semibold, dark});
        // A fatal assertion leaves only this helper, which is why the tests wrap their calls in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !heights.empty(); }, 10000)) << "no height reported";
    }

    // The typesetter as the build installs it.
    const ui::KatexSchemeHandler handler{fs::current_path() / "share" / "orvanta" / "katex"};
    // Declared after the handler, which therefore outlives the view that uses it.
    std::unique_ptr<ui::MathWebView> view;
    std::unique_ptr<QWidget> host;
    std::vector<double> heights;
};

TEST_F(MathPageTest, TypesetsMathAndShowsMarkupAsText) {
    ASSERT_NO_FATAL_FAILURE(
        show("Prix : $\\frac{a}{b} + \\sqrt{x}$ puis \\(x^2\\) <script>document.title='h:999'</script> <b>gras</b>"));
    // Both ways of marking a formula count, the dollar signs and \( \), hence at least two.
    EXPECT_GE(evaluate("document.querySelectorAll('#c .katex').length").toInt(), 2);
    // The search is limited to the content element, as the page has script elements of its own.
    EXPECT_EQ(evaluate("document.querySelectorAll('#c script, #c b').length").toInt(), 0);
    EXPECT_TRUE(evaluate("document.getElementById('c').textContent").toString().contains("<script>document.title"));
    EXPECT_TRUE(evaluate("document.getElementById('c').textContent").toString().contains("<b>gras</b>"));
    // The typesetter's own style sheet and a font came over the private scheme.
    EXPECT_EQ(evaluate("getComputedStyle(document.querySelector('.katex')).fontSize").toString(), "16.5px");
    // Fonts are fetched once the laid-out text needs them, possibly after the first height report,
    // so this is asked repeatedly rather than once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return evaluate("Array.from(document.fonts).filter(f => f.family.includes('KaTeX_Main') && "
                            "f.status === 'loaded').length")
                       .toInt() > 0;
        },
        5000));
    EXPECT_GE(heights.back(), 20);
    EXPECT_LT(heights.back(), 200);
    // show() applies semibold, which the script passes on as 600.
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('c')).fontWeight").toString(), "600");
}

TEST_F(MathPageTest, ColourFollowsTheAppearance) {
    ASSERT_NO_FATAL_FAILURE(show("$x = 1$", false));
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('c')).color").toString(), "rgb(14, 26, 51)");
    // The same formula again, so only the dark flag differs. The theme stays light, which shows
    // that the colour comes from the content and not from the current appearance.
    ASSERT_NO_FATAL_FAILURE(show("$x = 1$", true));
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('c')).color").toString(), "rgb(234, 239, 250)");
}

TEST_F(MathPageTest, NoLinksNoNavigationNoNetwork) {
    // These three commands are ones KaTeX honours only when its trust option allows them; \htmlId
    // would give an element the id x.
    ASSERT_NO_FATAL_FAILURE(
        show("\\(\\href{https://example.com}{lien}\\) et \\(\\url{https://example.com}\\) $$\\htmlId{x}{y}$$"));
    EXPECT_EQ(evaluate("document.querySelectorAll('#c a').length").toInt(), 0) << "untrusted commands make no links";
    EXPECT_EQ(evaluate("document.getElementById('x') === null").toBool(), true);

    // The trailing 1 gives the script a plain result to send back.
    evaluate("location.href = 'https://example.com/'; 1");
    // A navigation starts only after the script ends, so it is given time to be attempted before
    // the address is read.
    QTest::qWait(300);
    EXPECT_EQ(evaluate("location.href").toString(), "orva-katex://app/");
    // A request off the scheme is refused before it is made.
    EXPECT_EQ(evaluate("(function(){ try { var x = new XMLHttpRequest(); x.open('GET', 'https://example.com/', false);"
                       " x.send(); return 'sent'; } catch (e) { return 'refused'; } })()")
                  .toString(),
              "refused");
    EXPECT_TRUE(evaluate("window.open('https://example.com/') === null").toBool()) << "no windows";
}

TEST_F(MathPageTest, HeightFollowsTheContent) {
    // A single short formula sets the height that the three displayed formulas must exceed by more
    // than 40.
    ASSERT_NO_FATAL_FAILURE(show("$x$"));
    const double small = heights.back();
    ASSERT_NO_FATAL_FAILURE(
        show("$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$\n$$\\int_0^1 x\\,dx$$\n$$\\prod_{k=1}^{m} k$$"));
    // The first report can come before the typesetter's fonts arrive; the height must follow them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heights.back() > small + 40; }, 10000))
        << "last height " << heights.back() << " against " << small;
    // Reported heights are whole numbers, because the measure is rounded up before the fixed
    // margin is added.
    EXPECT_EQ(heights.back(), std::ceil(heights.back()));
}

TEST(RichTextTest, PlainTextNeverStartsAWebPage) {
    orvanta::testing::uiApplication();
    const ui::KatexSchemeHandler handler{fs::current_path() / "share" / "orvanta" / "katex"};
    // RichText keeps this pointer for the widgets it makes later, so it is set back to null at the
    // end, before the local handler goes.
    ui::RichText::setSchemeHandler(&handler);
    // One dollar sign with no partner marks no formula, so a price stays plain text in a label.
    ui::RichText content{"Le prix est de $40 par mois", 15};
    std::unique_ptr<QWidget> widget(content.make());
    EXPECT_TRUE(widget->findChildren<QWebEngineView*>().isEmpty());
    EXPECT_EQ(widget->findChildren<QLabel*>().size(), 1);

    content.text = "Le prix est de $\\frac{40}{2}$ par mois";
    // The update works inside the same outer widget: its label is removed and a web view takes its
    // place.
    content.update(widget.get());
    ASSERT_EQ(widget->findChildren<QWebEngineView*>().size(), 1);
    EXPECT_TRUE(widget->findChildren<QLabel*>().isEmpty());
    // The event loop has not turned since the update, so no height can have come from the page and
    // the starting height still holds.
    EXPECT_EQ(widget->findChildren<QWebEngineView*>()[0]->height(), 24) << "before the page measures";

    content.text = "Plus de maths";
    // Going back to plain text removes the web view as well, rather than hiding it.
    content.update(widget.get());
    EXPECT_TRUE(widget->findChildren<QWebEngineView*>().isEmpty());
    EXPECT_EQ(widget->findChildren<QLabel*>()[0]->text(), "Plus de maths");
    ui::RichText::setSchemeHandler(nullptr);
}

}  // namespace

}  // namespace richTextTests
