#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Platform/Web/WebPage.hpp"
#include "app/UI/Fonts.hpp"

class QWidget;

namespace orvanta::ui {

class KatexSchemeHandler;

// A transparent web page that typesets one text with its LaTeX, and reports
// the height the text takes. The page and the typesetter come only from the
// private scheme; the text goes in as text, never as markup.
class MathWebView {
public:
    struct Content {
        std::string text;
        double size = 15;
        FontWeight weight = FontWeight::regular;
        bool dark = false;
        double opacity = 1;  // of the text
        bool operator==(const Content&) const = default;
    };

    static constexpr double initialHeight = 24;
    static constexpr double minimumHeight = 20;
    static constexpr double maximumHeight = 1200;
    static constexpr const char* pageURL = "orva-katex://app/";

    // Drives `page` (loads the math page at once); `onHeight` receives every
    // height the page measures, already clamped.
    MathWebView(std::unique_ptr<platform::web::WebPage> page, std::function<void(double)> onHeight);
    // A view on the web engine, served by `handler` (the default resources
    // when none).
    static std::unique_ptr<MathWebView> make(std::function<void(double)> onHeight, QWidget* parent,
                                             const KatexSchemeHandler* handler = nullptr);
    MathWebView(const MathWebView&) = delete;
    MathWebView& operator=(const MathWebView&) = delete;

    // Shows the content: at once when the page is loaded, otherwise when it
    // is (only the last content given before then).
    void apply(const Content& content);
    bool loaded() const noexcept { return loaded_; }
    const std::optional<Content>& pending() const noexcept { return pending_; }
    QWidget* widget() { return page_->widget(); }

    // The fixed page, built once: policy, style sheet, the text's box and the scripts.
    static const std::string& page();
    // The script that shows the content; nothing when the text cannot be encoded.
    static std::optional<std::string> script(const Content& content);
    // A measured height as shown: ceil(h) + 2, within 20 and 1200.
    static double clampedHeight(double measured);
    // Only the page's own loads: main frame, not a link, a form or history,
    // and only the private scheme or about:blank.
    static bool allowNavigation(const platform::web::NavigationRequest& request);
    static platform::web::WebPageConfig config(const KatexSchemeHandler& handler);
    // Call once before the Qt application object exists.
    static void registerScheme();

private:
    void pageLoaded();
    void message(const std::string& channel, const std::string& body);

    std::unique_ptr<platform::web::WebPage> page_;
    std::function<void(double)> onHeight_;
    bool loaded_ = false;
    std::optional<Content> pending_;
};

}  // namespace orvanta::ui
