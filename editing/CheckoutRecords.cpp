/*
 * Keeps two INI-style record files in one data folder: one maps a file key to the path of its
 * working copy, the other maps a server folder id to the local folder bound to it. Every read or
 * write opens a fresh TProfileFile on the file name, so nothing is cached and each call sees what
 * earlier calls wrote. ResolveLocalPath turns a path record into a local folder by searching the
 * folder ids from the deepest up for a binding and then appending the names below it.
 * LocalFolderOf falls back to the folder under the work root.
 */
#include "editing/CheckoutRecords.h"

#include "foundation/Helper.h"
#include "foundation/SafePath.h"

#include <QDir>
#include <QFileInfo>

namespace ov {

namespace {

// Each record is a section named by the key in decimal, e.g. key 42 gives section "42", holding
// one item under these names.
const QString kCheckoutFile = QStringLiteral("checkout_record.ini");
const QString kWorkPathFile = QStringLiteral("workpath_record.ini");
const QString kCheckoutPath = QStringLiteral("CheckoutPath");
const QString kWorkPath = QStringLiteral("WorkPath");

// Accepts '/' as well as the native separator, since paths may carry either.
bool endsWithSeparator(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) || path.endsWith(QDir::separator());
}

} // namespace

QString EditingDataFolder()
{
    return GetConfigFolder();
}

// The trailing separator lets the file names below be built by plain concatenation.
TCheckoutRecords::TCheckoutRecords(const QString &dataFolder)
    : FDataFolder(IncludeTrailingSeparator(dataFolder.isEmpty() ? EditingDataFolder() : dataFolder))
{
}

QString TCheckoutRecords::CheckoutFileName() const
{
    return FDataFolder + kCheckoutFile;
}

QString TCheckoutRecords::WorkPathFileName() const
{
    return FDataFolder + kWorkPathFile;
}

bool TCheckoutRecords::RecordCheckout(const QString &path, std::int64_t key)
{
    return TProfileFile(CheckoutFileName()).WriteString(QString::number(key), kCheckoutPath, path);
}

bool TCheckoutRecords::EraseCheckoutRecord(std::int64_t key)
{
    // Removes the whole section, so any other items stored under the key go too.
    return TProfileFile(CheckoutFileName()).EraseSection(QString::number(key));
}

bool TCheckoutRecords::EraseCheckoutRecord(std::int64_t key, const QString &path)
{
    const QString recorded = CheckoutPath(key);
    if (recorded.isEmpty())
        return true;
    // cleanPath makes "a//b/./c" equal "a/b/c"; a record naming another copy is left in place and
    // the call fails.
    if (QDir::cleanPath(recorded) != QDir::cleanPath(path))
        return false;
    return EraseCheckoutRecord(key);
}

QString TCheckoutRecords::CheckoutPath(std::int64_t key) const
{
    return TProfileFile(CheckoutFileName()).ReadString(QString::number(key), kCheckoutPath);
}

QList<CheckoutEntry> TCheckoutRecords::AllCheckouts() const
{
    const TProfileFile file(CheckoutFileName());
    QList<CheckoutEntry> out;
    for (const QString &section : file.ReadSections()) {
        bool ok = false;
        // Sections that are not base-10 integers, e.g. "abc", are skipped.
        const std::int64_t key = section.toLongLong(&ok, 10);
        if (ok)
            out.append({key, file.ReadString(section, kCheckoutPath)});
    }
    return out;
}

QString TCheckoutRecords::WorkPath(std::int64_t folderId) const
{
    return TProfileFile(WorkPathFileName()).ReadString(QString::number(folderId), kWorkPath);
}

bool TCheckoutRecords::SetWorkPath(std::int64_t folderId, const QString &path)
{
    return TProfileFile(WorkPathFileName()).WriteString(QString::number(folderId), kWorkPath, path);
}

bool IsPlainWorkingCopy(const QString &path)
{
    const QFileInfo info(path);
    // isFile follows links, so the isSymLink test is what rejects a link to a regular file.
    return !info.isSymLink() && info.isFile();
}

bool IsLinkOrNonFile(const QString &path)
{
    const QFileInfo info(path);
    // A dangling link is caught by isSymLink, since exists() follows the link; a path where
    // nothing lies gives false.
    return info.isSymLink() || (info.exists() && !info.isFile());
}

QStringList ServerPathNames(const QString &pathStr)
{
    QString text = pathStr.trimmed();
    // Both separators become '\' so one split covers them: " A/ B\\\\C " gives A, B, C.
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QStringList names;
    for (const QString &piece : text.split(QLatin1Char('\\'))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString AppendServerFolders(const QString &folder, const QStringList &names)
{
    QString out = folder;
    // A separator is added only when there are names and the folder is non-empty and lacks one.
    if (!names.isEmpty() && !out.isEmpty() && !endsWithSeparator(out))
        out += QDir::separator();
    for (const QString &name : names) {
        // One unusable name voids the whole result, not just the rest.
        if (!IsPlainFileName(name))
            return {};
        out += name + QDir::separator();
    }
    return out;
}

QString ResolveLocalPath(const QString &pathRecord, const TCheckoutRecords &records)
{
    QString pathStr = GetTagValue(pathRecord, QStringLiteral("PathStr"));
    QString idStr = GetTagValue(pathRecord, QStringLiteral("PathIdStr"));
    if (pathStr.isEmpty() || idStr.isEmpty())
        return {};
    // The trailing separator goes so it adds no empty last id: "5\7\" gives ids 5 and 7.
    idStr.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (idStr.endsWith(QLatin1Char('\\')))
        idStr.chop(1);
    // Empty pieces stay and count as folder 0, which is never bound.
    QList<std::int64_t> ids;
    for (const QString &piece : idStr.split(QLatin1Char('\\')))
        ids.append(piece.trimmed().toLongLong());
    const QStringList names = ServerPathNames(pathStr);
    // Deepest first, so the nearest bound ancestor wins. With names owner, A, B, C and ids of A,
    // B, C, a binding for B (i = 1) gets "C" appended; a binding for C is returned unchanged.
    for (qsizetype i = ids.size() - 1; i >= 0; --i) {
        if (ids[i] == 0)
            continue;
        const QString bound = records.WorkPath(ids[i]);
        if (bound.isEmpty())
            continue;
        // The names start with the owner: name i + 1 is the bound folder, those after it lie below.
        return i + 2 < names.size() ? AppendServerFolders(bound, names.mid(i + 2)) : bound;
    }
    return {};
}

QString LocalFolderOf(const QString &pathRecord, const TCheckoutRecords &records, const QString &workRoot)
{
    const QString bound = ResolveLocalPath(pathRecord, records);
    if (!bound.isEmpty())
        return bound;
    return ServerFolderLocalPath(workRoot, GetTagValue(pathRecord, QStringLiteral("PathStr")));
}

} // namespace ov
