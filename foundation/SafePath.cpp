/*
 * Turns paths the server sends into local paths that stay below a given folder. SafeLocalPath
 * normalises separators and refuses control characters, absolute or drive paths, ".." and empty
 * parts. It then joins the kept parts onto base with NativeSeparator. ServerFolderLocalPath builds
 * folder paths on top of it. FoldersBelow compares cleaned absolute paths as text only, and
 * IsPlainFileName checks a single name.
 */
#include "foundation/SafePath.h"

#include "foundation/Helper.h"
#include "platform/ShellFolders.h"

#include <QDir>
#include <QFileInfo>

namespace ov {

bool SafeLocalPath(const QString &base, const QString &serverPath, QString &result, QString *error)
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Refused the path \"%1\" from the server: %2").arg(serverPath, why);
        return false;
    };
    QString p = serverPath;
    // Server paths below a folder start with one backslash; two mean a network share.
    if (p.startsWith(QLatin1Char('\\')) && !p.startsWith(QStringLiteral("\\\\")))
        p.remove(0, 1);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (QChar c : p)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return refuse(QStringLiteral("it contains a control character"));
    if (p.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("it is an absolute path"));
    // Catches "C:x" and "c:/x" as well as "c:".
    if (p.size() >= 2 && p[1] == QLatin1Char(':'))
        return refuse(QStringLiteral("it names a drive"));
    const QStringList parts = p.split(QLatin1Char('/'));
    QStringList kept;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part == QLatin1String(".."))
            return refuse(QStringLiteral("it leaves the target folder"));
        // "Docs/Reports/" splits to "Docs", "Reports", "" and drops the last empty part. An empty
        // path gives one empty part with nothing kept, so it is refused.
        if (part.isEmpty() || part == QLatin1String(".")) {
            if (i + 1 == parts.size() && !kept.isEmpty())
                continue; // a trailing separator names a folder
            return refuse(QStringLiteral("it has an empty name"));
        }
        kept.append(part);
    }
    result = IncludeTrailingSeparator(base) + kept.join(NativeSeparator);
    return true;
}

QString ServerFolderLocalPath(const QString &workRoot, const QString &serverPath)
{
    QString folder;
    // The server path is trimmed, and a separator is added at the end so the result names a
    // folder.
    if (workRoot.isEmpty() || !SafeLocalPath(workRoot, serverPath.trimmed(), folder))
        return {};
    return IncludeTrailingSeparator(folder);
}

bool FoldersBelow(const QString &root, const QString &path, QStringList &parts)
{
    const QString top = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    parts.clear();
    if (folder == top)
        return true;
    // The trailing "/" keeps "/work2/x" from counting as below "/work". Symbolic links are not
    // resolved.
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    if (!folder.startsWith(prefix))
        return false;
    parts = folder.mid(prefix.size()).split(QLatin1Char('/'));
    return true;
}

bool IsPlainFileName(const QString &fileName)
{
    // A name of only blanks is refused as well.
    if (fileName.trimmed().isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    for (QChar c : fileName)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

} // namespace ov
