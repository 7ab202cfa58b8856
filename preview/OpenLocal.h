#pragma once
// The open command (code 14) up to the local application: which files may be handed to one at
// all, and the download of the copy under its "_dx" name in the temporary folder.
#include "foundation/Helper.h"
#include "preview/PreviewParams.h"

#include <QString>

namespace ov {

class TRobotTcpClient;

// Why a file is not handed to a local application. Programs, scripts and desktop launchers
// would run instead of opening.
enum class TOpenRefusal {
    None,
    ProgramName,    // its extension is that of a program, script, installer or launcher
    ProgramContent, // its first bytes are those of one ("#!", an executable header, a launcher)
    ProgramType,    // the desktop's type database calls it one
    Executable,     // it carries an executable bit, or is not a plain file
};

// By the name alone: settles what need not be downloaded to be refused.
TOpenRefusal OpenRefusalByName(const QString &fileName);
// A local copy, by its name, its first bytes, its permission bits and its type as the desktop's
// type database gives it.
TOpenRefusal OpenRefusalForFile(const QString &localFile);
// What the user is told for a refused file.
QString OpenRefusedText(const QString &fileName, THS_Language language);

// Steps before the download: the file key, the name checks and the local name. False with error
// set when the command ends here.
bool PrepareOpen(const TPreviewCommand &command, const QString &tempFolder, QString &localFile, QString &error,
                 THS_Language language);
// Deletes the earlier copies, downloads the file to localFile and checks the copy. The copy is
// kept only when it may be opened, then readable and writable by the user alone, in a folder
// only the user can enter; false with error set otherwise.
bool FetchForOpen(TRobotTcpClient &client, const TPreviewCommand &command, const QString &localFile, QString &error,
                  THS_Language language);

// An attachment the user opens: written under its own name into tempFolder (which only the user
// can enter), readable and writable by the user alone, and checked as a downloaded copy is.
// False with error set, and nothing left behind, otherwise.
bool SaveForOpen(const QString &tempFolder, const QString &fileName, const QByteArray &data, QString &localFile,
                 QString &error, THS_Language language);

} // namespace ov
