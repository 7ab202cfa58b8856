#pragma once
// Editing a server file in its local application: the file is downloaded into the work folder,
// opened by the application the desktop chose, and watched. Once its application no longer
// shows it in a window and no longer holds it, the file goes back as the new version, or, when
// it did not change, the check-out is given up.
#include "editing/CheckoutRecords.h"
#include "editing/ServerAccess.h"
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "foundation/Questions.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace ov {

class WindowList;
class FileInUse;

// One document being watched.
struct TEditedFileInfo {
    std::int64_t FileKey = 0;
    QString FileName;        // the server's name
    QString PathAndFile;     // the working copy
    DateTime LastModifyTime; // the working copy's time right after the download
    bool Update = false;
    // The working copy of a check-out made before (by this client): edited where it lies, and
    // its record, its lock and the file itself stay that check-out's unless an upload ends it.
    bool Adopted = false;
};

// The editor-window rule: a title that holds the name, or the name without its folder and
// extension, without regard to case.
bool EditorWindowOpen(const QStringList &titles, const QString &name);

enum class LocalEditState {
    Editing,   // a window still shows it, or its application holds it
    Unchanged, // closed, its time within 0.2 seconds of the download's
    Changed,   // closed and changed
};
LocalEditState LocalEditStateOf(bool windowOpen, bool inUse, DateTime modified, DateTime lastModify);

class TLocalEdit {
public:
    explicit TLocalEdit(THS_Language language, TCheckoutRecords records = TCheckoutRecords());

    EditClientFactory MakeClient = ConfigClientFactory();
    QString WorkRoot; // configuration WorkRoot
    // Check the file out before the download. The web application has done so when it hands an
    // edit over; a command that stands in for it does it itself.
    bool CheckOutFirst = false;
    // Asked when a different local file lies where the working copy goes (replace it, keep it and
    // edit a copy beside it, or keep it and do not edit); none: it is kept and the edit refused.
    // The answer may come later; the fetch waits for it.
    UserQuestions *Questions = nullptr;
    // Where a failed upload leaves its copy (defaults as for every editing).
    QString DocumentsFolder;
    std::function<QString()> RescueFolder;

    // The file (its version, -1 the newest) into the work folder below its server path; the
    // check-out record is written. A file checked out here before keeps its working copy, which
    // is edited where it lies (Adopted) and never downloaded over. Nothing between the work root
    // and the copy may be a link. False with error set; a failed download, or a record that
    // could not be written, gives the server's lock up.
    bool Fetch(std::int64_t key, int versionId, TEditedFileInfo &info, QString &error);
    // The file could not be opened: the check-out is given up and its record goes.
    void GiveUp(const TEditedFileInfo &info);

    // The watch: still being edited by the window list (when the session has one) and the
    // in-use rule.
    LocalEditState State(const TEditedFileInfo &info, const WindowList *windows, const FileInUse &inUse) const;

    struct Outcome {
        enum Kind { Uploaded, Pending, Unchanged, Failed };
        Kind kind = Failed;
        QString text;      // the user's message
        QString rescuedTo; // Failed: the copy outside the work folder
    };
    // An edit that ended: unchanged, the working copy goes and the check-out is given up;
    // changed, it is uploaded as the new version and goes (with its record) when the server took
    // it; otherwise it stays with its record, and a copy goes to the documents folder.
    Outcome Finish(const TEditedFileInfo &info);

private:
    THS_Language FLanguage;
    TCheckoutRecords FRecords;
};

} // namespace ov
