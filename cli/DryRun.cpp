/*
 * Works out what get-new and check-in-all would do, and prints that plan without writing any file.
 * PlanGetNew asks the server for the folder's path and its newer files. It maps each file to a
 * local place the way the real run does, then applies the newer-version rule and the given policy.
 * PlanCheckinAll looks only at the local checkout records and files. Both fill PlannedItem lists,
 * which PrintPlan writes as text or JSON lines and turns into an exit code.
 */
#include "cli/DryRun.h"

#include "cli/CliCommon.h"
#include "editing/CheckoutRecords.h"
#include "editing/EditTexts.h"
#include "editing/GetNewVersions.h"
#include "editing/ServerAccess.h"
#include "editing/VersionControl.h"
#include "foundation/ClientConfig.h"
#include "foundation/Helper.h"
#include "foundation/SafePath.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

namespace ov::cli {

namespace {

QString withSeparator(const QString &path)
{
    // Adds a trailing '/' when missing, so the folder can be joined with file names.
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

} // namespace

bool PlanGetNew(int owner, std::int64_t folder, const QString &target, bool recursive, ConflictPolicy newer,
                QList<PlannedItem> &out, QString &error)
{
    TClientConfigX &config = ClientConfig();
    const THS_Language language = config.SysLanguage();
    auto client = ConfigClientFactory()(kEditRequestTimeoutMs);
    // The folder's place as the real run works it out: its depth, its owner's name and the
    // local folder bound to it.
    const QString record = client->GetServerPath(folder, true);
    const QString pathStr = GetTagValue(record, QStringLiteral("PathStr")).trimmed();
    // An empty PathStr is an error only when the client also reports one; otherwise planning goes
    // on with no names.
    if (pathStr.isEmpty() && !client->GetLastError().isEmpty()) {
        error = client->GetLastError();
        return false;
    }
    const QStringList names = ServerPathNames(pathStr);
    // One less than the count of names, never below 0: three names give 2, and none gives 0.
    // ownerName is the text of PathStr before its first slash or backslash.
    const int pathStep = std::max<int>(0, int(names.size()) - 1);
    const QString ownerName =
        names.isEmpty() ? QString() : pathStr.section(QRegularExpression(QStringLiteral("[/\\\\]")), 0, 0);
    QString into = target;
    // Without a target, the local folder bound to the server folder is used, then the work root.
    if (into.isEmpty())
        into = LocalFolderOf(record, TCheckoutRecords(), config.WorkRoot());
    if (into.isEmpty())
        into = config.WorkRoot();
    const QString path = withSeparator(into.trimmed());
    // Cleaned paths compare "root/" and "root" as equal. Into the work root with a known owner,
    // each file goes below the owner name joined to its server path. Otherwise NewVerLocalFolder
    // places it with pathStep, or with 0 into the root.
    const bool intoRoot = QDir::cleanPath(path) == QDir::cleanPath(config.WorkRoot());

    const QString answer = client->GetNewVer(owner, folder, recursive, QString());
    if (answer.trimmed().isEmpty() && !client->GetLastError().isEmpty()) {
        error = client->GetLastError();
        return false;
    }
    for (const TFileInFo &f : ParseNewVerList(answer)) {
        const QString local = intoRoot && !ownerName.isEmpty()
                                  ? ServerFolderLocalPath(path, ownerName + QLatin1Char('\\') + f.Path)
                                  : NewVerLocalFolder(path, f.Path, intoRoot ? 0 : pathStep);
        // A file without a local place, or whose name is not a plain file name, is listed as
        // would-fail rather than dropped.
        if (local.isEmpty() || !IsPlainFileName(f.Name)) {
            out.append({QStringLiteral("would-fail"), f.Key, f.Path + f.Name,
                        Tr(edittext::BadLocalName, language).arg(f.Path + f.Name)});
            continue;
        }
        const QFileInfo file(local + f.Name);
        // Only the rule's Ask case depends on the policy. Replace would download over the file,
        // keep-both would write to the KeepBothPath name, and skip or ask would keep the local
        // file.
        switch (NewerVersionRule(file.exists(), DateTime::fromQDateTime(file.lastModified()), f.Date)) {
        case NewerAction::Skip:
            break;
        case NewerAction::Download:
            out.append({QStringLiteral("would-get"), f.Key, file.filePath(), {}});
            break;
        case NewerAction::Ask:
            if (newer == ConflictPolicy::Replace)
                out.append({QStringLiteral("would-get"), f.Key, file.filePath(), {}});
            else if (newer == ConflictPolicy::KeepBoth)
                out.append({QStringLiteral("would-get"), f.Key, KeepBothPath(file.filePath()), {}});
            else
                out.append({QStringLiteral("would-keep"), f.Key, file.filePath(), Tr(edittext::NewerKept, language)});
            break;
        }
    }
    return true;
}

QList<PlannedItem> PlanCheckinAll()
{
    const THS_Language language = ClientConfig().SysLanguage();
    const TCheckoutRecords records;
    QList<PlannedItem> out;
    for (const CheckoutEntry &e : records.AllCheckouts()) {
        const QString path = records.CheckoutPath(e.key);
        // As the check-in decides before it sends: a link is never a working copy.
        const QString upload = path.isEmpty() ? QString() : CheckinUploadPath(path);
        // A link or non-file path, or a file whose upload path is a link, fails as not a working
        // copy. After that, a missing checkout path, file or upload file fails as missing, shown
        // by the record's own path when there is no checkout path.
        if (!path.isEmpty() && (IsLinkOrNonFile(path) || (QFileInfo(path).isFile() && IsLinkOrNonFile(upload))))
            out.append({QStringLiteral("would-fail"), e.key, path,
                        Tr(edittext::NotAWorkingCopy, language).arg(QDir::toNativeSeparators(path))});
        else if (path.isEmpty() || !QFileInfo(path).isFile() || !QFileInfo(upload).isFile())
            out.append(
                {QStringLiteral("would-fail"), e.key, path.isEmpty() ? e.path : path, Tr(edittext::Missing, language)});
        else
            out.append({QStringLiteral("would-checkin"), e.key, path, {}});
    }
    return out;
}

int PrintPlan(const QList<PlannedItem> &items, bool json)
{
    int failing = 0, doing = 0;
    for (const PlannedItem &i : items) {
        const bool fails = i.action == QLatin1String("would-fail");
        failing += fails;
        // would-keep counts as neither doing nor failing.
        doing += !fails && i.action != QLatin1String("would-keep");
        if (json) {
            QJsonObject line{{QStringLiteral("action"), i.action}, {QStringLiteral("path"), i.path}};
            if (i.key != 0)
                line.insert(QStringLiteral("key"), qint64(i.key));
            if (!i.reason.isEmpty())
                line.insert(QStringLiteral("reason"), i.reason);
            PrintJson(line);
        } else {
            // Unlike Report, the key column is always written, 0 included. Reasons go to standard
            // error, so standard output keeps one line per item.
            Out() << i.action << '\t' << i.key << '\t' << TerminalText(i.path) << Qt::endl;
            if (!i.reason.isEmpty())
                Err() << "ovc: " << TerminalText(i.path) << ": " << TerminalLines(i.reason) << Qt::endl;
        }
    }
    // With failures, for example 2 would-get and 1 would-fail give 4, failures alone give 1, and a
    // recorded connect failure gives 5. With none, an empty or all-would-keep plan gives 3.
    if (failing)
        return ItemsExit(doing, failing);
    return doing ? exitcode::Success : exitcode::NothingToDo;
}

} // namespace ov::cli
