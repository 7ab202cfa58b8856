/*
 * Holds the rules behind the download dialog. These cover proposing a local folder from the server
 * path of the first selected file, normalising and checking the typed folder, and running the
 * downloads as one TDownloadJob request per file. DownloadSelection announces each name before its
 * run and writes a line after it. It ends with a closing line even when the loop was stopped.
 */
#include "files/FileDownload.h"

#include "files/FileTexts.h"
#include "foundation/SafePath.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFileInfo>

namespace ov {

using namespace filedownloadtext;

QString ProposedDownloadFolder(const QString &workRoot, const QString &serverPathAnswer)
{
    const QString folder = ServerFolderLocalPath(workRoot, GetTagValue(serverPathAnswer, QStringLiteral("PathStr")));
    // The path box shows the folder without the separator at its end.
    return folder.isEmpty() ? workRoot : folder.chopped(1);
}

QString ProposedDownloadFolder(TRobotTcpClient &client, const QString &workRoot, const QList<TSelectedInfo> &selection)
{
    if (selection.isEmpty())
        return workRoot;
    // Any std::exception from the exchange falls back to the work root, so the dialog still has a
    // folder to show.
    try {
        return ProposedDownloadFolder(workRoot, client.GetServerPath(selection.first().FileKey, false));
    } catch (const std::exception &) {
        return workRoot;
    }
}

QString NormalisedDownloadFolder(const QString &typed)
{
    QString path = typed.trimmed();
    if (path.isEmpty())
        return {};
    // One replace pass can leave doubles behind: "a///b" becomes "a//b" and only the second pass
    // gives "a/b".
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    // For example "C:/d" becomes "C:/d/".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

DownloadFolderState DownloadFolderStateOf(const QString &typed)
{
    const QString path = typed.trimmed();
    if (path.isEmpty())
        return DownloadFolderState::Empty;
    // A plain file with that name counts as Missing, because it is not a directory.
    return QFileInfo(path).isDir() ? DownloadFolderState::Ready : DownloadFolderState::Missing;
}

bool CreateDownloadFolder(const QString &typed)
{
    // mkpath also makes every missing parent folder and returns true when the folder already
    // exists.
    return QDir().mkpath(typed.trimmed());
}

DownloadRunResult DownloadSelection(TRobotTcpClient &client, const QString &folder,
                                    const QList<TSelectedInfo> &selection, UserQuestions &questions,
                                    const DownloadEvents &events, THS_Language language)
{
    DownloadRunResult r;
    auto line = [&](const QString &text) {
        r.lines.append(text);
        if (events.line)
            events.line(text);
    };
    TDownloadJob job(client, questions, language);
    for (const TSelectedInfo &item : selection) {
        // The break flag is checked only between files; a file already underway is not interrupted
        // by this loop.
        if (client.Cancel && client.Cancel->isCancelled()) {
            r.stopped = true;
            break;
        }
        if (events.current)
            events.current(item.FileName);
        DownloadRequest request;
        request.key = item.FileKey;
        request.folder = folder;
        request.name = item.FileName;
        // The user agreed to the folder; one that went meanwhile is made again.
        request.createFolder = true;
        const DownloadResult result = job.Run(request);
        line(result.path + QStringLiteral(": ") + result.reason);
        // Same and LocalNewer count as neither kept nor failed, so a run made only of them ends
        // with no failures.
        switch (result.outcome) {
        case DownloadResult::Outcome::Downloaded:
        case DownloadResult::Outcome::KeptBoth:
        case DownloadResult::Outcome::Same:
        case DownloadResult::Outcome::LocalNewer:
            break;
        case DownloadResult::Outcome::Kept:
            ++r.kept;
            break;
        case DownloadResult::Outcome::Stopped:
        case DownloadResult::Outcome::Failed:
            ++r.failures;
            break;
        }
    }
    // Written even after the loop breaks, so the memo always ends with it.
    line(Tr(WLS_AllOK, language));
    return r;
}

} // namespace ov
