/*
 * Runs one download of one server file into a local folder. Run asks the server for the file's
 * name, size, time and version and builds a source record from them. It settles the local name
 * inside the folder, then decides about whatever already has that name: leave it, ask the user, or
 * go beside it. Data goes to a partial name through the client, with the record written beside it
 * as partial name plus ".src", so later runs continue only data of the very same version.
 * Questions to the user wait through AskAndWait, which gives up once the client's Cancel flag is
 * set.
 */
#include "files/DownloadJob.h"

#include "files/FileTexts.h"
#include "foundation/DateTime.h"
#include "foundation/Errors.h"
#include "foundation/SafePath.h"
#include "platform/HandOff.h"
#include "platform/SafeFolder.h"
#include "protocol/FileChannel.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace ov {

using namespace downloadjobtext;

namespace {

// A record file longer than this is read only this far, so the comparison sees just its first 4096
// bytes.
constexpr qint64 kMaxSourceBytes = 4096;
// Times travel in ticks and are set in milliseconds: one of rounding either way.
constexpr qint64 kSameTimeMs = 1;
// Clocks and file systems round: a local copy counts as newer only beyond this.
constexpr double kNewerDays = 2.0 / 86400.0;

// Whether anything (a link included) has that name.
bool present(const QString &path)
{
    // exists() follows a link, so a dangling link reports false; isSymLink still counts it as
    // present.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The record of a partial download; empty when there is none. Never read through a link.
QByteArray readSource(const SafeFolder &folder, const QString &name)
{
    // A link, folder or anything but a plain file gives an empty record, which never equals a
    // built one because that always carries its tags.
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
    // A short write or a failed flush reports false, so Run fails with CannotWrite instead of
    // starting a transfer without its record.
    return file.write(bytes) == bytes.size() && file.flush();
}

// Size and last-write time of a file in folder (never through a link); false when it cannot be read.
bool localFacts(const SafeFolder &folder, const QString &name, qint64 &size, QDateTime &modified)
{
    const int fd = folder.openRead(name);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    modified = file.fileTime(QFileDevice::FileModificationTime);
    size = file.size();
    // False also when the time cannot be read, so callers trust size and modified only on true.
    return modified.isValid();
}

} // namespace

TDownloadJob::TDownloadJob(TRobotTcpClient &client, UserQuestions &questions, THS_Language language)
    : m_client(client), m_questions(questions), m_language(language)
{
}

bool TDownloadJob::stopped() const
{
    // Without a Cancel object the job never counts as stopped.
    return m_client.Cancel && m_client.Cancel->isCancelled();
}

UserAnswer TDownloadJob::ask(UserQuestion::Kind kind, const QString &localPath)
{
    UserQuestion q;
    q.kind = kind;
    q.subject = localPath;
    // Only the replace question offers keep-both and the all choice; the discard question is a
    // plain yes or no.
    if (kind == UserQuestion::Kind::ReplaceLocalFile) {
        q.text = Tr(kAskReplace, m_language).arg(localPath);
        q.offersKeepBoth = true;
        q.offersAll = true;
    } else {
        q.text = Tr(kAskDiscard, m_language).arg(localPath);
    }
    // The predicate lets the wait end early once the client is cancelled, and the answer is then
    // treated as no.
    return AskAndWait(m_questions, q, [this] { return stopped(); });
}

DownloadResult TDownloadJob::Run(const DownloadRequest &request)
{
    DownloadResult r;
    const QString folderText = IncludeTrailingSeparator(request.folder);
    // Set before any check so even an early failure reports a path; place later turns it into the
    // absolute path.
    r.path = folderText + request.name;
    auto finish = [&](DownloadResult::Outcome outcome, DownloadResult::Problem problem, const QString &reason,
                      const QString &subject = QString()) {
        r.outcome = outcome;
        r.problem = problem;
        r.reason = reason;
        r.subject = subject;
        return r;
    };
    auto fail = [&](DownloadResult::Problem problem, const QString &reason, const QString &subject = QString()) {
        return finish(DownloadResult::Outcome::Failed, problem, reason, subject);
    };
    auto stop = [&](const QString &reason) {
        return finish(DownloadResult::Outcome::Stopped, DownloadResult::Problem::None,
                      reason.isEmpty() ? Tr(kStopped, m_language) : reason);
    };
    // The name may only mean one file in the folder, whoever gave it.
    auto place = [&](const QString &name) {
        QString joined;
        // Both checks must pass; on failure r.path keeps the folder-plus-name form for the
        // message.
        if (!IsPlainFileName(name) || !SafeLocalPath(folderText, name, joined))
            return false;
        r.path = QFileInfo(joined).absoluteFilePath();
        return true;
    };
    // A given name is checked before the server is contacted; an empty one waits for the server's
    // name below.
    if (!request.name.isEmpty() && !place(request.name))
        return fail(DownloadResult::Problem::BadName, Tr(kBadName, m_language).arg(request.name));
    if (stopped())
        return stop({});

    // The server's name of the file, and what tells this version of it from any other.
    QString info;
    try {
        info = m_client.GetResourceInfo(request.key);
    } catch (const std::exception &e) {
        return fail(DownloadResult::Problem::Server, QString::fromUtf8(e.what()));
    }
    // A reply without a [Name] tag is a refusal: an empty reply takes the client's last error as
    // reason, otherwise the reply text itself.
    if (!info.contains(QLatin1String("[Name]"), Qt::CaseInsensitive))
        return fail(DownloadResult::Problem::Server, info.isEmpty() ? m_client.GetLastError() : info);
    r.serverName = GetTagValue(info, QStringLiteral("Name"));
    const QString serverSize = GetTagValue(info, QStringLiteral("Size"));
    const QString serverTime = GetTagValue(info, QStringLiteral("DT"));
    // With host h, port 5000 and key 42 the record begins
    // "[Server]h:5000[/Server][FileKey]42[/FileKey]", followed by the version, size and time tags;
    // any change in these makes an old partial another download's.
    const QByteArray source = (QStringLiteral("[Server]%1:%2[/Server][FileKey]%3[/FileKey]")
                                   .arg(m_client.Host)
                                   .arg(m_client.Port)
                                   .arg(request.key) +
                               QStringLiteral("[Version]%1[/Version][Size]%2[/Size][DT]%3[/DT]")
                                   .arg(GetTagValue(info, QStringLiteral("Version")), serverSize, serverTime))
                                  .toUtf8();
    if (request.name.isEmpty() && !place(r.serverName))
        return fail(DownloadResult::Problem::BadName, Tr(kBadName, m_language).arg(r.serverName));

    const QFileInfo target(r.path);
    const QString folderPath = target.absolutePath();
    // A non-folder on the path is NotAFolder, and a missing folder is FolderMissing unless
    // createFolder; otherwise Open below may create it.
    if (!QFileInfo(folderPath).isDir()) {
        if (present(folderPath))
            return fail(DownloadResult::Problem::NotAFolder, Tr(kNotAFolder, m_language).arg(folderPath), folderPath);
        if (!request.createFolder)
            return fail(DownloadResult::Problem::FolderMissing, Tr(kFolderMissing, m_language).arg(folderPath),
                        folderPath);
    }
    SafeFolder::Failure failure;
    const std::unique_ptr<SafeFolder> folder = SafeFolder::Open(folderPath, {}, request.createFolder, &failure);
    if (!folder) {
        // blocked names the path part that stopped the opening; any other failure is Local with
        // the system's text.
        if (!failure.blocked.isEmpty())
            return fail(DownloadResult::Problem::NotAFolder, Tr(kNotAFolder, m_language).arg(failure.blocked),
                        failure.blocked);
        return fail(DownloadResult::Problem::Local, failure.text, folderPath);
    }
    QString name = target.fileName();

    // What has the name already.
    bool replacing = false;
    bool keptBoth = false;
    // The entry is inspected without following links, so a link or special file is refused rather
    // than written through.
    switch (folder->entry(name)) {
    case SafeFolder::Entry::None:
        break;
    case SafeFolder::Entry::Folder:
        return fail(DownloadResult::Problem::IsFolder, Tr(kIsFolder, m_language).arg(r.path), r.path);
    case SafeFolder::Entry::Link:
    case SafeFolder::Entry::Other:
        return fail(DownloadResult::Problem::Link, Tr(kThroughLink, m_language).arg(r.path), r.path);
    case SafeFolder::Entry::File: {
        qint64 size = -1;
        QDateTime modified;
        const bool known = localFacts(*folder, name, size, modified);
        bool sizeOk = false;
        const qint64 expected = serverSize.toLongLong(&sizeOk);
        // The copy a download left carries the server's time to the millisecond; one untouched
        // since is left as it is. (A file that only looks so is kept too, never replaced.)
        if (known && sizeOk && size == expected) {
            QDateTime server;
            try {
                server = m_client.GetLastModifyTime(request.key);
            } catch (const std::exception &) {
                // Without the time it is no copy known to be the same.
            }
            if (server.isValid() && std::abs(server.msecsTo(modified)) <= kSameTimeMs)
                return finish(DownloadResult::Outcome::Same, DownloadResult::Problem::None, Tr(kSame, m_language));
        }
        // Here no question is asked: an unreadable local file fails as Local and an unparsable
        // server time fails as Server.
        if (request.onlyIfNotOlder) {
            if (!known)
                return fail(DownloadResult::Problem::Local, Tr(kCannotRead, m_language).arg(r.path), r.path);
            DateTime server;
            try {
                server = StrToDateTimeStrict(serverTime);
            } catch (const std::exception &e) {
                return fail(DownloadResult::Problem::Server, QString::fromUtf8(e.what()));
            }
            // Days are fractional, so kNewerDays is two seconds: a local file 3 s newer than the
            // server's is LocalNewer, while one only 1 s newer goes on to the download.
            if (DateTime::fromQDateTime(modified).days - server.days > kNewerDays)
                return finish(DownloadResult::Outcome::LocalNewer, DownloadResult::Problem::None,
                              Tr(kLocalNewer, m_language));
        } else {
            const UserAnswer answer = ask(UserQuestion::Kind::ReplaceLocalFile, r.path);
            // Checked after the answer because a stop also arrives as no and must be reported as
            // Stopped, not Kept.
            if (stopped())
                return stop({});
            if (answer.choice == UserAnswer::Choice::KeepBoth) {
                // The local file stays; the download takes the first free kept-copy name beside it,
                // free of its partial data too.
                const QString kept = KeepBothName(name, [&](const QString &n) {
                    return folder->entry(n) != SafeFolder::Entry::None ||
                           folder->entry(n + QLatin1String(filechannel::kPartialSuffix)) != SafeFolder::Entry::None;
                });
                if (kept.isEmpty())
                    return finish(DownloadResult::Outcome::Kept, DownloadResult::Problem::FileInTheWay,
                                  Tr(kKept, m_language), r.path);
                keptBoth = true;
                name = kept;
                r.path = QDir(folderPath).filePath(name);
                break;
            }
            if (!answer.isYes())
                return finish(DownloadResult::Outcome::Kept, DownloadResult::Problem::FileInTheWay,
                              Tr(kKept, m_language), r.path);
            // replacing makes DownloadFile send the IsReplace tag.
            replacing = true;
        }
        break;
    }
    }
    const QString partialName = name + QLatin1String(filechannel::kPartialSuffix);
    const QString sourceName = partialName + QLatin1String(kSourceSuffix);
    const QString partialPath = r.path + QLatin1String(filechannel::kPartialSuffix);

    // Only the data of this very version is continued; another's goes only with the user's yes.
    switch (folder->entry(partialName)) {
    case SafeFolder::Entry::None:
        break;
    case SafeFolder::Entry::File:
        // A matching record means the same server, key, version, size and time, so the partial
        // data is continued.
        if (readSource(*folder, sourceName) == source)
            break;
        // A no caused by a stop reports Stopped; a real no leaves the foreign partial data and
        // reports OtherPartial.
        if (!ask(UserQuestion::Kind::DiscardPartial, partialPath).isYes()) {
            if (stopped())
                return stop({});
            return finish(DownloadResult::Outcome::Kept, DownloadResult::Problem::OtherPartial,
                          Tr(kOtherPartial, m_language).arg(partialPath), partialPath);
        }
        if (!folder->remove(partialName))
            return fail(DownloadResult::Problem::CannotRemove, Tr(kCannotRemove, m_language).arg(partialPath),
                        partialPath);
        break;
    default:
        // A link, folder or other entry at the partial name is never opened or removed.
        return fail(DownloadResult::Problem::Link, Tr(kThroughLink, m_language).arg(partialPath), partialPath);
    }
    const QString sourcePath = folder->path() + QLatin1Char('/') + sourceName;
    // The record is written before the transfer, so a stopped run leaves partial data and record
    // together for the next run.
    if (!writeSource(*folder, sourceName, source))
        return fail(DownloadResult::Problem::CannotWrite, Tr(kCannotWrite, m_language).arg(sourcePath), sourcePath);
    // The record goes with its partial file; while there is none it is not left behind.
    auto dropSource = [&] {
        // The record is removed only when no partial file exists, so partial data never loses its
        // record.
        if (folder->entry(partialName) == SafeFolder::Entry::None)
            folder->remove(sourceName);
    };

    if (OnTransferStart)
        OnTransferStart(r.path);
    // Accepted means complete: a stopped transfer answers otherwise.
    const std::uint8_t status = m_client.DownloadFile(
        r.path, replacing ? QStringLiteral("[IsReplace]True[/IsReplace]") : QString(), request.key);
    if (status == filechannel::DownloadAccepted) {
        // Only on acceptance is the record always removed; a kept-both run reports the new path in
        // its reason.
        folder->remove(sourceName);
        if (keptBoth)
            return finish(DownloadResult::Outcome::KeptBoth, DownloadResult::Problem::None,
                          Tr(kKeptBoth, m_language).arg(r.path));
        return finish(DownloadResult::Outcome::Downloaded, DownloadResult::Problem::None, Tr(kDownloaded, m_language));
    }
    dropSource();
    // A stopped run reports the client's last error as its reason, or the generic stopped text
    // when that is empty.
    if (stopped())
        return stop(m_client.GetLastError());
    return fail(DownloadResult::Problem::Transfer, m_client.GetLastError());
}

} // namespace ov
