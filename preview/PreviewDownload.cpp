/*
 * Builds the names of the local preview and open copies, and the request parameters for
 * downloading them. It runs those downloads through the server client and removes the open copies
 * from a folder. It also records an operation on a file with the server. A download succeeds only
 * on the server's may-download code, and the client's last error text is always handed back.
 */
#include "preview/PreviewDownload.h"

#include "foundation/SafePath.h"

#include "foundation/Codes.h"
#include "foundation/Texts.h"
#include "preview/PreviewTexts.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RequestText.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFileInfo>

namespace ov {

namespace {

QString previewItems()
{
    return QStringLiteral("[IsPreView]True[/IsPreView][IsReplace]True[/IsReplace]");
}

QString versionItem(int version)
{
    // A negative version leaves the item out; zero is still sent.
    return version >= 0 ? request::Item("Versionid", version) : QString();
}

bool download(TRobotTcpClient &client, std::int64_t fileKey, const QString &localFile, const QString &params,
              QString &errorText)
{
    const std::uint8_t result = client.DownloadFile(localFile, params, fileKey);
    errorText = client.GetLastError();
    // errorText is overwritten with the client's last error even when the download succeeds.
    return result == rc::MayDownload;
}

} // namespace

QString PreviewTimeStamp(const QDateTime &time)
{
    // A fixed twelve-digit date and time followed by the milliseconds without padding, so 5 ms
    // adds one digit and 50 ms adds two. Two copies made within the same millisecond get the same
    // name.
    return time.toString(QStringLiteral("yyMMddHHmmss")) + QString::number(time.time().msec());
}

QString PreviewLocalFileName(const QString &root, std::uint32_t typeCode, const QDateTime &time)
{
    // root is joined without adding a separator, so it must already end with one.
    return root + PreviewTimeStamp(time) + QLatin1Char('.') + FileTypeExt(typeCode);
}

QString PreviewLocalFileNameExt(const QString &root, const QString &dotExt, const QDateTime &time)
{
    // dotExt must include its leading dot.
    return root + PreviewTimeStamp(time) + dotExt;
}

QString PreviewDownloadParams(const QString &hashPs, int version)
{
    // HashPs comes first, then the preview and replace flags, then the optional version.
    return request::Item("HashPs", hashPs) + previewItems() + versionItem(version);
}

QString OpenDownloadParams(int version)
{
    return previewItems() + versionItem(version);
}

bool PreviewDownload(TRobotTcpClient &client, std::int64_t fileKey, const QString &localFile, const QString &hashPs,
                     int version, QString &errorText)
{
    return download(client, fileKey, localFile, PreviewDownloadParams(hashPs, version), errorText);
}

bool OpenDownload(TRobotTcpClient &client, std::int64_t fileKey, const QString &localFile, int version,
                  QString &errorText)
{
    return download(client, fileKey, localFile, OpenDownloadParams(version), errorText);
}

bool OpenLocalFileName(const QString &tempFolder, const QString &fileName, QString &localFile, QString &error,
                       THS_Language language)
{
    // A name that is not plain is refused before any path is built from it.
    if (!IsPlainFileName(fileName)) {
        error = Tr(previewtext::BadFileName, language).arg(fileName);
        return false;
    }
    // The last dot splits the name, so "report.v2.docx" becomes "report.v2_dx.docx", and a name
    // without a dot such as "README" becomes "README_dx".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? fileName.left(dot) : fileName;
    const QString ext = dot >= 0 ? fileName.mid(dot) : QString();
    localFile = IncludeTrailingSeparator(tempFolder) + base + QStringLiteral("_dx") + ext;
    return true;
}

int DeleteOpenCopies(const QString &tempFolder)
{
    int count = 0;
    // Hidden and system entries are listed too, and Dirs is included so that links to folders are
    // found.
    const QFileInfoList entries =
        QDir(tempFolder)
            .entryInfoList({QStringLiteral("*_dx.*")},
                           QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &f : entries) {
        // A link of that name goes itself, never what it points at; folders stay.
        if ((f.isSymLink() || f.isFile()) && QFile::remove(f.absoluteFilePath()))
            ++count;
    }
    // Only entries actually removed are counted.
    return count;
}

bool RecordOperation(TRobotTcpClient &client, std::int64_t fileKey, int operation)
{
    QString answer;
    // Success is Tcp_GetText's result; the answer text is discarded.
    return client.Tcp_GetText(req::RecordOperation,
                              client.IdentityItem() + request::Item("Filekey", fileKey) +
                                  request::Item("Opr", QString::number(operation)),
                              answer);
}

} // namespace ov
