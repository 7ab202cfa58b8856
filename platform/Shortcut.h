#pragma once
// Program launchers the user can click: a desktop entry on the desktop or in a given folder.
#include <QString>

namespace ov {

// Target must exist. An empty Name becomes Target's file name without extension. With Folder
// empty and Csidl -1 the desktop is used; Csidl >= 0 names a well-known folder; otherwise Folder
// must exist. The file is Name + ".desktop"; an existing one is replaced. False on any failure.
bool CreateShortcut(const QString &Target, const QString &Name, const QString &Folder, int Csidl);

} // namespace ov
