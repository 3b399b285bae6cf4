/*
 * Shows text with formulas in a web page and reports the height it needs. Content goes in through
 * apply, which turns it into one script call or keeps it until the page has loaded. The measured
 * height comes back as a message on channel "h" and is clamped before it reaches the callback. A
 * KatexSchemeHandler serves the page and its scripts, and navigation is limited to the program's
 * own load.
 */
#include "app/UI/MathWebView.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/UI/KatexSchemeHandler.hpp"
#include "app/UI/Theme.hpp"
#include "core/SecurityKit/WebSafety.hpp"

namespace orvanta::ui {

using platform::web::NavigationRequest;
using platform::web::NavigationType;

MathWebView::MathWebView(std::unique_ptr<platform::web::WebPage> page, std::function<void(double)> onHeight)
    : page_(std::move(page)), onHeight_(std::move(onHeight)) {
    // The handlers are set before load so that no early event is missed. They capture this, so the
    // view must stay at one address while the page lives.
    page_->onLoaded = [this](bool) { pageLoaded(); };
    page_->onMessage = [this](const std::string& channel, const std::string& body) { message(channel, body); };
    page_->load(pageURL);
}

std::unique_ptr<MathWebView> MathWebView::make(std::function<void(double)> onHeight, QWidget* parent,
                                               const KatexSchemeHandler* handler) {
    static const KatexSchemeHandler resources;
    const KatexSchemeHandler& server = handler != nullptr ? *handler : resources;
    return std::make_unique<MathWebView>(platform::web::makeWebEnginePage(config(server), parent),
                                         std::move(onHeight));
}

void MathWebView::registerScheme() { platform::web::registerScheme(std::string(WebSafety::katexScheme)); }

platform::web::WebPageConfig MathWebView::config(const KatexSchemeHandler& handler) {
    platform::web::WebPageConfig config;
    config.scheme = std::string(WebSafety::katexScheme);
    // The handler is captured by value, so the page doesn't depend on how long the caller's
    // handler lives.
    config.serve = [handler](std::string_view path) { return handler.serve(path); };
    config.allowNavigation = allowNavigation;
    return config;
}

void MathWebView::apply(const Content& content) {
    if (!loaded_) {
        // Only the latest content is kept; an earlier one still waiting is replaced.
        pending_ = content;
        return;
    }
    if (auto s = script(content)) page_->runScript(*s);
}

void MathWebView::pageLoaded() {
    // Set before apply, which would otherwise put the content back into pending_.
    loaded_ = true;
    if (pending_) {
        const Content content = std::move(*pending_);
        pending_.reset();
        apply(content);
    }
}

void MathWebView::message(const std::string& channel, const std::string& body) {
    if (channel != "h") return;
    double measured = 0;
    // The whole body must be a number: "120.5" passes, while "120px" and an empty body are
    // dropped. from_chars also accepts "inf" and "nan", hence the isfinite test.
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), measured);
    if (error != std::errc{} || end != body.data() + body.size() || !std::isfinite(measured)) return;
    if (onHeight_) onHeight_(clampedHeight(measured));
}

double MathWebView::clampedHeight(double measured) {
    // A measured 40.2 becomes 41 + 2 = 43 before the limits apply.
    return std::clamp(std::ceil(measured) + 2, minimumHeight, maximumHeight);
}

std::optional<std::string> MathWebView::script(const Content& content) {
    // Cut to the limit before quoting, so that the cut can't split an escape sequence or lose the
    // closing quote.
    const std::string text = WebSafety::clampedForMath(content.text, WebSafety::mathCharacterLimit);
    std::string literal;
    try {
        // A one-element array: a correctly escaped string literal inside brackets.
        literal = nlohmann::json::array({text}).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // not UTF-8
    }
    // The palette's ink: "#0E1A33" in light, "#EAEFFA" in dark.
    const Rgb ink = Theme::ink.resolve(content.dark ? Appearance::dark : Appearance::light);
    char color[48];
    // An opacity of 1 or more takes the opaque hex form; a negative one is raised to 0.
    if (content.opacity < 1)
        std::snprintf(color, sizeof color, "rgba(%d, %d, %d, %.3f)", ink.r, ink.g, ink.b,
                      std::max(0.0, content.opacity));
    else
        std::snprintf(color, sizeof color, "#%02X%02X%02X", ink.r, ink.g, ink.b);
    return "setContent(" + literal + "[0], " + std::to_string(static_cast<long long>(content.size)) + ", " +
           std::to_string(cssWeight(content.weight)) + ", '" + std::string(color) + "')";
}

bool MathWebView::allowNavigation(const NavigationRequest& request) {
    // The program's own load reaches the policy as a typed navigation.
    const bool ownLoad = request.type == NavigationType::other || request.type == NavigationType::typed;
    // Other kinds of navigation, and loads inside frames, are refused even when their address is
    // allowed.
    return ownLoad && request.mainFrame && WebSafety::isAllowedNavigation(request.url);
}

const std::string& MathWebView::page() {
    static const std::string html = [] {
        std::string out = "<!doctype html><html><head><meta charset=\"utf-8\">\n";
        // A policy in a meta tag governs only what follows it, so it comes before the stylesheet
        // and the scripts.
        out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(WebSafety::katexCSP) + "\">\n";
        out += "<link rel=\"stylesheet\" href=\"orva-katex://app/katex.min.css\">\n";
        out += "<style>html, body { margin: 0; background: transparent; overflow: hidden; "
               "-webkit-font-smoothing: antialiased; }\n"
               "#c { font-family: system-ui, \"Cantarell\", \"DejaVu Sans\", sans-serif; line-height: 1.38; "
               "word-wrap: break-word; white-space: pre-wrap; }\n"
               ".katex { font-size: 1.1em; } .katex-display { margin: .35em 0; }</style>\n";
        out += "</head><body><div id=\"c\"></div>\n";
        // Plain script tags run in document order, so the last script can use what the first two
        // define.
        out += "<script src=\"orva-katex://app/katex.min.js\"></script>\n";
        out += "<script src=\"orva-katex://app/contrib/auto-render.min.js\"></script>\n";
        out += "<script src=\"orva-katex://app/math-page.js\"></script>\n";
        out += "</body></html>\n";
        return out;
    }();
    return html;
}

}  // namespace orvanta::ui
