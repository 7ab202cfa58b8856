/*
 * Carries one file's edit through the server. DownloadForEdit fetches the newest version into
 * EditFileName and writes the check-out record, and UploadEdited sends the edited copy and erases
 * that record when the server takes it. A failed upload keeps the record and saves a rescue copy.
 * FRecorded ties these together: only a record this session wrote is ever erased.
 */
#include "editing/EditSession.h"

#include "editing/EditTexts.h"
#include "editing/RescueCopy.h"
#include "foundation/Codes.h"
#include "protocol/ProtocolCodes.h"

#include <QDir>
#include <QFileInfo>

namespace ov {

TEditSession::TEditSession(std::int64_t fileKey, THS_Language language, TCheckoutRecords records)
    : FFileKey(fileKey), FLanguage(language), FRecords(std::move(records))
{
}

bool TEditSession::RecordCheckout(const QString &path)
{
    const QString recorded = FRecords.CheckoutPath(FFileKey);
    // An existing record is kept only while its copy is still a plain file at another path; a
    // record whose copy is gone or has become a link is overwritten.
    if (!recorded.isEmpty() && QDir::cleanPath(recorded) != QDir::cleanPath(path) && IsPlainWorkingCopy(recorded))
        return true;
    if (!FRecords.RecordCheckout(path, FFileKey))
        return false;
    FRecorded = path;
    return true;
}

bool TEditSession::EraseCheckoutRecord()
{
    // Nothing recorded by this session means nothing to erase.
    if (FRecorded.isEmpty())
        return true;
    if (!FRecords.EraseCheckoutRecord(FFileKey, FRecorded))
        return false;
    FRecorded.clear();
    return true;
}

bool TEditSession::DownloadForEdit()
{
    auto client = MakeClient(kEditRequestTimeoutMs);
    const std::uint8_t r = client->DownloadFile(
        EditFileName, QStringLiteral("[IsReplace]True[/IsReplace][VersionId]-1[/VersionId]"), FFileKey);
    QString error;
    if (r != filechannel::DownloadAccepted) {
        error = client->GetLastError();
        if (error.isEmpty())
            error = GetResultText(r, FLanguage);
    } else if (!RecordCheckout(EditFileName)) {
        // Without its record a later check-in cannot find the copy: the edit does not start.
        error = Tr(edittext::RecordNotWritten, FLanguage).arg(QDir::toNativeSeparators(FRecords.CheckoutFileName()));
    } else {
        AddMessage(Tr(edittext::DownloadOK, FLanguage));
        return true;
    }
    // Both failure branches reach here, so the lock taken by the download is given up either way.
    client->UnLockFile(true, FFileKey);
    AddMessage(error);
    return false;
}

void TEditSession::ReleaseLock()
{
    MakeClient(kEditUploadTimeoutMs)->UnLockFile(true, FFileKey);
}

void TEditSession::rescue(const QString &path)
{
    // An empty DocumentsFolder or unset RescueFolder falls back to the global defaults.
    const RescueResult r = MakeRescueCopy(path, DocumentsFolder.isEmpty() ? GetDocumentsFolder() : DocumentsFolder,
                                          RescueFolder ? RescueFolder : std::function<QString()>(GetRescueFolder));
    FRescuedTo = r.path;
    FRescueOk = r.ok;
}

bool TEditSession::UploadEdited(const QString &path)
{
    auto client = MakeClient(kEditUploadTimeoutMs);
    const std::uint8_t r = client->UploadFile2(path, QString(), FFileKey);
    // Set on every upload, so a later failed upload clears it.
    FAwaitsApproval = r == filechannel::AuditPending;
    if (r == filechannel::UploadAccepted) {
        // The erase result is not checked; the upload already counts as done.
        EraseCheckoutRecord();
        return true;
    }
    if (r == filechannel::AuditPending) {
        AddMessage(Tr(edittext::Audit, FLanguage));
        EraseCheckoutRecord();
        return true;
    }
    if (r == rc::InAudit) {
        // Only this reason counts: what came before does not help the user here.
        FNogList.clear();
        AddMessage(Tr(edittext::InWriteAudit, FLanguage));
    } else {
        const QString error = client->GetLastError();
        AddMessage(error.isEmpty() ? GetResultText(r, FLanguage) : error);
    }
    rescue(path);
    AddMessage(Tr(edittext::UplaodError2, FLanguage) + FRescuedTo);
    return false;
}

} // namespace ov
