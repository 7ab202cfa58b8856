#pragma once
// The upload dialog: one chosen file, or the files of a drop with their sub-folders. Uploads run
// on a worker; a question of a list upload is asked here while the worker waits for the answer.
// Closing the dialog stops the upload at once and only hides it.
#include "files/FileListModel.h"
#include "files/FileUpload.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ov {

class TRobotTcpClient;

class TFileUploadFrm : public QDialog {
    Q_OBJECT
public:
    TFileUploadFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TFileUploadFrm() override;

    // The owner, the caller's list (not owned; single uploads add their file to it) and the folder.
    void Init(int groupId, FileListModel *listItems, std::int64_t folderId);
    // Dropped paths in upload order: folders are replaced by the files below them (on the worker),
    // which go to sub-folders as they lie below sourceFolder.
    void UploadList(const QString &sourceFolder, const QStringList &paths);
    bool IsRunning() const { return m_running; }

    QLineEdit *edtPath = nullptr;
    QPushButton *btnSelect = nullptr;
    QPushButton *btnUpload = nullptr;
    QPushButton *btnCancel = nullptr;
    QProgressBar *pbProgress = nullptr;
    QLabel *lbSize = nullptr;

Q_SIGNALS:
    // A list upload ended (done, stopped or closed).
    void listFinished();

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void btnSelectClick();
    void btnUploadClick();
    void btnCancelClick();
    void SetBusy(bool busy);
    // The dialog's client, made at its first upload.
    std::shared_ptr<TRobotTcpClient> Client(bool forList);
    void OnProgress(std::int64_t all, std::int64_t done);

    THS_Language FHS_Language;
    ShellPrompts &FPrompts;
    int FGroupId = -1;
    std::int64_t FFolderId = -1;
    FileListModel *FListItems = nullptr;
    std::shared_ptr<TRobotTcpClient> FTcp;
    std::shared_ptr<UploadLimits> FLimits; // asked once, on the worker of the first upload
    bool FIsClose = false;
    bool m_running = false;
    TransferProgress FProgress;
};

} // namespace ov
