/*
 * Takes the files a file manager left on the clipboard and uploads them one at a time into a
 * server folder through a single TRobotTcpClient, building the window's texts along the way.
 * RunClipboardUpload sets the client up once. For each file it reports the current-file text,
 * calls UploadClipboardFile, then reports the memo line and the running counts.
 * UploadClipboardFile checks the entry locally before any transfer and turns the client's status
 * into ok or failed. The stop token is checked between files and is also handed to the client.
 */
#include "capture/ClipboardUpload.h"

#include "batch/FileOperator.h"
#include "foundation/Codes.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <cmath>
#include <exception>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcCapture, "ov.capture", QtWarningMsg)

// Server verdicts that refuse the file.
bool refusedByServer(int status)
{
    // A status listed here means the upload was answered but not kept. UploadClipboardFile counts
    // any status outside this list and notTransferred as uploaded.
    switch (status) {
    case rc::TimedOut:
    case rc::Duplicate:
    case rc::UserDisabled:
    case rc::OutOfSpace:
    case rc::NotLegalUser:
    case rc::NoPrivilege:
    case rc::Unchanged:
    case rc::RecoveredFromRecycle:
    case rc::ForcedAudit:
        return true;
    default:
        return false;
    }
}

// Statuses the client gives itself when nothing reached the server (no file, no group, the
// local file would not open, a failure of its own), and a refusal that comes with a text: the
// file is not on the server, so it must count as failed.
bool notTransferred(int status)
{
    switch (status) {
    case rc::Unknown:
    case rc::CreateError:
    case rc::OpenError:
    case rc::OtherError:
    case filechannel::RefusedWithText:
        return true;
    default:
        return false;
    }
}

// Replaces each "%s" in turn.
QString formatS(QString text, const QStringList &values)
{
    // from moves past each inserted value, so a value that itself holds "%s" is not replaced
    // again. Values beyond the last marker are dropped: "There are %s files, has completed %s"
    // with {"3", "1"} gives "There are 3 files, has completed 1".
    qsizetype from = 0;
    for (const QString &v : values) {
        const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, v);
        from = at + v.size();
    }
    return text;
}

} // namespace

QList<CopiedFile> TakeClipboardFiles(ClipboardAccess &clipboard)
{
    const CopiedFiles copied = clipboard.copiedFiles();
    if (copied.files.isEmpty())
        return {};
    // The clipboard is emptied only when files were found. A failed clear is only logged, and the
    // files are still returned.
    if (!clipboard.clear())
        qCWarning(lcCapture) << "the clipboard could not be emptied";
    // A cut is taken like a copy: the files stay where they are.
    return copied.files;
}

// size / 1024 + 1 never shows 0 K: 0 bytes gives 1 K, 1023 gives 1 K, 1024 gives 2 K.
QString CurrentFileText(const QString &path, std::int64_t size, THS_Language language)
{
    // The label ends in its own colon.
    return Tr(WLS_CurrentFile, language) + path + QStringLiteral("(") + QString::number(size / 1024 + 1) +
           QStringLiteral(" K)");
}

QString MemoLine(const QString &path, const QString &error, THS_Language language)
{
    if (error.isEmpty())
        return path;
    return path + QStringLiteral("  --  ") + Tr(WLS_UploadErr, language) + error;
}

QString NumDescText(int total, int done, THS_Language language)
{
    return formatS(Tr(WLS_NumDesc, language), {QString::number(total), QString::number(done)});
}

QString FailedCountText(const QString &counts, int failures, THS_Language language)
{
    return counts + QStringLiteral(", ") + Tr(WLS_ErrorNum, language) + QString::number(failures);
}

ClipboardFileResult UploadClipboardFile(TRobotTcpClient &client, const CopiedFile &file, int destOwnerId,
                                        std::int64_t destFolderId, THS_Language language)
{
    // The checks run in order before the client is used: not local, then a folder, then a size of
    // zero or less. size starts at 0, so a lookup that leaves it unset refuses the entry as empty.
    if (!file.isLocal)
        return {false, Tr(WLS_NotLocal, language)};
    // A folder is not a missing file: say what it is.
    if (QFileInfo(file.name).isDir())
        return {false, Tr(WLS_IsFolder, language)};
    std::int64_t size = 0;
    DateTime modify, last;
    TFileOperator::GetFileSizeAndLastTime(file.name, size, modify, last);
    if (size <= 0)
        return {false, Tr(WLS_SizeIsZero, language)};
    try {
        TTidyFile entry;
        entry.Path = file.name;
        entry.NameHash = std::int32_t(TextHash32(file.name));
        entry.Kind = TFileOperator::GetFileExtType2(file.name);
        entry.Size = size;
        entry.ModifyDT = modify;
        entry.SC = 0;
        std::int64_t key = 0;
        // key is filled in by the client but not used here.
        const int status = client.UploadFile(destOwnerId, QString(), key, entry, destFolderId);
        if (status == filechannel::UploadAccepted)
            return {true, {}};
        if (refusedByServer(status) || notTransferred(status))
            return {false, client.GetLastError()};
        // Any other status counts as uploaded, but the client's last error still goes to the memo
        // line as a note.
        return {true, client.GetLastError()};
    } catch (const std::exception &e) {
        // An exception fails only this file; the loop in RunClipboardUpload goes on with the next
        // one.
        return {false, QString::fromUtf8(e.what())};
    }
}

ClipboardUploadSummary RunClipboardUpload(const ClipboardUploadTarget &target, const QList<CopiedFile> &files,
                                          const ClipboardUploadEvents &events, const std::shared_ptr<CancelToken> &stop)
{
    ClipboardUploadSummary summary;
    TRobotTcpClient client(target.ssl, target.tls);
    client.ReadTimeout = 40000;
    client.Host = target.host;
    client.Port = target.port;
    client.SetUserEncryptId(target.userId);
    client.SetLanguage(target.language);
    // With the token, a stop also ends the transfer in progress, not only the loop between files.
    if (stop)
        client.Cancel = stop;
    // Scales bytes to a rounded percent: 512 done of 2048 gives 25. A total of 0 reports 100.
    // events is captured by reference and outlives the client, which dies at the end of this call.
    client.OnTransmitState = [&events](TRobotTcpClient *, std::int64_t total, std::int64_t done) {
        if (events.progress)
            events.progress(total > 0 ? int(std::lround(double(done) * 100.0 / double(total))) : 100);
    };
    const int total = int(files.size());
    for (int j = 0; j < total; ++j) {
        // Checked only before each file, so a stop during the last file ends the loop normally and
        // leaves stopped false.
        if (stop && stop->isCancelled()) {
            summary.stopped = true;
            break;
        }
        const CopiedFile &file = files[j];
        std::int64_t size = 0;
        // The size feeds only the current-file text. A non-local entry shows as 1 K here and is
        // then refused by UploadClipboardFile.
        if (file.isLocal) {
            DateTime modify, last;
            TFileOperator::GetFileSizeAndLastTime(file.name, size, modify, last);
        }
        if (events.current)
            events.current(CurrentFileText(file.name, size, target.language));
        const ClipboardFileResult r =
            UploadClipboardFile(client, file, target.destOwnerId, target.destFolderId, target.language);
        // j + 1 counts failed files as completed too.
        summary.counts = NumDescText(total, j + 1, target.language);
        if (!r.ok)
            ++summary.failures;
        if (events.fileDone)
            events.fileDone(MemoLine(file.name, r.error, target.language), summary.counts);
    }
    // The failure count is added only once, after the loop, so the per-file counts passed to
    // fileDone never carry it.
    if (summary.failures > 0)
        summary.counts = FailedCountText(summary.counts, summary.failures, target.language);
    return summary;
}

} // namespace ov
