/*
 * A window that compares a server folder with its local folder. It shows a path panel first, then
 * two lists whose rows pair up index for index, coloured by class, above a box of result lines.
 * Every fetch and action goes through runAction, which runs a function on the TFolderCompare
 * shared with a worker and then hands the result to FDone on the window's thread. Busy stays true
 * until FDone has run, so Init, ShowDiff, Refresh, doubleClicked and act refuse new work
 * meanwhile. Each list item keeps its index into FCompare->Rows(), so selections and double clicks
 * map back even when only differences show.
 */
#include "editing/ShowDiffFrm.h"

#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "editing/VersionControlFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/HandOff.h"
#include "uikit/UiKit.h"
#include "uikit/WindowQuestions.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace ov {

namespace {

constexpr int kRowRole = Qt::UserRole + 1; // the row's index in the comparison

// Builds one side's flat list: whole rows, several at a time, never edited, and a context menu
// that the window opens itself from customContextMenuRequested.
QTreeWidget *list(QWidget *parent, const QStringList &columns)
{
    auto *l = new QTreeWidget(parent);
    l->setRootIsDecorated(false);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setSelectionBehavior(QAbstractItemView::SelectRows);
    l->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l->setHeaderLabels(columns);
    l->setContextMenuPolicy(Qt::CustomContextMenu);
    // Both lists keep one row height, so that their rows stay side by side.
    l->setUniformRowHeights(true);
    return l;
}

// A path in a label of the window's width: shortened in its middle when it is longer, whole in
// the tip.
void showPath(QLabel *label, const QString &path)
{
    // The whole path is kept in a property so fitColumns can shorten it again for a new width; the
    // 40 pixel floor gives a label that is not yet laid out some text.
    label->setToolTip(path);
    label->setProperty("path", path);
    label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(label->width(), 40)));
}

QString timeText(const std::optional<TFileItem> &item)
{
    // A side with no item, an empty name or a zero day count shows no time.
    return item && !item->Name.isEmpty() && item->ModifyTime.days != 0 ? DateTimeToText(item->ModifyTime) : QString();
}

} // namespace

QColor TShowDiffFrm::KindColor(int kind)
{
    // DT_Same and any class not listed here fall to black.
    switch (kind) {
    case DT_ServerOnly:
        return QColor(0xFF, 0x00, 0x00);
    case DT_LocalOnly:
        return QColor(0x00, 0x80, 0x00);
    case DT_ServerNewer:
        return QColor(0x00, 0x00, 0xFF);
    case DT_LocalNewer:
        return QColor(0xFF, 0x8C, 0x00);
    default:
        return QColor(Qt::black);
    }
}

// Until Init replaces it, the comparison is built from the language alone, without check-out
// records.
TShowDiffFrm::TShowDiffFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : QWidget(parent, Qt::Window), FHS_Language(language), FPrompts(prompts),
      FCompare(std::make_shared<TFolderCompare>(language))
{
    using namespace edituitext;
    setObjectName(QStringLiteral("ShowDiffFrm"));
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"), 9));
    setWindowTitle(Tr(DiffTitle, language));

    GroupBox1 = new QGroupBox(Tr(SelectPath, language), this);
    LbServerPath = new QLabel(GroupBox1);
    EdtLocalPath = new QLineEdit(GroupBox1);
    EdtLocalPath->setReadOnly(true);
    BtSelectPath = new QPushButton(Tr(DiffSelectButton, language), GroupBox1);
    BtShowDiff = new QPushButton(Tr(Confirm, language), GroupBox1);
    BtCancel = new QPushButton(Tr(Cancel, language), GroupBox1);
    auto *paths = new QGridLayout(GroupBox1);
    paths->addWidget(new QLabel(Tr(ServerPathLabel, language), GroupBox1), 0, 0);
    paths->addWidget(LbServerPath, 0, 1, 1, 2);
    paths->addWidget(new QLabel(Tr(LocalPathLabel, language), GroupBox1), 1, 0);
    paths->addWidget(EdtLocalPath, 1, 1);
    paths->addWidget(BtSelectPath, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtShowDiff);
    buttons->addWidget(BtCancel);
    paths->addLayout(buttons, 2, 0, 1, 3);

    Panel1 = new QWidget(this);
    // Three legends a line: five in one would not fit the window's width.
    auto *legend = new QGridLayout;
    int legendIndex = 0;
    for (const auto &[text, kind] :
         {std::pair{LegendSame, int(DT_Same)}, std::pair{LegendServerOnly, int(DT_ServerOnly)},
          std::pair{LegendLocalNewer, int(DT_LocalNewer)}, std::pair{LegendLocalOnly, int(DT_LocalOnly)},
          std::pair{LegendServerNewer, int(DT_ServerNewer)}}) {
        auto *l = new QLabel(Tr(text, language), Panel1);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, KindColor(kind));
        l->setPalette(p);
        // Three to a line: indices 0 to 2 fill row 0, and 3 and 4 go to row 1 at columns 0 and 1.
        legend->addWidget(l, legendIndex / 3, legendIndex % 3);
        ++legendIndex;
    }
    Label2 = new QLabel(Panel1);
    Label3 = new QLabel(Panel1);
    for (QLabel *l : {Label2, Label3})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LVServerFiles = list(Panel1, {Tr(ColName, language), Tr(ColUser, language), Tr(ColModified, language),
                                  Tr(ColId, language), Tr(ColDrawType, language)});
    // The server list shows no scroll bars; it scrolls with the local list's vertical bar, linked
    // below.
    LVServerFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LVServerFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LVLocalFiles = list(Panel1, {Tr(ColName, language), Tr(ColModified, language), Tr(ColDrawType, language)});
    LVLocalFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The id and the class stay in the rows; they are not shown, as the lists have no room for them.
    LVServerFiles->setColumnHidden(3, true);
    LVServerFiles->setColumnHidden(4, true);
    // Column 2 of the local list holds the class, kept like the server list's.
    LVLocalFiles->setColumnHidden(2, true);
    MemoHint = new QPlainTextEdit(Panel1);
    MemoHint->setReadOnly(true);
    MemoHint->setMaximumHeight(120);
    auto *grid = new QGridLayout(Panel1);
    grid->addLayout(legend, 0, 0, 1, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Label3, 1, 1);
    grid->addWidget(LVServerFiles, 2, 0);
    grid->addWidget(LVLocalFiles, 2, 1);
    grid->addWidget(MemoHint, 3, 0, 1, 2);
    // Only the path panel shows until ShowDiff.
    Panel1->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addWidget(Panel1, 1);

    PmOperate = new QMenu(this);
    N1 = PmOperate->addAction(Tr(MenuUpload, language));
    N2 = PmOperate->addAction(Tr(MenuGetNewest, language));
    N3 = PmOperate->addAction(Tr(MenuCheckOut, language));
    N4 = PmOperate->addAction(Tr(MenuCheckIn, language));
    N5 = PmOperate->addAction(Tr(MenuUndo, language));
    PmOperate->addSeparator();
    N7 = PmOperate->addAction(Tr(MenuDiffOnly, language));
    N8 = PmOperate->addAction(Tr(MenuShowAll, language));
    // All rows show at first, so only the differences-only entry is enabled.
    N8->setEnabled(false);
    // One handler serves the whole menu: act tells the entries apart by their pointers.
    connect(PmOperate, &QMenu::triggered, this, &TShowDiffFrm::act);
    for (QTreeWidget *l : {LVServerFiles, LVLocalFiles}) {
        connect(l, &QWidget::customContextMenuRequested, this,
                [this, l](const QPoint &at) { PmOperate->popup(l->viewport()->mapToGlobal(at)); });
        connect(l, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem *item) { doubleClicked(item->data(0, kRowRole).toInt()); });
        // Both lists show the same rows: a selection in one is the selection in the other.
        connect(l, &QTreeWidget::itemSelectionChanged, this, [this, l] {
            // Selecting in the other list emits its own itemSelectionChanged; without this guard
            // that handler would clear and redo the first list's selection.
            if (FSyncing)
                return;
            FSyncing = true;
            QTreeWidget *other = l == LVServerFiles ? LVLocalFiles : LVServerFiles;
            other->clearSelection();
            for (QTreeWidgetItem *item : l->selectedItems()) {
                // fill adds each pair in the same order, so the twin sits at the same top-level
                // index.
                if (QTreeWidgetItem *twin = other->topLevelItem(l->indexOfTopLevelItem(item))) {
                    twin->setSelected(true);
                    other->scrollToItem(twin);
                }
            }
            FSyncing = false;
        });
    }
    // Each bar follows the other; setValue with the value a bar already has emits nothing, so the
    // pair does not loop.
    connect(LVLocalFiles->verticalScrollBar(), &QScrollBar::valueChanged, LVServerFiles->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(LVServerFiles->verticalScrollBar(), &QScrollBar::valueChanged, LVLocalFiles->verticalScrollBar(),
            &QScrollBar::setValue);

    connect(BtShowDiff, &QPushButton::clicked, this, &TShowDiffFrm::ShowDiff);
    connect(BtCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(BtSelectPath, &QPushButton::clicked, this, [this] {
        auto *dialog = new QFileDialog(this, Tr(edituitext::SelPath, FHS_Language),
                                       QFileInfo(EdtLocalPath->text()).isDir() ? EdtLocalPath->text() : QString());
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
            EdtLocalPath->setText(IncludeTrailingSeparator(folder));
            raise();
            activateWindow();
        });
        dialog->open();
    });
}

TShowDiffFrm::~TShowDiffFrm()
{
    // A question waiting for its answer takes "no"; the action ends on its own and its result
    // goes nowhere.
    FCancel->cancel();
}

void TShowDiffFrm::runAction(std::function<bool(TFolderCompare &)> work)
{
    // The worker holds this copy of the pointer, which keeps the comparison alive even if Init
    // later replaces FCompare. The work root is read again from the configuration for each run.
    std::shared_ptr<TFolderCompare> compare = FCompare;
    compare->FileRoot = ClientConfig().WorkRoot();
    // The worker holds the comparison and reports only through the window's hand-over: it may
    // outlive the window.
    const HandOffTarget window(this);
    FWork.setFuture(QtConcurrent::run([window, compare, work = std::move(work)] {
        const bool result = work(*compare);
        // After the action's lines, through the same hand-over: the result never overtakes one.
        window.post([result](TShowDiffFrm &w) {
            // FDone is cleared before it runs, so Busy no longer counts this result, and a new
            // FDone set inside it is not wiped out afterwards.
            auto done = std::move(w.FDone);
            w.FDone = nullptr;
            if (done)
                done(result);
        });
        return result;
    }));
}

void TShowDiffFrm::updatePaths()
{
    // The path panel gets the paths whole; the labels above the lists get them shortened.
    LbServerPath->setText(FCompare->ServerPath());
    EdtLocalPath->setText(FCompare->LocalPath());
    showPath(Label2, FCompare->ServerPath());
    showPath(Label3, FCompare->LocalPath());
}

void TShowDiffFrm::fitColumns()
{
    // The time column holds a whole time in bold; the names take what is left.
    QFont bold = LVServerFiles->font();
    bold.setBold(true);
    // The time column fits a bold sample time plus 16 pixels of padding.
    const int timeWidth = QFontMetrics(bold).horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16;
    const int width = LVLocalFiles->viewport()->width();
    // Local list: with a 400 pixel viewport the time takes max(160, timeWidth) and the name takes
    // the rest, never under 40.
    const int localTime = std::max(width * 2 / 5, timeWidth);
    LVLocalFiles->setColumnWidth(0, std::max(width - localTime, 40));
    LVLocalFiles->setColumnWidth(1, localTime);
    const int serverWidth = LVServerFiles->viewport()->width();
    // Server list: with 400 pixels the time takes max(120, timeWidth), the user max(80, its
    // header's width plus 16), and the name what remains, at least 40.
    const int serverTime = std::max(serverWidth * 3 / 10, timeWidth);
    const int user =
        std::max(serverWidth / 5,
                 LVServerFiles->header()->fontMetrics().horizontalAdvance(LVServerFiles->headerItem()->text(1)) + 16);
    LVServerFiles->setColumnWidth(0, std::max(serverWidth - serverTime - user, 40));
    LVServerFiles->setColumnWidth(1, user);
    LVServerFiles->setColumnWidth(2, serverTime);
    // The path labels are shortened again for their new widths.
    for (QLabel *l : {Label2, Label3})
        showPath(l, l->property("path").toString());
}

void TShowDiffFrm::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Runs after the base handling, so every resize refits the columns and the shortened paths.
    fitColumns();
}

void TShowDiffFrm::Init(int OwnerId, std::int64_t FolderId)
{
    // A call while an action is in flight or awaiting its result is dropped.
    if (Busy())
        return;
    // FIniFilePath must be set before this; the new comparison reads its records from it.
    FCompare = std::make_shared<TFolderCompare>(FHS_Language, TCheckoutRecords(FIniFilePath));
    // This run only fetches the folder's paths, so its result just updates the path texts; it
    // always reports true.
    FDone = [this](bool) { updatePaths(); };
    runAction([OwnerId, FolderId](TFolderCompare &c) {
        c.Init(OwnerId, FolderId);
        return true;
    });
}

void TShowDiffFrm::ShowDiff()
{
    if (Busy())
        return;
    GroupBox1->hide();
    Panel1->show();
    // The window grows to 840 by 660; when the frame then leaves the screen's available area, it
    // is centred there.
    resize(840, 660);
    // Grown from the small path panel: kept on the screen.
    if (const QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        const QRect frame = frameGeometry();
        if (!area.contains(frame))
            move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    // The comparison takes the local folder from the box, whether the user picked it or Init's
    // answer filled it.
    FCompare->SetLocalPath(EdtLocalPath->text());
    updatePaths();
    Refresh();
}

void TShowDiffFrm::Refresh()
{
    if (Busy())
        return;
    FDone = [this](bool ok) {
        // A failed fetch adds a line with the server path and the error, yet the rows the
        // comparison holds are still shown.
        if (!ok)
            ShowHint(FCompare->ServerPath(), FCompare->ErrorText());
        updatePaths();
        // A fetch always shows all rows again, so the differences-only toggle is reset.
        N7->setEnabled(true);
        N8->setEnabled(false);
        QList<CompareRow> rows = FCompare->Rows();
        fill(rows);
        Q_EMIT Shown();
    };
    runAction([](TFolderCompare &c) { return c.Refresh(); });
}

void TShowDiffFrm::fill(const QList<CompareRow> &rows)
{
    // Rows keep their index in the whole comparison, also when only the differences show.
    const QList<CompareRow> &all = FCompare->Rows();
    LVServerFiles->clear();
    LVLocalFiles->clear();
    qsizetype next = 0;
    for (const CompareRow &row : rows) {
        // The search resumes after the last match, so rows must keep the comparison's order. With
        // all = a, b, c and rows = b, c, b is found at 1 and next becomes 2, then c is found at 2.
        // A row not found keeps -1.
        int index = -1;
        for (qsizetype i = next; i < all.size(); ++i) {
            if (all[i].name() == row.name() && all[i].kind == row.kind) {
                index = int(i);
                next = i + 1;
                break;
            }
        }
        const bool folder = row.isFolder();
        const QString server = row.server ? row.server->Name : QString();
        const QString local = row.local ? row.local->Name : QString();
        auto *s = new QTreeWidgetItem(LVServerFiles,
                                      {server, row.server ? row.server->CheckOutUser : QString(), timeText(row.server),
                                       row.server && row.server->Id ? QString::number(row.server->Id) : QString(),
                                       QString::number(row.kind)});
        auto *l = new QTreeWidgetItem(LVLocalFiles, {local, timeText(row.local), QString::number(row.kind)});
        for (QTreeWidgetItem *item : {s, l}) {
            item->setData(0, kRowRole, index);
            // A side with no name stays blank in plain type; the index is still stored on it.
            if (item->text(0).isEmpty())
                continue;
            QFont f = item->font(0);
            // Folders are bold and black; files are bold unless the sides are the same, and take
            // their class colour.
            f.setBold(folder || row.kind != DT_Same);
            const QColor color = folder ? QColor(Qt::black) : KindColor(row.kind);
            for (int c = 0; c < item->columnCount(); ++c) {
                item->setFont(c, f);
                item->setForeground(c, color);
            }
        }
    }
    fitColumns();
}

void TShowDiffFrm::doubleClicked(int row)
{
    // Only a server folder with a nonzero id can be entered; anything else, or a -1 or
    // out-of-range index, does nothing.
    if (Busy() || row < 0 || row >= FCompare->Rows().size())
        return;
    const CompareRow target = FCompare->Rows()[row];
    if (!target.server || !target.server->IsFolder || target.server->Id == 0)
        return;
    FDone = [this](bool ok) {
        if (!ok)
            ShowHint(FCompare->ServerPath(), FCompare->ErrorText());
        updatePaths();
        N7->setEnabled(true);
        N8->setEnabled(false);
        QList<CompareRow> rows = FCompare->Rows();
        fill(rows);
        Q_EMIT Shown();
    };
    // Enter runs first and then Refresh; a failed Enter skips the fetch, and FDone still fills the
    // rows the comparison holds.
    runAction([target](TFolderCompare &c) { return c.Enter(target) && c.Refresh(); });
}

QList<int> TShowDiffFrm::selectedRows() const
{
    QList<int> rows;
    // Only the server list is read, since the synced selection makes it the same rows as the local
    // one.
    for (QTreeWidgetItem *item : LVServerFiles->selectedItems())
        rows.append(item->data(0, kRowRole).toInt());
    // The comparison's ActionRows decides which of these indices the actions receive.
    return FCompare->ActionRows(rows);
}

void TShowDiffFrm::ShowHint(const QString &name, const QString &text)
{
    MemoHint->appendPlainText(name + QStringLiteral(": ") + text);
}

void TShowDiffFrm::act(QAction *action)
{
    if (Busy())
        return;
    // The two view toggles work at once on the rows already fetched, with no worker, though they
    // are still refused while busy.
    if (action == N7) {
        fill(DifferencesOnly(FCompare->Rows()));
        N7->setEnabled(false);
        N8->setEnabled(true);
        return;
    }
    if (action == N8) {
        fill(FCompare->Rows());
        N7->setEnabled(true);
        N8->setEnabled(false);
        return;
    }
    const QList<int> rows = selectedRows();
    // An empty selection only brings up the "not selected" notice.
    if (rows.isEmpty()) {
        FPrompts.show(this, ShellPrompts::Information, Tr(edittext::Hint, FHS_Language),
                      Tr(edittext::NotSel, FHS_Language));
        return;
    }
    if (action == N3 || action == N4 || action == N5) {
        // Check-out is mode 0, check-in 1 and undo 2.
        versionControl(rows, action == N3 ? 0 : action == N4 ? 1 : 2);
        return;
    }
    const HandOffTarget window(this);
    auto questions = TWindowQuestions::Create(this, FPrompts, Tr(edittext::Hint, FHS_Language), FHS_Language);
    // The comparison holds only a raw pointer; FDone and the worker both capture the shared
    // questions, which keeps them alive as long as either needs them.
    FCompare->Questions = questions.get();
    // Each hint line is posted to the window rather than appended from the worker.
    FCompare->OnHint = [window](const QString &line) {
        window.post([line](TShowDiffFrm &w) { w.MemoHint->appendPlainText(line); });
    };
    const bool upload = action == N1;
    // Detaches the questions and the hint lines, refills all rows from the comparison, and after a
    // successful upload fetches both sides again.
    FDone = [this, questions, upload](bool refresh) {
        FCompare->Questions = nullptr;
        FCompare->OnHint = nullptr;
        fill(FCompare->Rows());
        Q_EMIT Shown();
        if (upload && refresh)
            Refresh();
    };
    // The questions go with the worker, which may outlive the window.
    runAction([rows, upload, questions](TFolderCompare &c) {
        if (upload)
            return c.Upload(rows);
        // Getting the newest version always reports false, so no fetch follows it.
        c.GetNewest(rows);
        return false;
    });
}

void TShowDiffFrm::versionControl(const QList<int> &rows, int mode)
{
    QStringList keys, names;
    for (int i : rows) {
        const CompareRow &row = FCompare->Rows()[i];
        // Rows with no server side, no name, or the parent entry ".." are skipped.
        if (!row.server || row.server->Name.isEmpty() || row.server->Name == QLatin1String(".."))
            continue;
        // Check-in and undo only for files somebody has checked out.
        if (mode != 0 && row.server->CheckOutUser.isEmpty())
            continue;
        // The keys are the server ids as decimal text, in the same order as the names.
        keys.append(QString::number(row.server->Id));
        names.append(row.server->Name);
    }
    // With nothing left to act on, no dialog opens.
    if (keys.isEmpty())
        return;
    // The dialog is a child of this window and deletes itself when closed. Its lines go to the
    // hint box, and its refresh callback fetches both sides again.
    auto *frm = new TVersionControlFrm(FHS_Language, FPrompts, this);
    frm->setAttribute(Qt::WA_DeleteOnClose);
    frm->FIniFilePath = FIniFilePath;
    frm->OpenFile = OpenFile;
    frm->OpenFolder = OpenFolder;
    frm->Init(keys, names);
    frm->SetHandle([this](const QString &name, const QString &text) { ShowHint(name, text); }, [this] { Refresh(); });
    // Check-out shows the dialog modally with the local folder as its check-out path; check-in and
    // undo start straight away.
    if (mode == 0) {
        frm->SetCheckoutPath(EdtLocalPath->text());
        frm->setModal(true);
        frm->show();
    } else if (mode == 1) {
        frm->BathCheckin();
    } else {
        frm->CancelCheckout();
    }
}

} // namespace ov
