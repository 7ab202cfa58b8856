#pragma once
// The control window of an office document edited in the office program's own window: the
// working copy is downloaded into the temporary folder and opened there through the office
// program's bridge; "Save and upload" saves the document there and sends the copy as the file's
// new version, "Cancel" closes it unsaved and gives the check-out up, print and print preview are
// the office program's own. What the window learns of the document (changed, closed by the user)
// comes back from a worker, so the window never waits for the office program. Without a bridge
// the window follows the copy's modification time and the program's lock file, and says so.
#include "editing/FileEditBaseFrm.h"
#include "platform/OfficeSuite.h"

#include <QDateTime>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QToolButton;

namespace ov {

class CancelToken;
class TOfficeEdit;

class TOfficeFileEditFrm : public TFileEditBaseFrm {
    Q_OBJECT
public:
    TOfficeFileEditFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TOfficeFileEditFrm() override;

    QString WLS_UpladeOver, WLS_CancelEdit, WLS_PrintPreview, WLS_PrintPreviewCancel;
    // Makes the bridge session of the document; by default one that shows the document's window.
    // A null session (or one that cannot open the document) leaves the window to the fallback.
    std::function<std::unique_ptr<OfficeEditSession>()> NewOfficeSession;
    // The fallback: starts the office program on the working copy; by default the desktop's
    // application for its type, else LibreOffice.
    std::function<bool(const QString &path)> OpenInOffice;
    // Whether the fallback has a program for a file of this name: asked before anything is
    // fetched when the bridge finds no office program.
    std::function<bool(const QString &fileName)> CanOpenInOffice;

    void LoadTexts() override;
    int Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey) override;
    void SaveAndUpload() override;
    void CancelEdit() override;
    // What the window last saw of the document: saved since it was opened, closed by the office
    // program.
    bool SavedInOffice() const;
    bool ClosedInOffice() const { return FClosed; }
    // The document is under the bridge's control (not the fallback), and what it last told.
    bool Controlled() const { return bool(FOffice); }
    bool ModifiedInOffice() const { return FModified; }
    // The session, for tests that act in the document as its user.
    OfficeEditSession *OfficeSession() const { return FOffice.get(); }
    // Something runs on the office program (besides the base's server work and the state polls).
    bool OfficeWorking() const { return FOfficeCalls > 0; }

    QWidget *plToolbar;
    QToolButton *spbCancel, *spbSave, *spbFind, *spbPrint, *spbPrintPreview;
    QLabel *lbState;
    QTimer *Timer1;

Q_SIGNALS:
    // The state shown changed (a poll of the office program came back, or the fallback's watch).
    void OfficeStateChanged();
    // A print, print preview or find went to the office program (ok) or could not.
    void OfficeCommandDone(bool ok);

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    // Uploads the working copy as the new version, saved through the office program first when
    // controlled; the window closes once it is on the server.
    void Upload(bool controlled);
    void opened();
    void startFallback(const QString &reason);
    void watch();
    void poll();
    void showState();
    void spbCancelClick();
    void spbPrintClick();
    void spbPrintPreviewClick();
    void spbFindClick();
    void RecordOnServer(int operation);
    void officeCommand(OfficeEditSession::Command command, std::function<void(bool)> done);
    // A call on the session off the window's thread; done runs on the window's thread, unless the
    // window has gone by then. Counted calls keep the buttons and the window's closing waiting;
    // the state polls do not.
    void RunOffice(std::function<OfficeSuite::Failure(OfficeEditSession &)> call,
                   std::function<void(const OfficeSuite::Failure &)> done, bool counted = true);

    std::shared_ptr<TOfficeEdit> FEdit;
    std::shared_ptr<OfficeEditSession> FOffice;
    std::shared_ptr<CancelToken> FOpening; // while the document opens
    int FOfficeCalls = 0;
    bool FPolling = false;
    bool FModified = false;
    bool FInPrintPreview = false;
    QString FFallbackReason;
    bool FClosed = false;
    bool FEditOvered = false;
};

} // namespace ov
