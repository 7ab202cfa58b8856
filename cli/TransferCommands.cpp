#include "cli/TransferCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Progress.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "platform/Terminal.h"
#include "protocol/RobotTcpClient.h"

#include <QFileInfo>
#include <QTextStream>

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

int interrupted()
{
    Err() << "ovc: interrupted; run the same command again to continue" << Qt::endl;
    return 130;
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

int RunUpload(const QStringList &args)
{
    const Args a(args, {QStringLiteral("subfolder")}, {});
    if (!a.ok())
        return Usage(a.error());
    bool okOwner = false, okFolder = false;
    const int owner = a.positionals().value(0).toInt(&okOwner);
    const qint64 folder = a.positionals().value(1).toLongLong(&okFolder);
    if (a.positionals().size() < 3 || !okOwner || !okFolder)
        return Usage(QStringLiteral("upload needs OWNER, FOLDER (numbers) and one or more files"));
    if (!LoggedIn())
        return NeedLogin();

    int failures = 0;
    for (const QString &path : a.positionals().mid(2)) {
        const QFileInfo info(path);
        if (!info.isFile()) {
            Err() << "ovc: " << path << ": not a file" << Qt::endl;
            ++failures;
            continue;
        }
        TTidyFile file;
        file.Path = info.absoluteFilePath();
        file.NameHash = std::int32_t(TextHash32(file.Path));
        file.Size = info.size();
        file.Kind = FileTypeCode(info.suffix());
        file.ModifyDT = DateTime::fromQDateTime(info.lastModified());
        ProgressLine progress(info.fileName());
        auto client = transferClient(progress);
        std::int64_t key = 0;
        const std::uint8_t status = client->UploadFile(owner, a.value(QStringLiteral("subfolder")), key, file, folder);
        progress.finish();
        if (interruptRequested())
            return interrupted();
        if (status != 3) {
            Err() << "ovc: " << path << ": " << TerminalLines(client->GetLastError()) << Qt::endl;
            ++failures;
            continue;
        }
        // Accepted but without a key: the server kept the data without storing the file.
        if (key <= 0) {
            Err() << "ovc: " << path << ": the server did not store the file (file key " << key << ")" << Qt::endl;
            ++failures;
            continue;
        }
        Out() << "uploaded\t" << key << '\t' << path << Qt::endl;
    }
    return failures ? 1 : 0;
}

int RunDownload(const QStringList &args)
{
    const Args a(args, {}, {QStringLiteral("replace"), QStringLiteral("if-newer")});
    if (!a.ok())
        return Usage(a.error());
    bool okKey = false;
    const qint64 key = a.positionals().value(0).toLongLong(&okKey);
    if (a.positionals().size() != 2 || !okKey)
        return Usage(QStringLiteral("download needs a file KEY (number) and a LOCALPATH"));
    if (!LoggedIn())
        return NeedLogin();
    const QString local = QFileInfo(a.positionals()[1]).absoluteFilePath();
    ProgressLine progress(QFileInfo(local).fileName());
    auto client = transferClient(progress);
    std::uint8_t status;
    if (a.has(QStringLiteral("if-newer")))
        status = client->DownloadFile2(local, key);
    else
        status = client->DownloadFile(local, a.has(QStringLiteral("replace")) ? QStringLiteral("[IsReplace]True[/IsReplace]") : QString(), key);
    progress.finish();
    if (interruptRequested())
        return interrupted();
    if (status != 10) {
        Err() << "ovc: " << TerminalLines(client->GetLastError()) << Qt::endl;
        return 1;
    }
    Out() << "downloaded\t" << key << '\t' << local << Qt::endl;
    return 0;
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
        Err() << "ovc: " << path << ": not a file" << Qt::endl;
        return 1;
    }
    ProgressLine progress(QFileInfo(path).fileName());
    auto client = transferClient(progress);
    const std::uint8_t status = client->UploadFile2(path, QString(), key);
    progress.finish();
    if (interruptRequested())
        return interrupted();
    if (status == 29) { // stored, but the change waits for its audit
        Out() << "pending-audit\t" << key << '\t' << path << Qt::endl;
        Err() << "ovc: " << TerminalLines(client->GetLastError()) << Qt::endl;
        return 0;
    }
    if (status != 3) {
        Err() << "ovc: " << TerminalLines(client->GetLastError()) << Qt::endl;
        return 1;
    }
    Out() << "checked-in\t" << key << '\t' << path << Qt::endl;
    return 0;
}

} // namespace ov::cli
