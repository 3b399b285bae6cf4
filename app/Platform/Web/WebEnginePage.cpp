#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <map>

#include "app/Platform/Web/WebPage.hpp"

namespace orvanta::platform::web {

namespace {

class SchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    SchemeHandler(std::function<std::optional<SchemeReply>(std::string_view)> serve, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), serve_(std::move(serve)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const std::string path = job->requestUrl().path(QUrl::FullyEncoded).toStdString();
        const auto reply = serve_ ? serve_(path) : std::nullopt;
        if (!reply) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray::fromStdString(reply->body));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(reply->mimeType), buffer);
    }

private:
    std::function<std::optional<SchemeReply>(std::string_view)> serve_;
};

// Nothing leaves the private scheme: every other request is blocked before
// it is made, whatever the page's own policy says.
class LocalOnly final : public QWebEngineUrlRequestInterceptor {
public:
    LocalOnly(QString scheme, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), scheme_(std::move(scheme)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (url.scheme().compare(scheme_, Qt::CaseInsensitive) != 0 && url.toString() != QLatin1String("about:blank"))
            info.block(true);
    }

private:
    QString scheme_;
};

// One private profile per scheme: no disk storage, no persistent cookies,
// a cache in memory only.
QWebEngineProfile* profileFor(const WebPageConfig& config) {
    static std::map<std::string, QPointer<QWebEngineProfile>> profiles;
    auto& slot = profiles[config.scheme];
    if (slot) return slot;
    auto* profile = new QWebEngineProfile(QCoreApplication::instance());  // no name: off the record
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setSpellCheckEnabled(false);
    profile->installUrlSchemeHandler(QByteArray::fromStdString(config.scheme),
                                     new SchemeHandler(config.serve, profile));
    profile->setUrlRequestInterceptor(new LocalOnly(QString::fromStdString(config.scheme), profile));
    QWebEngineSettings* s = profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    slot = profile;
    return profile;
}

NavigationType navigationType(QWebEnginePage::NavigationType type) {
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked: return NavigationType::linkActivated;
    case QWebEnginePage::NavigationTypeTyped: return NavigationType::typed;
    case QWebEnginePage::NavigationTypeFormSubmitted: return NavigationType::formSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return NavigationType::backForward;
    case QWebEnginePage::NavigationTypeReload: return NavigationType::reload;
    case QWebEnginePage::NavigationTypeRedirect: return NavigationType::redirect;
    case QWebEnginePage::NavigationTypeOther: return NavigationType::other;
    }
    return NavigationType::other;
}

class GuardedPage final : public QWebEnginePage {
public:
    GuardedPage(std::function<bool(const NavigationRequest&)> policy, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), policy_(std::move(policy)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return policy_ && policy_({url.toString().toStdString(), navigationType(type), isMainFrame});
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    std::function<bool(const NavigationRequest&)> policy_;
};

class WebEnginePage final : public WebPage {
public:
    WebEnginePage(const WebPageConfig& config, QWidget* parent) : view_(new QWebEngineView(parent)) {
        page_ = new GuardedPage(config.allowNavigation, profileFor(config), view_);
        page_->setBackgroundColor(Qt::transparent);
        view_->setPage(page_);
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        view_->setAcceptDrops(false);
        view_->setFocusPolicy(Qt::NoFocus);
        view_->setAttribute(Qt::WA_TranslucentBackground);
        view_->setStyleSheet(QStringLiteral("background: transparent"));
        QObject::connect(page_, &QWebEnginePage::loadFinished, view_, [this](bool ok) {
            if (onLoaded) onLoaded(ok);
        });
        QObject::connect(page_, &QWebEnginePage::titleChanged, view_, [this](const QString& title) {
            const auto colon = title.indexOf(QLatin1Char(':'));
            if (colon > 0 && onMessage) onMessage(title.left(colon).toStdString(), title.mid(colon + 1).toStdString());
        });
    }
    ~WebEnginePage() override {
        // The widget belongs to its parent; it must not call back into us.
        if (view_) QObject::disconnect(page_, nullptr, view_, nullptr);
    }

    void load(const std::string& url) override { page_->load(QUrl(QString::fromStdString(url))); }
    void runScript(const std::string& script) override { page_->runJavaScript(QString::fromStdString(script)); }
    QWidget* widget() override { return view_; }

private:
    QPointer<QWebEngineView> view_;
    GuardedPage* page_ = nullptr;
};

}  // namespace

void registerScheme(const std::string& scheme) {
    QWebEngineUrlScheme entry(QByteArray::fromStdString(scheme));
    entry.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    entry.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    entry.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(entry);
}

std::unique_ptr<WebPage> makeWebEnginePage(const WebPageConfig& config, QWidget* parent) {
    return std::make_unique<WebEnginePage>(config, parent);
}

}  // namespace orvanta::platform::web
