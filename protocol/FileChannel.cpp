// The file channel of the server client: uploads and downloads with resume on both sides.
#include "protocol/RobotTcpClient.h"

#include "protocol/FileChannel.h"
#include "protocol/RequestText.h"

#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/SafePath.h"
#include "foundation/Texts.h"
#include "platform/SafeFolder.h"
#include "platform/WriteBack.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <climits>
#include <limits>

namespace ov {

namespace {

using namespace filechannel;

constexpr qsizetype kMaxLine = 1 << 16;

std::int64_t littleEndian64(const char *bytes)
{
    return qFromLittleEndian<qint64>(bytes);
}

DateTime fileTime(const QString &path)
{
    return DateTime::fromQDateTime(QFileInfo(path).lastModified());
}

// How long the closing answer of a stopped upload is waited for.
constexpr int kStopGraceMs = 5000;

// Offset, length, the bytes and the trailer in one piece: the same bytes that the chunk loop
// sends for data that fits one chunk, so that the server reads them at one wake-up instead of
// one per piece. got: what could be read; a file that shrank meanwhile sends that and says
// stopped.
QByteArray OneChunkFrame(QIODevice &data, std::int64_t offset, std::int64_t left, std::int64_t &got)
{
    QByteArray out(16 + left + 4, Qt::Uninitialized);
    qToBigEndian<qint64>(offset, out.data());
    qToBigEndian<qint64>(left, out.data() + 8);
    got = 0;
    while (got < left) {
        const qint64 n = data.read(out.data() + 16 + got, left - got);
        if (n <= 0)
            break;
        got += n;
    }
    out.resize(16 + got);
    char trailer[4];
    qToBigEndian<qint32>(got < left ? kTrailerStopped : kTrailerComplete, trailer);
    out.append(trailer, 4);
    return out;
}

const BiText kClosed{"网络原因导致服务器链接中断! ", "Connection closed gracefully! "};
const BiText kSocket{"传输文件中连接服务器发生错误！", " Server connection error while transferring file!"};
const BiText kOpenLocal{"打开本地文件时发生错误！", " Error occurred while opening local files! "};
const BiText kWriteLocal{"写本地文件时发生错误！", " Error occurred while writting local files! "};
const BiText kTimeout{"传输文件中超时！", " File transfer timeout! "};
const BiText kInterrupted{"传输被中断，下次将从中断处继续。",
                          "The transfer was interrupted; it continues from there next time."};
const BiText kBadOffsets{
    "服务器给出的起始位置或长度无效（起始 %1，长度 %2，本地提供 %3），未写入任何数据。",
    "The server sent an invalid start offset or length (start %1, length %2, offered %3); nothing was written."};
const BiText kThroughLink{"拒绝经由符号链接或非文件夹写入：%1",
                          "Refused to write through a symbolic link or non-folder: %1"};
const BiText kOutsideRoot{"文件不在目标文件夹内：%1", "The file is not inside the target folder: %1"};

} // namespace

// One connection of the file channel: big-endian integers, lines, raw bytes.
class TRobotTcpClient::FileChannel {
public:
    explicit FileChannel(TRobotTcpClient &owner) : m_owner(owner) {}

    // then: bytes that follow the request line in the same write.
    void open(std::int32_t kind, const QString &request, const QByteArray &then = {})
    {
        boundAnswer(then.size());
        m_owner.OpenStream(m_stream);
        QByteArray out(wire::kFileBanner);
        char b[4];
        qToBigEndian<qint32>(kind, b);
        out.append(b, 4);
        out.append(EncodeHexText(request).toLatin1());
        out.append("\r\n");
        out.append(then);
        m_stream.writeAll(out);
    }

    std::int32_t readInt32() { return m_stream.readInt32BE(); }
    std::int64_t readInt64() { return m_stream.readInt64BE(); }

    void writeInt32(std::int32_t v)
    {
        char b[4];
        qToBigEndian<qint32>(v, b);
        m_stream.writeAll(b, 4);
    }

    void writeInt64Pair(std::int64_t a, std::int64_t b)
    {
        char bytes[16];
        qToBigEndian<qint64>(a, bytes);
        qToBigEndian<qint64>(b, bytes + 8);
        m_stream.writeAll(bytes, 16);
    }

    // A line ends at LF; a CR before it is dropped.
    QString readLine() { return m_stream.readTextLine(kMaxLine); }

    NetStream &stream() { return m_stream; }

    // The short exchanges around the data (statuses, lines, offsets, keys), and sending bytes
    // sent before them, are bounded as a framed exchange is; sending file data is not, as its
    // progress shows and a stop ends it.
    void boundAnswer(qint64 sending = 0)
    {
        const int timeout = m_owner.ReadTimeout;
        if (timeout > 0)
            m_stream.setDeadline(int(std::min<qint64>(
                qint64(timeout) * TPipeTcpClient::kExchangeTimeouts + sending * 1000 / wire::kMinAnswerRate, INT_MAX)));
    }
    void unbounded() { m_stream.setDeadline(0); }

    // Received data must keep its pace: the time spent waiting for it may not exceed the grace
    // plus one second for every kMinAnswerRate bytes. Time spent between reads (a paused batch
    // waits in its progress callback) does not count.
    void readData(char *into, qint64 size)
    {
        const int timeout = m_owner.ReadTimeout;
        if (timeout > 0) {
            const qint64 allowed = wire::AnswerGraceMs(timeout) + (m_paced + size) * 1000 / wire::kMinAnswerRate;
            m_stream.setDeadline(int(std::clamp<qint64>(allowed - m_waitedMs, 1, INT_MAX)));
        }
        QElapsedTimer waited;
        waited.start();
        m_stream.readExact(into, size);
        m_waitedMs += waited.elapsed();
        m_paced += size;
    }

private:
    TRobotTcpClient &m_owner;
    NetStream m_stream;
    qint64 m_paced = 0;
    qint64 m_waitedMs = 0;
};

std::uint8_t TRobotTcpClient::TranslateTransferError(const std::exception &error)
{
    const QString own = QString::fromUtf8(error.what());
    std::uint8_t status = rc::TimedOut;
    if (dynamic_cast<const CancelledError *>(&error))
        FErrorTxt = TrChosen(kInterrupted, FLanguage);
    else if (dynamic_cast<const ConnectionClosedError *>(&error))
        FErrorTxt = TrChosen(kClosed, FLanguage);
    else if (dynamic_cast<const ReadTimeoutError *>(&error))
        FErrorTxt = TrChosen(kTimeout, FLanguage);
    else if (dynamic_cast<const SocketError *>(&error)) {
        // Refused, unreachable, reset: the system's reason follows the fixed text.
        FErrorTxt = TrChosen(kSocket, FLanguage);
        if (!FErrorTxt.isEmpty())
            FErrorTxt += FLanguage == HSL_CN ? NetworkErrorText(error, FLanguage) : QStringLiteral(" ") + own;
    } else if (dynamic_cast<const NetworkError *>(&error))
        FErrorTxt = NetworkErrorText(error, FLanguage);
    else if (dynamic_cast<const LocalFileOpenError *>(&error)) {
        status = rc::OpenError;
        FErrorTxt = TrChosen(kOpenLocal, FLanguage);
    } else if (dynamic_cast<const LocalFileWriteError *>(&error)) {
        status = rc::CreateError;
        FErrorTxt = TrChosen(kWriteLocal, FLanguage);
    } else {
        status = rc::OtherError;
        FErrorTxt = own;
    }
    return status;
}

void TRobotTcpClient::OnTransferFailure(const std::exception &error, int waitMs)
{
    FErrorTxt = QString::fromUtf8(error.what());
    if (OnSocketError)
        OnSocketError(this);
    if (dynamic_cast<const ConnectionClosedError *>(&error)) {
        // Give the server a moment to finish with the file; a break ends the wait.
        for (int waited = 0; waited < waitMs && !BreakRequested(); waited += 100)
            QThread::msleep(std::min(100, waitMs - waited));
    }
}

void TRobotTcpClient::SendWithResume(FileChannel &ch, QIODevice &data, bool resume)
{
    const std::int64_t size = data.size();
    const std::int64_t held = ch.readInt64();
    const std::int64_t lastEight = ch.readInt64();
    std::int64_t offset = 0;
    if (resume && held >= 8 && held <= size && data.seek(held - 8)) {
        char b[8];
        if (data.read(b, 8) == 8 && littleEndian64(b) == lastEight)
            offset = held;
    }
    if (!data.seek(offset))
        throw LocalFileOpenError(QStringLiteral("Cannot position in the local data"));
    if (size - offset <= kChunk) {
        SendAtOnce(ch, data, offset, size, resume);
        return;
    }
    ch.unbounded();
    ch.writeInt64Pair(offset, size - offset);

    std::int64_t done = offset;
    QByteArray buf(kChunk, Qt::Uninitialized);
    while (done < size) {
        const qint64 n = data.read(buf.data(), std::min<qint64>(kChunk, size - done));
        if (n <= 0)
            break;
        ch.stream().writeAll(buf.constData(), n);
        done += n;
        if (BreakRequested())
            break;
        if (resume && OnTransmitState)
            OnTransmitState(this, size, done);
        if (OnWorkEx)
            OnWorkEx(this);
    }
    // Once the data is sent, a stop still lets the upload close in order, so that the server's
    // answer (the stored file's key, or what it kept for the next attempt) is not lost; it is
    // waited for a few seconds after the stop, not for the read time-out.
    ch.stream().setCancelGrace(kStopGraceMs);
    ch.boundAnswer(4);
    ch.writeInt32(done < size ? kTrailerStopped : kTrailerComplete);
    if (OnTransmitOver)
        OnTransmitOver(this, size, done);
}

void TRobotTcpClient::SendAtOnce(FileChannel &ch, QIODevice &data, std::int64_t offset, std::int64_t size, bool resume)
{
    std::int64_t got = 0;
    const QByteArray frame = OneChunkFrame(data, offset, size - offset, got);
    ch.stream().setCancelGrace(kStopGraceMs);
    ch.boundAnswer(frame.size());
    ch.stream().writeAll(frame);
    ReportSentAtOnce(size, offset + got, got > 0, resume);
}

void TRobotTcpClient::ReportSentAtOnce(std::int64_t size, std::int64_t done, bool sentAny, bool resume)
{
    if (sentAny) {
        if (resume && OnTransmitState)
            OnTransmitState(this, size, done);
        if (OnWorkEx)
            OnWorkEx(this);
    }
    if (OnTransmitOver)
        OnTransmitOver(this, size, done);
}

std::uint8_t TRobotTcpClient::UploadFile(int DestOwnerId, const QString &SubFolderName, std::int64_t &FileKey,
                                         const TTidyFile &File, std::int64_t DestFolderId)
{
    if (!QFileInfo(File.Path).isFile()) {
        FErrorTxt = QStringLiteral("file does not exist ");
        return 0;
    }
    if (DestOwnerId == 0) {
        FErrorTxt = QStringLiteral("group id is 0");
        return 0;
    }
    const QString request =
        FUserEncryptStr + request::Item("DestOwnerId", DestOwnerId) + request::Item("DestFolderId", DestFolderId) +
        request::Item("SubFolderName", SubFolderName) + request::Item("NameHash", File.NameHash) +
        request::Item("Size", File.Size) + request::Item("Kind", std::int64_t(File.Kind)) +
        request::Item("PathAndName", File.DisplayName.isEmpty() ? File.Path : File.DisplayName) +
        request::Item("Summary", File.Summary) + request::Item("ModifyDate", DateTimeToTicks(File.ModifyDT)) +
        request::Item("FielPrt", File.FilePrt) + request::Item("SC", File.SC) +
        request::Item("language", int(FLanguage));
    try {
        QFile file(File.Path);
        FileChannel ch(*this);
        // A file of one chunk at most goes with the request, from its start, without waiting
        // for the answer: the server reads it after its answer as it would read it after the
        // client's choice of offset, and a refusal leaves it unread. Resuming would save
        // little of such a file and cost a round trip every time.
        const bool small = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && file.size() <= kChunk;
        std::uint8_t status = 0;
        if (small) {
            const std::int64_t size = file.size();
            std::int64_t got = 0;
            ch.open(KindUpload, request, OneChunkFrame(file, 0, size, got));
            // All is sent: a stop waits a few seconds for the answer, as after a data phase.
            ch.stream().setCancelGrace(kStopGraceMs);
            status = std::uint8_t(ch.readInt32() & 0xFF);
            if (status == filechannel::UploadAccepted) {
                // What the server holds does not matter: the whole file went.
                ch.readInt64();
                ch.readInt64();
                ReportSentAtOnce(size, got, got > 0, true);
            }
        } else {
            ch.open(KindUpload, request);
            status = std::uint8_t(ch.readInt32() & 0xFF);
            if (status == filechannel::UploadAccepted) {
                if (!file.isOpen() && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    throw LocalFileOpenError(file.errorString());
                SendWithResume(ch, file, true);
            }
        }
        if (status == filechannel::RefusedWithText)
            FErrorTxt = DecodeHexText(ch.readLine());
        else if (status != filechannel::UploadAccepted)
            FErrorTxt = GetDesc(status);
        FileKey = ch.readInt64();
        return status;
    } catch (const std::exception &e) {
        OnTransferFailure(e, 100);
        return TranslateTransferError(e);
    }
}

std::uint8_t TRobotTcpClient::UploadFile2(const QString &LocalFile, const QString &Params, std::int64_t Key)
{
    const QFileInfo info(LocalFile);
    if (!info.isFile())
        return 0;
    const QString request = FUserEncryptStr + request::Item("Key", Key) + request::Item("Size", info.size()) +
                            request::Item("ModifyDate", DateTimeToTicks(fileTime(LocalFile))) +
                            request::Item("language", int(FLanguage)) + Params;
    try {
        QFile file(LocalFile);
        FileChannel ch(*this);
        ch.open(KindNewVersion, request);
        std::uint8_t status = std::uint8_t(ch.readInt32() & 0xFF);
        if (status == filechannel::UploadAccepted || status == filechannel::AuditPending) {
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw LocalFileOpenError(file.errorString());
            SendWithResume(ch, file, false);
            status = std::uint8_t(ch.readInt32() & 0xFF);
        }
        if (status != filechannel::UploadAccepted)
            FErrorTxt = GetDesc(status);
        return status;
    } catch (const std::exception &e) {
        OnTransferFailure(e, ReadTimeout);
        return TranslateTransferError(e);
    }
}

std::int32_t TRobotTcpClient::UploadKmItemFile(const QString &Ext, QIODevice &Data, std::uint8_t &Code,
                                               std::int64_t Key)
{
    try {
        FileChannel ch(*this);
        ch.open(KindItemData, FUserEncryptStr + request::Item("Key", Key) + request::Item("Ext", Ext));
        Code = std::uint8_t(ch.readInt32() & 0xFF);
        if (Code != filechannel::UploadAccepted) {
            FErrorTxt = GetDesc(Code);
            return 0;
        }
        SendWithResume(ch, Data, true);
        return ch.readInt32();
    } catch (const std::exception &e) {
        OnTransferFailure(e, ReadTimeout);
        Code = TranslateTransferError(e);
        return 0;
    }
}

bool TRobotTcpClient::ReceiveIntoFile(FileChannel &ch, const QString &localFile, DateTime modifyTime)
{
    // The data goes to a partial name beside the file and takes the file's name only when it is
    // complete, so an interrupted download never looks like the file and a file it replaces
    // stays whole until then. Folders and files are reached from the root without passing a link.
    const QFileInfo info(localFile);
    const QString name = info.fileName();
    const QString partialName = name + QLatin1String(kPartialSuffix);
    QString root = QDir::cleanPath(info.absolutePath());
    QStringList parts;
    if (!DownloadRoot.isEmpty()) {
        root = QDir::cleanPath(QFileInfo(DownloadRoot).absoluteFilePath());
        if (!FoldersBelow(root, localFile, parts))
            throw FileError(Tr(kOutsideRoot, FLanguage).arg(localFile));
    }
    // A link on the way is that file's own error; anything else is a write error.
    auto refuse = [&](const SafeFolder::Failure &failure) {
        if (!failure.blocked.isEmpty())
            throw FileError(Tr(kThroughLink, FLanguage).arg(failure.blocked));
        throw LocalFileWriteError(failure.text);
    };
    auto checkEntries = [&](const SafeFolder &folder) {
        const SafeFolder::Entry target = folder.entry(name);
        const SafeFolder::Entry partial = folder.entry(partialName);
        if (target == SafeFolder::Entry::Link || target == SafeFolder::Entry::Other)
            throw FileError(Tr(kThroughLink, FLanguage).arg(folder.path() + QLatin1Char('/') + name));
        if (partial != SafeFolder::Entry::None && partial != SafeFolder::Entry::File)
            throw FileError(Tr(kThroughLink, FLanguage).arg(folder.path() + QLatin1Char('/') + partialName));
    };

    // A missing folder is made only once data comes. The folder the caller opened for this file
    // is taken as it is.
    SafeFolder::Failure failure;
    QString expected = root;
    for (const QString &part : std::as_const(parts))
        expected += QLatin1Char('/') + part;
    std::shared_ptr<SafeFolder> folder;
    if (DownloadFolder && !DownloadRoot.isEmpty() && DownloadFolder->path() == expected)
        folder = DownloadFolder;
    else
        folder = SafeFolder::Open(root, parts, false, &failure);
    if (!folder && !failure.blocked.isEmpty())
        refuse(failure);

    // Offer whole 16-byte blocks of the partial data, strictly below its length.
    std::int64_t offer = 0;
    std::int64_t lastEight = 0;
    if (folder) {
        checkEntries(*folder);
        if (folder->entry(partialName) == SafeFolder::Entry::File) {
            const int fd = folder->openRead(partialName, &failure);
            QFile held;
            if (fd < 0 || !held.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                throw LocalFileOpenError(fd < 0 ? failure.text : held.errorString());
            const std::int64_t length = held.size();
            offer = length > 0 ? (length - 1) / 16 * 16 : 0;
            if (offer >= 8) {
                char b[8];
                if (!held.seek(offer - 8) || held.read(b, 8) != 8)
                    throw LocalFileOpenError(held.errorString());
                lastEight = littleEndian64(b);
            }
        }
    }
    ch.writeInt64Pair(offer, lastEight);
    const std::int64_t start = ch.readInt64();
    std::int64_t remaining = ch.readInt64();
    // The server starts at the beginning or where it was offered, and announces what fits.
    if ((start != 0 && start != offer) || remaining < 0 || remaining > std::numeric_limits<std::int64_t>::max() - start)
        throw NetworkError(Tr(kBadOffsets, FLanguage).arg(start).arg(remaining).arg(offer));
    const std::int64_t count = remaining;
    const std::int64_t total = start + count;

    // The folder and the partial file are made (or the partial data cut back to the start)
    // only once data has come, so that a failure before it leaves nothing behind.
    QFile file;
    bool existed = false;
    auto openPartial = [&] {
        if (!folder) {
            folder = SafeFolder::Open(root, parts, true, &failure);
            if (!folder)
                refuse(failure);
        }
        checkEntries(*folder);
        existed = folder->entry(partialName) == SafeFolder::Entry::File;
        const int fd = folder->openWrite(partialName, start == 0, &failure);
        if (fd < 0)
            refuse(failure);
        // Chunks go straight to the file: no second copy through Qt's buffer.
        if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            throw LocalFileWriteError(file.errorString());
        if (start > 0 && (!file.resize(start) || !file.seek(start)))
            throw LocalFileWriteError(file.errorString());
    };
    bool wrote = false;
    Trailer trailer = 0;
    // Where the data not yet on its way to the disk begins: written back in steps as it comes,
    // so that the sync before the file takes its name has little left to do.
    std::int64_t writtenBack = start;
    try {
        QByteArray buf(kChunk, Qt::Uninitialized);
        while (remaining > 0) {
            const qint64 n = std::min<qint64>(remaining, kChunk);
            ch.readData(buf.data(), n);
            if (!file.isOpen())
                openPartial();
            wrote = true;
            if (file.write(buf.constData(), n) != n)
                throw LocalFileWriteError(file.errorString());
            remaining -= n;
            const std::int64_t at = total - remaining;
            if (at - writtenBack >= kWriteBackStep) {
                StartWriteBack(file.handle(), writtenBack, at - writtenBack);
                writtenBack = at;
            }
            if (BreakRequested()) {
                file.close();
                return false; // the partial data stays for the next attempt
            }
            if (OnTransmitState)
                OnTransmitState(this, total, total - remaining);
            if (OnWorkEx)
                OnWorkEx(this);
        }
        char b[4];
        ch.readData(b, 4);
        trailer = qFromBigEndian<qint32>(b);
        ch.boundAnswer();
    } catch (...) {
        if (file.isOpen()) {
            file.close();
            if (!existed && !wrote)
                folder->remove(partialName);
        }
        throw;
    }
    // A padding count cuts that many bytes of this answer's data, never more.
    const bool padded = trailer >= 0 && trailer <= kMaxPadding && trailer <= count;
    const bool complete = padded || trailer == kTrailerComplete;
    if (OnTransmitOver)
        OnTransmitOver(this, total, total - remaining);
    if (!complete) {
        file.close();
        return false; // the partial data stays; the file, if there is one, is untouched
    }
    if (!file.isOpen())
        openPartial(); // no data: an empty file
    if (padded && !file.resize(total - trailer))
        throw LocalFileWriteError(file.errorString());
    const QDateTime modified = modifyTime.toQDateTime();
    if (modified.isValid())
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    if (!SafeFolder::Sync(file.handle()))
        throw LocalFileWriteError(file.errorString());
    file.close();
    checkEntries(*folder);
    if (!folder->rename(partialName, name, &failure))
        throw LocalFileWriteError(failure.text);
    return true;
}

std::uint8_t TRobotTcpClient::DownloadFile(const QString &LocalFile, const QString &Params, std::int64_t FileKey,
                                           DateTime &ModifyTime)
{
    // An "IsReplace" item in Params travels to the server; here a download always goes to the
    // partial name and resumes from what it holds there.
    const QString request =
        FUserEncryptStr + request::Item("FileKey", FileKey) + request::Item("language", int(FLanguage)) + Params;
    // A time-out in the middle of the data resumes once on a new connection.
    for (int attempt = 0;; ++attempt) {
        bool dataStarted = false;
        try {
            FileChannel ch(*this);
            ch.open(KindDownload, request);
            const std::uint8_t status = std::uint8_t(ch.readInt32() & 0xFF);
            if (status != filechannel::DownloadAccepted) {
                FErrorTxt = GetDesc(status);
                return status;
            }
            bool ok = false;
            const qlonglong ticks = ch.readLine().trimmed().toLongLong(&ok, 10);
            ModifyTime = ok ? TicksToDateTime(ticks) : DateTime::now();
            dataStarted = true;
            if (ReceiveIntoFile(ch, LocalFile, ModifyTime))
                return status;
            if (BreakRequested()) {
                FErrorTxt = TrChosen(kInterrupted, FLanguage);
                return rc::TimedOut;
            }
            FErrorTxt = GetDesc(rc::ServerError);
            return rc::ServerError;
        } catch (const ReadTimeoutError &e) {
            if (attempt == 0 && dataStarted && !BreakRequested())
                continue;
            OnTransferFailure(e, 100);
            return TranslateTransferError(e);
        } catch (const std::exception &e) {
            OnTransferFailure(e, 100);
            return TranslateTransferError(e);
        }
    }
}

std::uint8_t TRobotTcpClient::DownloadFile(const QString &LocalFile, const QString &Params, std::int64_t FileKey)
{
    DateTime ignored;
    return DownloadFile(LocalFile, Params, FileKey, ignored);
}

std::uint8_t TRobotTcpClient::DownloadFile2(const QString &LocalFile, std::int64_t FileKey)
{
    try {
        const QFileInfo info(LocalFile);
        if (info.isFile()) {
            const DateTime local = fileTime(LocalFile);
            QString answer;
            Tcp_GetText(req::FileFreshness,
                        FUserEncryptStr + request::Item("fileKey", FileKey) +
                            request::Item("locDT", DateTimeToText(local)) + request::Item("locSize", info.size()),
                        answer);
            const DateTime server = StrToDateTimeStrict(GetTagValue(answer, QStringLiteral("Dt")));
            if (local.days - server.days > 2.0 / 86400.0) {
                FErrorTxt = GetDesc(rc::ServerOlder);
                return rc::ServerOlder;
            }
        }
        return DownloadFile(LocalFile, QStringLiteral("[IsReplace]True[/IsReplace]"), FileKey);
    } catch (const std::exception &e) {
        OnTransferFailure(e, 100);
        return TranslateTransferError(e);
    }
}

std::uint8_t TRobotTcpClient::ApiReceiveFile(const QString &Params, const QString &LocalFile, DateTime ModifyTime)
{
    FileChannel ch(*this);
    ch.open(KindApiDownload, Params);
    const std::uint8_t status = std::uint8_t(ch.readInt32() & 0xFF);
    if (status == filechannel::DownloadAccepted)
        ReceiveIntoFile(ch, LocalFile, ModifyTime);
    else
        FErrorTxt = ch.readLine();
    ch.readInt64();
    return status;
}

} // namespace ov
