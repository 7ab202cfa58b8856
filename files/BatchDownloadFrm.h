#pragma once
// The batch download window the web application opens (command 25): the named files into one
// folder, a bar per file and one for all, and afterwards the file or its folder opened. A
// different local file in the way is replaced only when the user says so in a box. The
// downloads run on a worker; Cancel and the close image stop them at once and the window goes
// when the worker is back. The window frees itself when closed.
#include "files/BatchDownload.h"
#include "files/FileUpload.h"
#include "foundation/ClientConfig.h"
#include "uikit/UiKit.h"

#include <QDialog>
#include <QPoint>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ov {

class TRobotTcpClient;
class TWebModule;

// Where the window writes a line per file (the transfer log of the web commands).
class TransferLog {
public:
    virtual ~TransferLog() = default;
    virtual void AddLog(const QString &fileName, const QString &hintInfo) = 0;
    // Scrolled to its end, in front and staying on top.
    virtual void ShowOnTop() = 0;
};

class TBatchDownloadFrm : public QDialog {
    Q_OBJECT
public:
    TBatchDownloadFrm(TClientConfigX &config, ShellServices &services, TransferLog *log, QWidget *parent = nullptr);
    ~TBatchDownloadFrm() override;

    void Init(const QStringList &keysStr, const QStringList &namesStr);
    bool IsRunning() const { return bool(Tcp); }
    const QString &FileKey() const { return m_fileKey; }

    void btnDownloadClick();
    void btnSelectClick();
    void btnSetPathClick();

    QLabel *lbTitle = nullptr;
    QLabel *lbClose = nullptr;
    QLineEdit *edtPath = nullptr;
    QPushButton *btnSelect = nullptr;
    QPushButton *btnSetPath = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *btnCancel = nullptr;
    QCheckBox *chbOpen = nullptr;
    QLabel *lbCurrent = nullptr;
    QLabel *lbNum = nullptr;
    QProgressBar *pbFile = nullptr;
    QProgressBar *pbAll = nullptr;

Q_SIGNALS:
    // The loop is over (before the window closes).
    void downloadFinished(const ov::BatchDownloadResult &result);

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void ChooseFolder(bool store);
    void OnProgress(std::int64_t all, std::int64_t done);

    TClientConfigX &FConfig;
    ShellServices &FServices;
    TransferLog *PHintFrm;
    THS_Language FHS_Language;
    QList<BatchDownloadItem> FItems;
    QString FFileRoot;
    QString m_fileKey;
    std::shared_ptr<TRobotTcpClient> Tcp; // while the loop runs
    bool FCanClose = false;
    TransferProgress FProgress;
    QPoint m_dragFrom;
    bool m_dragging = false;
};

// Registers the handler of command 25: each command opens a batch download window over owner,
// writing to log (the web commands' status monitor), which outlives the windows.
void RegisterBatchDownloadCommand(TWebModule &module, QWidget *owner, TClientConfigX &config, ShellServices &services,
                                  TransferLog &log);

} // namespace ov
