#pragma once
// The actions the file managers offer on local files: which of them fit a selection, and
// running one. A selection is judged by the check-out records alone (no server round trip while
// a menu opens); running an action hands it to the running client when there is one, so its
// questions appear in the client's windows, and otherwise runs the same job through ovc and
// reports the result as a desktop notification.
#include "editing/CheckoutRecords.h"
#include "foundation/Helper.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace ov {

enum class DesktopAction { Upload, CheckIn, UndoCheckout, Compare, OpenWeb, GetNew };

struct MenuEntry {
    DesktopAction action;
    QString id;    // the name the helper program takes on its command line
    QString label; // in the client's language
};

QString ActionId(DesktopAction action);
std::optional<DesktopAction> ActionFromId(const QString &id);
QString ActionLabel(DesktopAction action, THS_Language language);

// The file key whose check-out record names this working copy (compared as absolute paths with
// links resolved); none when the file has no record.
std::optional<std::int64_t> RecordedKeyOf(const QString &path, const TCheckoutRecords &records);
// The working copies with a record that lie directly in folder.
QList<CheckoutEntry> RecordsIn(const QString &folder, const TCheckoutRecords &records);

// The entries for a selection of local paths, in menu order: upload for any files or folders;
// check in and undo when every selected file is a working copy with a record; compare and the
// web application for one such file; newer versions for one folder that holds working copies.
QList<MenuEntry> MenuFor(const QStringList &paths, const TCheckoutRecords &records, THS_Language language);

// The state a working copy's emblem shows.
enum class CopyState { CheckedOut, Changed };
struct CopyEmblem {
    QString path;
    CopyState state;
};
// The working copies with a record directly in folder: changed where the copy's time is no longer
// the server's time that its check-out gave it (beyond the check-out's few seconds of tolerance),
// asked of the server in one connection. Without an answer for a file it counts as checked out.
QList<CopyEmblem> EmblemsIn(const QString &folder, const TCheckoutRecords &records);
QString EmblemName(CopyState state);

// What an action did, for the notification.
struct ActionResult {
    bool ok = false;
    bool handedOver = false; // the running client took it: it reports itself
    QString summary;
    QString body;
};

// Runs ovc with these arguments and returns its exit code, standard output and error.
struct OvcRun {
    int exitCode = -1;
    QString out;
    QString err;
};
using OvcRunner = std::function<OvcRun(const QStringList &args)>;
// ovc beside this program, else the one on PATH.
OvcRunner DefaultOvcRunner();

class DesktopActions {
public:
    DesktopActions(TCheckoutRecords records, THS_Language language, OvcRunner ovc);

    // The window class of the running client to hand jobs to; empty runs them through ovc.
    void setRunningClient(const QString &windowClass) { m_client = windowClass; }

    ActionResult run(DesktopAction action, const QStringList &paths);

private:
    struct ServerFolder {
        int owner = 0;
        std::int64_t folder = 0;
    };
    // The server folder of a recorded file (asked of the server); none with error set.
    std::optional<ServerFolder> serverFolderOf(std::int64_t key, QString &error) const;
    // The server folder of a local folder: that of the working copies with a record in it.
    std::optional<ServerFolder> serverFolderOfLocal(const QString &folder, QString &error) const;
    QList<std::int64_t> recordedKeys(const QStringList &paths, QString &error) const;

    ActionResult checkIn(const QStringList &paths, bool undo);
    ActionResult compare(const QStringList &paths);
    ActionResult openWeb(const QStringList &paths);
    ActionResult getNew(const QStringList &paths);
    ActionResult upload(const QStringList &paths);
    ActionResult failed(DesktopAction action, const QString &why) const;
    ActionResult fromOvc(DesktopAction action, const OvcRun &run, const QString &doneText) const;

    TCheckoutRecords m_records;
    THS_Language m_language;
    OvcRunner m_ovc;
    QString m_client;
};

} // namespace ov
