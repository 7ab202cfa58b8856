#include "editing/LocalEdit.h"

#include "editing/EditTexts.h"
#include "editing/RescueCopy.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/SafePath.h"
#include "platform/FileInUse.h"
#include "platform/WindowList.h"
#include "protocol/ProtocolCodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ov {

namespace {

constexpr double kUnchanged = 0.2 / 86400.0;

} // namespace

bool EditorWindowOpen(const QStringList &titles, const QString &name)
{
    const QString full = name.toLower();
    const QString bare = ExtractFileNameNoExt(QFileInfo(name).fileName()).toLower();
    for (const QString &title : titles) {
        const QString t = title.toLower();
        if ((!full.isEmpty() && t.contains(full)) || (!bare.isEmpty() && t.contains(bare)))
            return true;
    }
    return false;
}

LocalEditState LocalEditStateOf(bool windowOpen, bool inUse, DateTime modified, DateTime lastModify)
{
    if (windowOpen || inUse)
        return LocalEditState::Editing;
    const double d = modified.days - lastModify.days;
    return d < kUnchanged && d > -kUnchanged ? LocalEditState::Unchanged : LocalEditState::Changed;
}

namespace {

// The local file is the server's copy of the file: its size, and its time within two seconds.
bool sameAsServer(TRobotTcpClient &client, std::int64_t key, const QFileInfo &local)
{
    try {
        const QString info = client.GetResourceInfo(key);
        bool sized = false;
        const qint64 size = GetTagValue(info, QStringLiteral("Size")).toLongLong(&sized);
        const QDateTime server = client.GetLastModifyTime(key);
        return sized && size == local.size() && server.isValid() &&
               std::abs(server.msecsTo(local.lastModified())) <= 2000;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

TLocalEdit::TLocalEdit(THS_Language language, TCheckoutRecords records)
    : FLanguage(language), FRecords(std::move(records))
{
}

bool TLocalEdit::Fetch(std::int64_t key, int versionId, TEditedFileInfo &info, QString &error)
{
    info = TEditedFileInfo{};
    info.FileKey = key;
    info.LastModifyTime = DateTime::now();
    auto client = MakeClient(kEditRequestTimeoutMs);
    QString name;
    try {
        if (client->GetFileName(name, key) != answer::Found) {
            error = name.isEmpty() ? client->GetLastError() : name;
            return false;
        }
    } catch (const OvError &e) {
        error = e.text();
        return false;
    }
    info.FileName = name.trimmed();
    const QString pathStr = GetTagValue(client->GetServerPath(key, false), QStringLiteral("PathStr"));
    // The folder's own place under the work root, where the comparison looks for it too.
    const QString folder =
        pathStr.trimmed().isEmpty() ? IncludeTrailingSeparator(WorkRoot) : ServerFolderLocalPath(WorkRoot, pathStr);
    if (folder.isEmpty() || !IsPlainFileName(info.FileName)) {
        error = Tr(edittext::BadLocalName, FLanguage).arg(pathStr + info.FileName);
        return false;
    }
    info.PathAndFile = folder + info.FileName;
    // A check-out of this file made here before has its working copy, perhaps changed: that copy
    // is edited where it lies, never downloaded over.
    const QString recorded = FRecords.CheckoutPath(key);
    if (!recorded.isEmpty() && IsPlainWorkingCopy(recorded)) {
        info.PathAndFile = recorded;
        info.Adopted = true;
        info.LastModifyTime = DateTime::fromQDateTime(QFileInfo(recorded).lastModified());
        return true;
    }
    // Another file with the name (the user's own copy, perhaps changed) is replaced only with a
    // yes; one that is the server's copy already (size and time) goes without asking.
    const QFileInfo present(info.PathAndFile);
    if (present.exists() || present.isSymLink()) {
        if (!IsPlainWorkingCopy(info.PathAndFile)) {
            error = Tr(edittext::NotAWorkingCopy, FLanguage).arg(QDir::toNativeSeparators(info.PathAndFile));
            return false;
        }
        if (!sameAsServer(*client, key, present)) {
            UserQuestion q;
            q.kind = UserQuestion::Kind::ReplaceLocalFile;
            q.subject = info.PathAndFile;
            q.text = Tr(edittext::LocalInTheWay, FLanguage).arg(QDir::toNativeSeparators(info.PathAndFile));
            q.offersKeepBoth = true;
            const UserAnswer a = Questions ? AskAndWait(*Questions, q, {}) : UserAnswer::no();
            const QString beside =
                a.choice == UserAnswer::Choice::KeepBoth ? KeepBothPath(info.PathAndFile) : QString();
            if (a.choice == UserAnswer::Choice::No || (a.choice == UserAnswer::Choice::KeepBoth && beside.isEmpty())) {
                error = Tr(edittext::LocalKeptNoEdit, FLanguage).arg(QDir::toNativeSeparators(info.PathAndFile));
                return false;
            }
            if (!beside.isEmpty())
                info.PathAndFile = beside;
        }
    }
    if (CheckOutFirst && client->LockFile(key) != rc::Done) {
        error = client->GetLastError();
        return false;
    }
    // The folders below the work root come from the server's names: a link among them is
    // refused, never written through.
    client->DownloadRoot = WorkRoot;
    DateTime modified;
    const std::uint8_t r = client->DownloadFile(
        info.PathAndFile, QStringLiteral("[IsReplace]True[/IsReplace][VersionId]%1[/VersionId]").arg(versionId), key,
        modified);
    if (r != filechannel::DownloadAccepted) {
        error = client->GetLastError();
        client->UnLockFile(true, key);
        return false;
    }
    info.LastModifyTime = modified;
    // Without its record a later check-in cannot find the copy: the edit does not start.
    if (!FRecords.RecordCheckout(info.PathAndFile, key)) {
        error = Tr(edittext::RecordNotWritten, FLanguage).arg(QDir::toNativeSeparators(FRecords.CheckoutFileName()));
        client->UnLockFile(true, key);
        return false;
    }
    return true;
}

void TLocalEdit::GiveUp(const TEditedFileInfo &info)
{
    // An adopted copy's check-out was there before this edit and stays.
    if (info.Adopted)
        return;
    MakeClient(kEditUploadTimeoutMs)->UnLockFile(true, info.FileKey);
    FRecords.EraseCheckoutRecord(info.FileKey, info.PathAndFile);
}

LocalEditState TLocalEdit::State(const TEditedFileInfo &info, const WindowList *windows, const FileInUse &inUse) const
{
    const bool windowOpen = windows && windows->available() && EditorWindowOpen(windows->titles(), info.FileName);
    const QFileInfo file(info.PathAndFile);
    return LocalEditStateOf(windowOpen, inUse.inUse(info.PathAndFile), DateTime::fromQDateTime(file.lastModified()),
                            info.LastModifyTime);
}

TLocalEdit::Outcome TLocalEdit::Finish(const TEditedFileInfo &info)
{
    Outcome out;
    // A link put where the working copy was is neither sent nor copied; the record stays.
    if (IsLinkOrNonFile(info.PathAndFile)) {
        out.kind = Outcome::Failed;
        out.text = Tr(edittext::NotAWorkingCopy, FLanguage).arg(QDir::toNativeSeparators(info.PathAndFile));
        return out;
    }
    const DateTime modified = DateTime::fromQDateTime(QFileInfo(info.PathAndFile).lastModified());
    if (LocalEditStateOf(false, false, modified, info.LastModifyTime) == LocalEditState::Unchanged) {
        if (!info.Adopted) {
            QFile::remove(info.PathAndFile);
            MakeClient(kEditUploadTimeoutMs)->UnLockFile(true, info.FileKey);
            FRecords.EraseCheckoutRecord(info.FileKey, info.PathAndFile);
        }
        out.kind = Outcome::Unchanged;
        out.text = info.FileName + QLatin1Char(',') + Tr(edittext::NoChange, FLanguage);
        return out;
    }
    auto client = MakeClient(kEditUploadTimeoutMs);
    const std::uint8_t r = client->UploadFile2(info.PathAndFile, QString(), info.FileKey);
    if (r == filechannel::UploadAccepted || r == filechannel::AuditPending) {
        // The new version ends the check-out; an adopted copy stays where the user keeps it.
        if (!info.Adopted)
            QFile::remove(info.PathAndFile);
        FRecords.EraseCheckoutRecord(info.FileKey, info.PathAndFile);
        out.kind = r == filechannel::UploadAccepted ? Outcome::Uploaded : Outcome::Pending;
        out.text = Tr(r == filechannel::UploadAccepted ? edittext::UpdateOk : edittext::Audit, FLanguage);
        return out;
    }
    const QString error = client->GetLastError().isEmpty() ? GetResultText(r, FLanguage) : client->GetLastError();
    const RescueResult copy =
        MakeRescueCopy(info.PathAndFile, DocumentsFolder.isEmpty() ? GetDocumentsFolder() : DocumentsFolder,
                       RescueFolder ? RescueFolder : std::function<QString()>(GetRescueFolder));
    out.kind = Outcome::Failed;
    out.rescuedTo = copy.path;
    out.text = QLatin1Char('(') + error + QLatin1Char(')') + Tr(edittext::UplaodError2, FLanguage) + copy.path;
    return out;
}

} // namespace ov
