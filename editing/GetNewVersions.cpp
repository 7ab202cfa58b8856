/*
 * Parses the server's newer-versions answer, maps each file's server folder to a local folder,
 * decides per file whether to download, skip or ask, and drives the downloads.
 * TGetNewVersions::Init must come before Run: it fetches the folder's server path and keeps the
 * path step, the owner name and the default target. Run requests the list once and walks it in
 * order, caching the local folder per server folder id, asking through RunQuestions when a local
 * copy is newer, and reporting each file through OnProgress and the results list.
 */
#include "editing/GetNewVersions.h"

#include "editing/EditTexts.h"
#include "foundation/Codes.h"
#include "foundation/SafePath.h"
#include "protocol/ProtocolCodes.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

namespace ov {

namespace {

// 0.9 seconds in days (0.9 / 86400, about 1.04e-5), the unit NewerVersionRule compares
// DateTime::days in.
constexpr double kNearlySame = 0.9 / 86400.0;
// Cap on the path field of one list line, applied after trimming.
constexpr qsizetype kMaxPath = 1024;

// Appends the platform separator unless the folder already ends with '/' or with that separator.
QString withSeparator(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()) ? folder
                                                                                   : folder + QDir::separator();
}

} // namespace

QList<TFileInFo> ParseNewVerList(const QString &answer)
{
    // Splits on all three line-break forms; SkipEmptyParts drops blank lines.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QList<TFileInFo> out;
    for (const QString &line : answer.split(lineBreak, Qt::SkipEmptyParts)) {
        QStringList f;
        qsizetype from = 0;
        // Only the first four '*' split fields; everything after the fourth '*' is the path, so a
        // path may itself contain '*'. Example: "12*5*T*a.txt*Owner\Docs\" gives Key 12, FolderId
        // 5, ticks T, Name "a.txt", Path "Owner\Docs\".
        for (int i = 0; i < 4; ++i) {
            const qsizetype star = line.indexOf(QLatin1Char('*'), from);
            if (star < 0)
                break;
            f.append(line.mid(from, star - from));
            from = star + 1;
        }
        if (f.size() < 4)
            continue;
        TFileInFo info;
        bool ok = false;
        // Only the key must parse; a bad folder id or ticks silently becomes 0.
        info.Key = f[0].trimmed().toLongLong(&ok, 10);
        if (!ok)
            continue;
        info.FolderId = f[1].trimmed().toLongLong();
        info.Date = TicksToDateTime(f[2].trimmed().toLongLong());
        info.Name = f[3].trimmed();
        info.Path = line.mid(from).trimmed().left(kMaxPath);
        // Forward slashes become backslashes so NewVerLocalFolder splits on one separator.
        info.Path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        out.append(std::move(info));
    }
    return out;
}

QString NewVerLocalFolder(const QString &target, const QString &path, int pathStep)
{
    QStringList parts = path.split(QLatin1Char('\\'));
    // A trailing backslash leaves an empty last part, removed here, so "A\B\C\" and "A\B\C" both
    // have 3 parts.
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    // pathStep may equal the part count; no names remain and the result is the target itself.
    // Example: "A\B\C" with step 1 gives names B and C, passed to AppendServerFolders. Blank parts
    // are skipped.
    if (pathStep < 0 || pathStep > parts.size())
        return {};
    QStringList names;
    for (const QString &p : parts.mid(pathStep)) {
        if (!p.trimmed().isEmpty())
            names.append(p.trimmed());
    }
    const QString base = withSeparator(target);
    return names.isEmpty() ? base : AppendServerFolders(base, names);
}

NewerAction NewerVersionRule(bool localExists, DateTime localTime, DateTime serverTime)
{
    if (!localExists)
        return NewerAction::Download;
    // d > 0 means the local copy is newer. Example: local 2 s newer gives d about 2.3e-5, above
    // the bound, so Ask; 0.5 s either way gives Skip.
    const double d = localTime.days - serverTime.days;
    if (d < kNearlySame && d > -kNearlySame)
        return NewerAction::Skip;
    return d > 0 ? NewerAction::Ask : NewerAction::Download;
}

TGetNewVersions::TGetNewVersions(THS_Language language, TCheckoutRecords records)
    : FLanguage(language), FRecords(std::move(records))
{
}

void TGetNewVersions::Init(int ownerId, std::int64_t folderId)
{
    FOwnerId = ownerId;
    FFolderId = folderId;
    // A blocking server request; the window runs Init on a worker.
    auto client = MakeClient(kEditRequestTimeoutMs);
    const QString record = client->GetServerPath(folderId, true);
    const QString pathStr = GetTagValue(record, QStringLiteral("PathStr")).trimmed();
    const QStringList names = ServerPathNames(pathStr);
    // The name count minus one, never below 0: three names give 2, one or none give 0.
    FPathStep = std::max<int>(0, int(names.size()) - 1);
    // The owner as the path names it, so that a file's folder below the work root comes out as
    // the folder's own does.
    FOwnerName = names.isEmpty() ? QString() : pathStr.section(QRegularExpression(QStringLiteral("[/\\\\]")), 0, 0);
    // When LocalFolderOf yields nothing, the work root is the default.
    FDefaultTarget = LocalFolderOf(record, FRecords, FileRoot);
    if (FDefaultTarget.isEmpty())
        FDefaultTarget = FileRoot;
}

bool TGetNewVersions::Run(const QString &target, bool includeSubFolders, QList<NewVerResult> &results)
{
    FErrorText.clear();
    // Guards against Run without a successful Init.
    if (FOwnerId == 0 || FFolderId == 0) {
        FErrorText = Tr(edittext::SelFolder2, FLanguage);
        return false;
    }
    const QString path = withSeparator(target.trimmed());
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(path)) {
        FErrorText = QStringLiteral("%1: %2").arg(path, GetResultText(rc::CreateError, FLanguage));
        return false;
    }
    // Into the work root itself, every file goes to its own folder's place below it.
    const bool intoRoot = QDir::cleanPath(path) == QDir::cleanPath(FileRoot);

    auto client = MakeClient(kEditRequestTimeoutMs);
    client->DownloadRoot = path;
    const QString answer = client->GetNewVer(FOwnerId, FFolderId, includeSubFolders, QString());
    // An empty answer fails the run only when the client reports an error; otherwise it is an
    // empty list and the run succeeds with no files.
    if (answer.trimmed().isEmpty() && !client->GetLastError().isEmpty()) {
        FErrorText = client->GetLastError();
        return false;
    }
    // An answer "to all" stands for the rest of this run.
    std::optional<RunQuestions> run;
    // Without Questions, run stays empty and AskEditing gets null.
    if (Questions)
        run.emplace(*Questions);
    // -1 so the first file always computes its folder; only the latest id is cached, so the cache
    // helps while files of one folder come in a row.
    std::int64_t cachedFolderId = -1;
    QString cachedFolder;
    auto report = [&](NewVerResult r) {
        // Same results go into results but not to OnProgress, so the monitor shows only changes
        // and failures.
        if (OnProgress && r.status != NewVerResult::Same)
            OnProgress(r.path, r.text);
        results.append(std::move(r));
    };
    for (const TFileInFo &f : ParseNewVerList(answer)) {
        // Checked before each file, so a started download always finishes.
        if (Cancel && Cancel->isCancelled())
            break;
        // Each result starts as Failed with the server name as its path; the outcomes below
        // overwrite both.
        NewVerResult r{f.Key, f.Name, NewVerResult::Failed, {}};
        if (f.FolderId != cachedFolderId) {
            // Into the work root with an owner name, the owner is prefixed to the file's server
            // path; otherwise the target takes the path after FPathStep parts, or after none into
            // the root.
            if (intoRoot && !FOwnerName.isEmpty())
                cachedFolder = ServerFolderLocalPath(path, FOwnerName + QLatin1Char('\\') + f.Path);
            else
                cachedFolder = NewVerLocalFolder(path, f.Path, intoRoot ? 0 : FPathStep);
            cachedFolderId = f.FolderId;
        }
        // An empty folder or a name that is not a plain file name is reported without any
        // download.
        if (cachedFolder.isEmpty() || !IsPlainFileName(f.Name)) {
            r.text = Tr(edittext::BadLocalName, FLanguage).arg(f.Path + f.Name);
            report(std::move(r));
            continue;
        }
        r.path = cachedFolder + f.Name;
        const QFileInfo local(r.path);
        const NewerAction action =
            NewerVersionRule(local.exists(), DateTime::fromQDateTime(local.lastModified()), f.Date);
        if (action == NewerAction::Skip) {
            r.status = NewVerResult::Same;
            report(std::move(r));
            continue;
        }
        bool beside = false;
        if (action == NewerAction::Ask) {
            // The cancel check lets a wait for the user's answer end when the token is cancelled.
            const UserAnswer answerNow = AskEditing(run ? &*run : nullptr, NewerLocalQuestion(r.path, FLanguage, true),
                                                    [this] { return Cancel && Cancel->isCancelled(); });
            const QString besidePath =
                answerNow.choice == UserAnswer::Choice::KeepBoth ? KeepBothPath(r.path) : QString();
            // "Keep both" with no free beside-path is treated as keep.
            if (answerNow.choice == UserAnswer::Choice::No ||
                (answerNow.choice == UserAnswer::Choice::KeepBoth && besidePath.isEmpty())) {
                r.status = NewVerResult::Kept;
                r.text = Tr(edittext::NewerKept, FLanguage);
                report(std::move(r));
                continue;
            }
            if (!besidePath.isEmpty()) {
                beside = true;
                r.path = besidePath;
            }
        }
        // The replace tag goes only with the original path; a beside copy goes to a new path
        // without it.
        const std::uint8_t got =
            client->DownloadFile(r.path, beside ? QString() : QStringLiteral("[IsReplace]True[/IsReplace]"), f.Key);
        if (got == filechannel::DownloadAccepted) {
            r.status = beside ? NewVerResult::GotBeside : NewVerResult::Got;
            r.text = Tr(edittext::GotOk, FLanguage);
        } else {
            // Any other result code leaves the status Failed with the client's error text.
            r.text = client->GetLastError();
        }
        report(std::move(r));
    }
    // The end line goes out even after a cancel; once the list was fetched, Run returns true.
    if (OnProgress)
        OnProgress(Tr(edittext::ProcessOk, FLanguage), QString());
    return true;
}

} // namespace ov
