/*
 * Keeps the client's session autostart as one desktop entry file in the user's config autostart
 * folder. Reading, writing and removing all go through entryFile(), so they always act on the same
 * file.
 */
#include "platform/Autostart.h"

#include "platform/DesktopEntry.h"

#include <QFile>
#include <QStandardPaths>

namespace ov {

QString Autostart::entryFile()
{
    // The file name is fixed, so set() replaces the entry instead of adding a second one.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/ovclient.desktop");
}

QString Autostart::program()
{
    // Reads back the program part of the Exec line that set() wrote through DesktopExecArgument.
    return DesktopExecProgram(ReadDesktopEntryValue(entryFile(), QStringLiteral("Exec")));
}

bool Autostart::set(const QString &programPath)
{
    // A plain application entry that starts no terminal and is marked enabled for GNOME's session
    // autostart.
    return WriteDesktopEntry(entryFile(), {
                                              QStringLiteral("[Desktop Entry]"),
                                              QStringLiteral("Type=Application"),
                                              QStringLiteral("Name=" OV_PRODUCT_NAME),
                                              QStringLiteral("Name[zh_CN]=" OV_PRODUCT_NAME_ZH),
                                              QStringLiteral("Exec=") + DesktopExecArgument(programPath),
                                              QStringLiteral("Terminal=false"),
                                              QStringLiteral("X-GNOME-Autostart-enabled=true"),
                                          });
}

bool Autostart::remove()
{
    QFile f(entryFile());
    // A missing file counts as success, so repeated calls keep returning true.
    return !f.exists() || f.remove();
}

} // namespace ov
