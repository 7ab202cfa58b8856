#pragma once
// The comparison window: a server folder and its local folder side by side, row against row,
// each row coloured by how the sides differ; a double click walks into a folder, and the menu
// acts on the selected rows (upload, newest version, check-out, check-in, undo, differences
// only). Fetching and every action run on a worker; the window shows their lines.
#include "editing/FolderCompare.h"
#include "foundation/Helper.h"

#include <QColor>
#include <QFutureWatcher>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace ov {

class ShellPrompts;
class THintFrmXe;

class TShowDiffFrm : public QWidget {
    Q_OBJECT
public:
    TShowDiffFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TShowDiffFrm() override;

    QString FIniFilePath;
    // Open a checked-out file or folder (handed to the check-out dialog).
    std::function<bool(const QString &)> OpenFile;
    std::function<bool(const QString &)> OpenFolder;

    // Goes to the folder: its server path and its local folder are asked on a worker.
    void Init(int OwnerId, std::int64_t FolderId);
    // "Confirm" of the path panel: the comparison shows and is fetched.
    void ShowDiff();
    // Fetches both sides again and shows the rows.
    void Refresh();
    // One line of an action's results.
    void ShowHint(const QString &name, const QString &text);
    // Until its result is shown, not only while the worker runs.
    bool Busy() const { return FWork.isRunning() || bool(FDone); }

    // The row colours by class (folders are always black).
    static QColor KindColor(int kind);

    QGroupBox *GroupBox1;
    QLabel *LbServerPath;
    QLineEdit *EdtLocalPath;
    QPushButton *BtSelectPath;
    QPushButton *BtShowDiff;
    QPushButton *BtCancel;
    QWidget *Panel1;
    QLabel *Label2;
    QLabel *Label3;
    QTreeWidget *LVServerFiles;
    QTreeWidget *LVLocalFiles;
    QMenu *PmOperate;
    QAction *N1, *N2, *N3, *N4, *N5, *N7, *N8;
    QPlainTextEdit *MemoHint;

protected:
    void resizeEvent(QResizeEvent *e) override;

Q_SIGNALS:
    // The rows are on screen (after a fetch or an action).
    void Shown();

private:
    void fill(const QList<CompareRow> &rows);
    void fitColumns();
    void doubleClicked(int row);
    QList<int> selectedRows() const;
    void act(QAction *action);
    void runAction(std::function<bool(TFolderCompare &)> work);
    void versionControl(const QList<int> &rows, int mode);
    void updatePaths();

    THS_Language FHS_Language;
    ShellPrompts &FPrompts;
    // Shared with the worker of an action, which may outlive the window.
    std::shared_ptr<TFolderCompare> FCompare;
    std::shared_ptr<CancelToken> FCancel = CancelToken::Create();
    QFutureWatcher<bool> FWork;
    std::function<void(bool)> FDone;
    bool FSyncing = false;
};

} // namespace ov
