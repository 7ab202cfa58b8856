#pragma once
// Check-out of server files into a local folder, undoing check-outs, and the check-in of the
// working copies that the check-out records name, each over a list of files and with one
// result per file: a server failure never stops the run. The windows and ovc show the results;
// the rules live here.
#include "editing/CheckoutRecords.h"
#include "editing/EditQuestions.h"
#include "editing/ServerAccess.h"
#include "foundation/Helper.h"
#include "platform/CancelToken.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

struct VersionFile {
    std::int64_t key = 0;
    QString name; // the file's name on the server
};

// One file's result: the subject is the local path where the run knows one, else the name.
struct VersionResult {
    std::int64_t key = 0;
    QString subject;
    QString text;
    int code = 0; // the server's result for the step that decided
    bool ok = false;
};

// What a check-in's upload result does: whether the check-out record goes, whether the
// check-out is given up on the server, and whether the file counts as checked in.
struct CheckinEffect {
    bool eraseRecord = false;
    bool unlock = false;
    bool success = false;
};
CheckinEffect CheckinEffectOf(int uploadResult);

// The file a check-in sends for a working copy. A ".asm" working copy stands for its numbered
// siblings ("model.asm.3", "model.asm.12"): the one with the largest number is sent
// (path + ".0" when there is none).
QString CheckinUploadPath(const QString &path);

// Check-out's overwrite check: a local copy at most 5 seconds newer than the server's copy may
// be replaced without asking.
bool MayOverwriteWithoutAsking(const QDateTime &localModified, const QDateTime &serverModified);
// A local copy more than 5 seconds older than the server's copy is not the one a check-out
// fetched (that one carries the server's time): it may hold changes, so replacing it is asked too.
bool LocalCopyMayHoldChanges(const QDateTime &localModified, const QDateTime &serverModified);

class TVersionControl {
public:
    explicit TVersionControl(THS_Language language, TCheckoutRecords records = TCheckoutRecords());

    EditClientFactory MakeClient = ConfigClientFactory();
    // One line per file as it is done (subject, text).
    std::function<void(const QString &subject, const QString &text)> OnProgress;
    // Set from anywhere: the run stops after the file it is working on.
    std::shared_ptr<CancelToken> Cancel;
    // Asked before a local copy that may hold changes is overwritten (replace, keep both beside
    // it, or keep it; "to all" for the rest of the run); without one it is kept.
    UserQuestions *Questions = nullptr;
    // Open a checked-out file, or the folder of several; unset: nothing is opened.
    std::function<bool(const QString &path)> OpenFile;
    std::function<bool(const QString &path)> OpenFolder;

    struct CheckoutOptions {
        QString folder;                // where the working copies go
        bool keepLocalChanges = false; // an existing local copy is kept (only the right to it is asked)
        bool open = false;             // open the file (one) or the folder (several) afterwards
    };
    QList<VersionResult> CheckOut(const QList<VersionFile> &files, const CheckoutOptions &options);
    QList<VersionResult> CancelCheckout(const QList<VersionFile> &files);
    QList<VersionResult> BathCheckin(const QList<VersionFile> &files);

    // The folder a check-out offers: the local folder bound to the first file's server folder,
    // else lastCheckoutPath (the default the user saved), else that server folder's own folder
    // under workRoot (where downloads and the comparison look too), else workRoot.
    QString DefaultCheckoutFolder(std::int64_t firstKey, const QString &lastCheckoutPath, const QString &workRoot);

    const TCheckoutRecords &Records() const { return FRecords; }

private:
    bool cancelled() const { return Cancel && Cancel->isCancelled(); }
    void report(QList<VersionResult> &out, VersionResult r);
    VersionResult checkOutOne(TRobotTcpClient &client, const VersionFile &file, const CheckoutOptions &options,
                              bool openIt);

    THS_Language FLanguage;
    TCheckoutRecords FRecords;
};

} // namespace ov
