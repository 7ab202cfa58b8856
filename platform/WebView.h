#pragma once
// A web page shown for the user where the program can read the page's form fields and run the
// page's own scripts (the QR-code login, the file-property page). The embedded browser is Qt
// WebEngine; where it cannot start, the page opens in the system browser, its fields cannot be
// read, and failure() says why.
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ov {

class ShellOpen;

class WebView {
public:
    virtual ~WebView() = default;
    // Whether pages are shown inside the program (and their fields readable).
    virtual bool embedded() const = 0;
    // The widget that shows the page; none when not embedded. It may be placed in a window; it
    // stays the view's and goes with it.
    virtual QWidget *widget() = 0;
    // Shows the page; false when it could not be shown anywhere.
    virtual bool navigate(const QString &url) = 0;
    // The value of the first "input" element of that name in document order; nullopt while the
    // page has none (or cannot be read). An embedded page is read in the background: the answer
    // is the last reading, taken at most one call earlier.
    virtual std::optional<QString> inputValue(const QString &name) = 0;
    // Called on this thread each time a page has loaded (ok false: it could not be loaded).
    virtual void setOnLoaded(std::function<void(bool ok)> onLoaded) { m_onLoaded = std::move(onLoaded); }
    // Runs a script in the page; done gets its value on this thread, an invalid value when the
    // script failed or nothing is embedded.
    virtual void runScript(const QString &script, std::function<void(const QVariant &)> done)
    {
        (void)script;
        if (done)
            done(QVariant());
    }
    // Why the embedded browser is not there or stopped; empty while it works.
    virtual QString failure() const { return m_failure; }
    // Called when the embedded browser stops working (its page process ended).
    void setOnFailure(std::function<void(const QString &why)> onFailure) { m_onFailure = std::move(onFailure); }

protected:
    std::function<void(bool)> m_onLoaded;
    std::function<void(const QString &)> m_onFailure;
    QString m_failure;
};

// Without an embedded browser: the page goes to the system browser; why tells the user the
// reason (empty: none on this platform).
std::unique_ptr<WebView> CreateSystemWebView(ShellOpen &shell, const QString &why = QString());

// What keeps the embedded browser from starting in this process (finding out starts nothing).
enum class EmbeddedBrowserProblem {
    None,
    NoWindows,     // the program runs without its windows
    HelperMissing, // the engine's helper program is not installed
    Administrator, // it refuses to run for root with its sandbox on (and would end the program)
};
EmbeddedBrowserProblem EmbeddedBrowserProblemHere();

// Qt WebEngine with a profile that keeps nothing on disk, no pop-up windows and no plug-ins;
// the page's scripts run. Where the engine cannot start here, the system browser as above,
// with the reason. Needs the widget application.
std::unique_ptr<WebView> CreateEmbeddedWebView(ShellOpen &shell);

} // namespace ov
