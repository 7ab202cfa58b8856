#include "cli/TransferCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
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

bool interruptRequested()
{
    return InstallBreakOnInterrupt()->isCancelled();
}

// Uploads and check-ins wait up to two minutes for the server, as the client's windows do.
std::unique_ptr<TRobotTcpClient> transferClient(ProgressLine &progress)
{
    auto client = TRobotTcpClient::FromConfig(120000);
    client->Cancel = InstallBreakOnInterrupt();
    client->OnTransmitState = [&progress](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
        progress.update(done, all);
    };
    return client;
}

struct DownloadOptions {
    qint64 key = 0;
    QString target;
    bool replace = false;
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
        return QStringLiteral("%1 exists; give --replace to replace it").arg(r.subject);
    case P::OtherPartial:
        return QStringLiteral(
                   "%1 holds part of another download (or of an older version); give --replace to start over")
            .arg(r.subject);
    case P::CannotWrite:
        return QStringLiteral("%1 could not be written").arg(r.subject);
    case P::CannotRemove:
        return QStringLiteral("%1 could not be removed").arg(r.subject);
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
    if (o.target.endsWith(QLatin1Char('/')) || target.isDir()) {
        request.folder = QDir::cleanPath(target.absoluteFilePath());
    } else {
        request.folder = target.absolutePath();
        request.name = target.fileName();
    }

    // The progress line is named once the job knows the local file.
    std::optional<ProgressLine> progress;
    auto client = TRobotTcpClient::FromConfig(120000);
    client->Cancel = InstallBreakOnInterrupt();
    client->OnTransmitState = [&progress](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
        if (progress)
            progress->update(done, all);
    };
    // --replace is the yes to every question; without it the answer is no.
    FixedDownloadAnswers answers(o.replace);
    TDownloadJob job(*client, answers, ClientConfig().SysLanguage());
    job.OnTransferStart = [&progress](const QString &local) { progress.emplace(QFileInfo(local).fileName()); };
    const DownloadResult r = job.Run(request);
    if (progress)
        progress->finish();
    if (interruptRequested() && r.outcome != DownloadResult::Outcome::Downloaded)
        return InterruptedExit();
    switch (r.outcome) {
    case DownloadResult::Outcome::Downloaded:
        Out() << "downloaded\t" << o.key << '\t' << TerminalText(r.path) << Qt::endl;
        return 0;
    case DownloadResult::Outcome::Same:
    case DownloadResult::Outcome::LocalNewer:
        Out() << "skipped\t" << o.key << '\t' << TerminalText(r.path) << Qt::endl;
        Err() << "ovc: " << TerminalText(r.path)
              << (r.outcome == DownloadResult::Outcome::Same
                      ? ": the local file has the server's size and time; not downloaded"
                      : ": the local file is newer than the server's; not downloaded")
              << Qt::endl;
        return 0;
    case DownloadResult::Outcome::Stopped:
        return InterruptedExit();
    case DownloadResult::Outcome::Kept:
    case DownloadResult::Outcome::Failed:
        break;
    }
    return Fail(refusalText(r));
}

} // namespace

std::shared_ptr<CancelToken> InstallBreakOnInterrupt()
{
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
    const Args a(args, {}, {QStringLiteral("replace"), QStringLiteral("if-newer"), QStringLiteral("parents")});
    if (!a.ok())
        return Usage(a.error());
    bool okKey = false;
    const qint64 key = a.positionals().value(0).toLongLong(&okKey);
    if (a.positionals().size() != 2 || !okKey || a.positionals()[1].isEmpty())
        return Usage(QStringLiteral("download needs a file KEY (number) and a LOCALPATH"));
    if (!LoggedIn())
        return NeedLogin();
    DownloadOptions options;
    options.key = key;
    options.target = a.positionals()[1];
    options.replace = a.has(QStringLiteral("replace"));
    options.ifNewer = a.has(QStringLiteral("if-newer"));
    options.parents = a.has(QStringLiteral("parents"));
    return download(options);
}

int RunCheckin(const QStringList &args)
{
    const Args a(args, {}, {});
    if (!a.ok())
        return Usage(a.error());
    bool okKey = false;
    const qint64 key = a.positionals().value(0).toLongLong(&okKey);
    if (a.positionals().size() != 2 || !okKey)
        return Usage(QStringLiteral("checkin needs a file KEY (number) and a PATH"));
    if (!LoggedIn())
        return NeedLogin();
    const QString path = a.positionals()[1];
    if (!QFileInfo(path).isFile()) {
        Err() << "ovc: " << TerminalText(path) << ": not a file" << Qt::endl;
        return 1;
    }
    ProgressLine progress(QFileInfo(path).fileName());
    auto client = transferClient(progress);
    const std::uint8_t status = client->UploadFile2(path, QString(), key);
    progress.finish();
    if (interruptRequested())
        return InterruptedExit();
    if (status == filechannel::AuditPending) { // stored, but the change waits for its audit
        Out() << "pending-audit\t" << key << '\t' << TerminalText(path) << Qt::endl;
        Err() << "ovc: " << TerminalLines(client->GetLastError()) << Qt::endl;
        return 0;
    }
    if (status != filechannel::UploadAccepted)
        return Fail(client->GetLastError());
    Out() << "checked-in\t" << key << '\t' << TerminalText(path) << Qt::endl;
    return 0;
}

} // namespace ov::cli
