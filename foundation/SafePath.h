#pragma once
// Local paths built from names and paths the server sent: they must stay inside the target folder.
#include <QString>
#include <QStringList>

namespace ov {

// Joins base (a local folder) and a server-relative path ("\" or "/" separators). Refuses
// absolute paths, drive letters, ".." components, empty components inside the path and control
// characters; on refusal returns false and sets error to a text naming the path.
bool SafeLocalPath(const QString &base, const QString &serverPath, QString &result, QString *error = nullptr);

// The folder names between root and the folder of path (empty when path lies directly in root).
// False when path does not lie below root. Both are local paths; neither is resolved on disk.
bool FoldersBelow(const QString &root, const QString &path, QStringList &parts);

// Where a server folder lives locally: the work root, then the owner's name and the folder
// names as the server's path answer gives them ("Ann/Docs/Reports/", "/" or "\" separated),
// ending with a separator. Downloads, the comparison, newer versions and check-outs all use it
// unless the user bound the folder elsewhere. Empty when there is no work root or no name, or
// when the path could lead outside the work root (refused as SafeLocalPath refuses).
QString ServerFolderLocalPath(const QString &workRoot, const QString &serverPath);

// A name that can only mean one file in a folder: not blank, "." or "..", without a folder part
// ("/" or "\\") or control characters.
bool IsPlainFileName(const QString &fileName);

} // namespace ov
