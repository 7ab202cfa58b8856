/*
 * Compares a server folder with its local folder and acts on the differences. Server listings are
 * parsed from star-separated text and local ones are read from disk. Both are sorted folders
 * first, then case-insensitively by name, and merged into rows that pair equal names and mark
 * entries found on one side only. TFolderCompare keeps a stack of visited folder ids for going up
 * and maps the server folder to a local path. It uploads or downloads the selected file rows and
 * patches each row in place on success. Init must run before Refresh, and Refresh before Upload or
 * GetNewest.
 */
#include "editing/FolderCompare.h"

#include "editing/EditTexts.h"
#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "foundation/TidyFile.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RequestText.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace ov {

namespace {

// Two seconds as a day fraction.
constexpr double kTwoSeconds = 2.0 / 86400.0;

// Accepts "true" in any case or a nonzero integer. So "1" and "-3" give true, while "0" and "yes"
// give false.
bool readFlag(const QString &text)
{
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok, 10);
    return ok && n != 0;
}

int compareNames(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive);
}

} // namespace

// Times within two seconds either way count as the same. With server 10:00:03 and local 10:00:00,
// the three-second difference exceeds kTwoSeconds and gives DT_ServerNewer; a one-second
// difference gives DT_Same.
int CompareKind(DateTime serverTime, DateTime localTime)
{
    const double d = serverTime.days - localTime.days;
    if (d > kTwoSeconds)
        return DT_ServerNewer;
    if (d < -kTwoSeconds)
        return DT_LocalNewer;
    return DT_Same;
}

// Each line holds Id*ticks*name*check-out user*folder flag. Lines with fewer than five fields, or
// with an Id that does not parse, are skipped, and extra fields are ignored. For example,
// "12*x*a.doc*u*0" gives Id 12, a default time, check-out user "u" and a file.
TFileItemArray ParseServerFileList(const QString &answer)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    TFileItemArray out;
    for (const QString &line : answer.split(lineBreak, Qt::SkipEmptyParts)) {
        const QStringList f = SplitByText(line, QStringLiteral("*"));
        if (f.size() < 5)
            continue;
        bool okId = false, okTicks = false;
        TFileItem item;
        item.Id = TrimText(f[0]).toLongLong(&okId, 10);
        const qlonglong ticks = TrimText(f[1]).toLongLong(&okTicks, 10);
        if (!okId)
            continue;
        item.ModifyTime = okTicks ? TicksToDateTime(ticks) : DateTime{};
        item.Name = TrimText(f[2]);
        item.CheckOutUser = TrimText(f[3]);
        item.IsFolder = readFlag(TrimText(f[4]));
        out.append(std::move(item));
    }
    return out;
}

TFileItemArray ListLocalFolder(const QString &folder)
{
    TFileItemArray out;
    // An empty path returns nothing, rather than letting QDir list the current directory.
    if (folder.isEmpty())
        return out;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        TFileItem item;
        item.Name = e.fileName();
        item.ModifyTime = DateTime::fromQDateTime(e.lastModified());
        item.IsFolder = e.isDir();
        out.append(std::move(item));
    }
    return out;
}

void SortFileItems(TFileItemArray &items)
{
    // Folders sort before files, then by name case-insensitively. The stable sort keeps names that
    // differ only in case in their input order.
    std::stable_sort(items.begin(), items.end(), [](const TFileItem &a, const TFileItem &b) {
        if (a.IsFolder != b.IsFolder)
            return a.IsFolder;
        return compareNames(a.Name, b.Name) < 0;
    });
}

QList<CompareRow> MergeFileLists(const TFileItemArray &server, const TFileItemArray &local, int *lastFolderIndex)
{
    QList<CompareRow> rows;
    int lastFolder = -1;
    qsizetype s = 0, l = 0;
    while (s < server.size() || l < local.size()) {
        CompareRow row;
        int order = 0; // < 0: the server entry first, > 0: the local one, 0: a pair
        if (s >= server.size())
            order = 1;
        else if (l >= local.size())
            order = -1;
        else if (server[s].IsFolder && !local[l].IsFolder)
            order = -1;
        else if (!server[s].IsFolder && local[l].IsFolder)
            order = 1;
        else
            order = compareNames(server[s].Name, local[l].Name);
        if (order > 0) {
            row.local = local[l++];
            row.kind = DT_LocalOnly;
        } else if (order < 0) {
            row.server = server[s++];
            row.kind = DT_ServerOnly;
        } else {
            row.server = server[s++];
            row.local = local[l++];
            row.kind = CompareKind(row.server->ModifyTime, row.local->ModifyTime);
        }
        if (row.isFolder())
            lastFolder = int(rows.size());
        rows.append(std::move(row));
    }
    if (lastFolderIndex)
        *lastFolderIndex = lastFolder;
    return rows;
}

QList<CompareRow> DifferencesOnly(const QList<CompareRow> &rows)
{
    QList<CompareRow> out;
    for (const CompareRow &r : rows) {
        // Matching rows are dropped unless their name is empty; every other row is kept, in order.
        if (r.kind == DT_Same && !r.name().isEmpty())
            continue;
        out.append(r);
    }
    return out;
}

TFolderCompare::TFolderCompare(THS_Language language, TCheckoutRecords records)
    : FLanguage(language), FRecords(std::move(records))
{
}

void TFolderCompare::Init(int ownerId, std::int64_t folderId)
{
    // The front of the stack is the current folder, and the next entry is the folder it was
    // entered from. Entering the front folder again does not push it twice.
    if (FFolderStack.isEmpty() || FFolderStack.first() != folderId)
        FFolderStack.prepend(folderId);
    FOwnerId = ownerId;
    FFolderId = folderId;
    auto client = MakeClient(kEditRequestTimeoutMs);
    const QString record = client->GetServerPath(folderId, true);
    const QString pathStr = GetTagValue(record, QStringLiteral("PathStr"));
    FServerPath = pathStr;
    FServerPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    FLocalPath = LocalFolderOf(record, FRecords, FileRoot);
    // Without a recorded local folder, the file root is used.
    if (FLocalPath.isEmpty())
        FLocalPath = FileRoot;
}

bool TFolderCompare::Refresh()
{
    FErrorText.clear();
    auto client = MakeClient(kEditRequestTimeoutMs);
    const QString request = client->IdentityItem() +
                            QStringLiteral("[OwnerId]%1[/OwnerId][FolderId]%2[/FolderID]").arg(FOwnerId).arg(FFolderId);
    QString answer;
    const bool fetched = client->Tcp_GetText(req::FolderFileList, request, answer);
    // A failed fetch keeps the error text and yields an empty server list. The local folder is
    // still listed and merged, so its entries show as local-only.
    if (!fetched)
        FErrorText = client->GetLastError();
    FServerList = fetched ? ParseServerFileList(answer) : TFileItemArray();
    FLocalList = ListLocalFolder(FLocalPath);
    // Below the top folder, a ".." entry goes into both lists so that the two pair into one row.
    // Both copies carry the same default time, which compares as the same. Only the server copy
    // carries the parent's id, which Enter follows.
    if (FFolderStack.size() > 1) {
        TFileItem up;
        up.Name = QStringLiteral("..");
        up.IsFolder = true;
        FLocalList.append(up);
        up.Id = FFolderStack[1];
        FServerList.append(up);
    }
    SortFileItems(FServerList);
    SortFileItems(FLocalList);
    FRows = MergeFileLists(FServerList, FLocalList, &FLastFolderIndex);
    return fetched;
}

bool TFolderCompare::Enter(const CompareRow &row)
{
    if (!row.server || !row.server->IsFolder || row.server->Id == 0)
        return false;
    const std::int64_t target = row.server->Id;
    // Going up through ".." pops the current folder, so Init finds the parent at the front: the
    // stack [7, 3] becomes [3]. Any other folder, say 9, is pushed by Init: [9, 7, 3].
    if (row.server->Name == QLatin1String("..") && FFolderStack.size() > 1 && FFolderStack[1] == target)
        FFolderStack.removeFirst();
    Init(FOwnerId, target);
    return true;
}

QString TFolderCompare::localFile(const QString &name) const
{
    // Only a bare entry name is accepted, so a listed name can resolve only to an entry directly
    // inside the local folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    }
    return QDir(FLocalPath).filePath(name);
}

QList<int> TFolderCompare::ActionRows(const QList<int> &selected) const
{
    QList<int> out;
    for (int i : selected) {
        // Folder rows sort first, so indices at or before the last folder are dropped, along with
        // out-of-range and repeated ones. With the last folder at 2 and 8 rows, [5, 1, 5, 9] gives
        // [5].
        if (i > FLastFolderIndex && i < FRows.size() && !out.contains(i))
            out.append(i);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool TFolderCompare::Upload(const QList<int> &rows)
{
    bool refresh = false;
    auto client = MakeClient(kEditUploadTimeoutMs);
    for (int i : rows) {
        // Indices are not range-checked here; they are expected to come from ActionRows.
        CompareRow &row = FRows[i];
        if (!row.local || row.local->Name.isEmpty() || row.local->Name == QLatin1String(".."))
            continue;
        const QString path = localFile(row.local->Name);
        if (path.isEmpty())
            continue;
        const bool onServer = row.server && !row.server->Name.isEmpty();
        // A file checked out on the server is skipped, and the user is pointed to check-in
        // instead.
        if (onServer && !row.server->CheckOutUser.isEmpty()) {
            hint(path + QStringLiteral(": ") + Tr(edittext::UseCheckin, FLanguage));
            continue;
        }
        bool agreed = false;
        // Replacing an existing server file needs a yes, and a second yes when the server copy is
        // newer. A no skips only that row.
        if (onServer) {
            if (!AskEditing(Questions, NotCheckedOutQuestion(path, FLanguage), {}).isYes())
                continue;
            agreed = true;
        }
        if (onServer && CompareKind(row.server->ModifyTime, row.local->ModifyTime) == DT_ServerNewer &&
            !AskEditing(Questions, NewerServerQuestion(path, FLanguage), {}).isYes())
            continue;
        const QFileInfo info(path);
        TTidyFile file;
        file.Path = info.absoluteFilePath();
        file.PathHash = std::int64_t(TextHash64(file.Path));
        file.NameHash = std::int32_t(TextHash32(file.Path));
        file.Size = info.size();
        file.Kind = FileTypeCode(info.suffix());
        file.ModifyDT = DateTime::fromQDateTime(info.lastModified());
        std::int64_t key = 0;
        // The upload fills in key; a positive key means the server took the file.
        client->UploadFile(FOwnerId, QString(), key, file, FFolderId);
        if (key > 0) {
            TFileItem server;
            server.Id = key;
            server.Name = row.local->Name;
            server.ModifyTime = row.local->ModifyTime;
            row.server = server;
            row.kind = DT_Same;
            hint(path + Tr(edittext::UploadOK, FLanguage));
            // The caller is asked to refresh only when an existing server file was replaced. A new
            // file just gets its row patched.
            refresh = refresh || agreed;
        } else {
            hint(path + QStringLiteral(": ") + client->GetLastError());
        }
    }
    return refresh;
}

void TFolderCompare::GetNewest(const QList<int> &rows)
{
    auto client = MakeClient(kEditUploadTimeoutMs);
    client->DownloadRoot = FLocalPath;
    for (int i : rows) {
        CompareRow &row = FRows[i];
        if (!row.server || row.server->Name.isEmpty() || row.server->Name == QLatin1String(".."))
            continue;
        const bool local = row.local && !row.local->Name.isEmpty() && row.local->Name != QLatin1String("..");
        // A local file newer than the server copy is replaced only after a yes; a no ends the
        // whole action.
        if (local && CompareKind(row.server->ModifyTime, row.local->ModifyTime) == DT_LocalNewer) {
            const QString path = localFile(row.local->Name);
            UserQuestion question = NewerLocalQuestion(path, FLanguage, false);
            // The row shows the one local file: there is nothing to keep beside it.
            question.offersKeepBoth = false;
            question.text = QDir::toNativeSeparators(path) + QLatin1Char('\n') + Tr(edittext::ReplaceLocal, FLanguage);
            if (!AskEditing(Questions, question, {}).isYes())
                return; // "no" ends the action: the rows after it are left alone
        }
        // The server name is checked like a local one. A name that cannot be a bare local entry is
        // reported and skipped.
        const QString target = localFile(row.server->Name);
        if (target.isEmpty()) {
            hint(row.server->Name + QStringLiteral(": ") + Tr(edittext::BadLocalName, FLanguage).arg(row.server->Name));
            continue;
        }
        if (client->DownloadFile(target, QStringLiteral("[IsReplace]True[/IsReplace]"), row.server->Id) ==
            filechannel::DownloadAccepted) {
            // The local side takes the server's time, and the server's name when there was no
            // local file, so the row shows as the same until the next refresh.
            TFileItem mine = local ? *row.local : TFileItem();
            if (mine.Name.isEmpty())
                mine.Name = row.server->Name;
            mine.ModifyTime = row.server->ModifyTime;
            row.local = mine;
            row.kind = DT_Same;
            hint(target + Tr(edittext::GetOK, FLanguage));
        } else {
            hint(target + QStringLiteral(": ") + client->GetLastError());
        }
    }
}

} // namespace ov
