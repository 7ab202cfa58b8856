#pragma once
// Editing a server file in the office program, the same for the office editor window and ovc:
// the working copy "NAME.EXT_MMDDHHMMSSmmm.EXT" in the temporary folder, dated when it opens so
// that a save there is told from it; opened under the office program's bridge, or, without one,
// by the program the desktop gives for it and watched through its lock file; a new version goes
// as store → upload → close; a cancel closes the document unsaved, gives the check-out up and
// forgets the record. The calls block: the window makes them on a worker, ovc on its own thread.
#include "editing/EditSession.h"
#include "platform/OfficeSuite.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace ov {

class CancelToken;

// The working copy's name for the file name and extension, at now.
QString OfficeWorkingCopy(const QString &tempFolder, const QString &fileName, const QString &ext, const QDateTime &now);
// The office program's lock file beside a document it holds open.
QString OfficeLockFileOf(const QString &path);
// The program that opens path without the bridge (by its content when it exists, else its
// name): the desktop's application for its type, else LibreOffice; empty when there is none or
// the LibreOffice found cannot show windows.
QString OfficeProgramFor(const QString &path);
bool OpenInOfficeProgram(const QString &path);

class TOfficeEdit {
public:
    using Failure = OfficeSuite::Failure;

    explicit TOfficeEdit(std::shared_ptr<TEditSession> session);

    // The bridge session (default: one that shows the document's window); none, or one that
    // cannot open the document, leaves the edit to the program without the bridge.
    std::function<std::unique_ptr<OfficeEditSession>()> NewOfficeSession;
    std::function<bool(const QString &path)> OpenInOffice;
    std::function<bool(const QString &fileName)> CanOpenInOffice;

    TEditSession &Session() const { return *FSession; }
    // Sets the working copy's name (in folder, default the temporary folder).
    void Name(const QString &fileName, const QString &ext, const QString &folder = {});
    QString WorkingCopy() const { return FSession->EditFileName; }

    // Before anything is fetched: the bridge or a program here can open a file of this name.
    bool CanEdit() const;

    // Downloads the working copy (the check-out and its record with it) and dates it now; with
    // checkOutFirst the file is checked out first (the web application does it before it hands an
    // edit over; a command that stands in for it does it itself). False with the session's messages.
    bool Fetch(bool checkOutFirst = false);
    // Opens the copy under the bridge; on failure the bridge is dropped and reason says why.
    bool OpenControlled(const QString &title, const CancelToken *stop, QString &reason);
    // Opens the copy in the program without the bridge.
    bool OpenUncontrolled();

    bool Controlled() const { return bool(FOffice); }
    std::shared_ptr<OfficeEditSession> Office() const { return FOffice; }

    struct State {
        bool closed = false;   // the document is no longer open in the office program
        bool modified = false; // under the bridge: changed since its last save
        bool saved = false;    // the copy was saved since it was opened
    };
    // Asks the bridge, or looks at the lock file. False when the bridge could not answer.
    bool Poll(State &state);
    bool SavedInOffice() const;

    // Store (under the bridge, while the document is open) → upload → close. stored tells a
    // store that failed (nothing was sent); false otherwise means the upload failed (the rescue
    // copy is named in the session's messages) and the document stays open.
    bool Upload(Failure &stored);
    // Closes the document unsaved, gives the check-out up, forgets its record and removes the copy.
    void Cancel();

private:
    std::shared_ptr<TEditSession> FSession;
    std::shared_ptr<OfficeEditSession> FOffice;
    QDateTime FOpenedTime;
    // Polled from the window's thread and read by an upload on a worker.
    std::atomic<bool> FSawLock{false};
    std::atomic<bool> FClosed{false};
};

} // namespace ov
