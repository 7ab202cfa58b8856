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

// A name that can only mean one file in a folder: not blank, "." or "..", without a folder part
// ("/" or "\\") or control characters.
bool IsPlainFileName(const QString &fileName);

} // namespace ov
