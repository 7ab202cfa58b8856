/*
 * Provides the system-browser WebView for Linux: pages go to ShellOpen, nothing is embedded,
 * fields are never readable, and scripts fall back to WebView's default, which answers with an
 * invalid value.
 */
#include "platform/WebView.h"

#include "platform/ShellOpen.h"

namespace ov {

namespace {

class SystemBrowserView : public WebView {
public:
    SystemBrowserView(ShellOpen &shell, const QString &why) : m_shell(shell) { m_failure = why; }
    bool embedded() const override { return false; }
    QWidget *widget() override { return nullptr; }
    bool navigate(const QString &url) override { return m_shell.openUrl(url); }
    std::optional<QString> inputValue(const QString &) override { return std::nullopt; }

private:
    ShellOpen &m_shell;
};

} // namespace

std::unique_ptr<WebView> CreateSystemWebView(ShellOpen &shell, const QString &why)
{
    return std::make_unique<SystemBrowserView>(shell, why);
}

} // namespace ov
