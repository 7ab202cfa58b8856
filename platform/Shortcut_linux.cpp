/*
 * Writes a desktop entry that launches an existing program. The entry goes either into a
 * well-known folder chosen by number or into a folder the caller names. The entry's working folder
 * is the target's own folder, and the file is written through the shared desktop-entry writer.
 */
#include "platform/Shortcut.h"

#include "platform/DesktopEntry.h"
#include "platform/ShellFolders.h"

#include <QDir>
#include <QFileInfo>

namespace ov {

bool CreateShortcut(const QString &Target, const QString &Name, const QString &Folder, int Csidl)
{
    const QFileInfo target(Target);
    if (!target.exists())
        return false;
    // completeBaseName drops only the last extension, so "tool.tar.gz" gives "tool.tar".
    const QString name = Name.isEmpty() ? target.completeBaseName() : Name;
    // An empty Folder with Csidl -1 selects number 0, the desktop. Any other negative number with
    // an empty Folder then fails the isDir check.
    if (Folder.isEmpty() && Csidl == -1)
        Csidl = 0;
    QString folder;
    if (Csidl >= 0) {
        // A number with no folder on this platform, such as 7, fails here and does not fall back
        // to the desktop.
        folder = ShellFolderPath(Csidl);
        if (folder.isEmpty())
            return false;
        // The desktop folder of a fresh account may not exist yet.
        QDir().mkpath(folder);
    } else {
        folder = Folder;
        if (!QFileInfo(folder).isDir())
            return false;
    }
    // Trailing slashes are trimmed so the joined path has exactly one separator, so
    // "/home/a/Desktop/" becomes "/home/a/Desktop" before "/name.desktop" is added.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
    // Desktops run a launcher on the desktop only when it is executable.
    return WriteDesktopEntry(file,
                             {
                                 QStringLiteral("[Desktop Entry]"),
                                 QStringLiteral("Type=Application"),
                                 QStringLiteral("Name=") + name,
                                 QStringLiteral("Exec=") + DesktopExecArgument(target.absoluteFilePath()),
                                 QStringLiteral("Path=") + target.absolutePath(),
                                 QStringLiteral("Terminal=false"),
                             },
                             true);
}

} // namespace ov
