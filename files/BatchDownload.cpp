/*
 * Turns the web application's key and name lists into download items, downloads them one by one
 * through a TDownloadJob on the caller's client, tallies the outcomes, and decides what to open
 * afterwards. RunBatchDownload checks the client's cancel token before each item and refuses names
 * that SafeLocalPath rejects. It sorts each job outcome into successes, kept files and failures,
 * reporting through whichever events are set. BatchOpenActionFor reads that tally: one success may
 * open its file, several open the folder.
 */
#include "files/BatchDownload.h"

#include "files/FileTexts.h"
#include "foundation/SafePath.h"
#include "platform/ShellOpen.h"
#include "preview/OpenLocal.h"
#include "protocol/RobotTcpClient.h"

#include <QFile>
#include <QFileInfo>

namespace ov {

using namespace batchdownloadtext;

QList<BatchDownloadItem> BatchDownloadItems(const QStringList &keys, const QStringList &names)
{
    QList<BatchDownloadItem> items;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        BatchDownloadItem item;
        bool ok = false;
        // An entry such as "abc" fails to parse and becomes key 0.
        item.key = keys[i].trimmed().toLongLong(&ok, 10);
        if (!ok)
            item.key = 0;
        const QString name = names.value(i);
        // lastIndexOf gives -1 when there is no "/", so mid(0) keeps the whole name: "docs/a.prt"
        // becomes "a.prt" and "a.prt" stays as it is; a missing name becomes empty and is refused
        // in the run.
        item.name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        items.append(item);
    }
    return items;
}

QString DownloadNumText(int total, const QString &done, THS_Language language)
{
    QString text = Tr(WLS_DownloadNum, language);
    // The first "%s" takes the total and the second the done text: total 3 and done "2" put 3 and
    // then 2 into the template.
    text.replace(text.indexOf(QLatin1String("%s")), 2, QString::number(total));
    text.replace(text.indexOf(QLatin1String("%s")), 2, done);
    return text;
}

QString DownloadFileText(const QString &name, THS_Language language)
{
    QString text = Tr(WLS_DownlandFile, language);
    return text.replace(text.indexOf(QLatin1String("%s")), 2, name);
}

QString BatchDownloadFolder(const QString &pathBox)
{
    QString folder = pathBox + QLatin1Char('/');
    // Collapses every doubled separator, not only the one added: "D:/dl/" becomes "D:/dl//" and
    // then "D:/dl/" again.
    while (folder.contains(QLatin1String("//")))
        folder.replace(QLatin1String("//"), QLatin1String("/"));
    return folder;
}

BatchDownloadResult RunBatchDownload(TRobotTcpClient &client, const QString &folder,
                                     const QList<BatchDownloadItem> &items, UserQuestions &questions,
                                     const BatchDownloadEvents &events, THS_Language language)
{
    BatchDownloadResult r;
    int done = 0;
    auto log = [&](const QString &target, const QString &text) {
        if (events.log)
            events.log(target, text);
    };
    TDownloadJob job(client, questions, language);
    for (const BatchDownloadItem &item : items) {
        // Checked before each item; stopped is set only here, while a job's own Stopped outcome
        // counts as a failure below.
        if (client.Cancel && client.Cancel->isCancelled()) {
            r.stopped = true;
            break;
        }
        if (events.current)
            events.current(item.name);
        QString target, why;
        // A backslash or an empty name is refused before SafeLocalPath sees it; the refusal counts
        // as a failure with log text.
        if (item.name.isEmpty() || item.name.contains(QLatin1Char('\\')) ||
            !SafeLocalPath(folder, item.name, target, &why)) {
            ++r.failures;
            r.failedWithText = true;
            log(folder + item.name,
                Tr(WLS_BadName, language) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            continue;
        }
        DownloadRequest request;
        request.key = item.key;
        request.folder = folder;
        request.name = item.name;
        request.createFolder = true;
        const DownloadResult result = job.Run(request);
        switch (result.outcome) {
        case DownloadResult::Outcome::Downloaded:
        case DownloadResult::Outcome::KeptBoth:
        case DownloadResult::Outcome::Same: {
            // done counts only successes while the total is all items, so with one refused item
            // out of 3 the last fileDone call is (2, 3).
            if (events.fileDone)
                events.fileDone(++done, int(items.size()));
            if (result.ok()) {
                // A copy an earlier client left beside the file.
                const QFileInfo leftover(result.path + QStringLiteral(".1"));
                // Only a regular file of that name is removed, not a link.
                if (leftover.isFile() && !leftover.isSymLink())
                    QFile::remove(leftover.filePath());
            }
            log(result.path,
                result.outcome == DownloadResult::Outcome::Downloaded ? Tr(WLS_Dowload, language) : result.reason);
            // Keys 5 then 9 give "5,9,".
            r.keys += QString::number(item.key) + QLatin1Char(',');
            // The post-increment test keeps the path of the first success.
            if (r.successes++ == 0)
                r.downloaded = result.path;
            break;
        }
        case DownloadResult::Outcome::LocalNewer:
        case DownloadResult::Outcome::Kept:
            ++r.kept;
            log(result.path, result.reason);
            break;
        case DownloadResult::Outcome::Stopped:
        case DownloadResult::Outcome::Failed:
            ++r.failures;
            // failedWithText becomes true only for a failure whose reason is non-empty, and it
            // never goes back to false.
            r.failedWithText = r.failedWithText || !result.reason.isEmpty();
            log(result.path, result.reason);
            break;
        }
    }
    return r;
}

BatchOpenAction BatchOpenActionFor(bool openOption, const BatchDownloadResult &result)
{
    // With the option off or nothing succeeded, nothing opens; several successes open the folder.
    if (!openOption || result.successes == 0)
        return BatchOpenAction::Nothing;
    if (result.successes != 1)
        return BatchOpenAction::OpenFolder;
    const QString suffix = QFileInfo(result.downloaded).suffix().toLower();
    // The suffix is compared in lower case, so "Setup.EXE" opens the folder.
    if (suffix == QLatin1String("exe") || suffix == QLatin1String("bat") || suffix == QLatin1String("dll"))
        return BatchOpenAction::OpenFolder;
    return OpenRefusalForFile(result.downloaded) == TOpenRefusal::None ? BatchOpenAction::OpenFile
                                                                       : BatchOpenAction::OpenFolder;
}

void OpenAfterBatchDownload(ShellOpen &shell, bool openOption, const QString &folder, const BatchDownloadResult &result,
                            const BatchDownloadEvents &events, THS_Language language)
{
    bool opened = true;
    QString target;
    switch (BatchOpenActionFor(openOption, result)) {
    case BatchOpenAction::Nothing:
        return;
    case BatchOpenAction::OpenFile:
        target = result.downloaded;
        opened = shell.openFile(target);
        break;
    case BatchOpenAction::OpenFolder:
        target = folder;
        opened = shell.openFolder(target);
        break;
    }
    // Nothing is logged when no log event is set.
    if (!opened && events.log)
        events.log(target, Tr(WLS_OpenFailed, language));
}

} // namespace ov
