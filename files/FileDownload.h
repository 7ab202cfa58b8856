#pragma once
// The download dialog's rules: the folder it proposes, the folder the user typed, and the
// download of the selected files with one result line each.
#include "files/DownloadJob.h"
#include "files/FileMag.h"
#include "files/FileUpload.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace ov {

class TRobotTcpClient;

// The proposed folder: the work root and, below it, the server path of the first file (the
// answer to GetServerPath). A path that would leave the work root is not used.
QString ProposedDownloadFolder(const QString &workRoot, const QString &serverPathAnswer);
// Asks the server for the first file's path; the work root alone when it does not tell.
QString ProposedDownloadFolder(TRobotTcpClient &client, const QString &workRoot, const QList<TSelectedInfo> &selection);

// The typed folder made usable: trimmed, repeated separators collapsed, one separator at the end.
// Empty when nothing was typed.
QString NormalisedDownloadFolder(const QString &typed);

// What stands between the typed folder and the download.
enum class DownloadFolderState { Empty, Missing, Ready };
DownloadFolderState DownloadFolderStateOf(const QString &typed);
// Creates the missing folder; false when it cannot be made.
bool CreateDownloadFolder(const QString &typed);

struct DownloadEvents {
    std::function<void(const QString &name)> current; // the name label; the bar starts over
    std::function<void(const QString &line)> line;    // a memo line
};

struct DownloadRunResult {
    QStringList lines;
    int failures = 0;
    int kept = 0;         // local files the user kept
    bool stopped = false; // the break flag ended the loop
};
// Downloads every selected file into folder while the client's break flag is not set, one line
// each; a different local file of the same name is replaced only when questions says yes. The last
// line is "All tasks are completed!".
DownloadRunResult DownloadSelection(TRobotTcpClient &client, const QString &folder,
                                    const QList<TSelectedInfo> &selection, UserQuestions &questions,
                                    const DownloadEvents &events, THS_Language language);

} // namespace ov
