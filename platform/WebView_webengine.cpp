/*
 * Implements the embedded WebView on Qt WebEngine. CreateEmbeddedWebView first asks
 * EmbeddedBrowserProblemHere whether the engine can start; if not, it falls back to the
 * system-browser view with the reason. EngineView owns a private profile, a QWebEngineView and a
 * NoPopupPage that keeps the page on web schemes. Page signals clear stored field readings when a
 * load starts, report finished loads through m_onLoaded, and turn abnormal ends of the page
 * process into failure(). Field reads and scripts run asynchronously; their answers are used only
 * while the shared m_alive flag is true.
 */
#include "platform/ShellOpen.h"
#include "platform/WebView.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <map>
#include <unistd.h>

namespace ov {

namespace {

// Only warnings and worse are logged by default.
Q_LOGGING_CATEGORY(lcWebView, "ov.platform.webview", QtWarningMsg)

// Pop-up windows of the page are not opened, and it goes to web addresses only: any other scheme
// would be handed to whatever program the desktop has for it.
class NoPopupPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // Returning null drops every request for a new window or tab.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    // Returning false blocks the navigation; schemes are compared in lower case, so HTTPS and
    // https are treated the same.
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                         scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
                         scheme == QLatin1String("blob");
        if (!web)
            qCWarning(lcWebView) << "refused to leave the page for" << scheme;
        return web;
    }
};

class EngineView : public WebView {
public:
    EngineView()
    {
        // Nothing of it stays: no cookies, cache or history on disk.
        m_profile = new QWebEngineProfile();
        // The profile is made without a storage name, so it keeps nothing on disk; these two
        // settings keep the cache and cookies in memory as well.
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        QWebEngineSettings *s = m_profile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true); // the pages work by their scripts
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        m_view = new QWebEngineView();
        m_view->setObjectName(QStringLiteral("webView"));
        // The page is parented to the view, so it goes when the view is deleted.
        m_view->setPage(new NoPopupPage(m_profile, m_view));
        // Readings from the previous page would be wrong for the new one, so they are dropped
        // whenever a load begins.
        QObject::connect(m_view->page(), &QWebEnginePage::loadStarted, m_view, [this] { m_readings.clear(); });
        QObject::connect(m_view->page(), &QWebEnginePage::loadFinished, m_view, [this](bool ok) {
            if (m_onLoaded)
                m_onLoaded(ok);
        });
        QObject::connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, m_view,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                             // A normal end of the page process is not a failure.
                             if (status == QWebEnginePage::NormalTerminationStatus)
                                 return;
                             m_failure = status == QWebEnginePage::CrashedTerminationStatus
                                             ? QStringLiteral("its page process crashed")
                                             : QStringLiteral("its page process ended (code %1)").arg(code);
                             qCWarning(lcWebView) << "embedded browser:" << m_failure;
                             if (m_onFailure)
                                 m_onFailure(m_failure);
                         });
    }
    // m_alive is cleared first, so script answers still queued are ignored. m_view is a QPointer:
    // if a window that held the widget already destroyed it, data() is null and deleting it does
    // nothing.
    ~EngineView() override
    {
        *m_alive = false;
        // The page goes before the profile it was made with.
        delete m_view.data();
        delete m_profile;
    }
    bool embedded() const override { return true; }
    QWidget *widget() override { return m_view; }
    bool navigate(const QString &url) override
    {
        // m_view is null once its widget was destroyed elsewhere, for example together with a
        // window it was placed in.
        if (!m_view)
            return false;
        // Cleared here too, so readings of the old page are gone before loadStarted arrives.
        m_readings.clear();
        m_view->load(QUrl(url));
        return true;
    }
    std::optional<QString> inputValue(const QString &name) override
    {
        if (!m_view)
            return std::nullopt;
        // The name becomes a JavaScript string literal by encoding it as a one-element JSON array
        // and cutting off the brackets: user gives ["user"], then "user", with quotes and
        // backslashes escaped.
        const QString script =
            QStringLiteral("(function(n){var l=document.getElementsByTagName('input');"
                           "for(var i=0;i<l.length;++i){if(l[i].name===n)return String(l[i].value);}return null;})(%1)")
                .arg(QString::fromUtf8(
                    QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact).mid(1).chopped(1)));
        // The answer arrives later on this thread and is stored; this call returns what an earlier
        // call stored, so the first call for a name returns nullopt.
        m_view->page()->runJavaScript(script, [this, alive = m_alive, name](const QVariant &v) {
            if (!*alive)
                return;
            // A missing field gives a JavaScript null, which is stored as nullopt, the same as a
            // failed script.
            m_readings[name] = v.isValid() && !v.isNull() ? std::optional<QString>(v.toString()) : std::nullopt;
        });
        const auto it = m_readings.find(name);
        return it == m_readings.end() ? std::nullopt : it->second;
    }
    void runScript(const QString &script, std::function<void(const QVariant &)> done) override
    {
        // With the view gone, done still gets its invalid value, so callers are not left waiting.
        if (!m_view) {
            if (done)
                done(QVariant());
            return;
        }
        // m_alive is captured by value so the answer can check it after this object is gone; this
        // is not captured.
        m_view->page()->runJavaScript(script, [alive = m_alive, done](const QVariant &v) {
            if (*alive && done)
                done(v);
        });
    }

private:
    QWebEngineProfile *m_profile = nullptr;
    QPointer<QWebEngineView> m_view;
    // The last reading for each input name; an entry holding nullopt means the page had no such
    // field.
    std::map<QString, std::optional<QString>> m_readings;
    // Answers of scripts still running when the view goes are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

QString helperProgram()
{
    // An explicit QTWEBENGINEPROCESS_PATH wins; otherwise the helper is expected in Qt's
    // library-executables folder.
    const QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    return helper.isEmpty()
               ? QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess")
               : helper;
}

// Why the engine would not start in this process; empty when it can.
QString whyNotStarting()
{
    switch (EmbeddedBrowserProblemHere()) {
    case EmbeddedBrowserProblem::None:
        return {};
    case EmbeddedBrowserProblem::NoWindows:
        return QStringLiteral("the program runs without its windows");
    case EmbeddedBrowserProblem::HelperMissing:
        return QStringLiteral("its helper program %1 is missing").arg(helperProgram());
    case EmbeddedBrowserProblem::Administrator:
        return QStringLiteral("it does not run for the administrator (root) with its sandbox on");
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace

EmbeddedBrowserProblem EmbeddedBrowserProblemHere()
{
    // A QCoreApplication or a QGuiApplication without widgets counts as running without windows.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return EmbeddedBrowserProblem::NoWindows;
    // Checked before the root test, so a missing helper is reported even for root.
    if (!QFileInfo(helperProgram()).isExecutable())
        return EmbeddedBrowserProblem::HelperMissing;
    // The engine refuses to run its sandbox for the administrator and would end the program.
    if (::geteuid() == 0 && qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX") != QLatin1String("1") &&
        !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")))
        return EmbeddedBrowserProblem::Administrator;
    return EmbeddedBrowserProblem::None;
}

std::unique_ptr<WebView> CreateEmbeddedWebView(ShellOpen &shell)
{
    const QString why = whyNotStarting();
    if (!why.isEmpty()) {
        // The reason is logged and also kept as the fallback view's failure().
        qCWarning(lcWebView) << "embedded browser unavailable:" << why;
        return CreateSystemWebView(shell, why);
    }
    return std::make_unique<EngineView>();
}

} // namespace ov
