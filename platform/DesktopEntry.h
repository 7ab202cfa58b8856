#pragma once
// Freedesktop desktop-entry files, the form in which this platform records program launchers
// (URL-scheme handler, autostart entry, desktop shortcut).
#include <QString>
#include <QStringList>

namespace ov {

// One argument of an Exec line, quoted when it needs to be.
QString DesktopExecArgument(const QString &argument);
// The program path an Exec line starts with, unquoted; empty when there is none.
QString DesktopExecProgram(const QString &execLine);
// The value of a key of the [Desktop Entry] group; empty when absent or unreadable.
QString ReadDesktopEntryValue(const QString &fileName, const QString &key);
// Writes the file (replacing it); false when it could not be written.
bool WriteDesktopEntry(const QString &fileName, const QStringList &lines, bool executable = false);

} // namespace ov
