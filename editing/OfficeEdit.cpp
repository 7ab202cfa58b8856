/*
 * Names the working copy, finds the program that opens it without the bridge, and runs one edit
 * through fetch, open, poll, upload or cancel over a shared TEditSession. TOfficeEdit keeps a
 * bridge session in FOffice only after OpenControlled succeeds. Poll, Upload and Cancel use the
 * bridge when FOffice is set; otherwise they rely on the copy's modification time and the office
 * program's lock file. FOpenedTime is set by Fetch and is what SavedInOffice compares against, so
 * Fetch must come before any poll or upload.
 */
#include "editing/OfficeEdit.h"

#include "editing/EditTexts.h"
#include "foundation/Helper.h"
#include "platform/AppRegistry.h"
#include "platform/CancelToken.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace ov {

QString OfficeWorkingCopy(const QString &tempFolder, const QString &fileName, const QString &ext, const QDateTime &now)
{
    // For "report.docx" with ext "docx", the result is the folder, then "report.docx_", then
    // month, day, hour, minute and second as ten digits, then the milliseconds as a plain number,
    // then ".docx". Only the last part of fileName is kept, so any folder in it is dropped.
    return IncludeTrailingSeparator(tempFolder) + QFileInfo(fileName).fileName() + QLatin1Char('_') +
           now.toString(QStringLiteral("MMddHHmmss")) + QString::number(now.time().msec()) + QLatin1Char('.') +
           ext.trimmed();
}

QString OfficeLockFileOf(const QString &path)
{
    const QFileInfo info(path);
    // For /tmp/a.docx this gives /tmp/.~lock.a.docx#.
    return info.absoluteDir().filePath(QStringLiteral(".~lock.") + info.fileName() + QLatin1Char('#'));
}

QString OfficeProgramFor(const QString &path)
{
    // Lookup order: the desktop's default application for the MIME type, then soffice on PATH,
    // then the fixed LibreOffice install path.
    QString program = DefaultDesktopApp(QMimeDatabase().mimeTypeForFile(path).name()).program;
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (program.isEmpty() && QFileInfo(QStringLiteral("/usr/lib/libreoffice/program/soffice")).isExecutable())
        program = QStringLiteral("/usr/lib/libreoffice/program/soffice");
    if (program.isEmpty())
        return {};
    // A bare program name is resolved on PATH. If that fails, program becomes empty, and so do
    // real and name below, so the function returns empty.
    if (!QFileInfo(program).isAbsolute())
        program = QStandardPaths::findExecutable(program);
    // A LibreOffice without its user interface would hold the document where nobody sees it.
    const QString real = QFileInfo(program).canonicalFilePath();
    const QString name = QFileInfo(real).fileName();
    if ((name == QLatin1String("soffice") || name == QLatin1String("soffice.bin")) &&
        !OfficeEditSession::canShowWindows(real))
        return {};
    return program;
}

bool OpenInOfficeProgram(const QString &path)
{
    const QString program = OfficeProgramFor(path);
    // The program is started detached and not waited for; true only means it started.
    return !program.isEmpty() && QProcess::startDetached(program, {path});
}

TOfficeEdit::TOfficeEdit(std::shared_ptr<TEditSession> session)
    : NewOfficeSession([] { return std::make_unique<OfficeEditSession>(OfficeEditSession::Options{}); }),
      OpenInOffice(OpenInOfficeProgram),
      CanOpenInOffice([](const QString &fileName) { return !OfficeProgramFor(fileName).isEmpty(); }),
      FSession(std::move(session))
{
}

void TOfficeEdit::Name(const QString &fileName, const QString &ext, const QString &folder)
{
    FSession->EditFileName =
        OfficeWorkingCopy(folder.isEmpty() ? GetTempFolder() : folder, fileName, ext, QDateTime::currentDateTime());
}

bool TOfficeEdit::CanEdit() const
{
    // A session only asked where the office program is (it starts nothing).
    const std::unique_ptr<OfficeEditSession> probe = NewOfficeSession ? NewOfficeSession() : nullptr;
    // Having no bridge factory, or one that yields no session, counts as editable. Otherwise
    // either an installed bridge or a program found for the working copy's name is needed.
    return !probe || probe->isInstalled() || (CanOpenInOffice && CanOpenInOffice(WorkingCopy()));
}

bool TOfficeEdit::Fetch(bool checkOutFirst)
{
    if (checkOutFirst) {
        auto client = FSession->MakeClient(kEditRequestTimeoutMs);
        if (client->LockFile(FSession->FileKey()) != rc::Done) {
            const QString error = client->GetLastError();
            FSession->AddMessage(error.isEmpty() ? Tr(edittext::NotCheckedOut, FSession->Language()) : error);
            return false;
        }
    }
    if (!FSession->DownloadForEdit())
        return false;
    // The copy is dated now: a save in the office program is told from it.
    QFile copy(WorkingCopy());
    // The file must be open for writing to set its time. If opening fails, the file keeps its
    // current time, and that time still becomes the baseline below.
    if (copy.open(QIODevice::ReadWrite))
        copy.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    copy.close();
    FOpenedTime = QFileInfo(WorkingCopy()).lastModified();
    return true;
}

bool TOfficeEdit::OpenControlled(const QString &title, const CancelToken *stop, QString &reason)
{
    std::shared_ptr<OfficeEditSession> session(NewOfficeSession ? NewOfficeSession() : nullptr);
    if (!session)
        return false;
    if (!session->isInstalled()) {
        reason = Tr(edittext::OfficeNotInstalled, FSession->Language());
        return false;
    }
    const Failure f = session->open(WorkingCopy(), title, stop);
    if (f.failed()) {
        reason = f.text(IsChinese(FSession->Language()));
        return false;
    }
    FOffice = std::move(session);
    return true;
}

bool TOfficeEdit::OpenUncontrolled()
{
    FOffice.reset();
    return OpenInOffice && OpenInOffice(WorkingCopy());
}

bool TOfficeEdit::SavedInOffice() const
{
    return QFileInfo(WorkingCopy()).lastModified() != FOpenedTime;
}

bool TOfficeEdit::Poll(State &state)
{
    // Once the bridge reports the document closed, it is not asked again, and the closed state
    // stays.
    if (FOffice && !FClosed) {
        OfficeEditSession::State s;
        if (FOffice->state(s).failed())
            return false;
        state.modified = s.modified;
        // Closed in the office window: what it saved is in the copy.
        FClosed = !s.open;
    } else if (!FOffice) {
        // Closed is reported only after the lock file has been seen once and then vanished. A
        // program that never writes the lock file is never seen as closed.
        const bool locked = QFileInfo::exists(OfficeLockFileOf(WorkingCopy()));
        if (locked)
            FSawLock = true;
        FClosed = FSawLock && !locked;
    }
    state.closed = FClosed;
    state.saved = SavedInOffice();
    return true;
}

bool TOfficeEdit::Upload(Failure &stored)
{
    stored = {};
    // A document already closed in the office window is not stored; the copy it saved goes as it
    // is.
    const bool controlled = FOffice && !FClosed;
    if (controlled) {
        stored = FOffice->store();
        if (stored.failed())
            return false;
    }
    // On failure the bridge and the working copy are both kept, so the user can retry or cancel.
    if (!FSession->UploadEdited(WorkingCopy()))
        return false;
    // The new version is on the server: the document's window goes, unsaved (it was saved).
    if (FOffice)
        FOffice->close();
    FOffice.reset();
    QFile::remove(WorkingCopy());
    return true;
}

void TOfficeEdit::Cancel()
{
    // The document's window goes without saving, then the check-out is given up.
    if (FOffice)
        FOffice->close();
    FOffice.reset();
    FSession->ReleaseLock();
    // The working copy goes below: its record must not point at it.
    FSession->EraseCheckoutRecord();
    QFile::remove(WorkingCopy());
}

} // namespace ov
