#pragma once
// The window every editor of a server file derives from: it keeps the edit session (the
// download of the working copy, the upload of the new version with its rescue copy, the release
// of the check-out) and runs its server work off the window's thread.
#include "editing/EditSession.h"
#include "foundation/Helper.h"
#include "preview/PreviewBaseFrm.h"

#include <QFutureWatcher>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace ov {

class ShellPrompts;

class TFileEditBaseFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    TFileEditBaseFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TFileEditBaseFrm() override;

    QString WLS_Hint, WLS_Edit, WLS_InWriteAudit, WLS_Audit, WLS_UplaodError2, WLS_DownloadOK;
    std::int64_t FFileKey = 0;
    QString FSourceFileName;
    QString FEditFileName;
    THS_Language FLanguage;

    virtual void LoadTexts();
    // Stores the name and the type; the editors download and open the file after it.
    virtual int Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey);
    virtual void SaveAndUpload() {}
    virtual void CancelEdit() {}

    // The edit is open and its new version not yet on the server.
    bool Editing() const { return FEditing; }
    // Something runs on the worker (a download, an upload, a release).
    bool Working() const { return FWork.isRunning() || bool(FDone); }
    QStringList Messages() const { return FSession ? FSession->Messages() : QStringList(); }

Q_SIGNALS:
    // The download for editing is over (the document is open when ok).
    void EditStarted(bool ok);
    // An upload is over; the window closes after a success.
    void Uploaded(bool ok);

protected:
    // The session's work on a worker; then, on the window's thread, done with its result. The
    // worker holds the session and may outlive the window: work takes nothing of the window.
    void RunWork(std::function<bool(TEditSession &)> work, std::function<void(bool)> done);
    ShellPrompts &FPrompts;
    std::shared_ptr<TEditSession> FSession;
    bool FEditing = false;

private:
    QFutureWatcher<bool> FWork;
    std::function<void(bool)> FDone;
};

} // namespace ov
