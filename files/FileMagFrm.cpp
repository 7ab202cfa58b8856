#include "files/FileMagFrm.h"

#include "files/FileMagLoad.h"
#include "files/FileTexts.h"
#include "foundation/ClientMessage.h"
#include "protocol/RobotTcpClient.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace ov {

using namespace filemagtext;

namespace {

constexpr BiText kRefresh{"刷新", "Refresh"};
constexpr BiText kAllFiles{"全选", "All"};
constexpr BiText kLoading{"正在加载文件，请稍后····", "Loading the file, please wait..."};
constexpr BiText kHeaders[] = {{"   文件名", "      File name"},
                               {"签出用户", "Check out user"},
                               {"大小(KB)", "Size(KB)"},
                               {"修改日期", "Modified"}};

enum NodeRole { IdRole = Qt::UserRole, ImageRole, BackRole };

std::shared_ptr<TRobotTcpClient> newClient()
{
    return std::shared_ptr<TRobotTcpClient>(TRobotTcpClient::FromConfig());
}

} // namespace

TFileMagFrm::TFileMagFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QWidget(parent), FConfig(config), FServices(services), FHS_Language(config.SysLanguage())
{
    setObjectName(QStringLiteral("TFileMagFrm"));
    FLastId = FConfig.LastGroupId();

    auto *splitter = new QSplitter(this);
    m_trees = new QStackedWidget(splitter);
    OrgTree = new QTreeWidget(m_trees);
    OrgTree->setObjectName(QStringLiteral("OrgTree"));
    OrgTree->setHeaderHidden(true);
    OrgTree->setExpandsOnDoubleClick(false);
    FolderTree = new QTreeWidget(m_trees);
    FolderTree->setObjectName(QStringLiteral("FolderTree"));
    FolderTree->setHeaderHidden(true);
    m_trees->addWidget(OrgTree);
    m_trees->addWidget(FolderTree);

    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto *toolbar = new QHBoxLayout;
    sbtReload = new QPushButton(right);
    sbtReload->setObjectName(QStringLiteral("sbtReload"));
    chbAllFile = new QCheckBox(right);
    chbAllFile->setObjectName(QStringLiteral("chbAllFile"));
    toolbar->addWidget(chbAllFile);
    toolbar->addStretch(1);
    toolbar->addWidget(sbtReload);
    rightLayout->addLayout(toolbar);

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
    FsList->header()->resizeSection(FileListModel::NameColumn, 280);
    rightLayout->addWidget(FsList, 1);
    plWait = new QLabel(right);
    plWait->setObjectName(QStringLiteral("plWait"));
    plWait->setAlignment(Qt::AlignCenter);
    plWait->hide();
    rightLayout->addWidget(plWait);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 600});

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(OrgTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { OrgTreeClick(item); });
    connect(FolderTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { FolderTreeChange(current); });
    connect(FsList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFileMagFrm::FsListSelectionChanged);
    connect(FsList->header(), &QHeaderView::sectionClicked, this, &TFileMagFrm::ColumnClick);
    connect(chbAllFile, &QCheckBox::clicked, this, [this](bool checked) { FsModel->setAllChecked(checked); });
    connect(sbtReload, &QPushButton::clicked, this, &TFileMagFrm::sbtReloadClick);
    SetTexts();
}

void TFileMagFrm::SetTexts()
{
    setFont(WindowFont(FHS_Language));
    sbtReload->setText(Tr(kRefresh, FHS_Language));
    chbAllFile->setText(Tr(kAllFiles, FHS_Language));
    plWait->setText(Tr(kLoading, FHS_Language));
    QStringList headers;
    for (const BiText &h : kHeaders)
        headers << Tr(h, FHS_Language);
    FsModel->setHeaders(headers);
}

QIcon TFileMagFrm::ImageIcon(int image) const
{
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
    FServices.prompts->show(this, ShellPrompts::Error, Tr(WLS_Hint, FHS_Language), text);
}

void TFileMagFrm::Init()
{
    m_initialised = true;
    m_initUser = FConfig.UserId();
    OrgTree->clear();
    const quint64 generation = ++m_orgGeneration;
    const QString userName = FConfig.UserName();
    const int userId = FConfig.UserId();
    auto client = newClient();
    ++m_pending;
    RunInBackground(
        this, [client, userName, userId] { return LoadOwnerTree(*client, userName, userId); },
        [this, generation, userId](const OwnerTreeLoad &r) {
            --m_pending;
            if (generation != m_orgGeneration)
                return;
            std::function<QTreeWidgetItem *(const OwnerNode &)> build = [&](const OwnerNode &n) {
                QTreeWidgetItem *item = NewNode(n.text, n.id, n.imageIndex);
                for (const OwnerNode &c : n.children)
                    item->addChild(build(c));
                return item;
            };
            for (const OwnerNode &n : r.nodes)
                OrgTree->addTopLevelItem(build(n));
            OrgTree->expandAll();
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
    if (FGroupId > 0)
        return;
    FLastId = FConfig.LastGroupId();
    Init();
}

bool TFileMagFrm::event(QEvent *e)
{
    if (e->type() == ClientMessageEvent::eventType()) {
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
    if (!m_initialised || m_initUser != FConfig.UserId())
        sbtReloadClick();
}

void TFileMagFrm::ClearList()
{
    ++m_listGeneration;
    FsModel->clear();
    plWait->hide();
}

void TFileMagFrm::OrgTreeClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    FFolderId = 0;
    ClearList();
    FGroupId = FLastId = int(item->data(0, IdRole).toLongLong());
    ++m_treeGeneration;
    FolderTree->blockSignals(true);
    FolderTree->clear();
    QTreeWidgetItem *back = NewNode(Tr(WLS_SelGroup, FHS_Language), 0, kBackNodeImage);
    back->setData(0, BackRole, true);
    FolderTree->addTopLevelItem(back);
    QTreeWidgetItem *owner = NewNode(item->text(0), 1, kGroupNodeImage);
    FolderTree->addTopLevelItem(owner);
    FolderTree->setCurrentItem(nullptr);
    FolderTree->blockSignals(false);
    m_trees->setCurrentWidget(FolderTree);
    LoadSubFolders(owner);
}

void TFileMagFrm::LoadSubFolders(QTreeWidgetItem *node)
{
    const quint64 generation = m_treeGeneration;
    const std::int64_t data = node->data(0, IdRole).toLongLong();
    const std::int64_t folderId = data > 1 ? data : 0;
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
            for (const FolderTreeNode &n : r.nodes)
                node->addChild(NewNode(n.text, n.data, n.imageIndex));
            node->setExpanded(true);
            if (!r.error.isEmpty())
                ShowError(r.error);
        });
}

void TFileMagFrm::FolderTreeChange(QTreeWidgetItem *current)
{
    if (!current)
        return;
    if (current->data(0, BackRole).toBool()) {
        m_trees->setCurrentWidget(OrgTree);
        ClearList();
        FFolderId = 0;
        return;
    }
    chbAllFile->setChecked(false);
    const int image = current->data(0, ImageRole).toInt();
    if (image == TShowFolder::kParentFolderImage || image == TShowFolder::kOwnerFolderImage) {
        SetNodeImage(current, TShowFolder::kLeafFolderImage);
        LoadSubFolders(current);
    }
    ClearList();
    if (current->parent()) {
        FFolderId = current->data(0, IdRole).toLongLong();
        if (FFolderId > 0)
            LoadFiles(FFolderId);
    } else {
        FFolderId = 0;
    }
}

void TFileMagFrm::LoadFiles(std::int64_t folderId)
{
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
            FsModel->setItems(r.items);
            if (FSortCol >= 0)
                FsModel->sortBy(FSortCol, FSortOrder);
            if (!r.error.isEmpty())
                ShowError(r.error);
        });
}

void TFileMagFrm::FsListSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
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
            return;
        }
        FsModel->setChecked(i.row(), true);
    }
}

void TFileMagFrm::OpenListFolder(std::int64_t folderId)
{
    QTreeWidgetItem *node = FolderTree->currentItem();
    if (!node)
        return;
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
    FSortOrder = column == FSortCol && FSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    FSortCol = column;
    FsModel->sortBy(column, FSortOrder);
    // The name column shows no arrow.
    QHeaderView *header = FsList->header();
    header->setSortIndicatorShown(column != FileListModel::NameColumn);
    header->setSortIndicator(column, FSortOrder);
}

void TFileMagFrm::sbtReloadClick()
{
    ++m_treeGeneration;
    FolderTree->blockSignals(true);
    FolderTree->clear();
    FolderTree->blockSignals(false);
    ClearList();
    FFolderId = 0;
    m_trees->setCurrentWidget(OrgTree);
    Init();
}

} // namespace ov
