#pragma once
// Downloads for previews and for the open command: local names, parameter texts, the downloads
// themselves, and the record of prints and print previews on the server.
#include "foundation/Helper.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace ov {

class TRobotTcpClient;

// "YYMMDDHHMMSS" and the milliseconds without leading zeros.
QString PreviewTimeStamp(const QDateTime &time);
// root + time stamp + "." + the extension restored from the type code.
QString PreviewLocalFileName(const QString &root, std::uint32_t typeCode, const QDateTime &time);
// root + time stamp + extension (given with its dot), the name `DownloadFile2` uses.
QString PreviewLocalFileNameExt(const QString &root, const QString &dotExt, const QDateTime &time);

// "[HashPs]token[/HashPs][IsPreView]True[/IsPreView][IsReplace]True[/IsReplace]", and the
// "[Versionid]" item for a version of 0 or more.
QString PreviewDownloadParams(const QString &hashPs, int version);
// The open command's: the preview items without the token, then the version item likewise.
QString OpenDownloadParams(int version);

// The preview download: true on result 10; errorText is the client's last error text in every
// case.
bool PreviewDownload(TRobotTcpClient &client, std::int64_t fileKey, const QString &localFile, const QString &hashPs,
                     int version, QString &errorText);
// The open command's download, likewise.
bool OpenDownload(TRobotTcpClient &client, std::int64_t fileKey, const QString &localFile, int version,
                  QString &errorText);

// The open command's copy: tempFolder + name without extension + "_dx" + extension. A name that
// is empty or holds a folder part or control characters gets no path (false, error set).
bool OpenLocalFileName(const QString &tempFolder, const QString &fileName, QString &localFile, QString &error,
                       THS_Language language);
// Deletes the files (not folders) named "*_dx.*" in any letter case directly in tempFolder;
// returns how many.
int DeleteOpenCopies(const QString &tempFolder);

// Sends request 53: the user's identity, the file key and the operation (recordop::Print,
// recordop::PrintPreview). The server's answer carries nothing; false when it could not be sent.
bool RecordOperation(TRobotTcpClient &client, std::int64_t fileKey, int operation);

} // namespace ov
