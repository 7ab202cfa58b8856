#pragma once
// The download dialog: the checked files into one local folder, with a line per file. The
// downloads run on a worker; Cancel and the close box stop them at once. A different local file
// in the way is replaced only when the user says so in a box over the dialog. Without a failure
// the dialog closes by itself; otherwise it stays for its lines to be read. Closing only hides it.
#include "files/FileMag.h"
#include "files/FileUpload.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ov {

class TRobotTcpClient;

class TFileDownloadFrm : public QDialog {
    Q_OBJECT
public:
    TFileDownloadFrm(TClientConfigX &config, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TFileDownloadFrm() override;

    // Keeps the selection and proposes the folder (asked on a worker).
    void Init(const QList<TSelectedInfo> &selection);
    bool IsBusy() const { return m_pending > 0; }
    // Files are being downloaded.
    bool IsDownloading() const { return !FCanClose; }

    QLineEdit *edtPath = nullptr;
    QPushButton *btnSelect = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *btnClose = nullptr;
    QLabel *lbName = nullptr;
    QProgressBar *pbProgress = nullptr;
    QLabel *lbSize = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void btnSelectClick();
    void btnDownloadClick();
    // Downloads into FPath (an existing folder).
    void StartDownload();
    void OnProgress(std::int64_t all, std::int64_t done);

    TClientConfigX &FConfig;
    ShellPrompts &FPrompts;
    THS_Language FHS_Language;
    QList<TSelectedInfo> FSelectedInfo;
    QString FFileRoot;
    QString FPath;
    std::shared_ptr<TRobotTcpClient> FTcp;
    bool FCanClose = true;
    int m_pending = 0;
    quint64 m_generation = 0; // a new Init drops the answers of the last
    TransferProgress FProgress;
    QStackedWidget *m_panels = nullptr;
};

} // namespace ov
