/*
 * Shows the batch upload and download tasks in one window and passes the user's commands to the
 * BatchController it owns (PAllTaskInfo), which owns the workers and reports through signals. A
 * tree chooses one of six lists, the grid shows that list's tasks one per row, and tabs below show
 * the selected task's state, conditions, log and errors. Controller signals either redraw the
 * selected row at once or mark the task in FDirty, and a 400 ms timer redraws the rows of dirty or
 * running tasks. Every command calls the controller and then rebuilds the current list through
 * ShowList, which keeps FSelectedId selected while its row still exists.
 */
#include "batch/BatchFileDealMain.h"

#include "batch/AddTask.h"
#include "batch/BatchTasks.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ov {

namespace {

// Picks the Chinese or the English text for the language through Tr.
QString bt(THS_Language l, const char *cn, const char *en)
{
    return Tr({cn, en}, l);
}

constexpr int kIdRole = Qt::UserRole;
constexpr int kScaleRole = Qt::UserRole + 1; // percent, -1 for none
// Same role value as kIdRole: the list number goes only on tree items and the task id only on grid
// items, so the two never meet.
constexpr int kListRole = Qt::UserRole;
// How often the grid shows what the workers did.
constexpr int kRepaintMs = 400;
// showDetails splits a stored log file at this line's first occurrence; everything from it to the
// end goes to the error tab.
const QString kErrorMark = QStringLiteral("//----------------------------");

// Thousandths of a share for the bars: a started share shows at least one, only a whole one
// shows all.
int permille(std::int64_t done, std::int64_t size)
{
    // Nothing started, or an unknown size, shows an empty bar.
    if (done <= 0 || size <= 0)
        return 0;
    if (done >= size)
        return 1000;
    // Dividing by size + 1 and adding 0.99 keeps a partial share within 1..999: done 1 of 1000
    // gives 0.999 + 0.99 = 1.989, which rounds to 2; done 999 of 1000 gives 998.0 + 0.99, which
    // rounds to 999.
    return int(std::clamp<long>(std::lround(double(done) / double(size + 1) * 1000 + 0.99), 0, 999));
}

// The state icon of a task: index as the grid uses it.
int stateIcon(std::uint8_t st)
{
    // Gives an index 0..6 into stateImage. Removed and Finished share the tick, New and Running
    // share the triangle, and any other value gets index 0, a plain grey circle.
    switch (st) {
    case taskstate::Removed:
    case taskstate::Finished:
        return 5;
    case taskstate::New:
    case taskstate::Running:
        return 1;
    case taskstate::Paused:
        return 3;
    case taskstate::Waiting:
        return 2;
    case taskstate::Failed:
        return 6;
    case taskstate::Deleted:
        return 4;
    default:
        return 0;
    }
}

QIcon stateImage(int index)
{
    // One icon per index, painted on first use and reused after that; index must be 0..6, which is
    // all stateIcon returns.
    static QIcon cache[7];
    if (!cache[index].isNull())
        return cache[index];
    QPixmap pm(16, 16);
    // Transparent first, so only the circle and its mark show on the row's background.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(0x99, 0x99, 0x99), QColor(0x2e, 0x8b, 0x57), QColor(0x46, 0x82, 0xb4),
                              QColor(0xda, 0xa5, 0x20), QColor(0x80, 0x80, 0x80), QColor(0x1e, 0x90, 0xff),
                              QColor(0xdc, 0x14, 0x3c)};
    p.setPen(colours[index].darker(130));
    p.setBrush(colours[index]);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    // The white pen draws the mark over the filled circle; index 0 gets no mark.
    p.setPen(QPen(Qt::white, 1.6));
    switch (index) {
    case 1: // running: a triangle
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(6, 5), QPointF(11, 8), QPointF(6, 11)}));
        break;
    case 3: // paused: two bars
        p.drawLine(QPointF(6.5, 5), QPointF(6.5, 11));
        p.drawLine(QPointF(9.5, 5), QPointF(9.5, 11));
        break;
    case 5: // done: a tick
        p.drawPolyline(QPolygonF({QPointF(5, 8), QPointF(7, 10.5), QPointF(11, 5.5)}));
        break;
    case 6: // failed: a cross
    case 4: // deleted
        p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        break;
    case 2: // waiting: a clock hand
        p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
        p.drawLine(QPointF(8, 8), QPointF(11, 8));
        break;
    default:
        break;
    }
    cache[index] = QIcon(pm);
    return cache[index];
}

// The "file space" cell: a bar with its percentage.
class ScaleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A cell with no scale, or with -1, is painted as plain text; any other value is drawn as a
    // progress bar labelled with its percent and held within 0..100.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QVariant v = index.data(kScaleRole);
        if (!v.isValid() || v.toInt() < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 3, -2, -3);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = qBound(0, v.toInt(), 100);
        bar.text = QString::number(bar.progress) + QLatin1Char('%');
        bar.textVisible = true;
        bar.state = option.state | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
};

} // namespace

// Reads the language, host and port from the client configuration, then loads the texts before the
// signal handlers that use them are connected.
TBatchFileDealMainFrm::TBatchFileDealMainFrm(ShellServices &services, QWidget *parent)
    : QWidget(parent), FServices(services), PAllTaskInfo(std::make_unique<BatchController>()),
      FHS_Language(ClientConfig().SysLanguage())
{
    setObjectName(WindowClassName());
    FServerIp = ClientConfig().ServerHost();
    FServerPort = ClientConfig().ServerPort();
    // A window of its own in the task bar when it is shown outside the main window.
    setWindowFlag(Qt::Window, parent == nullptr);
    loadTexts();
    buildWindow();

    BatchController *c = PAllTaskInfo.get();
    // With waiting turned off, resetting the controller in the destructor does not block on
    // workers that are still ending.
    c->setWaitOnDestruction(false);
    connect(c, &BatchController::fileStarted, this, &TBatchFileDealMainFrm::onFileStarted);
    connect(c, &BatchController::logLine, this, &TBatchFileDealMainFrm::onLogLine);
    connect(c, &BatchController::transferProgress, this, &TBatchFileDealMainFrm::onTransferProgress);
    connect(c, &BatchController::filesDone, this, &TBatchFileDealMainFrm::onFilesDone);
    // The error text replaces the error tab only when it belongs to the task now selected.
    connect(c, &BatchController::runOver, this, [this](int id, const QString &errors) {
        if (id == FSelectedId)
            moErrorLog->setPlainText(errors);
    });
    connect(c, &BatchController::taskStateChanged, this, [this](int, int) { refreshAfterChange(); });
    // The worker is gone, so repaintGrid would skip this row; marking the id makes the next
    // repaint draw it once more from the stored record.
    connect(c, &BatchController::workerFinished, this, [this](int id) { FDirty.insert(id); });
    connect(c, &BatchController::reconnecting, this, [this](int id) {
        if (id == FSelectedId)
            lbLog->setText(WLS_ReConn);
    });
    connect(c, &BatchController::bulkDownloadProhibited, this, [this] { UMRobotProhibitsBulkDownload(); });
    connect(c, &BatchController::storeError, this, [this](const QString &text) { showError(text); });

    // Each timeout redraws the rows of running or dirty tasks through repaintGrid.
    FPaint = new QTimer(this);
    FPaint->setInterval(kRepaintMs);
    connect(FPaint, &QTimer::timeout, this, [this] { repaintGrid(); });
    FPaint->start();
}

TBatchFileDealMainFrm::~TBatchFileDealMainFrm()
{
    // The controller stores every worker's record, stops the workers and saves; the workers end
    // on their own (the program waits for them at its end).
    FPaint->stop();
    // The timer is stopped before this, so no repaint reaches the controller while it is being
    // reset.
    PAllTaskInfo.reset();
}

TTaskAddFrm *TBatchFileDealMainFrm::Editor() const
{
    // The editor that openEditor opened last; editors delete themselves when they close.
    return FEditor.data();
}

void TBatchFileDealMainFrm::loadTexts()
{
    const THS_Language l = FHS_Language;
    WLS_ReConn = bt(l, "自动重新链接服务器....", "Automatically re-link to the server ....");
    // Holds two "%s" that repaintRow replaces by hand: the run's file count, then the number of
    // files done.
    WLS_Complete = bt(l, "共%s,完成%s", " total %s, Completed %s");
    WLS_Tran = bt(l, "已传输", " Has been transferred ");
    WLS_PerSecond = bt(l, "每秒 ", "Per second ");
    WLS_SelTask = bt(l, "先选择一个任务！", "First select a task!");
    WLS_Hint = bt(l, "提示", "Hint");
    WLS_ViewLog =
        bt(l, " 点击传输日志查看详细错误信息", " Click transmission log to view the detailed error information");
    WLS_Upload = bt(l, "上传", "Upload");
    WLS_Download = bt(l, "下载", "Download");
    WLS_BulkUpload = bt(l, "文件夹文件批量上传", "Bulk upload");
    WLS_BulkDownload = bt(l, "文件夹文件批量下载", "Bulk download");
    WLS_ErrData = bt(l, "错误的任务数据！", "Incorrect task data!");
    WLS_SelectFolder =
        bt(l, "不能直接上传文件到组，选择组下面的目标文件夹再上传！", "Select the target folder, and then upload! ");
    WLS_ProhibitsBulkDownload = bt(l, "系统服务器端禁止批量下载文件！", "System prohibits bulk download!");
}

void TBatchFileDealMainFrm::buildWindow()
{
    const THS_Language l = FHS_Language;
    setFont(WindowFont(l));
    // Buttons on top; below them a horizontal splitter with the tree on the left and, on the
    // right, a vertical splitter holding the grid above the detail tabs.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    // Buttons.
    auto *bar = new QHBoxLayout;
    // Makes one tool button with a standard icon and adds it to the button row.
    const auto button = [this, bar](const char *name, const QString &text, QStyle::StandardPixmap icon) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        bar->addWidget(b);
        return b;
    };
    sbStartAll = button("sbStartAll", bt(l, "开始全部", "Start all"), QStyle::SP_MediaSeekForward);
    sbStart = button("sbStart", bt(l, "开始", "Start"), QStyle::SP_MediaPlay);
    sbPause = button("sbPause", bt(l, "暂停", "Pause"), QStyle::SP_MediaPause);
    sbStopAll = button("sbStopAll", bt(l, "停止全部", "Stop all"), QStyle::SP_MediaStop);
    sbDel = button("sbDel", bt(l, "删除", "Delete"), QStyle::SP_TrashIcon);
    sbDelAll = button("sbDelAll", bt(l, "删除全部", "Delete all"), QStyle::SP_DialogDiscardButton);
    bar->addStretch();
    layout->addLayout(bar);
    connect(sbStartAll, &QToolButton::clicked, this, [this] { actStartAll(); });
    connect(sbStart, &QToolButton::clicked, this, [this] { actStart(); });
    connect(sbPause, &QToolButton::clicked, this, [this] { actPause(); });
    // "Stop all" pauses every task of the current list; it does not delete them.
    connect(sbStopAll, &QToolButton::clicked, this, [this] { actPauseAll(); });
    connect(sbDel, &QToolButton::clicked, this, [this] { actDel(); });
    connect(sbDelAll, &QToolButton::clicked, this, [this] { actDelAll(); });

    auto *split = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(split, 1);

    // The task lists.
    tvTask = new QTreeWidget(split);
    tvTask->setHeaderHidden(true);
    // List numbers run 1 to 6; a multiple of 3 is a dustbin and gets the trash icon. Root items
    // carry list 0, which ShowList treats as no list and for which it disables every command.
    struct Node {
        const char *cn;
        const char *en;
        int list;
    };
    const Node uploads[] = {
        {"上传任务", "Uploading list", 1}, {"完成上传", "Upload completed", 2}, {"垃圾箱", "Dustbin ", 3}};
    const Node downloads[] = {
        {"下载任务", "Downloading list", 4}, {"完成下载", "Download completed", 5}, {"垃圾箱", "Dustbin ", 6}};
    const auto root = [this, l](const char *cn, const char *en, const Node(&children)[3]) {
        auto *r = new QTreeWidgetItem(tvTask, {bt(l, cn, en)});
        r->setData(0, kListRole, 0);
        r->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        for (const Node &n : children) {
            auto *c = new QTreeWidgetItem(r, {bt(l, n.cn, n.en)});
            c->setData(0, kListRole, n.list);
            c->setIcon(0, style()->standardIcon(n.list % 3 == 0 ? QStyle::SP_TrashIcon : QStyle::SP_FileIcon));
        }
        r->setExpanded(true);
    };
    root("批量上传任务", "Bulk upload task", uploads);
    root("批量下载任务", "Bulk download task", downloads);
    // Choosing a tree item rebuilds the grid for its list.
    connect(tvTask, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { listChosen(item); });

    auto *right = new QSplitter(Qt::Vertical, split);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({210, 790});

    // The grid.
    sgTaskList = new QTableWidget(0, ColumnCount, right);
    sgTaskList->setHorizontalHeaderLabels({bt(l, "状态", "Status"), bt(l, "源目录/文件", " Source folder/file"),
                                           bt(l, "目标目录/文件", "Target folder/file"),
                                           bt(l, "文件数量", "File number"), bt(l, "文件空间", "File space"),
                                           bt(l, "开始时间", " Start time"), bt(l, "速度", " Speed"),
                                           bt(l, "结束时间", "End Time")});
    const int widths[ColumnCount] = {60, 140, 140, 120, 90, 130, 90, 100};
    for (int i = 0; i < ColumnCount; ++i)
        sgTaskList->setColumnWidth(i, widths[i]);
    sgTaskList->horizontalHeader()->setStretchLastSection(true);
    sgTaskList->verticalHeader()->hide();
    sgTaskList->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgTaskList->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTaskList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Only the "file space" column draws bars; its cells carry a percent in kScaleRole.
    sgTaskList->setItemDelegateForColumn(ColScale, new ScaleDelegate(sgTaskList));
    sgTaskList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sgTaskList, &QTableWidget::itemSelectionChanged, this, [this] { rowChosen(); });
    right->addWidget(sgTaskList);

    pmTask = new QMenu(this);
    pm_Start = pmTask->addAction(bt(l, "开始/续传", "Start/Continue"), this, [this] { actStart(); });
    pm_Pause = pmTask->addAction(bt(l, "暂停", "Pause"), this, [this] { actPause(); });
    pm_ResetTaskInfo = pmTask->addAction(bt(l, "修改设置", "Modify settings"), this, [this] { actResetTaskInfo(); });
    pm_Del = pmTask->addAction(bt(l, "删除", "Delete"), this, [this] { actDel(); });
    pm_Restart = pmTask->addAction(bt(l, "重新开始", "Restart"), this, [this] { actRestart(); });
    connect(sgTaskList, &QTableWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The menu opens only over a row, so its commands always act on a task.
        if (sgTaskList->rowAt(pos.y()) >= 0)
            pmTask->popup(sgTaskList->viewport()->mapToGlobal(pos));
    });

    // The detail tabs.
    pcDetail = new QTabWidget(right);
    auto *details = new QWidget(pcDetail);
    auto *dl = new QVBoxLayout(details);
    lbSt = new QLabel(details);
    QFont bold = lbSt->font();
    bold.setBold(true);
    lbSt->setFont(bold);
    lbNumInfo = new QLabel(details);
    lbSizeInfo = new QLabel(details);
    lbLog = new QLabel(details);
    lbLog->setWordWrap(true);
    pbCount = new QProgressBar(details);
    pbSize = new QProgressBar(details);
    // 1000 steps, so permille values from progressOf go straight into this bar.
    pbSize->setMaximum(1000);
    pbCount->setValue(0);
    pbSize->setValue(0);
    edtFileName = new QLineEdit(details);
    edtFileName->setReadOnly(true);
    auto *counts = new QHBoxLayout;
    counts->addWidget(lbNumInfo);
    counts->addWidget(pbCount, 1);
    auto *sizes = new QHBoxLayout;
    sizes->addWidget(lbSizeInfo);
    sizes->addWidget(pbSize, 1);
    dl->addWidget(lbSt);
    dl->addWidget(edtFileName);
    dl->addLayout(counts);
    dl->addLayout(sizes);
    dl->addWidget(lbLog);
    dl->addStretch();
    pcDetail->addTab(details, bt(l, "详细信息", "Details"));
    const auto memo = [this] {
        auto *m = new QPlainTextEdit(pcDetail);
        m->setReadOnly(true);
        return m;
    };
    moTaskInfo = memo();
    moLog = memo();
    moErrorLog = memo();
    pcDetail->addTab(moTaskInfo, bt(l, " 传输条件 ", "Transfer conditions"));
    pcDetail->addTab(moLog, bt(l, " 传输日志 ", "Transfer log"));
    pcDetail->addTab(moErrorLog, bt(l, " 错误信息 ", " Error Message "));
    // Only the shown tab is filled, so switching tabs fills the newly chosen one.
    connect(pcDetail, &QTabWidget::currentChanged, this, [this] { showDetails(); });
    right->addWidget(pcDetail);
    right->setSizes({320, 220});
}

bool TBatchFileDealMainFrm::event(QEvent *e)
{
    // Every client message is consumed here; only UM_BatchShow does anything.
    if (e->type() == ClientMessageEvent::eventType()) {
        const auto *m = static_cast<ClientMessageEvent *>(e);
        if (m->message() == UM_BatchShow)
            UMRobotStartAll();
        return true;
    }
    return QWidget::event(e);
}

// After starting the tasks, switches to the upload list and selects its first row when there is
// one.
void TBatchFileDealMainFrm::UMRobotStartAll()
{
    // The controller starts the tasks the first time only.
    PAllTaskInfo->startAll();
    ShowList(BatchController::UploadList);
    if (sgTaskList->rowCount() > 0)
        SelectRow(0);
}

void TBatchFileDealMainFrm::UMRobotProhibitsBulkDownload()
{
    showError(WLS_ProhibitsBulkDownload);
}

void TBatchFileDealMainFrm::showError(const QString &text)
{
    FServices.prompts->show(this, ShellPrompts::Error, WLS_Hint, text);
}

void TBatchFileDealMainFrm::ToFront()
{
    // Inside a host widget the window first takes the host's whole area.
    if (QWidget *host = parentWidget())
        setGeometry(host->rect());
    show();
    raise();
    activateWindow();
}

int TBatchFileDealMainFrm::UnOverTaskNum() const
{
    return PAllTaskInfo->unOverTaskNum();
}

// Rebuilds the grid for a list. When the list's tree item is not current, making it current fires
// listChosen, which calls back in with the tree already in step, so this call returns and the
// nested one does the work.
void TBatchFileDealMainFrm::ShowList(int list)
{
    // Chosen through the tree, so that tree and grid agree.
    for (QTreeWidgetItemIterator it(tvTask); *it; ++it) {
        if ((*it)->data(0, kListRole).toInt() == list) {
            if (tvTask->currentItem() != *it) {
                tvTask->setCurrentItem(*it);
                return; // listChosen did it
            }
            break;
        }
    }
    // The selection is read before the grid is cleared so that the same task is chosen again once
    // the list is rebuilt; editorClosed sets FSelectedId first for this reason.
    const std::int32_t keep = FSelectedId;
    FList = list;
    // Blocks itemSelectionChanged while rows are cleared and filled; rowChosen is then called
    // once, by hand, for the kept row.
    const QSignalBlocker block(sgTaskList);
    sgTaskList->setRowCount(0);
    FGridRow = -1;
    // List numbers outside UploadList..DownloadDustbin, such as a root's 0, leave the grid empty.
    if (list >= BatchController::UploadList && list <= BatchController::DownloadDustbin) {
        const QList<TBatchTransport> tasks = PAllTaskInfo->tasksOf(BatchController::TaskList(list));
        sgTaskList->setRowCount(int(tasks.size()));
        for (int row = 0; row < tasks.size(); ++row)
            fillRow(row, tasks[row]);
    }
    const bool active = list == BatchController::UploadList || list == BatchController::DownloadList;
    for (QWidget *w : std::initializer_list<QWidget *>{sbStartAll, sbStart, sbDel, sbStopAll, sbDelAll, sbPause})
        w->setEnabled(list > 0);
    for (QAction *a : {pm_Start, pm_Pause, pm_ResetTaskInfo, pm_Del, pm_Restart})
        a->setEnabled(list > 0);
    // The completed lists and the dustbins cannot be started or paused; deleting still works in
    // them.
    if (!active) {
        for (QWidget *w : std::initializer_list<QWidget *>{sbStart, sbPause, sbStartAll, sbStopAll})
            w->setEnabled(false);
        pm_Start->setEnabled(false);
        pm_Pause->setEnabled(false);
    }
    const int row = RowOf(keep);
    if (row >= 0) {
        sgTaskList->selectRow(row);
        FGridRow = row;
        FSelectedId = keep;
        rowChosen();
    } else {
        FSelectedId = 0;
        clearDetails();
    }
}

void TBatchFileDealMainFrm::listChosen(QTreeWidgetItem *item)
{
    // A null item, such as when the tree loses its current item, changes nothing.
    if (!item)
        return;
    ShowList(item->data(0, kListRole).toInt());
}

std::int32_t TBatchFileDealMainFrm::TaskIdAt(int row) const
{
    // The id lives on the state cell's item; a row out of range, or one without items, gives 0.
    const QTableWidgetItem *item = row >= 0 && row < sgTaskList->rowCount() ? sgTaskList->item(row, ColState) : nullptr;
    return item ? item->data(kIdRole).toInt() : 0;
}

int TBatchFileDealMainFrm::RowOf(std::int32_t id) const
{
    // 0 stands for no task, so it never matches a row.
    if (id == 0)
        return -1;
    for (int row = 0; row < sgTaskList->rowCount(); ++row)
        if (TaskIdAt(row) == id)
            return row;
    return -1;
}

void TBatchFileDealMainFrm::SelectRow(int row)
{
    // rowChosen is called directly because selecting the row that is already selected sends no
    // selection signal, and the details must still be refreshed.
    sgTaskList->selectRow(row);
    rowChosen();
}

void TBatchFileDealMainFrm::fillRow(int row, const TBatchTransport &task)
{
    // Rows fresh from setRowCount have no items, so each missing cell is created before it is
    // used.
    for (int col = 0; col < ColumnCount; ++col)
        if (!sgTaskList->item(row, col))
            sgTaskList->setItem(row, col, new QTableWidgetItem);
    QTableWidgetItem *first = sgTaskList->item(row, ColState);
    first->setData(kIdRole, task.Id);
    first->setToolTip(QString::number(task.Id));
    sgTaskList->item(row, ColSource)
        ->setText(BatchTasks::IsWholeOwner(task) ? BatchTasks::WholeOwnerText(FHS_Language) : task.SourceFolderName);
    sgTaskList->item(row, ColDest)->setText(task.DestFolderName);
    // A long path is cut short in its cell; the whole one shows on hovering.
    sgTaskList->item(row, ColSource)->setToolTip(task.SourceFolderName);
    sgTaskList->item(row, ColDest)->setToolTip(task.DestFolderName);
    // The stored record is kept with the row for the cells of a task that does not run.
    sgTaskList->item(row, ColSource)->setData(Qt::UserRole, TBatchTranConfig::TaskToText(task));
    repaintRow(row);
}

void TBatchFileDealMainFrm::repaintRow(int row)
{
    // TaskIdAt(-1) is 0, so a row that is not found, as from RowOf, is skipped here.
    const std::int32_t id = TaskIdAt(row);
    if (id == 0)
        return;
    TCustomBathFileDeal *w = PAllTaskInfo->worker(id);
    const TBatchTransport stored =
        TBatchTranConfig::TextToTask(sgTaskList->item(row, ColSource)->data(Qt::UserRole).toString());
    // A live worker's record is preferred, since its state and counts change during the run.
    const TBatchTransport task = w ? w->TaskInfo() : stored;
    QTableWidgetItem *state = sgTaskList->item(row, ColState);
    state->setIcon(stateImage(stateIcon(task.St)));
    state->setText(QString());
    QString count, start, speed, end;
    int scale = -1;
    if (w) {
        // A folder task with 10 files, 3 of them done, and the English text gives " total 10,
        // Completed 3".
        if (task.FF == taskform::Folder) {
            // "%s" twice: the files of the run, then those done.
            const QString tmpl = WLS_Complete;
            const qsizetype first = tmpl.indexOf(QStringLiteral("%s"));
            const qsizetype second = tmpl.indexOf(QStringLiteral("%s"), first + 2);
            count = tmpl.left(first) + QString::number(w->AllCount()) + tmpl.mid(first + 2, second - first - 2) +
                    QString::number(w->FinishedCount()) + tmpl.mid(second + 2);
        } else if (w->FinishedSize() > 0) {
            // Bytes done are shown in whole K: 5000 bytes shows as "4K".
            count = WLS_Tran + QString::number(w->FinishedSize() / 1024) + QLatin1Char('K');
        }
        // One reading of the worker for the cell and, when the task is selected, the details, so
        // that they always agree.
        const RunProgress p = progressOf(*w);
        // Percent for the cell: 999 thousandths shows 99, so the cell reaches 100 only when the
        // run is whole.
        scale = p.permille / 10;
        if (id == FSelectedId)
            showProgress(p);
        if (const auto s = BatchTasks::LastRunStart(task, DateTime::now()))
            start = DateTimeToText(*s);
        // The worker's rate, rounded to whole K per second.
        speed = WLS_PerSecond + QString::number(std::llround(w->Rate())) + QLatin1Char('K');
    } else {
        // Without a worker, a removed or finished task shows a full bar and a deleted one shows no
        // bar (-1); every other state shows 0.
        if (task.St == taskstate::Removed || task.St == taskstate::Finished)
            scale = 100;
        else if (task.St != taskstate::Deleted)
            scale = 0;
        // Only the time of day of the start is shown here.
        start = task.TaskStartTime.toQDateTime().time().toString(QStringLiteral("HH:mm:ss"));
        // A task that never ran has no end: the record's "never" is no date to show.
        if (const auto e = BatchTasks::LastRunEnd(task))
            end = DateTimeToText(*e);
        if (id == FSelectedId)
            showStoredProgress(task);
    }
    sgTaskList->item(row, ColCount)->setText(count);
    sgTaskList->item(row, ColScale)->setData(kScaleRole, scale);
    sgTaskList->item(row, ColStart)->setText(start);
    sgTaskList->item(row, ColSpeed)->setText(speed);
    sgTaskList->item(row, ColEnd)->setText(end);
}

TBatchFileDealMainFrm::RunProgress TBatchFileDealMainFrm::progressOf(const TCustomBathFileDeal &w)
{
    RunProgress p;
    p.all = w.AllCount();
    // Clamped so the labels never show more done than there is in all: files done at most the file
    // count, bytes done at most the run's bytes.
    p.finished = std::min(w.FinishedCount(), p.all);
    p.size = w.RunSize();
    p.done = std::min(w.DoneSize(), p.size);
    // A run whose files are all done is whole, whatever its bytes.
    const bool whole = w.Scale() >= 1.0 || (p.all > 0 && p.finished >= p.all);
    if (whole)
        p.done = p.size;
    // Only a whole run fills the bar: the last bytes sent are not yet a file done.
    p.permille = whole ? 1000 : std::min(permille(p.done, p.size), 999);
    return p;
}

void TBatchFileDealMainFrm::showProgress(const RunProgress &p)
{
    lbNumInfo->setText(QString::number(p.finished) + QLatin1Char('/') + QString::number(p.all));
    // At least 1, so a run with no files still has a usable range; that run shows 1 only when it
    // is whole.
    pbCount->setMaximum(std::max(1, p.all));
    pbCount->setValue(p.all > 0 ? p.finished : (p.permille == 1000 ? 1 : 0));
    // Each figure adds 1K: done 0 of 2048 bytes shows "1K/3K".
    lbSizeInfo->setText(QString::number(p.done / 1024 + 1) + QStringLiteral("K/") + QString::number(p.size / 1024 + 1) +
                        QLatin1Char('K'));
    pbSize->setValue(p.permille);
}

void TBatchFileDealMainFrm::showStoredProgress(const TBatchTransport &task)
{
    // Without a worker the bars say what the grid's cell says: whole for a finished task.
    const bool whole = task.St == taskstate::Removed || task.St == taskstate::Finished;
    // Without a worker there are no counts to show, so the labels are emptied and only the bars
    // remain.
    lbNumInfo->clear();
    lbSizeInfo->clear();
    pbCount->setMaximum(1);
    pbCount->setValue(whole ? 1 : 0);
    pbSize->setValue(whole ? pbSize->maximum() : 0);
}

void TBatchFileDealMainFrm::repaintGrid()
{
    // A hidden window is redrawn only when a task is marked dirty.
    if (!isVisible() && FDirty.isEmpty())
        return;
    for (int row = 0; row < sgTaskList->rowCount(); ++row) {
        const std::int32_t id = TaskIdAt(row);
        // Rows whose task has a worker, or was marked by a signal, are redrawn. Marks for tasks
        // outside the shown list are dropped by the clear below.
        if (FDirty.contains(id) || PAllTaskInfo->worker(id))
            repaintRow(row);
    }
    FDirty.clear();
    Q_EMIT repainted();
}

void TBatchFileDealMainFrm::rowChosen()
{
    const QList<QTableWidgetSelectionRange> ranges = sgTaskList->selectedRanges();
    // The top row of the single selection, or -1 when nothing is selected, which gives id 0.
    FGridRow = ranges.isEmpty() ? -1 : ranges.first().topRow();
    FSelectedId = TaskIdAt(FGridRow);
    if (FSelectedId == 0) {
        clearDetails();
        return;
    }
    const bool active = FList == BatchController::UploadList || FList == BatchController::DownloadList;
    // With a worker, start is offered only while it is paused and pause only while it runs, and
    // only in the upload and download lists; restart is offered only when no worker uses the task.
    if (TCustomBathFileDeal *w = PAllTaskInfo->worker(FSelectedId)) {
        const bool paused = w->SuspendedEx();
        pm_Start->setEnabled(active && paused);
        pm_Pause->setEnabled(active && !paused);
        pm_Del->setEnabled(true);
        pm_Restart->setEnabled(false);
        sbStart->setEnabled(active && paused);
        sbPause->setEnabled(active && !paused);
    } else {
        pm_Start->setEnabled(false);
        pm_Pause->setEnabled(false);
        pm_Del->setEnabled(true);
        pm_Restart->setEnabled(true);
        sbStart->setEnabled(false);
        sbPause->setEnabled(false);
    }
    pm_ResetTaskInfo->setEnabled(true);
    sbDel->setEnabled(true);
    // The counts and bars, as the row's cells show them.
    repaintRow(FGridRow);
    showDetails();
}

void TBatchFileDealMainFrm::clearDetails()
{
    lbSt->clear();
    lbNumInfo->clear();
    lbSizeInfo->clear();
    lbLog->clear();
    pbCount->setValue(0);
    pbSize->setValue(0);
    edtFileName->clear();
    moTaskInfo->clear();
    moLog->clear();
    // Forgetting which worker's log the memo holds makes the log tab read it again the next time
    // it is shown.
    m_logWorker = nullptr;
    moErrorLog->clear();
}

void TBatchFileDealMainFrm::showDetails()
{
    if (FSelectedId == 0)
        return;
    TCustomBathFileDeal *w = PAllTaskInfo->worker(FSelectedId);
    // The worker's record when one runs, otherwise the store's; an Id of 0 means the store holds
    // no such task.
    const TBatchTransport task = w ? w->TaskInfo() : PAllTaskInfo->store().GetTask(FSelectedId);
    if (task.Id == 0)
        return;
    switch (pcDetail->currentIndex()) {
    case TabDetails: {
        lbSt->setText(TBatchTranConfig::TaskStateText(task.St, FHS_Language));
        // A failed task gets its last log line and the hint to read the log, both in orange.
        if (task.St == taskstate::Failed) {
            lbLog->setText((w ? w->LastLogStr() : QString()) + WLS_ViewLog);
            const QString colour = QStringLiteral("color: #FA6400;"); // 0x0064FA as BGR
            lbSt->setStyleSheet(colour);
            lbLog->setStyleSheet(colour);
        } else {
            lbSt->setStyleSheet(QString());
            lbLog->setStyleSheet(QString());
            if (w)
                lbLog->setText(w->LastLogStr());
        }
        break;
    }
    case TabConditions:
        moTaskInfo->setPlainText(BatchController::TaskConditionText(task, FHS_Language));
        break;
    case TabLog:
    case TabErrors: {
        QString errors = w ? w->ErrorLog() : QString();
        // A running task's log already in the memo grows there line by line: read again, a long
        // log would hold the window each time its tab is chosen.
        if (!w || w != m_logWorker) {
            QString log = w ? w->LogText() : QString();
            // An empty text from the worker, or no worker at all, falls back to the task's .log
            // file; a file that cannot be read leaves the log empty. The errors are then taken
            // from the file, starting at the mark.
            if (log.isEmpty()) {
                try {
                    log = LoadTextFile(TBatchTranConfig::IndexFileName(FSelectedId, ".log"));
                } catch (const FileError &) {
                    log.clear();
                }
                const qsizetype mark = log.indexOf(kErrorMark);
                errors = mark >= 0 ? log.mid(mark) : QString();
            }
            moLog->setPlainText(log);
            // The latest lines in view; appended lines keep it there.
            moLog->moveCursor(QTextCursor::End);
            m_logWorker = w;
        }
        moErrorLog->setPlainText(errors);
        break;
    }
    default:
        break;
    }
}

void TBatchFileDealMainFrm::onFileStarted(int id, const QString &path)
{
    // Only the selected task's details show the file in progress.
    if (id != FSelectedId)
        return;
    TCustomBathFileDeal *w = PAllTaskInfo->worker(id);
    const TBatchTransport task = w ? w->TaskInfo() : PAllTaskInfo->store().GetTask(id);
    const bool upload = task.TranStyle == TS_Upload;
    // A single-file task says upload or download; a folder task says bulk upload or bulk download.
    if (task.FF == taskform::File)
        lbSt->setText(upload ? WLS_Upload : WLS_Download);
    else
        lbSt->setText(upload ? WLS_BulkUpload : WLS_BulkDownload);
    edtFileName->setText(path);
    if (w)
        pbCount->setMaximum(std::max(1, w->AllCount()));
}

void TBatchFileDealMainFrm::onLogLine(int id, const QString &line)
{
    // Whether the log memo is the one that follows this task's worker.
    const bool follows = m_logWorker && m_logWorker == PAllTaskInfo->worker(id);
    if (id != FSelectedId) {
        if (follows)
            m_logWorker = nullptr; // the memo misses this line: it is read again when shown
        return;
    }
    lbLog->setText(line);
    // The memo that holds this worker's log grows line by line, shown or not.
    if (follows)
        moLog->appendPlainText(line);
}

void TBatchFileDealMainFrm::onTransferProgress(int id, qint64, qint64)
{
    // The bytes of the files in flight change with what goes at once: the cell and the details
    // show the run's bytes and files, read from the worker in one go.
    FDirty.insert(id);
    // The selected task's row and details are redrawn at once; other rows wait for the timer.
    if (id == FSelectedId)
        repaintRow(RowOf(id));
}

void TBatchFileDealMainFrm::onFilesDone(int id, qint64, qint64)
{
    FDirty.insert(id);
    if (id == FSelectedId)
        repaintRow(RowOf(id));
}

std::int32_t TBatchFileDealMainFrm::selectedTask(bool say)
{
    // 0 when no task is selected; with say set, the user is also told to choose one.
    const std::int32_t id = FSelectedId;
    if (id == 0 && say)
        showError(WLS_SelTask);
    return id;
}

void TBatchFileDealMainFrm::refreshAfterChange()
{
    // Rebuilds the shown list from the controller, keeping the selected task when its row still
    // exists.
    if (FList > 0)
        ShowList(FList);
}

void TBatchFileDealMainFrm::actStart()
{
    if (const std::int32_t id = selectedTask(true)) {
        PAllTaskInfo->start(id);
        refreshAfterChange();
    }
}

void TBatchFileDealMainFrm::actPause()
{
    if (const std::int32_t id = selectedTask(true)) {
        PAllTaskInfo->pause(id);
        refreshAfterChange();
    }
}

void TBatchFileDealMainFrm::actDel()
{
    // The row is removed and the selection cleared at once, before the list is rebuilt from the
    // controller.
    if (const std::int32_t id = selectedTask(true)) {
        PAllTaskInfo->remove(id);
        const int row = RowOf(id);
        if (row >= 0)
            sgTaskList->removeRow(row);
        FSelectedId = 0;
        clearDetails();
        refreshAfterChange();
    }
}

void TBatchFileDealMainFrm::actRestart()
{
    if (const std::int32_t id = selectedTask(true)) {
        // Not while a worker uses the task's index (the menu offers it only without one).
        if (PAllTaskInfo->worker(id))
            return;
        PAllTaskInfo->restart(id);
        refreshAfterChange();
    }
}

void TBatchFileDealMainFrm::actStartAll()
{
    // Start all acts only in the upload and download lists; the grid is refreshed either way.
    if (FList == BatchController::UploadList || FList == BatchController::DownloadList)
        PAllTaskInfo->startAllOf(BatchController::TaskList(FList));
    refreshAfterChange();
}

void TBatchFileDealMainFrm::actPauseAll()
{
    if (FList > 0)
        PAllTaskInfo->pauseAllOf(BatchController::TaskList(FList));
    refreshAfterChange();
}

void TBatchFileDealMainFrm::actDelAll()
{
    // Without a real list chosen there is nothing to delete.
    if (FList <= 0)
        return;
    PAllTaskInfo->deleteAll(BatchController::TaskList(FList));
    sgTaskList->setRowCount(0);
    FSelectedId = 0;
    clearDetails();
    refreshAfterChange();
}

void TBatchFileDealMainFrm::actResetTaskInfo()
{
    const std::int32_t id = selectedTask(true);
    if (id == 0)
        return;
    // The editor gets the stored record, not the worker's live copy.
    const TBatchTransport task = PAllTaskInfo->store().GetTask(id);
    if (task.Id == 0)
        return;
    openEditor(task, true);
}

void TBatchFileDealMainFrm::AppendTask(const TBatchTransport &task)
{
    openEditor(task, false);
}

void TBatchFileDealMainFrm::AppendTask(const QString &handedOverText)
{
    TBatchTransport task;
    // The handed-over text is parsed with the configured include-root choice. A missing target
    // folder gets its own message; every other failure gets the message for bad data.
    const TaskEditResult r =
        BatchTasks::TaskFromWebText(handedOverText, ClientConfig().IsIncludeRoot(), FHS_Language, task);
    if (!r.ok()) {
        showError(r.error == TaskEditError::NoTargetFolder ? WLS_SelectFolder : WLS_ErrData);
        return;
    }
    AppendTask(task);
}

void TBatchFileDealMainFrm::openEditor(const TBatchTransport &task, bool modify)
{
    // A window of its own that deletes itself on close; the result is handled in editorClosed when
    // it finishes.
    auto *editor = new TTaskAddFrm(FServices, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowFlag(Qt::Window);
    // When a task being modified has a worker, the editor is told that its index is in use.
    editor->SetIndexInUse(modify && PAllTaskInfo->worker(task.Id) != nullptr);
    editor->SetTaskInfo(task);
    FEditor = editor;
    connect(editor, &QDialog::finished, this, [this, editor, modify] { editorClosed(editor, modify); });
    editor->open();
}

void TBatchFileDealMainFrm::editorClosed(TTaskAddFrm *editor, bool modify)
{
    // A cancelled editor changes nothing.
    if (!editor->IsCompleted())
        return;
    TBatchTransport task = editor->TaskInfo();
    if (modify) {
        // A modification is passed on only for a task that has an id.
        if (task.Id > 0)
            PAllTaskInfo->modifyTask(task);
        refreshAfterChange();
        return;
    }
    if (task.Id <= 0)
        return;
    // A new task always starts in state New, whatever the editor returned.
    task.St = taskstate::New;
    const std::int32_t id = PAllTaskInfo->appendTask(task);
    // The controller gives 0 or less when it does not add the task, and then nothing more happens.
    if (id <= 0)
        return;
    // Set before ShowList so that the rebuilt list selects the new task, which goes to the upload
    // or download list according to its direction.
    FSelectedId = id;
    ShowList(task.TranStyle == TS_Upload ? BatchController::UploadList : BatchController::DownloadList);
    const int row = RowOf(id);
    if (row >= 0)
        SelectRow(row);
    // The details tab comes to the front for the new task, and taskAppended then reports its id.
    pcDetail->setCurrentIndex(TabDetails);
    showDetails();
    Q_EMIT taskAppended(id);
}

} // namespace ov
