#include "platform/ShellOpen.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace ov {

namespace {

class SystemShellOpen : public ShellOpen {
public:
    bool openUrl(const QString &url) override
    {
        const QUrl u(url, QUrl::StrictMode);
        // Only web addresses: anything else could start a program.
        if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")))
            return false;
        return start(u.toString(QUrl::FullyEncoded));
    }

    bool openFolder(const QString &path) override
    {
        return start(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }

private:
    static bool start(const QString &argument)
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (tool.isEmpty())
            return false;
        return QProcess::startDetached(tool, {argument});
    }
};

} // namespace

std::unique_ptr<ShellOpen> CreateSystemShellOpen()
{
    return std::make_unique<SystemShellOpen>();
}

} // namespace ov
