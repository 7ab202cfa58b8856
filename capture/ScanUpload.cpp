/*
 * Keeps scanned pages in a private folder, names the files that are uploaded and runs the upload.
 * ScanPages numbers its pages ovscan_N.bmp and adopts files that a worker wrote under incoming
 * names. When it goes, it deletes its files unless it was told to keep them. RunScanUpload makes
 * one JPEG file per page and hands RunScanFilesUpload the list of files and a writer. For each
 * file, the run writes it beside its first page, uploads it through the robot TCP client and links
 * it to the archive record when arcId is set. It then deletes the file and records its key, pages,
 * name and reason in parallel lists. ScanUploadResult and ScanUploadHint read completeness and the
 * status line from those lists.
 */
#include "capture/ScanUpload.h"

#include "batch/FileOperator.h"
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/SSLHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cmath>
#include <exception>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcScan, "ov.capture.scan", QtWarningMsg)

} // namespace

// ---- page files ----

ScanPages::ScanPages(const QString &parent)
{
    // The parent is created first, because QTemporaryDir cannot make its folder inside a missing
    // one.
    QDir().mkpath(parent);
    QTemporaryDir dir(QDir(parent).filePath(QStringLiteral("ovscan-XXXXXX")));
    if (!dir.isValid()) {
        m_error = QStringLiteral("no folder for the pages in %1: %2").arg(parent, dir.errorString());
        return;
    }
    // Auto-removal is off, so the folder outlives the QTemporaryDir object; the destructor removes
    // it instead.
    dir.setAutoRemove(false);
    // Owner-only access, 0700, before any page is written into it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_folder = dir.path() + QLatin1Char('/');
}

ScanPages::~ScanPages()
{
    // A folder that was never made, or one kept after a failed upload, is left as it is.
    if (m_folder.isEmpty() || m_keep)
        return;
    clear(true);
    // Pages a stopped scan wrote but never handed over.
    const QDir dir(m_folder);
    for (const QString &name : dir.entryList({QStringLiteral("incoming_*.bmp")}, QDir::Files))
        QFile::remove(m_folder + name);
    // rmdir removes only an empty folder, so any other file left inside keeps it in place.
    QDir().rmdir(m_folder);
}

QString ScanPages::path(int index) const
{
    // An index out of range gives an empty path.
    return index >= 0 && index < m_names.size() ? m_folder + m_names[index] : QString();
}

int ScanPages::adopt(const QString &file)
{
    if (!ok())
        return -1;
    // Names come from m_next and not from the list size, so a drop never lets a new page reuse a
    // listed name. With pages 0, 1 and 2 and page 1 dropped, the next page is ovscan_3.bmp.
    const QString name = QStringLiteral("ovscan_%1.bmp").arg(m_next);
    // Any stale file under that name is removed first, since rename does not overwrite.
    QFile::remove(m_folder + name);
    if (!QFile::rename(file, m_folder + name)) {
        m_error = QStringLiteral("%1 cannot be renamed to %2").arg(file, name);
        // The source is removed on failure too, so a failed adoption leaves no stray file behind.
        QFile::remove(file);
        return -1;
    }
    ++m_next;
    m_names << name;
    return int(m_names.size()) - 1;
}

QString ScanPages::incomingPath(int serial) const
{
    return m_folder + QStringLiteral("incoming_%1.bmp").arg(serial);
}

bool ScanPages::drop(const QString &path)
{
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        // The whole path, folder included, must match exactly.
        if (m_folder + m_names[i] == path) {
            QFile::remove(path);
            m_names.removeAt(i);
            return true;
        }
    }
    return false;
}

void ScanPages::clear(bool deleteFiles)
{
    if (deleteFiles) {
        for (const QString &name : std::as_const(m_names))
            QFile::remove(m_folder + name);
        // Numbering restarts only when the files are gone, so names of files still on disk are not
        // reused.
        m_next = 0;
    }
    m_names.clear();
    // Clearing also undoes keepFiles, so the destructor deletes again.
    m_keep = false;
}

// ---- file names ----

int PageNumberDigits(int count)
{
    // Rounded half to even, the rounding of the default floating-point mode.
    return int(std::nearbyint(std::log10(double(qMax(1, count))))) + 1;
}

QString PageFileName(const QString &name, int k, int count)
{
    QString base = name;
    // Cuts at the first ".jpg" anywhere in the name. For "scan" with k 0 of 12 pages,
    // PageNumberDigits gives int(nearbyint(log10 12 = 1.08)) + 1 = 2, so the name is
    // "scan_01.jpg"; a single page gives "scan.jpg".
    const qsizetype at = name.indexOf(QLatin1String(".jpg"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        base = name.left(at);
    if (count > 1)
        base += QLatin1Char('_') + QStringLiteral("%1").arg(k + 1, PageNumberDigits(count), 10, QLatin1Char('0'));
    return base + QStringLiteral(".jpg");
}

QString PdfFileName(const QString &name)
{
    QString base = name;
    // ".pdf" is tried before ".jpg": "x.jpg.pdf" gives "x.jpg.pdf" and "x.pdf.jpg" gives "x.pdf".
    for (const char *ext : {".pdf", ".jpg"}) {
        const qsizetype at = name.indexOf(QLatin1String(ext), 0, Qt::CaseInsensitive);
        if (at >= 0) {
            base = name.left(at);
            break;
        }
    }
    return base + QStringLiteral(".pdf");
}

QString CheckTypedName(const QString &name, THS_Language language)
{
    // A name of blanks alone is rejected, as is any separator or control character anywhere in it.
    if (name.trimmed().isEmpty())
        return Tr(WLS_InputFileName, language);
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return Tr(WLS_BadFileName, language);
    return {};
}

// ---- the upload run ----

ScanUploadTarget ScanUploadTargetFromConfig(const TClientConfigX &config, int ownerId, std::int64_t folderId,
                                            std::int64_t arcId)
{
    ScanUploadTarget t;
    t.host = config.ServerHost();
    t.port = quint16(config.ServerPort());
    t.ssl = config.IsSSL();
    t.tls = TlsOptionsFromConfig(config);
    t.serverUrl = config.ServerUrl();
    t.userId = config.EncryptUserID();
    t.numericUserId = config.UserId();
    // Every language other than Chinese maps to English.
    t.language = config.SysLanguage() == HSL_CN ? HSL_CN : HSL_ENG;
    t.ownerId = ownerId;
    t.folderId = folderId;
    t.arcId = arcId;
    return t;
}

// For 1 byte of 3 done the position is 33; for 1 of 8 it is 12.5, which rounds to even, giving 12.
int UploadProgress(std::int64_t total, std::int64_t done)
{
    // Rounded half to even; a transfer of nothing is complete.
    return total > 0 ? int(std::nearbyint(double(done) * 100.0 / double(total))) : 100;
}

bool ScanUploadResult::complete() const
{
    // An empty key list counts as incomplete, so a run that sent nothing is never complete.
    if (!error.isEmpty() || stopped || linkFailures > 0 || keys.isEmpty())
        return false;
    for (std::int64_t k : keys)
        if (k <= 0)
            return false;
    // Keys are compared with fileCount, so a run that broke off early, with fewer keys than files,
    // is incomplete.
    return int(keys.size()) == fileCount;
}

QStringList ScanUploadResult::storedPages() const
{
    QStringList stored;
    for (qsizetype i = 0; i < keys.size(); ++i)
        if (keys[i] > 0)
            stored << filePages.value(i);
    return stored;
}

QString ArchiveLinkText(std::int64_t key, std::int64_t arcId, int userId)
{
    return QStringLiteral("[filekey]%1[/filekey][arcid]%2[/arcid][uid]%3[/uid]").arg(key).arg(arcId).arg(userId);
}

bool LinkArchive(const ScanUploadTarget &target, std::int64_t key, QString *answer)
{
    // The tagged text is encrypted before it goes into the query string.
    const QString sn = EncryptText(ArchiveLinkText(key, target.arcId, target.numericUserId), 3);
    try {
        TSSLHttp http(target.ssl, target.tls);
        const QString a = http.Get(target.serverUrl + QStringLiteral("/arc/input2?opr=addfilekey&sn=") + sn);
        if (answer)
            *answer = a;
        // Only the exact answer "ok" counts; any other text, even with blanks, is a failure.
        return a == QLatin1String("ok");
    } catch (const std::exception &e) {
        if (answer)
            *answer = QString::fromUtf8(e.what());
        return false;
    }
}

QByteArray FetchWatermarkFile(const ScanUploadTarget &target, int timeoutMs, QString *error)
{
    try {
        TSSLHttp http(target.ssl, target.tls);
        http.ReadTimeout = timeoutMs;
        // Answers larger than 32 MiB are not accepted.
        http.MaxAnswerSize = 32LL * 1024 * 1024;
        const QByteArray body = http.GetBytes(target.serverUrl + QStringLiteral("/static/watermark.bmp"));
        // A body that came with any code other than 200 is dropped.
        return http.ResponseCode() == 200 ? body : QByteArray();
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return {};
    }
}
QString ScanUploadHint(const ScanUploadResult &r, THS_Language language)
{
    if (r.complete())
        return r.notice.isEmpty() ? Tr(WLS_Ok, language) : Tr(WLS_Ok, language) + QLatin1Char('\n') + r.notice;
    QStringList lines;
    // notUploaded counts the pages of files the server did not store plus the pages of files that
    // were never sent.
    if (r.notUploaded() > 0)
        lines << Tr(WLS_PagesNotUploaded, language).arg(r.notUploaded()).arg(r.pageCount);
    for (qsizetype i = 0; i < r.reasons.size(); ++i)
        if (!r.reasons[i].isEmpty())
            lines << r.names.value(i) + QStringLiteral(": ") + r.reasons[i];
    // An error takes the place of the stop line, so only one of the two is shown.
    if (!r.error.isEmpty())
        lines << r.error;
    else if (r.stopped)
        lines << Tr(WLS_Stopped, language);
    return Tr(WLS_Error, language) + lines.join(QLatin1Char('\n'));
}

ScanUploadResult RunScanUpload(const ScanUploadTarget &target, const QStringList &pageFiles, const QString &name,
                               const ScanUploadEvents &events, const std::shared_ptr<CancelToken> &stop)
{
    const int count = int(pageFiles.size());
    QList<ScanUploadFile> files;
    // One file per page, so file k is made from page k alone.
    for (int k = 0; k < count; ++k)
        files << ScanUploadFile{PageFileName(name, k, count), {pageFiles[k]}};
    return RunScanFilesUpload(
        target, files,
        [&pageFiles](int k, const QString &path, QString *error, QString *) {
            return WritePageAsJpeg(pageFiles[k], path, error);
        },
        events, stop);
}

ScanUploadResult RunScanFilesUpload(const ScanUploadTarget &target, const QList<ScanUploadFile> &files,
                                    const ScanFileWriter &write, const ScanUploadEvents &events,
                                    const std::shared_ptr<CancelToken> &stop)
{
    ScanUploadResult r;
    TRobotTcpClient client(target.ssl, target.tls);
    client.Host = target.host;
    client.Port = target.port;
    client.SetLanguage(target.language);
    client.SetUserEncryptId(target.userId);
    // The client gets the same token, so it can see a stop while a transfer is under way.
    if (stop)
        client.Cancel = stop;
    client.OnTransmitState = [&events](TRobotTcpClient *, std::int64_t total, std::int64_t done) {
        if (events.progress)
            events.progress(UploadProgress(total, done));
    };
    const int count = int(files.size());
    r.fileCount = count;
    for (const ScanUploadFile &f : files)
        r.pageCount += int(f.pages.size());
    QStringList notices;
    for (int k = 0; k < count; ++k) {
        if (stop && stop->isCancelled()) {
            r.stopped = true;
            break;
        }
        const ScanUploadFile &file = files[k];
        const QString path = QFileInfo(file.pages.value(0)).path() + QLatin1Char('/') + file.name;
        if (events.page)
            events.page(k, count, file.name);
        QString why, notice;
        // A failed write removes whatever partial file it left; a stop during writing is reported
        // as stopped, not as an error.
        if (!write(k, path, &why, &notice)) {
            QFile::remove(path);
            if (stop && stop->isCancelled())
                r.stopped = true;
            else
                r.error = why;
            break;
        }
        if (!notice.isEmpty())
            notices << notice;
        std::int64_t key = 0;
        int status = 0;
        try {
            TTidyFile entry;
            entry.Path = path;
            entry.PathHash = std::int64_t(TextHash64(path));
            entry.NameHash = std::int32_t(TextHash32(path));
            TFileOperator::GetFileSizeAndModifyTime(path, entry.Size, entry.ModifyDT);
            entry.Kind = TFileOperator::GetFileExtType2(path);
            status = client.UploadFile(target.ownerId, QString(), key, entry, target.folderId);
        } catch (const std::exception &e) {
            QFile::remove(path);
            r.error = QString::fromUtf8(e.what());
            break;
        }
        QString reason;
        if (key <= 0) {
            // An accepted upload whose data did not all arrive leaves no text of its own.
            reason = status == filechannel::UploadAccepted ? QString() : client.GetLastError().trimmed();
            if (reason.isEmpty())
                reason = Tr(WLS_NotStored, target.language);
        } else if (target.arcId > 0) {
            QString answer;
            if (!LinkArchive(target, key, &answer)) {
                qCWarning(lcScan) << "archive link of" << key << "failed:" << answer;
                ++r.linkFailures;
                reason = Tr(WLS_NotLinked, target.language);
                if (events.linkFailed)
                    events.linkFailed(key, answer);
            }
        }
        // Every file that reaches the server adds one entry at the same index to all four lists,
        // which storedPages and ScanUploadHint rely on.
        r.keys << key;
        r.filePages << file.pages;
        r.names << file.name;
        r.reasons << reason;
        // The written file goes whether it was stored or not; the page files stay.
        QFile::remove(path);
    }
    r.notice = notices.join(QLatin1Char('\n'));
    // The hint is built last, once every field it reads is set.
    r.hint = ScanUploadHint(r, target.language);
    return r;
}

} // namespace ov
