#pragma once
// The batch task window: the task lists by state, a grid of the chosen list's tasks, four
// detail tabs, and the actions on tasks. It shows the BatchController, which owns the store and
// the workers and decides on their messages; progress comes by queued calls and is drawn by a
// timer, so a busy worker never holds the window.
#include "batch/BatchController.h"
#include "batch/BatchTranConfig.h"
#include "uikit/UiKit.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ov {

class TTaskAddFrm;

class TBatchFileDealMainFrm : public QWidget {
    Q_OBJECT
public:
    enum Column { ColState, ColSource, ColDest, ColCount, ColScale, ColStart, ColSpeed, ColEnd, ColumnCount };
    enum Tab { TabDetails, TabConditions, TabLog, TabErrors };

    explicit TBatchFileDealMainFrm(ShellServices &services, QWidget *parent = nullptr);
    ~TBatchFileDealMainFrm() override;

    static QString WindowClassName() { return QStringLiteral("TBatchFileDealMainFrm2"); }

    // A prepared task (from the file management window): through the editor into the store.
    void AppendTask(const TBatchTransport &task);
    // The task the web application handed over as a tagged text.
    void AppendTask(const QString &handedOverText);
    // Shown, filling the main window's work area, in front.
    void ToFront();
    int UnOverTaskNum() const;

    QString ServerIp() const { return FServerIp; }
    void SetServerIp(const QString &v) { FServerIp = v; }
    int ServerPort() const { return FServerPort; }
    void SetServerPort(int v) { FServerPort = v; }

    BatchController &Controller() { return *PAllTaskInfo; }
    // The list shown (1..6, 0 for none).
    int CurrentList() const { return FList; }
    void ShowList(int list);
    // The id of the task in a grid row.
    std::int32_t TaskIdAt(int row) const;
    int RowOf(std::int32_t id) const;
    void SelectRow(int row);
    // The editor while it is open.
    TTaskAddFrm *Editor() const;

    void actStartAll();
    void actStart();
    void actDel();
    void actPauseAll();
    void actDelAll();
    void actPause();
    void actRestart();
    void actResetTaskInfo();

    QTreeWidget *tvTask;
    QTableWidget *sgTaskList;
    QTabWidget *pcDetail;
    QLabel *lbSt;
    QLabel *lbNumInfo;
    QLabel *lbSizeInfo;
    QLabel *lbLog;
    QProgressBar *pbCount;
    QProgressBar *pbSize;
    QLineEdit *edtFileName;
    QPlainTextEdit *moTaskInfo;
    QPlainTextEdit *moLog;
    QPlainTextEdit *moErrorLog;
    QToolButton *sbStartAll;
    QToolButton *sbStart;
    QToolButton *sbDel;
    QToolButton *sbStopAll;
    QToolButton *sbDelAll;
    QToolButton *sbPause;
    QMenu *pmTask;
    QAction *pm_Start;
    QAction *pm_Pause;
    QAction *pm_ResetTaskInfo;
    QAction *pm_Del;
    QAction *pm_Restart;

Q_SIGNALS:
    // A task entered the store through the editor.
    void taskAppended(int id);
    // The grid has been repainted from the workers.
    void repainted();

protected:
    bool event(QEvent *e) override;

private:
    void buildWindow();
    void loadTexts();
    void UMRobotStartAll();
    void UMRobotProhibitsBulkDownload();
    void listChosen(QTreeWidgetItem *item);
    void rowChosen();
    void fillRow(int row, const TBatchTransport &task);
    void repaintRow(int row);
    // What a worker's run has done, read once for the grid and the details.
    struct RunProgress {
        int all = 0;           // files of the run
        int finished = 0;      // of them done
        std::int64_t size = 0; // bytes of the run
        std::int64_t done = 0; // of them done, with the files in flight
        int permille = 0;      // share for the bars
    };
    static RunProgress progressOf(const TCustomBathFileDeal &w);
    void showProgress(const RunProgress &p);
    void showStoredProgress(const TBatchTransport &task);
    void repaintGrid();
    void showDetails();
    void clearDetails();
    void openEditor(const TBatchTransport &task, bool modify);
    void editorClosed(TTaskAddFrm *editor, bool modify);
    // The selected task, or 0 (with the error shown when say is set).
    std::int32_t selectedTask(bool say);
    void refreshAfterChange();
    void showError(const QString &text);
    void onFileStarted(int id, const QString &path);
    void onLogLine(int id, const QString &line);
    void onTransferProgress(int id, qint64 done, qint64 size);
    void onFilesDone(int id, qint64 done, qint64 all);

    ShellServices &FServices;
    std::unique_ptr<BatchController> PAllTaskInfo;
    THS_Language FHS_Language;
    QString FServerIp;
    int FServerPort = 0;
    int FList = 0;
    int FGridRow = -1;
    std::int32_t FSelectedId = 0;
    QPointer<TTaskAddFrm> FEditor;
    QTimer *FPaint = nullptr;
    QSet<int> FDirty; // tasks whose cells wait for the next repaint
    // The worker whose log the log memo holds and follows (none: it is read again when shown).
    QPointer<TCustomBathFileDeal> m_logWorker;

    QString WLS_ReConn, WLS_Complete, WLS_Tran, WLS_PerSecond, WLS_SelTask, WLS_Hint, WLS_ViewLog, WLS_Upload,
        WLS_Download, WLS_BulkUpload, WLS_BulkDownload, WLS_ErrData, WLS_SelectFolder, WLS_ProhibitsBulkDownload;
};

} // namespace ov
