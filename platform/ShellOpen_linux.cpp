#include "platform/ShellOpen.h"

#include <QFileInfo>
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
        // xdg-open starts even when nothing can show the page: ask first, so the caller can say so.
        if (!haveBrowser(u.scheme()))
            return false;
        return start(u.toString(QUrl::FullyEncoded));
    }

    bool openFolder(const QString &path) override
    {
        return start(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }

    bool openFile(const QString &path) override
    {
        // A link or a file that could be run is never handed on, whoever asks.
        const QFileInfo info(path);
        if (!info.isAbsolute() || info.isSymLink() || !info.isFile())
            return false;
        if (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther))
            return false;
        return start(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded));
    }

private:
    static bool haveBrowser(const QString &scheme)
    {
        if (!qEnvironmentVariableIsEmpty("BROWSER"))
            return true;
        for (const char *name : {"x-www-browser", "www-browser", "sensible-browser", "firefox", "firefox-esr",
                                 "chromium", "chromium-browser", "google-chrome", "epiphany", "konqueror", "falkon"})
            if (!QStandardPaths::findExecutable(QLatin1String(name)).isEmpty())
                return true;
        // The desktop's own choice for the scheme.
        const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        if (mime.isEmpty())
            return false;
        QProcess query;
        query.start(mime,
                    {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
        if (!query.waitForFinished(3000))
            return true; // undecided: let xdg-open try
        // Some desktops name a default whose entry is not installed (or print a notice instead).
        const QString entry = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
        return entry.endsWith(QLatin1String(".desktop")) && !entry.contains(QLatin1Char('/')) &&
               !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry).isEmpty();
    }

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
