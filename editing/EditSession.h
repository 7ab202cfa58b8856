#pragma once
// What every editing of a server file shares, whichever window or command edits it: the
// download of the working copy with its check-out record, the upload of the new version, the
// release of the check-out, and the rescue copy of a working copy whose upload failed.
#include "editing/CheckoutRecords.h"
#include "editing/ServerAccess.h"
#include "foundation/Helper.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace ov {

class TEditSession {
public:
    TEditSession(std::int64_t fileKey, THS_Language language, TCheckoutRecords records = TCheckoutRecords());

    std::int64_t FileKey() const { return FFileKey; }
    THS_Language Language() const { return FLanguage; }
    const TCheckoutRecords &Records() const { return FRecords; }

    // The full path of the local working copy; set before DownloadForEdit.
    QString EditFileName;
    // Where clients come from (default: the configuration).
    EditClientFactory MakeClient = ConfigClientFactory();
    // Where a failed upload leaves its copy (defaults: the documents folder, then the rescue
    // folder). Tests point them into their own folders.
    QString DocumentsFolder;
    std::function<QString()> RescueFolder;

    // Messages gathered by the downloads and uploads of this session, oldest first.
    const QStringList &Messages() const { return FNogList; }
    QString MessageText() const { return FNogList.join(QLatin1Char('\n')); }
    void AddMessage(const QString &text) { FNogList.append(text); }
    // The last upload was taken but waits for approval before it counts (the notice says so).
    bool AwaitsApproval() const { return FAwaitsApproval; }

    // Records path as the file's working copy, unless the record names another copy that is still
    // there (a check-out made before): that record stays, and this session keeps none. False only
    // when the record could not be written.
    bool RecordCheckout(const QString &path);
    // Erases the record this session made, and only that one.
    bool EraseCheckoutRecord();

    // The newest version into EditFileName (replacing it); on success the check-out record is
    // written. When either fails the server's lock on the file is given up, so that an edit that
    // never started leaves nothing checked out.
    bool DownloadForEdit();
    // Gives the check-out up (the result is not examined).
    void ReleaseLock();
    // path as the file's new version. Accepted (3), or stored pending its audit (29): the record
    // goes, true. Otherwise the working copy and its record stay, a copy goes outside the
    // temporary folder (RescuedTo), and the messages name it; false.
    bool UploadEdited(const QString &path);
    // Where the last failed upload copied the working copy (the target tried when it failed).
    QString RescuedTo() const { return FRescuedTo; }
    bool RescueSucceeded() const { return FRescueOk; }

private:
    void rescue(const QString &path);

    std::int64_t FFileKey;
    THS_Language FLanguage;
    TCheckoutRecords FRecords;
    QString FRecorded; // the working copy this session recorded
    QStringList FNogList;
    bool FAwaitsApproval = false;
    QString FRescuedTo;
    bool FRescueOk = false;
};

} // namespace ov
