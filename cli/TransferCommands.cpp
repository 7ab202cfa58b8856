#include "cli/TransferCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Progress.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/SafePath.h"
#include "platform/SafeFolder.h"
#include "platform/Terminal.h"
#include "protocol/FileChannel.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFile>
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

// Beside a partial download: which server file and version its data belongs to.
constexpr char kSourceSuffix[] = ".src";
constexpr qint64 kMaxSourceBytes = 4096;

// Whether anything (a link included) has that name.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The record of a partial download; empty when there is none. Never read through a link.
QByteArray readSource(const SafeFolder &folder, const QString &name)
{
    if (folder.entry(name) != SafeFolder::Entry::File)
        return {};
    const int fd = folder.openRead(name);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    return file.read(kMaxSourceBytes);
}

bool writeSource(const SafeFolder &folder, const QString &name, const QByteArray &bytes)
{
    const int fd = folder.openWrite(name, true);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return false;
    return file.write(bytes) == bytes.size() && file.flush();
}

struct DownloadRequest {
    qint64 key = 0;
    QString target;
    bool replace = false;
    bool ifNewer = false;
    bool parents = false;
};

int download(const DownloadRequest &r)
{
    // The server's name of the file, and what tells this version of it from any other.
    auto probe = TRobotTcpClient::FromConfig();
    const QString info = probe->GetResourceInfo(r.key);
    if (!info.contains(QLatin1String("[Name]"), Qt::CaseInsensitive))
        return Fail(info.isEmpty() ? probe->GetLastError() : info);
    const QString serverName = GetTagValue(info, QStringLiteral("Name"));
    const QString source = QStringLiteral("[Server]%1:%2[/Server][FileKey]%3[/FileKey]")
                               .arg(ClientConfig().ServerHost())
                               .arg(ClientConfig().ServerPort())
                               .arg(r.key) +
                           QStringLiteral("[Version]%1[/Version][Size]%2[/Size][DT]%3[/DT]")
                               .arg(GetTagValue(info, QStringLiteral("Version")),
                                    GetTagValue(info, QStringLiteral("Size")), GetTagValue(info, QStringLiteral("DT")));

    // A folder (or a path that ends in a separator) receives the file under the server's name.
    QString local = QFileInfo(r.target).absoluteFilePath();
    if (r.target.endsWith(QLatin1Char('/')) || QFileInfo(r.target).isDir()) {
        QString joined;
        QString why;
        if (serverName.contains(QLatin1Char('/')) || serverName.contains(QLatin1Char('\\')) ||
            serverName == QLatin1String(".") || !SafeLocalPath(QDir::cleanPath(local), serverName, joined, &why))
            return Fail(QStringLiteral("the server's name of the file cannot be used here: %1").arg(serverName));
        local = joined;
    }
    const QFileInfo target(local);
    const QString folderPath = target.absolutePath();
    if (!QFileInfo(folderPath).isDir()) {
        if (present(folderPath))
            return Fail(QStringLiteral("%1 is not a folder").arg(folderPath));
        if (!r.parents)
            return Fail(QStringLiteral("the folder %1 does not exist; give --parents to create it").arg(folderPath));
    }
    SafeFolder::Failure failure;
    const std::unique_ptr<SafeFolder> folder = SafeFolder::Open(folderPath, {}, r.parents, &failure);
    if (!folder)
        return Fail(failure.blocked.isEmpty() ? failure.text
                                              : QStringLiteral("%1 is not a folder").arg(failure.blocked));
    const QString name = target.fileName();
    const QString partialName = name + QLatin1String(filechannel::kPartialSuffix);
    const QString sourceName = partialName + QLatin1String(kSourceSuffix);
    const SafeFolder::Entry existing = folder->entry(name);
    if (existing == SafeFolder::Entry::Folder)
        return Fail(QStringLiteral("%1 is a folder").arg(local));
    if (existing != SafeFolder::Entry::None && !r.replace && !r.ifNewer)
        return Fail(QStringLiteral("%1 exists; give --replace to replace it").arg(local));
    // Only the data of this very version is continued; any other partial file is the user's to give up.
    if (folder->entry(partialName) != SafeFolder::Entry::None && readSource(*folder, sourceName) != source.toUtf8()) {
        if (!r.replace)
            return Fail(QStringLiteral(
                            "%1 holds part of another download (or of an older version); give --replace to start over")
                            .arg(local + QLatin1String(filechannel::kPartialSuffix)));
        if (!folder->remove(partialName))
            return Fail(
                QStringLiteral("%1 could not be removed").arg(local + QLatin1String(filechannel::kPartialSuffix)));
    }
    if (!writeSource(*folder, sourceName, source.toUtf8()))
        return Fail(QStringLiteral("%1 could not be written").arg(folder->path() + QLatin1Char('/') + sourceName));
    // The record goes with its partial file; while there is none it is not left behind.
    auto dropSource = [&] {
        if (folder->entry(partialName) == SafeFolder::Entry::None)
            folder->remove(sourceName);
    };

    ProgressLine progress(target.fileName());
    auto client = transferClient(progress);
    const std::uint8_t status =
        r.ifNewer
            ? client->DownloadFile2(local, r.key)
            : client->DownloadFile(local, r.replace ? QStringLiteral("[IsReplace]True[/IsReplace]") : QString(), r.key);
    progress.finish();
    if (interruptRequested()) {
        dropSource();
        return InterruptedExit();
    }
    if (status == rc::ServerOlder && r.ifNewer) {
        dropSource();
        Out() << "skipped\t" << r.key << '\t' << TerminalText(local) << Qt::endl;
        Err() << "ovc: " << TerminalText(local) << ": the local file is newer than the server's; not downloaded"
              << Qt::endl;
        return 0;
    }
    if (status != filechannel::DownloadAccepted) {
        dropSource();
        return Fail(client->GetLastError());
    }
    folder->remove(sourceName);
    Out() << "downloaded\t" << r.key << '\t' << TerminalText(local) << Qt::endl;
    return 0;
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
    DownloadRequest request;
    request.key = key;
    request.target = a.positionals()[1];
    request.replace = a.has(QStringLiteral("replace"));
    request.ifNewer = a.has(QStringLiteral("if-newer"));
    request.parents = a.has(QStringLiteral("parents"));
    try {
        return download(request);
    } catch (const OvError &e) {
        return Fail(e.text());
    }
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
