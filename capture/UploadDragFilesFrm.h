#pragma once
// The clipboard upload window: takes the files the user copied in a file manager and uploads them
// one by one into a server folder, one memo line per file. The uploads run on a worker thread;
// closing the window stops them.
#include "capture/ClipboardUpload.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace ov {

class ShellPrompts;

class TUploadDragFilesFrm : public QDialog {
    Q_OBJECT
public:
    // Reads the server, the session and the language from the configuration; shown at once.
    TUploadDragFilesFrm(QWidget *owner, ClipboardAccess &clipboard, ShellPrompts &prompts);
    // Stops a run; its worker ends on its own.
    ~TUploadDragFilesFrm() override;

    void SetDestOwnerId(int value) { FDestOwnerId = value; }
    void SetDestFolderId(std::int64_t value) { FDestFolderId = value; }
    // Takes the file names from the clipboard and uploads the files. While a run is going the
    // new files wait for it and follow.
    void Uplad();

    bool Running() const { return FRunning; }
    int WaitingRuns() const { return int(FWaiting.size()); }
    QStringList MemoLines() const;

    QLabel *lbCurrent;
    QProgressBar *ProgressBar1;
    QLabel *lbT;
    QGroupBox *GroupBox1;
    QPlainTextEdit *Memo1;

Q_SIGNALS:
    // A run has ended (all its files done, or stopped).
    void runFinished();

public Q_SLOTS:
    // Closing stops the run in progress and drops the waiting ones.
    void reject() override;

private:
    struct PendingRun {
        ClipboardUploadTarget target;
        QList<CopiedFile> files;
    };
    void StartRun(PendingRun run);
    void RunOver(const ClipboardUploadSummary &summary);

    ClipboardAccess &FClipboard;
    ShellPrompts &FPrompts;
    QStringList PFileList;
    int FDestOwnerId = 0;
    std::int64_t FDestFolderId = 0;
    QString FUserID;
    QString FServerIp;
    int FServerPort = 0;
    bool FIsSSL = false;
    TlsOptions FTls;
    THS_Language FHS_Language = HSL_ENG;

    bool FRunning = false;
    std::deque<PendingRun> FWaiting;
    std::shared_ptr<CancelToken> FStop;
};

} // namespace ov
