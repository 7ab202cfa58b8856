// The file channel of the server client: uploads and downloads with resume on both sides.
#include "protocol/RobotTcpClient.h"

#include "protocol/RequestText.h"

#include "foundation/Codes.h"
#include "foundation/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

namespace ov {

namespace {

constexpr qint64 kChunk = 32768;
constexpr qsizetype kMaxLine = 1 << 16;
constexpr std::int32_t kUploadComplete = 0xFFF0;
constexpr std::int32_t kUploadStopped = 0xFFEE;
constexpr std::int64_t kDownloadComplete = 0xFFF0;

enum Kind : std::int32_t { KindUpload = 1, KindDownload = 2, KindNewVersion = 3, KindItemData = 5, KindApiDownload = 8 };

std::int64_t littleEndian64(const char *bytes)
{
    return qFromLittleEndian<qint64>(bytes);
}

QString backupName(const QString &file)
{
    return file + QDateTime::currentDateTime().toString(QStringLiteral("_yyMMdd_HHmmss")) + QStringLiteral(".bak");
}

bool readBoolItem(const QString &params, const char *tag)
{
    const QString v = GetTagValue(params, QLatin1String(tag));
    if (v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok, 10);
    return ok && n != 0;
}

DateTime fileTime(const QString &path)
{
    return DateTime::fromQDateTime(QFileInfo(path).lastModified());
}

struct TransferText {
    const char *cn;
    const char *en;
};
const TransferText kClosed{"网络原因导致服务器链接中断! ", "Connection closed gracefully! "};
const TransferText kSocket{"传输文件中连接服务器发生错误！", " Server connection error while transferring file!"};
const TransferText kOpenLocal{"打开本地文件时发生错误！", " Error occurred while opening local files! "};
const TransferText kWriteLocal{"写本地文件时发生错误！", " Error occurred while writting local files! "};
const TransferText kTimeout{"传输文件中超时！", " File transfer timeout! "};
const TransferText kInterrupted{"传输被中断，下次将从中断处继续。", "The transfer was interrupted; it continues from there next time."};

QString textFor(const TransferText &t, THS_Language lang)
{
    switch (lang) {
    case HSL_CN: return QString::fromUtf8(t.cn);
    case HSL_ENG: return QString::fromUtf8(t.en);
    default: return {};
    }
}

} // namespace

// One connection of the file channel: big-endian integers, lines, raw bytes.
class TRobotTcpClient::FileChannel {
public:
    explicit FileChannel(TRobotTcpClient &owner) : m_owner(owner) {}

    void open(std::int32_t kind, const QString &request)
    {
        m_owner.OpenStream(m_stream);
        QByteArray out(wire::kFileBanner);
        char b[4];
        qToBigEndian<qint32>(kind, b);
        out.append(b, 4);
        out.append(EncodeHexText(request).toLatin1());
        out.append("\r\n");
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

private:
    TRobotTcpClient &m_owner;
    NetStream m_stream;
};

std::uint8_t TRobotTcpClient::TranslateTransferError(const std::exception &error)
{
    const QString own = QString::fromUtf8(error.what());
    std::uint8_t status = 2;
    if (dynamic_cast<const ConnectionClosedError *>(&error))
        FErrorTxt = textFor(kClosed, FLanguage);
    else if (dynamic_cast<const ReadTimeoutError *>(&error))
        FErrorTxt = textFor(kTimeout, FLanguage);
    else if (dynamic_cast<const SocketError *>(&error))
        FErrorTxt = textFor(kSocket, FLanguage);
    else if (dynamic_cast<const NetworkError *>(&error))
        FErrorTxt = own;
    else if (dynamic_cast<const LocalFileOpenError *>(&error)) {
        status = 12;
        FErrorTxt = textFor(kOpenLocal, FLanguage);
    } else if (dynamic_cast<const LocalFileWriteError *>(&error)) {
        status = 11;
        FErrorTxt = textFor(kWriteLocal, FLanguage);
    } else {
        status = 127;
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
    ch.writeInt32(done < size ? kUploadStopped : kUploadComplete);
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
    const QString request = FUserEncryptStr + request::Item("DestOwnerId", DestOwnerId) + request::Item("DestFolderId", DestFolderId)
                          + request::Item("SubFolderName", SubFolderName) + request::Item("NameHash", File.NameHash)
                          + request::Item("Size", File.Size) + request::Item("Kind", std::int64_t(File.Kind))
                          + request::Item("PathAndName", File.DisplayName.isEmpty() ? File.Path : File.DisplayName)
                          + request::Item("Summary", File.Summary) + request::Item("ModifyDate", DateTimeToTicks(File.ModifyDT))
                          + request::Item("FielPrt", File.FilePrt) + request::Item("SC", File.SC) + request::Item("language", int(FLanguage));
    try {
        QFile file(File.Path);
        FileChannel ch(*this);
        ch.open(KindUpload, request);
        const std::uint8_t status = std::uint8_t(ch.readInt32() & 0xFF);
        if (status == 3) {
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw LocalFileOpenError(file.errorString());
            SendWithResume(ch, file, true);
        } else if (status == 100) {
            FErrorTxt = DecodeHexText(ch.readLine());
        } else {
            FErrorTxt = GetDesc(status);
        }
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
    const QString request = FUserEncryptStr + request::Item("Key", Key) + request::Item("Size", info.size())
                          + request::Item("ModifyDate", DateTimeToTicks(fileTime(LocalFile))) + request::Item("language", int(FLanguage))
                          + Params;
    try {
        QFile file(LocalFile);
        FileChannel ch(*this);
        ch.open(KindNewVersion, request);
        std::uint8_t status = std::uint8_t(ch.readInt32() & 0xFF);
        if (status == 3 || status == 29) {
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw LocalFileOpenError(file.errorString());
            SendWithResume(ch, file, false);
            status = std::uint8_t(ch.readInt32() & 0xFF);
        }
        if (status != 3)
            FErrorTxt = GetDesc(status);
        return status;
    } catch (const std::exception &e) {
        OnTransferFailure(e, ReadTimeout);
        return TranslateTransferError(e);
    }
}

std::int32_t TRobotTcpClient::UploadKmItemFile(const QString &Ext, QIODevice &Data, std::uint8_t &Code, std::int64_t Key)
{
    try {
        FileChannel ch(*this);
        ch.open(KindItemData, FUserEncryptStr + request::Item("Key", Key) + request::Item("Ext", Ext));
        Code = std::uint8_t(ch.readInt32() & 0xFF);
        if (Code != 3) {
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

bool TRobotTcpClient::ReceiveIntoFile(FileChannel &ch, const QString &localFile, bool isReplace, DateTime modifyTime)
{
    // Without an extension the data goes to a ".tmp" name that becomes the real one at the end.
    const bool temporary = ExtractFileExtNoDot(localFile).isEmpty();
    const QString target = temporary ? localFile + QStringLiteral(".tmp") : localFile;
    ForceFileFolder(target);

    QString backup;
    std::int64_t start = 0;
    if (QFileInfo::exists(target) && !isReplace) {
        QFile existing(target);
        if (!existing.open(QIODevice::ReadOnly))
            throw LocalFileOpenError(existing.errorString());
        // Offer whole 16-byte blocks strictly below the length.
        const std::int64_t length = existing.size();
        const std::int64_t offer = length > 0 ? (length - 1) / 16 * 16 : 0;
        std::int64_t lastEight = 0;
        if (offer >= 8) {
            char b[8];
            if (!existing.seek(offer - 8) || existing.read(b, 8) != 8)
                throw LocalFileOpenError(existing.errorString());
            lastEight = littleEndian64(b);
        }
        existing.close();
        ch.writeInt64Pair(offer, lastEight);
        start = ch.readInt64();
        if (start == 0) {
            backup = backupName(target);
            if (!QFile::rename(target, backup))
                throw LocalFileWriteError(QStringLiteral("Cannot move %1 aside").arg(target));
        }
    } else {
        if (QFileInfo::exists(target)) {
            backup = backupName(target);
            if (!QFile::rename(target, backup))
                throw LocalFileWriteError(QStringLiteral("Cannot move %1 aside").arg(target));
        }
        ch.writeInt64Pair(0, 0);
        start = ch.readInt64();
    }
    std::int64_t remaining = ch.readInt64();
    if (start < 0 || remaining < 0)
        throw NetworkError(QStringLiteral("The server sent an invalid offset"));
    const std::int64_t total = start + remaining;

    QFile file(target);
    // Chunks go straight to the file: no second copy through Qt's buffer.
    if (start == 0) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw LocalFileWriteError(file.errorString());
    } else {
        if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !file.seek(start))
            throw LocalFileOpenError(file.errorString());
    }
    QByteArray buf(kChunk, Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 n = std::min<qint64>(remaining, kChunk);
        ch.stream().readExact(buf.data(), n);
        if (file.write(buf.constData(), n) != n)
            throw LocalFileWriteError(file.errorString());
        remaining -= n;
        if (BreakRequested()) {
            file.close();
            return false; // the partial file (and any backup) stay for the next attempt
        }
        if (OnTransmitState)
            OnTransmitState(this, total, total - remaining);
        if (OnWorkEx)
            OnWorkEx(this);
    }
    // A resumed file may have been longer than what the server holds now.
    if (!file.resize(total))
        throw LocalFileWriteError(file.errorString());
    const std::int64_t trailer = ch.readInt64();
    bool complete = false;
    if (trailer >= 0 && trailer <= 16) {
        if (!file.resize(std::max<std::int64_t>(0, total - trailer)))
            throw LocalFileWriteError(file.errorString());
        complete = true;
    } else if (trailer == kDownloadComplete) {
        complete = true;
    }
    if (OnTransmitOver)
        OnTransmitOver(this, total, total - remaining);
    file.close();
    if (!complete)
        return false; // a backup stays beside the partial file

    if (!backup.isEmpty())
        QFile::remove(backup);
    SetFileModifiedTime(target, modifyTime.toQDateTime());
    if (temporary) {
        QFile::remove(localFile);
        if (!QFile::rename(target, localFile))
            throw LocalFileWriteError(QStringLiteral("Cannot rename %1").arg(target));
    }
    return true;
}

std::uint8_t TRobotTcpClient::DownloadFile(const QString &LocalFile, const QString &Params, std::int64_t FileKey,
                                           DateTime &ModifyTime)
{
    bool isReplace = readBoolItem(Params, "IsReplace");
    const QString request = FUserEncryptStr + request::Item("FileKey", FileKey) + request::Item("language", int(FLanguage)) + Params;
    // A time-out in the middle of the data resumes once on a new connection.
    for (int attempt = 0;; ++attempt) {
        bool dataStarted = false;
        try {
            FileChannel ch(*this);
            ch.open(KindDownload, request);
            const std::uint8_t status = std::uint8_t(ch.readInt32() & 0xFF);
            if (status != 10) {
                FErrorTxt = GetDesc(status);
                return status;
            }
            bool ok = false;
            const qlonglong ticks = ch.readLine().trimmed().toLongLong(&ok, 10);
            ModifyTime = ok ? TicksToDateTime(ticks) : DateTime::now();
            dataStarted = true;
            if (ReceiveIntoFile(ch, LocalFile, isReplace, ModifyTime))
                return status;
            if (BreakRequested()) {
                FErrorTxt = textFor(kInterrupted, FLanguage);
                return 2;
            }
            FErrorTxt = GetDesc(101);
            return 101;
        } catch (const ReadTimeoutError &e) {
            if (attempt == 0 && dataStarted && !BreakRequested()) {
                isReplace = false;
                continue;
            }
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
            Tcp_GetText(52,
                        FUserEncryptStr + request::Item("fileKey", FileKey) + request::Item("locDT", DateTimeToText(local))
                            + request::Item("locSize", info.size()),
                        answer);
            const DateTime server = StrToDateTimeStrict(GetTagValue(answer, QStringLiteral("Dt")));
            if (local.days - server.days > 2.0 / 86400.0) {
                FErrorTxt = GetDesc(52);
                return 52;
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
    if (status == 10)
        ReceiveIntoFile(ch, LocalFile, false, ModifyTime);
    else
        FErrorTxt = ch.readLine();
    ch.readInt64();
    return status;
}

} // namespace ov
