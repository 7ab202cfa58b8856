/*
 * Maps the numbers of well-known folders onto Linux paths. User folders come from QStandardPaths,
 * the templates folder comes from an environment variable, and system folders are fixed paths. The
 * folder of the running program is found through /proc. Every non-empty result is cleaned and
 * given a single trailing separator.
 */
#include "platform/ShellFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ov {

namespace {

QString withSeparator(const QString &path)
{
    // A path that already ends in '/' is left alone, so the root "/" stays "/" and does not become
    // "//"; an empty path stays empty.
    if (path.isEmpty() || path.endsWith(NativeSeparator))
        return path;
    return path + NativeSeparator;
}

QString location(QStandardPaths::StandardLocation l)
{
    // The writable location can be empty when Qt cannot determine one, and that number then gives
    // an empty result.
    return QStandardPaths::writableLocation(l);
}

QString envOr(const char *name, const QString &fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}

} // namespace

QString ShellFolderPath(int index)
{
    const QString home = QDir::homePath();
    const QString data = location(QStandardPaths::GenericDataLocation);
    const QString config = location(QStandardPaths::GenericConfigLocation);
    QString path;
    // Numbers 1 and 2 both give the applications folder. Numbers 7, 9 and 11 to 14 have no case
    // and give an empty result.
    switch (index) {
    case 0:
        path = location(QStandardPaths::DesktopLocation);
        break;
    case 1:
    case 2:
        path = location(QStandardPaths::ApplicationsLocation);
        break;
    case 3:
        path = config + QStringLiteral("/autostart");
        break;
    case 4:
        path = location(QStandardPaths::DocumentsLocation);
        break;
    case 5:
        path = config;
        break;
    case 6:
        path = data + QStringLiteral("/fonts");
        break;
    case 8:
        path = data + QStringLiteral("/recently-used");
        break;
    case 10:
        path = location(QStandardPaths::GenericCacheLocation);
        break;
    case 15:
        // XDG_TEMPLATES_DIR is read only from the environment; without it, Templates in the home
        // folder is used, whether or not that folder exists.
        path = envOr("XDG_TEMPLATES_DIR", home + QStringLiteral("/Templates"));
        break;
    case 16:
        path = data;
        break;
    case 17:
        path = QStringLiteral("/etc");
        break;
    case 18:
        path = QStringLiteral("/usr/lib");
        break;
    case 19:
        path = QDir::tempPath();
        break;
    case 20:
        path = QStringLiteral("/");
        break;
    case 21:
        path = QStringLiteral("/opt");
        break;
    case 22:
        path = QStringLiteral("/usr/share");
        break;
    default:
        break; // SendTo, Favorites, Cookies, History, NetHood, PrintHood: none here
    }
    // cleanPath removes doubled separators and dot segments, so "/home/a/.config//autostart"
    // becomes "/home/a/.config/autostart" before the trailing '/' is added.
    return withSeparator(QDir::cleanPath(path.isEmpty() ? QString() : path));
}

QString ExecutableFolder()
{
    // /proc/self/exe is a link to the running program file; when its target cannot be read, the
    // current folder is used instead.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.symLinkTarget();
    if (target.isEmpty())
        return withSeparator(QDir::currentPath());
    return withSeparator(QFileInfo(target).absolutePath());
}

} // namespace ov
