#pragma once
// The file management window inside the main window's work area: the organisation's groups and
// the user's own space, the chosen owner's folders as a tree, and the chosen folder's folders and
// files as a checkable list. Everything it asks the server runs on a worker thread.
#include "files/FileListModel.h"
#include "files/FileMag.h"
#include "foundation/ClientConfig.h"
#include "protocol/ShowFolder.h"
#include "uikit/UiKit.h"

#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QItemSelection;
class QMenu;

namespace ov {

class ButtonStrip;

class TFileMagFrm : public QWidget {
    Q_OBJECT
public:
    TFileMagFrm(TClientConfigX &config, ShellServices &services, QWidget *parent = nullptr);

    // (Re)loads the owner tree.
    void Init();
    // Visible, filling the main window's work area, in front.
    void ToFront();
    // WM_USER + 115: without a chosen owner, the last one of the configuration.
    void UMSelectedOwner2();

    int GroupId() const { return FGroupId; }
    std::int64_t FolderId() const { return FFolderId; }
    // Something is being fetched from the server.
    bool IsLoading() const { return m_pending > 0; }
    FileListModel *Model() const { return FsModel; }

    // The toolbar's and the folder menu's operations.
    void sbDeleteClick();
    void sbSummaryClick();
    void sbNewFolderClick();
    void nRenameFolderClick();
    void sbUploadClick();
    void sbDownloadClick();
    void sbPreviewClick();
    void sbBulkDownloadClick();
    void sbBulkUploadClick();
    // Set by the main window: the prepared task record goes to the batch task editor.
    using TDoBatchFileDeal = std::function<void(QObject *sender, const TBatchTransport &val)>;
    void SetOnBatchFileDeal(TDoBatchFileDeal handler) { FOnBatchFileDeal = std::move(handler); }
    class TFileDownloadFrm *DownloadDialog() const { return FDownloadFrm; }
    // Set by the main window: a preview command this window wrote to the command file goes to
    // the dispatcher as the command file's text.
    void SetOnWebCommand(std::function<void(const QString &commandText)> handler)
    {
        FOnWebCommand = std::move(handler);
    }

    // The check-out, check-in and comparison windows belong to the editing windows, which set
    // these; without one, its menu item and toolbar button stay disabled. done runs once the
    // window is gone.
    struct VersionWindows {
        std::function<void(QWidget *parent, const QStringList &keys, const QStringList &names,
                           std::function<void()> done)>
            checkOut;
        std::function<void(QWidget *parent, const QStringList &keys, const QStringList &names,
                           std::function<void()> done)>
            checkIn;
        std::function<void(QWidget *parent, const QStringList &keys, const QStringList &names,
                           std::function<void()> done)>
            undoCheckOut;
        std::function<void(QWidget *parent, int ownerId, std::int64_t folderId)> showDiff;
    };
    void SetVersionWindows(VersionWindows windows);
    // The list menu's (and the toolbar's) check-out, check-in and undo, the folder menu's comparison.
    void N3Click();
    void N4Click();
    void nUndoCheckOutClick();
    void N5Click();
    // Files and folders dropped on the list (also what a drop of text/uri-list gives).
    void DropFiles(const QList<QUrl> &urls);
    class TFileUploadFrm *UploadDialog() const { return FUploadFrm; }
    // The transfers its dialogs are running, one line each in the window's language (for the
    // question before the client closes).
    QStringList RunningWork() const;

    QTreeWidget *OrgTree = nullptr;
    QTreeWidget *FolderTree = nullptr;
    QTreeView *FsList = nullptr;
    QCheckBox *chbAllFile = nullptr;
    QPushButton *sbtReload = nullptr;
    QPushButton *sbDelete = nullptr;
    QPushButton *sbSummary = nullptr;
    QPushButton *sbNewFolder = nullptr;
    QPushButton *sbUpload = nullptr;
    QPushButton *sbDownload = nullptr;
    QPushButton *sbPreview = nullptr;
    QAction *nNewFolder = nullptr;
    QAction *nRenameFolder = nullptr;
    QPushButton *sbBulkDownload = nullptr;
    QPushButton *sbBulkUpload = nullptr;
    QPushButton *sbCheckOut = nullptr;
    QPushButton *sbCheckIn = nullptr;
    QPushButton *sbUndoCheckOut = nullptr;
    ButtonStrip *FileBar = nullptr;
    QAction *N1 = nullptr; // folder menu: batch upload
    QAction *N2 = nullptr; // folder menu: batch download
    // The list's menu: download, upload, preview, delete.
    QMenu *ListMenu = nullptr;
    QAction *N17 = nullptr;
    QAction *N13 = nullptr;
    QAction *N7 = nullptr;
    QAction *N9 = nullptr;
    QAction *N3 = nullptr; // check out
    QAction *N4 = nullptr; // check in
    QAction *nUndoCheckOut = nullptr;
    QAction *N5 = nullptr; // folder menu: show differences
    QLabel *plWait = nullptr;

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    // After the user agreed: the delete dialog for these files, the upload of these dropped paths.
    void DeleteSelection(const QList<TSelectedInfo> &selection);
    void UploadDropped(const QStringList &ordered);
    void SetTexts();
    void OrgTreeClick(QTreeWidgetItem *item);
    void FolderTreeChange(QTreeWidgetItem *current);
    void LoadSubFolders(QTreeWidgetItem *node);
    void AddFolderNodes(QTreeWidgetItem *parent, const QList<FolderTreeNode> &nodes);
    void LoadFiles(std::int64_t folderId);
    void ClearList();
    void FsListSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void OpenListFolder(std::int64_t folderId);
    void ColumnClick(int column);
    void sbtReloadClick();
    void ShowError(const QString &text);
    void ShowMessage(ShellPrompts::Icon icon, const QString &text);
    QList<TSelectedInfo> Selection(bool withFolders) const;
    // The folder node the tree operations work on: a chosen folder or the owner's node.
    QTreeWidgetItem *SelectedFolderNode() const;
    QIcon ImageIcon(int image) const;
    QTreeWidgetItem *NewNode(const QString &text, std::int64_t data, int image);
    void SetNodeImage(QTreeWidgetItem *node, int image);
    enum class VersionRun { CheckOut, CheckIn, UndoCheckOut };
    void RunVersionWindow(VersionRun run);

    TClientConfigX &FConfig;
    ShellServices &FServices;
    THS_Language FHS_Language;
    int FGroupId = -1;
    std::int64_t FFolderId = 0;
    int FLastId = 0;
    int FSortCol = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    bool m_initialised = false;
    int m_initUser = 0; // whose owners the tree shows
    int m_pending = 0;
    // Answers that arrive after their list or tree was replaced are dropped.
    quint64 m_listGeneration = 0;
    quint64 m_treeGeneration = 0;
    quint64 m_orgGeneration = 0;
    quint64 m_listLayout = 0; // rows moved or replaced
    QStackedWidget *m_trees = nullptr;
    FileListModel *FsModel = nullptr;
    class TFileUploadFrm *FUploadFrm = nullptr;
    class TFileDownloadFrm *FDownloadFrm = nullptr;
    TDoBatchFileDeal FOnBatchFileDeal;
    std::function<void(const QString &)> FOnWebCommand;
    VersionWindows FVersionWindows;
};

} // namespace ov
