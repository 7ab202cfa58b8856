/*
 * The file management window: an owner tree and a folder tree take turns in a stacked left pane,
 * with a button strip and the file list model on the right. Choosing an owner switches to a folder
 * tree that holds a back node and the owner node. Sub-folders load as folders are chosen, and each
 * chosen folder's files fill the list. Server work runs through RunInBackground. Each answer
 * compares a generation counter taken when it was sent (owners, tree, list or list layout) and is
 * dropped when the view was rebuilt since, which also keeps captured tree item pointers from being
 * used after they were freed; m_pending counts answers still due. Operations read the checked rows
 * through SelectedItems and hand work to dialogs, the upload and download windows, the batch task
 * callback and the version window callbacks.
 */
#include "files/FileMagFrm.h"

#include "files/ButtonStrip.h"
#include "files/FileDialogs.h"
#include "files/FileDownloadFrm.h"
#include "files/FileMagLoad.h"
#include "files/FileTexts.h"
#include "files/FileUploadFrm.h"
#include "foundation/ClientMessage.h"
#include "protocol/RobotTcpClient.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <QLoggingCategory>
#include <memory>

namespace ov {

// The threshold is warnings, so the qCInfo counts below appear only when the category is enabled
// at info level.
Q_LOGGING_CATEGORY(lcFileWindow, "ov.files.window", QtWarningMsg)

using namespace filemagtext;

namespace {

constexpr BiText kRefresh{"刷新", "Refresh"};
constexpr BiText kDownloadRunning{"文件管理：正在下载文件", "File management: files are being downloaded"};
constexpr BiText kUploadRunning{"文件管理：正在上传文件", "File management: files are being uploaded"};
constexpr BiText kDelete{"删除", "Delete"};
constexpr BiText kUploadButton{"上传", "Upload"};
constexpr BiText kDownloadButton{"下载", "Download"};
constexpr BiText kPreviewButton{"预览", "Preview"};
constexpr BiText kNoCommandFile{"无法写入命令文件：", "The command file could not be written: "};
// A drop that holds something other than files of this computer.
constexpr BiText kNotLocal{"只能上传本机上的文件：", "Only files on this computer can be uploaded: "};
constexpr BiText kSummary{"摘要", "Summary"};
constexpr BiText kNewFolder{"新建文件夹", "New Folder"};
constexpr BiText kRenameFolder{"文件夹重命名", "Rename Folder"};
constexpr BiText kBulkDownload{"批量下载", "Bulk download"};
constexpr BiText kBulkUpload{"批量上传", "Bulk upload"};
constexpr BiText kMenuDownload{"下载文件", "Download file"};
constexpr BiText kMenuUpload{"上传文件", "Upload file"};
constexpr BiText kMenuPreview{"预览文件", "Preview file"};
constexpr BiText kMenuDelete{"删除文件", "Delete file"};
constexpr BiText kCheckOut{"签出", "Check out"};
constexpr BiText kCheckIn{"签入", "Check in"};
constexpr BiText kUndoCheckOut{"取消签出", "Cancel check out"};
constexpr BiText kMoreButtons{"更多", "More"};
constexpr BiText kShowDiff{"显示差异", "Show differences"};
constexpr BiText kAllFiles{"全选", "All"};
constexpr BiText kLoading{"正在加载文件，请稍后····", "Loading the file, please wait..."};
constexpr BiText kHeaders[] = {{"   文件名", "      File name"},
                               {"签出用户", "Check out user"},
                               {"大小(KB)", "Size(KB)"},
                               {"修改日期", "Modified"}};

// Data roles on tree nodes. IdRole holds the owner or folder id, ImageRole holds the image index
// that tells whether sub-folders still need loading, and BackRole marks the node that returns to
// the owner tree.
enum NodeRole { IdRole = Qt::UserRole, ImageRole, BackRole };

std::shared_ptr<TRobotTcpClient> newClient()
{
    // Each background call gets its own client, shared so that it lives as long as the worker
    // lambda that captured it.
    return std::shared_ptr<TRobotTcpClient>(TRobotTcpClient::FromConfig());
}

} // namespace

TFileMagFrm::TFileMagFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QWidget(parent), FConfig(config), FServices(services), FHS_Language(config.SysLanguage())
{
    setObjectName(QStringLiteral("TFileMagFrm"));
    // A last owner id of zero makes Init fall back to the user's own id.
    FLastId = FConfig.LastGroupId();

    auto *splitter = new QSplitter(this);
    m_trees = new QStackedWidget(splitter);
    m_trees->setMinimumWidth(180);
    OrgTree = new QTreeWidget(m_trees);
    OrgTree->setObjectName(QStringLiteral("OrgTree"));
    OrgTree->setHeaderHidden(true);
    OrgTree->setExpandsOnDoubleClick(false);
    FolderTree = new QTreeWidget(m_trees);
    FolderTree->setObjectName(QStringLiteral("FolderTree"));
    FolderTree->setHeaderHidden(true);
    m_trees->addWidget(OrgTree);
    m_trees->addWidget(FolderTree);

    // Every action of the window in reach above both panes; what the width cannot hold waits
    // in the strip's "››" menu.
    FileBar = new ButtonStrip(this);
    FileBar->setObjectName(QStringLiteral("FileBar"));
    // Each button is parented to the strip and named, so it can be found by object name.
    auto button = [this](const char *name) {
        auto *b = new QPushButton(FileBar);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    chbAllFile = new QCheckBox(FileBar);
    chbAllFile->setObjectName(QStringLiteral("chbAllFile"));
    sbtReload = button("sbtReload");
    sbDownload = button("sbDownload");
    sbUpload = button("sbUpload");
    sbPreview = button("sbPreview");
    sbDelete = button("sbDelete");
    sbSummary = button("sbSummary");
    sbCheckOut = button("sbCheckOut");
    sbCheckIn = button("sbCheckIn");
    sbUndoCheckOut = button("sbUndoCheckOut");
    sbNewFolder = button("sbNewFolder");
    sbBulkDownload = button("sbBulkDownload");
    sbBulkUpload = button("sbBulkUpload");
    // In groups: the list as a whole, its files, their check-outs, the folders.
    const QList<QList<QAbstractButton *>> groups{{chbAllFile, sbtReload},
                                                 {sbDownload, sbUpload, sbPreview, sbDelete, sbSummary},
                                                 {sbCheckOut, sbCheckIn, sbUndoCheckOut},
                                                 {sbNewFolder, sbBulkDownload, sbBulkUpload}};
    for (const QList<QAbstractButton *> &group : groups) {
        for (QAbstractButton *b : group)
            FileBar->addButton(b, b == group.first());
    }

    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    nNewFolder = new QAction(this);
    nRenameFolder = new QAction(this);
    N1 = new QAction(this);
    N2 = new QAction(this);
    // With ActionsContextMenu, the folder tree's right-click menu is exactly the actions added
    // below, in order: new folder, rename, bulk download, bulk upload, show differences.
    FolderTree->setContextMenuPolicy(Qt::ActionsContextMenu);
    FolderTree->addAction(nNewFolder);
    FolderTree->addAction(nRenameFolder);
    FolderTree->addAction(N2);
    FolderTree->addAction(N1);
    N5 = new QAction(this);
    FolderTree->addAction(N5);

    FsModel = new FileListModel(this);
    FsModel->setIcons(style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_FileIcon));
    FsList = new QTreeView(right);
    FsList->setObjectName(QStringLiteral("FsList"));
    FsList->setModel(FsModel);
    FsList->setRootIsDecorated(false);
    FsList->setUniformRowHeights(true);
    FsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FsList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FsList->header()->setSectionsClickable(true);
    FsList->header()->setSortIndicatorShown(false);
    FsList->header()->resizeSection(FileListModel::NameColumn, 190);
    FsList->header()->resizeSection(FileListModel::CheckOutColumn, 100);
    FsList->header()->resizeSection(FileListModel::SizeColumn, 70);
    rightLayout->addWidget(FsList, 1);
    ListMenu = new QMenu(FsList);
    ListMenu->setObjectName(QStringLiteral("ListMenu"));
    // The list menu items call the same slots as their toolbar buttons, so both paths apply the
    // same selection checks.
    N17 = ListMenu->addAction(QString(), this, &TFileMagFrm::sbDownloadClick);
    N13 = ListMenu->addAction(QString(), this, &TFileMagFrm::sbUploadClick);
    N7 = ListMenu->addAction(QString(), this, &TFileMagFrm::sbPreviewClick);
    N9 = ListMenu->addAction(QString(), this, &TFileMagFrm::sbDeleteClick);
    N3 = ListMenu->addAction(QString(), this, &TFileMagFrm::N3Click);
    N4 = ListMenu->addAction(QString(), this, &TFileMagFrm::N4Click);
    nUndoCheckOut = ListMenu->addAction(QString(), this, &TFileMagFrm::nUndoCheckOutClick);
    FsList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FsList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { ListMenu->popup(FsList->viewport()->mapToGlobal(at)); });
    plWait = new QLabel(right);
    plWait->setObjectName(QStringLiteral("plWait"));
    plWait->setAlignment(Qt::AlignCenter);
    plWait->hide();
    rightLayout->addWidget(plWait);
    // The right pane takes any extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 600});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(FileBar);
    layout->addWidget(splitter, 1);

    // An owner is chosen by a click or by Enter through the event filter, not by changes of the
    // current item, so moving with the arrow keys does not rebuild the folder tree.
    connect(OrgTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { OrgTreeClick(item); });
    // The keyboard's Enter chooses the current owner as a click on its name does.
    OrgTree->installEventFilter(this);
    connect(FolderTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { FolderTreeChange(current); });
    // The list's row selection drives the check boxes; see FsListSelectionChanged.
    connect(FsList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFileMagFrm::FsListSelectionChanged);
    connect(FsList->header(), &QHeaderView::sectionClicked, this, &TFileMagFrm::ColumnClick);
    connect(chbAllFile, &QCheckBox::clicked, this, [this](bool checked) { FsModel->setAllChecked(checked); });
    connect(sbtReload, &QPushButton::clicked, this, &TFileMagFrm::sbtReloadClick);
    connect(sbDelete, &QPushButton::clicked, this, &TFileMagFrm::sbDeleteClick);
    connect(sbUpload, &QPushButton::clicked, this, &TFileMagFrm::sbUploadClick);
    connect(sbDownload, &QPushButton::clicked, this, &TFileMagFrm::sbDownloadClick);
    connect(sbPreview, &QPushButton::clicked, this, &TFileMagFrm::sbPreviewClick);
    // Drops are accepted on the viewport, and the event filter installed on it handles the drag
    // and drop events.
    FsList->setAcceptDrops(true);
    FsList->viewport()->setAcceptDrops(true);
    FsList->setDragDropMode(QAbstractItemView::DropOnly);
    FsList->viewport()->installEventFilter(this);
    connect(sbSummary, &QPushButton::clicked, this, &TFileMagFrm::sbSummaryClick);
    connect(sbNewFolder, &QPushButton::clicked, this, &TFileMagFrm::sbNewFolderClick);
    connect(nNewFolder, &QAction::triggered, this, &TFileMagFrm::sbNewFolderClick);
    connect(nRenameFolder, &QAction::triggered, this, &TFileMagFrm::nRenameFolderClick);
    connect(sbBulkDownload, &QPushButton::clicked, this, &TFileMagFrm::sbBulkDownloadClick);
    connect(sbBulkUpload, &QPushButton::clicked, this, &TFileMagFrm::sbBulkUploadClick);
    connect(N2, &QAction::triggered, this, &TFileMagFrm::sbBulkDownloadClick);
    connect(N1, &QAction::triggered, this, &TFileMagFrm::sbBulkUploadClick);
    connect(N5, &QAction::triggered, this, &TFileMagFrm::N5Click);
    connect(sbCheckOut, &QPushButton::clicked, this, &TFileMagFrm::N3Click);
    connect(sbCheckIn, &QPushButton::clicked, this, &TFileMagFrm::N4Click);
    connect(sbUndoCheckOut, &QPushButton::clicked, this, &TFileMagFrm::nUndoCheckOutClick);
    // Starting with no version callbacks leaves check-out, check-in, undo and show differences
    // disabled until callbacks are set.
    SetVersionWindows({});
    SetTexts();
}

void TFileMagFrm::SetTexts()
{
    setFont(WindowFont(FHS_Language));
    sbtReload->setText(Tr(kRefresh, FHS_Language));
    chbAllFile->setText(Tr(kAllFiles, FHS_Language));
    plWait->setText(Tr(kLoading, FHS_Language));
    sbDelete->setText(Tr(kDelete, FHS_Language));
    sbUpload->setText(Tr(kUploadButton, FHS_Language));
    sbDownload->setText(Tr(kDownloadButton, FHS_Language));
    sbPreview->setText(Tr(kPreviewButton, FHS_Language));
    sbSummary->setText(Tr(kSummary, FHS_Language));
    sbNewFolder->setText(Tr(kNewFolder, FHS_Language));
    nNewFolder->setText(Tr(kNewFolder, FHS_Language));
    nRenameFolder->setText(Tr(kRenameFolder, FHS_Language));
    sbBulkDownload->setText(Tr(kBulkDownload, FHS_Language));
    sbBulkUpload->setText(Tr(kBulkUpload, FHS_Language));
    N2->setText(Tr(kBulkDownload, FHS_Language));
    N1->setText(Tr(kBulkUpload, FHS_Language));
    N17->setText(Tr(kMenuDownload, FHS_Language));
    N13->setText(Tr(kMenuUpload, FHS_Language));
    N7->setText(Tr(kMenuPreview, FHS_Language));
    N9->setText(Tr(kMenuDelete, FHS_Language));
    N3->setText(Tr(kCheckOut, FHS_Language));
    N4->setText(Tr(kCheckIn, FHS_Language));
    nUndoCheckOut->setText(Tr(kUndoCheckOut, FHS_Language));
    sbCheckOut->setText(Tr(kCheckOut, FHS_Language));
    sbCheckIn->setText(Tr(kCheckIn, FHS_Language));
    sbUndoCheckOut->setText(Tr(kUndoCheckOut, FHS_Language));
    FileBar->overflowButton()->setToolTip(Tr(kMoreButtons, FHS_Language));
    N5->setText(Tr(kShowDiff, FHS_Language));
    // The headers follow the column order of kHeaders: name, check-out user, size, modified.
    QStringList headers;
    for (const BiText &h : kHeaders)
        headers << Tr(h, FHS_Language);
    FsModel->setHeaders(headers);
}

QIcon TFileMagFrm::ImageIcon(int image) const
{
    // Image indices without their own icon show a plain folder.
    switch (image) {
    case kOwnSpaceNodeImage:
        return style()->standardIcon(QStyle::SP_DirHomeIcon);
    case kGroupNodeImage:
        return style()->standardIcon(QStyle::SP_DirLinkIcon);
    case kBackNodeImage:
        return style()->standardIcon(QStyle::SP_ArrowBack);
    default:
        return style()->standardIcon(QStyle::SP_DirIcon);
    }
}

QTreeWidgetItem *TFileMagFrm::NewNode(const QString &text, std::int64_t data, int image)
{
    auto *node = new QTreeWidgetItem(QStringList{text});
    // The id is stored as qint64 so that folder ids beyond the int range survive.
    node->setData(0, IdRole, QVariant::fromValue<qint64>(data));
    SetNodeImage(node, image);
    return node;
}

void TFileMagFrm::SetNodeImage(QTreeWidgetItem *node, int image)
{
    node->setData(0, ImageRole, image);
    node->setIcon(0, ImageIcon(image));
}

void TFileMagFrm::ShowError(const QString &text)
{
    ShowMessage(ShellPrompts::Error, text);
}

void TFileMagFrm::ShowMessage(ShellPrompts::Icon icon, const QString &text)
{
    FServices.prompts->show(this, icon, Tr(WLS_Hint, FHS_Language), text);
}

void TFileMagFrm::Init()
{
    // The user is recorded so that showEvent can tell whether a different user has logged in
    // since.
    m_initialised = true;
    m_initUser = FConfig.UserId();
    OrgTree->clear();
    // A new generation makes any owner answer still due from an earlier Init be dropped.
    const quint64 generation = ++m_orgGeneration;
    const QString userName = FConfig.UserName();
    const int userId = FConfig.UserId();
    auto client = newClient();
    ++m_pending;
    // The name and id are read on this thread and captured by value, so the worker never touches
    // the configuration.
    RunInBackground(
        this, [client, userName, userId] { return LoadOwnerTree(*client, userName, userId); },
        [this, generation, userId](const OwnerTreeLoad &r) {
            --m_pending;
            if (generation != m_orgGeneration)
                return;
            // Wrapping the lambda in std::function lets it call itself for each child node.
            std::function<QTreeWidgetItem *(const OwnerNode &)> build = [&](const OwnerNode &n) {
                QTreeWidgetItem *item = NewNode(n.text, n.id, n.imageIndex);
                for (const OwnerNode &c : n.children)
                    item->addChild(build(c));
                return item;
            };
            for (const OwnerNode &n : r.nodes)
                OrgTree->addTopLevelItem(build(n));
            OrgTree->expandAll();
            qCInfo(lcFileWindow) << "owners shown" << OrgTree->topLevelItemCount();
            // FGroupId is set only when no last owner was stored; otherwise it keeps its value
            // until an owner is clicked.
            if (FLastId == 0)
                FGroupId = userId;
            if (!r.error.isEmpty())
                ShowError(r.error);
        });
}

void TFileMagFrm::ToFront()
{
    show();
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    raise();
}

void TFileMagFrm::UMSelectedOwner2()
{
    // UM_ShowOwner reloads the owners only while no owner is chosen.
    if (FGroupId > 0)
        return;
    FLastId = FConfig.LastGroupId();
    Init();
}

bool TFileMagFrm::event(QEvent *e)
{
    if (e->type() == ClientMessageEvent::eventType()) {
        // Every client message is consumed here, including those other than UM_ShowOwner.
        if (static_cast<ClientMessageEvent *>(e)->message() == UM_ShowOwner)
            UMSelectedOwner2();
        return true;
    }
    return QWidget::event(e);
}

void TFileMagFrm::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Shown after a login: the first time, or for another user, whose owner is not chosen yet.
    if (m_initialised && m_initUser != FConfig.UserId()) {
        FGroupId = -1;
        FLastId = FConfig.LastGroupId();
    }
    // The first showing, or a showing for another user, resets both trees and the list through a
    // full reload.
    if (!m_initialised || m_initUser != FConfig.UserId()) {
        sbtReloadClick();
        return;
    }
    // Every showing brings the owners as the server has them now (new groups included); the
    // chosen owner and folder stay. A window system's own showing (after minimising) is none.
    if (!e->spontaneous())
        Init();
}

void TFileMagFrm::ClearList()
{
    // The list generation drops file loads still due, and the layout counter drops row positions
    // held by a running delete.
    ++m_listGeneration;
    ++m_listLayout;
    FsModel->clear();
    plWait->hide();
}

void TFileMagFrm::OrgTreeClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // The folder is reset before the list is cleared, so no operation sees the old folder with the
    // new owner.
    FFolderId = 0;
    ClearList();
    FGroupId = FLastId = int(item->data(0, IdRole).toLongLong());
    // Bumped before clearing, so answers for nodes that clear() is about to free are dropped.
    ++m_treeGeneration;
    // Signals are blocked so that clearing and rebuilding the tree do not call FolderTreeChange
    // for nodes that are only being built.
    FolderTree->blockSignals(true);
    FolderTree->clear();
    QTreeWidgetItem *back = NewNode(Tr(WLS_SelGroup, FHS_Language), 0, kBackNodeImage);
    back->setData(0, BackRole, true);
    FolderTree->addTopLevelItem(back);
    // The owner node carries id 1, which LoadSubFolders maps to folder 0, the owner's root.
    QTreeWidgetItem *owner = NewNode(item->text(0), 1, kGroupNodeImage);
    FolderTree->addTopLevelItem(owner);
    // No node is current, so the first click on the owner node still changes the current item and
    // shows it.
    FolderTree->setCurrentItem(nullptr);
    FolderTree->blockSignals(false);
    m_trees->setCurrentWidget(FolderTree);
    LoadSubFolders(owner);
}

void TFileMagFrm::LoadSubFolders(QTreeWidgetItem *node)
{
    const quint64 generation = m_treeGeneration;
    const std::int64_t data = node->data(0, IdRole).toLongLong();
    // Ids of 1 or less (the owner node's 1 and the back node's 0) mean the owner's root. For
    // example, data 1 gives folderId 0, and data 57 gives 57.
    const std::int64_t folderId = data > 1 ? data : 0;
    // The owner and language are captured now, so a later owner click cannot change what the
    // worker asks for.
    const int owner = FGroupId;
    const THS_Language language = FHS_Language;
    auto client = newClient();
    ++m_pending;
    RunInBackground(
        this, [client, owner, folderId, language] { return ov::LoadSubFolders(*client, owner, folderId, language); },
        [this, generation, node](const FolderLoad &r) {
            --m_pending;
            // A tree rebuilt meanwhile has freed the node.
            if (generation != m_treeGeneration)
                return;
            AddFolderNodes(node, r.nodes);
            node->setExpanded(true);
            qCInfo(lcFileWindow) << "folders shown" << node->childCount();
            if (!r.error.isEmpty())
                ShowError(r.error);
        });
}

void TFileMagFrm::AddFolderNodes(QTreeWidgetItem *parent, const QList<FolderTreeNode> &nodes)
{
    // A node that came with the owner's whole tree already holds what its own load brings.
    QSet<std::int64_t> present;
    // The existing child ids are collected once, so a node already in the tree is not added twice.
    for (int i = 0; i < parent->childCount(); ++i)
        present.insert(parent->child(i)->data(0, IdRole).toLongLong());
    for (const FolderTreeNode &n : nodes) {
        // A child already present is skipped together with its subtree from this answer.
        if (present.contains(n.data))
            continue;
        QTreeWidgetItem *child = NewNode(n.text, n.data, n.imageIndex);
        parent->addChild(child);
        // Recursion places nested answers under the node just added, at any depth.
        AddFolderNodes(child, n.children);
    }
}

void TFileMagFrm::FolderTreeChange(QTreeWidgetItem *current)
{
    if (!current)
        return;
    // The back node returns to the owner tree and empties the list. The folder tree stays built
    // until the next owner click.
    if (current->data(0, BackRole).toBool()) {
        m_trees->setCurrentWidget(OrgTree);
        ClearList();
        FFolderId = 0;
        return;
    }
    chbAllFile->setChecked(false);
    const int image = current->data(0, ImageRole).toInt();
    // A folder whose children are not yet loaded is marked as a leaf first, so choosing it again
    // does not load them a second time.
    if (image == TShowFolder::kParentFolderImage || image == TShowFolder::kOwnerFolderImage) {
        SetNodeImage(current, TShowFolder::kLeafFolderImage);
        LoadSubFolders(current);
    }
    ClearList();
    // The top-level owner node has no parent, so it shows no files and leaves FFolderId at 0.
    if (current->parent()) {
        FFolderId = current->data(0, IdRole).toLongLong();
        // Only positive folder ids load files.
        if (FFolderId > 0)
            LoadFiles(FFolderId);
    } else {
        FFolderId = 0;
    }
}

void TFileMagFrm::LoadFiles(std::int64_t folderId)
{
    // The generation is read after ClearList has bumped it, so this answer stays valid until the
    // next clear.
    const quint64 generation = m_listGeneration;
    const int owner = FGroupId;
    auto client = newClient();
    plWait->show();
    ++m_pending;
    RunInBackground(
        this, [client, owner, folderId] { return LoadFileList(*client, owner, folderId); },
        [this, generation](const FileListLoad &r) {
            --m_pending;
            if (generation != m_listGeneration)
                return;
            plWait->hide();
            // Replacing the rows invalidates any row positions that a delete is still holding.
            ++m_listLayout;
            FsModel->setItems(r.items);
            // The column and order chosen last are applied again to the new rows. FSortCol below
            // zero means no sort was chosen.
            if (FSortCol >= 0)
                FsModel->sortBy(FSortCol, FSortOrder);
            qCInfo(lcFileWindow) << "files shown" << FsModel->rowCount();
            if (!r.error.isEmpty())
                ShowError(r.error);
        });
}

void TFileMagFrm::FsListSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // Deselected files lose their check, while folders keep theirs. Only the name column is read,
    // because row selection reports one index per column.
    for (const QModelIndex &i : deselected.indexes()) {
        if (i.column() == FileListModel::NameColumn && !FsModel->items().value(i.row()).isFolder())
            FsModel->setChecked(i.row(), false);
    }
    for (const QModelIndex &i : selected.indexes()) {
        if (i.column() != FileListModel::NameColumn)
            continue;
        const FileListItem item = FsModel->items().value(i.row());
        if (item.isFolder()) {
            const std::int64_t id = item.details.value(3).toLongLong();
            // The list is replaced by the folder's: not while the view is still selecting.
            QMetaObject::invokeMethod(
                this, [this, id] { OpenListFolder(id); }, Qt::QueuedConnection);
            // Rows after the first folder in this selection change are left unchecked, since the
            // list is about to be replaced.
            return;
        }
        // Selecting a file checks it, so clicks and the check boxes agree.
        FsModel->setChecked(i.row(), true);
    }
}

void TFileMagFrm::OpenListFolder(std::int64_t folderId)
{
    QTreeWidgetItem *node = FolderTree->currentItem();
    if (!node)
        return;
    // The folder opens only if its node is already among the current node's children. Otherwise
    // nothing happens.
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i) {
        if (node->child(i)->data(0, IdRole).toLongLong() == folderId) {
            FolderTree->setCurrentItem(node->child(i));
            return;
        }
    }
}

void TFileMagFrm::ColumnClick(int column)
{
    // The same column clicked while ascending turns descending, and every other click sorts
    // ascending. For example, size, then size, then name gives ascending, descending, ascending.
    FSortOrder = column == FSortCol && FSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    FSortCol = column;
    // Sorting moves rows, so row positions held by a running delete must not be applied.
    ++m_listLayout;
    FsModel->sortBy(column, FSortOrder);
    // The name column shows no arrow.
    QHeaderView *header = FsList->header();
    header->setSortIndicatorShown(column != FileListModel::NameColumn);
    header->setSortIndicator(column, FSortOrder);
}

void TFileMagFrm::sbtReloadClick()
{
    // Folder answers still due would address nodes that the clear below frees.
    ++m_treeGeneration;
    FolderTree->blockSignals(true);
    FolderTree->clear();
    FolderTree->blockSignals(false);
    ClearList();
    FFolderId = 0;
    m_trees->setCurrentWidget(OrgTree);
    Init();
}

QList<TSelectedInfo> TFileMagFrm::Selection(bool withFolders) const
{
    // Reads the model's rows and flags as they are now, in list order.
    return SelectedItems(FsModel->items(), FsModel->checkedFlags(), withFolders);
}

QTreeWidgetItem *TFileMagFrm::SelectedFolderNode() const
{
    QTreeWidgetItem *node = FolderTree->currentItem();
    // The owner node passes this test, while the back node and the owner tree view do not.
    if (m_trees->currentWidget() != FolderTree || !node || node->data(0, BackRole).toBool())
        return nullptr;
    return node;
}

void TFileMagFrm::sbDeleteClick()
{
    // Delete includes folders, unlike download and preview.
    const QList<TSelectedInfo> selection = Selection(true);
    const QString message = SelectionMessage(int(selection.size()), SelectionNeed::AtLeastOne, FHS_Language);
    if (!message.isEmpty()) {
        ShowMessage(ShellPrompts::Plain, message);
        return;
    }
    // The answer comes later through the callback, which captures the selection as it was when the
    // question was asked.
    FServices.prompts->ask(this, Tr(WLS_Hint, FHS_Language), Tr(WLS_DEL, FHS_Language), [this, selection](bool yes) {
        if (yes)
            DeleteSelection(selection);
    });
}

void TFileMagFrm::DeleteSelection(const QList<TSelectedInfo> &selection)
{
    auto *dialog = new TFileDelFrm(FHS_Language, this);
    // The dialog is given the chosen owner along with the items.
    dialog->Init(selection, FGroupId);
    dialog->show();
    // The layout, the tree generation and the node are taken now and compared when the dialog
    // reports back.
    const quint64 layout = m_listLayout, tree = m_treeGeneration;
    QTreeWidgetItem *node = FolderTree->currentItem();
    ++m_pending;
    dialog->DeleteFiles([this, layout, tree, node](const QList<int> &removed) {
        --m_pending;
        // Positions from the last to the first stay valid while items go.
        if (layout == m_listLayout) {
            for (int index : removed)
                FsModel->removeItemAt(index);
        }
        // The folder is shown again as the server now has it.
        if (tree == m_treeGeneration && node && node == FolderTree->currentItem()) {
            // Answers still due for the children that go are dropped.
            ++m_treeGeneration;
            qDeleteAll(node->takeChildren());
            // Marking the node as a parent makes FolderTreeChange load its sub-folders again,
            // together with its files.
            SetNodeImage(node, TShowFolder::kParentFolderImage);
            FolderTreeChange(node);
        }
    });
}

void TFileMagFrm::sbSummaryClick()
{
    const QList<TSelectedInfo> selection = Selection(true);
    const QString message = SelectionMessage(int(selection.size()), SelectionNeed::ExactlyOne, FHS_Language);
    if (!message.isEmpty()) {
        // No selection is a plain hint, and several items are an error.
        ShowMessage(selection.isEmpty() ? ShellPrompts::Plain : ShellPrompts::Error, message);
        return;
    }
    // A folder has no summary, so the click does nothing.
    if (selection.first().IsFolder)
        return;
    const std::int64_t key = selection.first().FileKey;
    auto client = newClient();
    ++m_pending;
    RunInBackground(
        this,
        [client, key] {
            // Any exception becomes an answer here, so nothing throws out of the worker.
            try {
                return RetrieveSummary(*client, key);
            } catch (const std::exception &e) {
                return SummaryAnswer{false, QString::fromUtf8(e.what())};
            }
        },
        [this, key](const SummaryAnswer &r) {
            --m_pending;
            if (!r.ok) {
                ShowMessage(ShellPrompts::Plain, r.text);
                return;
            }
            auto *dialog = new TFrmSummary(FHS_Language, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->Memo->setPlainText(r.text);
            // Storing runs only on accept and needs no generation check, because nothing in the
            // view depends on it.
            connect(dialog, &QDialog::accepted, this, [this, dialog, key] {
                const QString text = dialog->Memo->toPlainText();
                auto client = newClient();
                ++m_pending;
                RunInBackground(
                    this,
                    [client, key, text] {
                        try {
                            return StoreSummary(*client, key, text);
                        } catch (const std::exception &e) {
                            return QString::fromUtf8(e.what());
                        }
                    },
                    [this](const QString &error) {
                        --m_pending;
                        if (!error.isEmpty())
                            ShowError(error);
                    });
            });
            dialog->open();
        });
}

void TFileMagFrm::sbNewFolderClick()
{
    QTreeWidgetItem *node = SelectedFolderNode();
    // A new folder needs a logged-in user and a chosen folder or owner node.
    if (FConfig.UserId() <= 0 || !node)
        return;
    auto *dialog = new TSetFoldrNameFrm(FHS_Language, *FServices.prompts, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const quint64 tree = m_treeGeneration;
    const int owner = FGroupId;
    // The parent is FFolderId, which is 0 when the owner node is current, so the folder is then
    // created at the owner's root.
    const std::int64_t parent = FFolderId;
    connect(dialog, &QDialog::accepted, this, [this, dialog, node, tree, owner, parent] {
        const QString name = dialog->FolderName();
        const QString url = NewFolderUrl(FConfig, owner, parent, name);
        const bool ssl = FConfig.IsSSL();
        ++m_pending;
        RunInBackground(
            this,
            [url, ssl] {
                try {
                    return RequestNewFolder(url, ssl);
                } catch (const std::exception &e) {
                    NewFolderAnswer r;
                    r.answer = QString::fromUtf8(e.what());
                    return r;
                }
            },
            [this, node, tree, name](const NewFolderAnswer &r) {
                --m_pending;
                // A failed request shows the server's text, or the exception's text, as it came.
                if (!r.ok()) {
                    ShowMessage(ShellPrompts::Plain, r.answer);
                    return;
                }
                ShowMessage(ShellPrompts::Information, Tr(WLS_NewFolder, FHS_Language));
                // The node is added only when the tree has not been rebuilt, since the captured
                // node may have been freed otherwise.
                if (tree == m_treeGeneration)
                    node->addChild(NewNode(name, r.id, TShowFolder::kLeafFolderImage));
            });
    });
    dialog->open();
}

void TFileMagFrm::nRenameFolderClick()
{
    if (FConfig.UserId() <= 0)
        return;
    QTreeWidgetItem *node = SelectedFolderNode();
    // Renaming needs a real folder: the owner node has FFolderId 0 and is refused.
    if (FFolderId <= 0 || !node) {
        ShowError(Tr(WLS_SelFolder, FHS_Language));
        return;
    }
    auto *dialog = new TSetFoldrNameFrm(FHS_Language, *FServices.prompts, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->edtName->setText(node->text(0));
    const quint64 tree = m_treeGeneration;
    const int owner = FGroupId;
    const std::int64_t folder = FFolderId;
    connect(dialog, &QDialog::accepted, this, [this, dialog, node, tree, owner, folder] {
        const QString name = dialog->FolderName();
        const QString url = RenameFolderUrl(FConfig, owner, folder, name);
        const bool ssl = FConfig.IsSSL();
        ++m_pending;
        RunInBackground(
            this,
            [url, ssl] {
                try {
                    return RequestRenameFolder(url, ssl);
                } catch (const std::exception &e) {
                    return RenameFolderAnswer{false, QString::fromUtf8(e.what())};
                }
            },
            [this, node, tree, name](const RenameFolderAnswer &r) {
                --m_pending;
                if (!r.ok) {
                    ShowMessage(ShellPrompts::Plain, r.answer);
                    return;
                }
                // The tree text changes only if the node still exists, but the success message is
                // shown either way.
                if (tree == m_treeGeneration)
                    node->setText(0, name);
                ShowMessage(ShellPrompts::Information, Tr(WLS_RenameFolder, FHS_Language));
            });
    });
    dialog->open();
}

bool TFileMagFrm::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == OrgTree && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        // Enter chooses an owner only when one is current; other keys go on to the tree.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && OrgTree->currentItem()) {
            OrgTreeClick(OrgTree->currentItem());
            return true;
        }
    }
    if (watched == FsList->viewport()) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDropEvent *>(e);
            // Only drags that carry URLs are accepted. Everything else falls through to the view's
            // own handling.
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(e);
            if (drop->mimeData()->hasUrls()) {
                drop->acceptProposedAction();
                const QList<QUrl> urls = drop->mimeData()->urls();
                // Not inside the drop: the question waits for the user.
                QMetaObject::invokeMethod(
                    this, [this, urls] { DropFiles(urls); }, Qt::QueuedConnection);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TFileMagFrm::sbDownloadClick()
{
    // Download leaves folders out, so a checked folder on its own meets "select one".
    const QList<TSelectedInfo> selection = Selection(false);
    const QString message = SelectionMessage(int(selection.size()), SelectionNeed::AtLeastOne, FHS_Language);
    if (!message.isEmpty()) {
        ShowMessage(ShellPrompts::Plain, message);
        return;
    }
    // One download window is made on first use and reused after that.
    if (!FDownloadFrm)
        FDownloadFrm = new TFileDownloadFrm(FConfig, *FServices.prompts, this);
    // A visible window that is still busy keeps its work, and the click is ignored.
    if (FDownloadFrm->isVisible() && FDownloadFrm->IsBusy())
        return;
    FDownloadFrm->Init(selection);
    FDownloadFrm->show();
    FDownloadFrm->raise();
}

void TFileMagFrm::sbPreviewClick()
{
    // Preview takes exactly one checked file. Folders are not counted.
    const QList<TSelectedInfo> selection = Selection(false);
    const QString message = SelectionMessage(int(selection.size()), SelectionNeed::ExactlyOne, FHS_Language);
    if (!message.isEmpty()) {
        ShowMessage(ShellPrompts::Plain, message);
        return;
    }
    const TSelectedInfo &file = selection.first();
    if (PreviewRouteFor(file.FileName) == PreviewRoute::CommandFile) {
        // The dispatcher runs it as a preview command and deletes the file.
        if (!WritePreviewCommand(file.FileKey, file.FileName))
            ShowError(Tr(kNoCommandFile, FHS_Language) + GetConfigFolder() + QStringLiteral("WebCmd.txt"));
        else if (FOnWebCommand)
            FOnWebCommand(PreviewCommandText(file.FileKey, file.FileName));
        return;
    }
    // Every other file type is opened through the web application's preview page.
    OpenInBrowser(this, FServices, FHS_Language, PreviewPageUrl(FConfig, file.FileKey));
}

void TFileMagFrm::sbUploadClick()
{
    const QString message = UploadTargetMessage(FGroupId, FFolderId, FHS_Language);
    if (!message.isEmpty()) {
        ShowMessage(ShellPrompts::Plain, message);
        return;
    }
    // The upload window is shared by the button and by drops. A running upload makes both ignore
    // the request.
    if (!FUploadFrm)
        FUploadFrm = new TFileUploadFrm(FHS_Language, *FServices.prompts, this);
    if (FUploadFrm->IsRunning())
        return;
    FUploadFrm->Init(FGroupId, FsModel, FFolderId);
    FUploadFrm->show();
    FUploadFrm->raise();
}

void TFileMagFrm::DropFiles(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        // One non-local URL cancels the whole drop, and its address is named in the message.
        if (!url.isLocalFile()) {
            ShowError(Tr(kNotLocal, FHS_Language) + url.toDisplayString());
            return;
        }
        // Each local path is cleaned before ordering, so trailing separators and "." parts do not
        // reach the upload.
        paths.append(QDir::cleanPath(url.toLocalFile()));
    }
    if (paths.isEmpty())
        return;
    const QStringList ordered = DropUploadOrder(paths);
    FServices.prompts->ask(this, Tr(WLS_Hint, FHS_Language), DropQuestionText(ordered, FHS_Language),
                           [this, ordered](bool yes) {
                               if (yes)
                                   UploadDropped(ordered);
                           });
}

void TFileMagFrm::UploadDropped(const QStringList &ordered)
{
    // The target is checked again because the user may have changed owner or folder while the
    // question was open.
    const QString message = UploadTargetMessage(FGroupId, FFolderId, FHS_Language);
    if (!message.isEmpty()) {
        ShowError(message);
        return;
    }
    if (!FUploadFrm)
        FUploadFrm = new TFileUploadFrm(FHS_Language, *FServices.prompts, this);
    if (FUploadFrm->IsRunning())
        return;
    FUploadFrm->Init(FGroupId, FsModel, FFolderId);
    FUploadFrm->show();
    const std::int64_t folder = FFolderId;
    const quint64 tree = m_treeGeneration;
    ++m_pending;
    // A single-shot connection runs once per drop, so an earlier drop's handler is not called
    // again.
    connect(
        FUploadFrm, &TFileUploadFrm::listFinished, this,
        [this, folder, tree] {
            --m_pending;
            FUploadFrm->hide();
            // The list shows what the folder now holds.
            if (tree == m_treeGeneration && folder == FFolderId) {
                ClearList();
                LoadFiles(folder);
            }
        },
        Qt::SingleShotConnection);
    FUploadFrm->UploadList(DropBaseFolder(ordered), ordered);
}

void TFileMagFrm::sbBulkDownloadClick()
{
    if (!FOnBatchFileDeal)
        return;
    // Without a chosen folder the task takes the whole owner.
    QTreeWidgetItem *node = SelectedFolderNode();
    // Only a folder below the owner node with a positive id narrows the task. Otherwise
    // BatchDownloadTask gets 0 and covers the whole owner.
    const bool folder = node && node->parent() && FFolderId > 0;
    FOnBatchFileDeal(this, BatchDownloadTask(FGroupId, folder ? FFolderId : 0, folder ? node->text(0) : QString()));
}

void TFileMagFrm::sbBulkUploadClick()
{
    if (!FOnBatchFileDeal)
        return;
    QTreeWidgetItem *node = SelectedFolderNode();
    // A batch upload always needs a real folder; the owner node has none.
    if (FFolderId <= 0 || !node) {
        ShowError(Tr(WLS_SelFolder, FHS_Language));
        return;
    }
    FOnBatchFileDeal(this, BatchUploadTask(FGroupId, FFolderId, node->text(0)));
}

void TFileMagFrm::SetVersionWindows(VersionWindows windows)
{
    FVersionWindows = std::move(windows);
    // The toolbar's buttons and the menus' items are usable alike.
    N3->setEnabled(bool(FVersionWindows.checkOut));
    sbCheckOut->setEnabled(N3->isEnabled());
    N4->setEnabled(bool(FVersionWindows.checkIn));
    sbCheckIn->setEnabled(N4->isEnabled());
    nUndoCheckOut->setEnabled(bool(FVersionWindows.undoCheckOut));
    sbUndoCheckOut->setEnabled(nUndoCheckOut->isEnabled());
    // Show differences exists only in the folder tree's menu, so it has no button to follow.
    N5->setEnabled(bool(FVersionWindows.showDiff));
}

void TFileMagFrm::RunVersionWindow(VersionRun run)
{
    // Any run other than CheckIn or CheckOut falls to undoCheckOut.
    const auto &open = run == VersionRun::CheckIn    ? FVersionWindows.checkIn
                       : run == VersionRun::CheckOut ? FVersionWindows.checkOut
                                                     : FVersionWindows.undoCheckOut;
    if (!open)
        return;
    const QList<TSelectedInfo> selection = Selection(false);
    const QString message = SelectionMessage(int(selection.size()), SelectionNeed::AtLeastOne, FHS_Language);
    if (!message.isEmpty()) {
        ShowMessage(ShellPrompts::Plain, message);
        return;
    }
    // Keys go as decimal strings in the same order as the names, so position i of each list is the
    // same file.
    QStringList keys, names;
    for (const TSelectedInfo &item : selection) {
        keys << QString::number(item.FileKey);
        names << item.FileName;
    }
    // The check-out user column shows the outcome once the window is done.
    const std::int64_t folder = FFolderId;
    const quint64 tree = m_treeGeneration;
    // The version window may call back after this window is gone. The QPointer turns that case
    // into a no-op.
    QPointer<TFileMagFrm> self(this);
    open(this, keys, names, [self, folder, tree] {
        if (self && tree == self->m_treeGeneration && folder == self->FFolderId && folder > 0) {
            self->ClearList();
            self->LoadFiles(folder);
        }
    });
}

void TFileMagFrm::N3Click()
{
    RunVersionWindow(VersionRun::CheckOut);
}

void TFileMagFrm::N4Click()
{
    RunVersionWindow(VersionRun::CheckIn);
}

void TFileMagFrm::nUndoCheckOutClick()
{
    RunVersionWindow(VersionRun::UndoCheckOut);
}

void TFileMagFrm::N5Click()
{
    if (!FVersionWindows.showDiff)
        return;
    // Comparison needs a chosen owner and folder, the same test that uploads use.
    const QString message = UploadTargetMessage(FGroupId, FFolderId, FHS_Language);
    if (!message.isEmpty()) {
        ShowMessage(ShellPrompts::Plain, message);
        return;
    }
    FVersionWindows.showDiff(this, FGroupId, FFolderId);
}

QStringList TFileMagFrm::RunningWork() const
{
    QStringList running;
    // Lists a text for each transfer still in progress, and is empty when none is running. The
    // download check uses IsDownloading, not IsBusy.
    if (FDownloadFrm && FDownloadFrm->IsDownloading())
        running << Tr(kDownloadRunning, FHS_Language);
    if (FUploadFrm && FUploadFrm->IsRunning())
        running << Tr(kUploadRunning, FHS_Language);
    return running;
}

} // namespace ov
