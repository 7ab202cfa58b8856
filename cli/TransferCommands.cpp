/*
 * Implements the download and check-in commands. Each parses its arguments, requires a login,
 * turns a key or server path into a file key, and then transfers over a client that reports
 * progress to a ProgressLine and watches the interrupt token. download hands the work to
 * TDownloadJob and maps its result to a report and an exit code; RunCheckin uploads the local file
 * against the key. InstallBreakOnInterrupt returns one token for the whole process, so
 * interruptRequested sees the same interrupt that cancelled the client, and InterruptedExit then
 * ends with 130.
 */
#include "cli/TransferCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Conflicts.h"
#include "cli/Progress.h"
#include "files/DownloadJob.h"
#include "foundation/ClientConfig.h"
#include "platform/Terminal.h"
#include "protocol/FileChannel.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <optional>

namespace ov::cli {

namespace {

// Asks the process-wide token, so this is true once any interrupt has arrived during the command.
bool interruptRequested()
{
    return InstallBreakOnInterrupt()->isCancelled();
}

// Uploads and check-ins wait up to two minutes for the server, as the client's windows do.
std::unique_ptr<TRobotTcpClient> transferClient(ProgressLine &progress)
{
    auto client = TRobotTcpClient::FromConfig(120000);
    // Sharing the interrupt token lets an interrupt cancel the transfer in progress.
    client->Cancel = InstallBreakOnInterrupt();
    // progress is captured by reference, so the client must not outlive the ProgressLine;
    // RunCheckin keeps both in one scope.
    client->OnTransmitState = [&progress](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
        progress.update(done, all);
    };
    return client;
}

struct DownloadOptions {
    qint64 key = 0;
    QString target;
    // Points at the caller's CommandQuestions, which must outlive the download.
    CommandQuestions *questions = nullptr; // --on-conflict (--replace stands for replace)
    bool ifNewer = false;
    bool parents = false;
};

// The job's reasons for a refusal, in this command's words (they name its options).
QString refusalText(const DownloadResult &r)
{
    using P = DownloadResult::Problem;
    switch (r.problem) {
    case P::BadName:
        // A name given here is refused before the server is asked.
        if (r.serverName.isEmpty())
            return r.reason;
        return QStringLiteral("the server's name of the file cannot be used here: %1").arg(r.serverName);
    case P::NotAFolder:
        return QStringLiteral("%1 is not a folder").arg(r.subject);
    case P::FolderMissing:
        return QStringLiteral("the folder %1 does not exist; give --parents to create it").arg(r.subject);
    case P::IsFolder:
        return QStringLiteral("%1 is a folder").arg(r.subject);
    case P::FileInTheWay:
        return QStringLiteral("%1 exists; give --on-conflict replace or keep-both").arg(r.subject);
    case P::OtherPartial:
        return QStringLiteral(
                   "%1 holds part of another download (or of an older version); give --on-conflict replace to start "
                   "over")
            .arg(r.subject);
    case P::CannotWrite:
        return QStringLiteral("%1 could not be written").arg(r.subject);
    case P::CannotRemove:
        return QStringLiteral("%1 could not be removed").arg(r.subject);
    // These problems already carry a reason text, which is returned as it is.
    case P::None:
    case P::Server:
    case P::Link:
    case P::Local:
    case P::Transfer:
        break;
    }
    return r.reason;
}

int download(const DownloadOptions &o)
{
    // A folder (or a path that ends in a separator) receives the file under the server's name.
    DownloadRequest request;
    request.key = o.key;
    request.createFolder = o.parents;
    request.onlyIfNotOlder = o.ifNewer;
    const QFileInfo target(o.target);
    // A trailing '/' marks a folder even when it does not exist yet: "out/" gives the folder
    // <cwd>/out and no name, while "out/report.pdf" gives the folder <cwd>/out and the name
    // report.pdf.
    if (o.target.endsWith(QLatin1Char('/')) || target.isDir()) {
        request.folder = QDir::cleanPath(target.absoluteFilePath());
    } else {
        request.folder = target.absolutePath();
        request.name = target.fileName();
    }

    // The progress line is named once the job knows the local file.
    std::optional<ProgressLine> progress;
    // progress is declared before the client, so it is destroyed after the callback that refers to
    // it.
    auto client = TRobotTcpClient::FromConfig(120000);
    client->Cancel = InstallBreakOnInterrupt();
    client->OnTransmitState = [&progress](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
        if (progress)
            progress->update(done, all);
    };
    TDownloadJob job(*client, *o.questions, ClientConfig().SysLanguage());
    // The first transfer creates the line; any later start replaces it with a new one.
    job.OnTransferStart = [&progress](const QString &local) { progress.emplace(QFileInfo(local).fileName()); };
    const DownloadResult r = job.Run(request);
    if (progress)
        progress->finish();
    // An interrupt overrides every outcome but a finished download, so a file completed just as
    // the interrupt came is still reported as downloaded.
    if (interruptRequested() && r.outcome != DownloadResult::Outcome::Downloaded)
        return InterruptedExit();
    switch (r.outcome) {
    case DownloadResult::Outcome::Downloaded:
    case DownloadResult::Outcome::KeptBoth:
        Report("downloaded", o.key, r.path);
        return 0;
    case DownloadResult::Outcome::Same:
    case DownloadResult::Outcome::LocalNewer:
        Report("skipped", o.key, r.path);
        Err() << "ovc: " << TerminalText(r.path)
              << (r.outcome == DownloadResult::Outcome::Same
                      ? ": the local file has the server's size and time; not downloaded"
                      : ": the local file is newer than the server's; not downloaded")
              << Qt::endl;
        return 0;
    case DownloadResult::Outcome::Stopped:
        return InterruptedExit();
    case DownloadResult::Outcome::Kept:
        // The user's own "skip" (or the policy's) is no failure; a file kept because nobody could
        // be asked gives the conflict code.
        if (r.problem == DownloadResult::Problem::FileInTheWay) {
            Report("kept", o.key, r.path);
            // The reason is printed only when the questions turn the skip into a failing code.
            const int code = o.questions->exitCode(exitcode::Success);
            if (code != exitcode::Success)
                Err() << "ovc: " << TerminalText(refusalText(r)) << Qt::endl;
            return code;
        }
        // A file kept for any other problem falls through and is reported as a failure.
        break;
    case DownloadResult::Outcome::Failed:
        break;
    }
    return Fail(refusalText(r));
}

} // namespace

std::shared_ptr<CancelToken> InstallBreakOnInterrupt()
{
    // The token is made once, on the first call, and shared from then on; the interrupt watcher
    // cancels it and is given 130, the code InterruptedExit returns.
    static const std::shared_ptr<CancelToken> token = [] {
        auto t = CancelToken::Create();
        WatchInterrupts([t] { t->cancel(); }, 130);
        return t;
    }();
    return token;
}

int InterruptedExit()
{
    Err() << "ovc: interrupted; run the same command again to continue" << Qt::endl;
    return 130;
}

int RunDownload(const QStringList &args)
{
    const Args a(
        args, {kOnConflict},
        {QStringLiteral("replace"), QStringLiteral("if-newer"), QStringLiteral("parents"), QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error());
    CommandQuestions questions;
    QString conflictError;
    // --replace is read as the flag that stands for the replace policy.
    if (!questions.read(a, QStringLiteral("replace"), conflictError))
        return Usage(conflictError);
    // Replacing also starts over from data another download left.
    if (questions.policy() == ConflictPolicy::Replace)
        questions.setOthers(UserAnswer::yes());
    // Both positional arguments must be present and non-empty.
    if (a.positionals().size() != 2 || a.positionals()[0].isEmpty() || a.positionals()[1].isEmpty())
        return Usage(QStringLiteral("download needs a file KEY (number) or PATH and a LOCALPATH"));
    if (!LoggedIn())
        return NeedLogin();
    SetJsonOutput(a.has(QStringLiteral("json")));
    std::int64_t key = 0;
    // A failed lookup gives a non-zero exit code, which is returned as it is.
    if (const int rc = ResolveKey(a.positionals()[0], key))
        return rc;
    DownloadOptions options;
    options.key = key;
    options.target = a.positionals()[1];
    options.questions = &questions;
    options.ifNewer = a.has(QStringLiteral("if-newer"));
    options.parents = a.has(QStringLiteral("parents"));
    return download(options);
}

int RunCheckin(const QStringList &args)
{
    const Args a(args, {}, {QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error());
    // An empty local path passes this check but fails the isFile test below.
    if (a.positionals().size() != 2 || a.positionals()[0].isEmpty())
        return Usage(QStringLiteral("checkin needs a file KEY (number) or PATH and a local PATH"));
    if (!LoggedIn())
        return NeedLogin();
    SetJsonOutput(a.has(QStringLiteral("json")));
    std::int64_t key = 0;
    if (const int rc = ResolveKey(a.positionals()[0], key))
        return rc;
    const QString path = a.positionals()[1];
    // Folders and missing paths are refused before any connection is made.
    if (!QFileInfo(path).isFile()) {
        Err() << "ovc: " << TerminalText(path) << ": not a file" << Qt::endl;
        return 1;
    }
    ProgressLine progress(QFileInfo(path).fileName());
    auto client = transferClient(progress);
    const std::uint8_t status = client->UploadFile2(path, QString(), key);
    progress.finish();
    // After an interrupt the upload status is ignored, even when the server accepted the file.
    if (interruptRequested())
        return InterruptedExit();
    if (status == filechannel::AuditPending) { // stored, but the change waits for its audit
        Report("pending-audit", key, path);
        // The server's explanation is printed, but the exit code is 0 because the file is stored.
        Err() << "ovc: " << TerminalLines(client->GetLastError()) << Qt::endl;
        return 0;
    }
    if (status != filechannel::UploadAccepted)
        return Fail(client->GetLastError());
    Report("checked-in", key, path);
    return 0;
}

} // namespace ov::cli
