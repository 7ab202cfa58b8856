#pragma once
// The batch download started from the web application (command 25): the files it names, their
// download into one folder, and what is opened afterwards.
#include "files/DownloadJob.h"
#include "foundation/Helper.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace ov {

class ShellOpen;
class TRobotTcpClient;

struct BatchDownloadItem {
    std::int64_t key = 0; // 0 when the web application's key is not a number
    QString name;         // the local name: the part after the last "/", or the whole name
};
QList<BatchDownloadItem> BatchDownloadItems(const QStringList &keys, const QStringList &names);

// The count label: how many files there are and how many are done (empty before the first).
QString DownloadNumText(int total, const QString &done, THS_Language language);
QString DownloadFileText(const QString &name, THS_Language language);

// The folder the path box names, with one separator at the end.
QString BatchDownloadFolder(const QString &pathBox);

struct BatchDownloadEvents {
    std::function<void(const QString &name)> current;                    // a file starts
    std::function<void(int done, int total)> fileDone;                   // a file's data arrived
    std::function<void(const QString &target, const QString &text)> log; // the transfer log
};

struct BatchDownloadResult {
    int successes = 0; // downloaded, or already there as on the server
    int failures = 0;
    int kept = 0;                // different local files the user kept
    bool failedWithText = false; // a failure has something to read in the log
    QString keys;                // each downloaded key followed by ","
    QString downloaded;          // the local file of the first success
    bool stopped = false;
};
// Downloads each item into folder, a log line each; a different local file of the same name is
// replaced only when questions says yes.
BatchDownloadResult RunBatchDownload(TRobotTcpClient &client, const QString &folder,
                                     const QList<BatchDownloadItem> &items, UserQuestions &questions,
                                     const BatchDownloadEvents &events, THS_Language language);

// What is opened after the run. A program is never started: a single downloaded file opens
// only when it is no program, script, library or launcher (by name, content, permission bits
// and type); otherwise its folder opens.
enum class BatchOpenAction { Nothing, OpenFile, OpenFolder };
BatchOpenAction BatchOpenActionFor(bool openOption, const BatchDownloadResult &result);
// Opens what the rule says; a failure goes to the log as "Failed to open file".
void OpenAfterBatchDownload(ShellOpen &shell, bool openOption, const QString &folder, const BatchDownloadResult &result,
                            const BatchDownloadEvents &events, THS_Language language);

} // namespace ov
