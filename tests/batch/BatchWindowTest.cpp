// The batch window and its task editor against the reference server.
#include "batch/AddTask.h"
#include "batch/BatchDialogs.h"
#include "batch/BatchFileDealMain.h"
#include "batch/BatchMessages.h"
#include "batch/BatchTasks.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "foundation/Codes.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/ShowFiles.h"
#include "shell/ORVAClientFrm.h"
#include "tests/batch/BatchUiTests.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QtTest>
#include <memory>

using namespace ov;
using namespace ov::test;

namespace {

constexpr int kWait = 120000;

// A server with alice and her folder "Docs".
struct Site {
    explicit Site(const QStringList &seeds = {})
    {
        ServerProcess::Options o;
        o.args =
            QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                        QStringLiteral("--add-folder"), QStringLiteral("alice:Docs")} +
            seeds;
        server = std::make_unique<ServerProcess>(o);
    }
    bool start()
    {
        if (!server->start())
            return false;
        alice = std::int32_t(server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        docs = server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
        TClientConfigX &config = ConfigFor(*server);
        HandOver(config, *server, QStringLiteral("alice"), QStringLiteral("secret"));
        return alice > 0 && docs > 0;
    }
    // The names of the files in Docs.
    QStringList docsFiles() const
    {
        auto client = TRobotTcpClient::FromConfig();
        QString text;
        if (client->LoadFolderFiles(alice, text, docs) != answer::Success)
            return {QStringLiteral("error: ") + client->GetLastError()};
        QStringList names;
        for (const FolderFileInfo &f : ParseFolderFiles(text))
            names << f.name;
        names.sort();
        return names;
    }
    std::unique_ptr<ServerProcess> server;
    std::int32_t alice = 0;
    std::int64_t docs = 0;
};

void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray block(64 * 1024, 'x');
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), std::min<qint64>(left, block.size()));
}

TBatchTransport uploadTask(const Site &site, const QString &source)
{
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    t.TranStyle = TS_Upload;
    t.FF = taskform::Folder;
    t.DestOwnerId = site.alice;
    t.DestFolderId = site.docs;
    t.DestFolderName = QStringLiteral("Docs");
    t.SourceFolderName = source;
    t.IncludeRootPath = false;
    return t;
}

QList<std::int32_t> idsOf(BatchController &c, BatchController::TaskList list)
{
    QList<std::int32_t> ids;
    for (const TBatchTransport &t : c.tasksOf(list))
        ids << t.Id;
    return ids;
}

QList<std::int32_t> gridIds(TBatchFileDealMainFrm &w)
{
    QList<std::int32_t> ids;
    for (int row = 0; row < w.sgTaskList->rowCount(); ++row)
        ids << w.TaskIdAt(row);
    return ids;
}

// The window as the main window starts it: tasks run, the first list shown.
std::unique_ptr<TBatchFileDealMainFrm> openWindow(Desk &desk)
{
    auto w = std::make_unique<TBatchFileDealMainFrm>(desk.services);
    w->Controller().setEndOfRunPause(0);
    w->resize(1000, 700);
    w->show();
    PostClientMessage(w.get(), UM_BatchShow);
    QCoreApplication::processEvents();
    return w;
}

} // namespace

void BatchWindowTest::init()
{
    // Every test starts with an empty store and no indexes.
    QFile::remove(GetConfigFolder() + QStringLiteral("btr.sys"));
    QDir(TBatchTranConfig::IndexFolder()).removeRecursively();
}

void BatchWindowTest::uploadThroughTheEditorRunsToCompletion()
{
    Site site;
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    ClientConfig().SetIsIncludeRoot(false);
    QTemporaryDir local;
    writeFile(local.filePath(QStringLiteral("a.txt")), 100);
    writeFile(local.filePath(QStringLiteral("b.bin")), 3 * 1024 * 1024);
    writeFile(local.filePath(QStringLiteral("c.txt")), 5000);

    Desk desk;
    auto w = openWindow(desk);
    // The rest a worker takes after a run is long: a finished task does not wait for it.
    w->Controller().setEndOfRunPause(600000);
    QCOMPARE(w->CurrentList(), 1);
    QCOMPARE(w->tvTask->topLevelItem(0)->text(0), QStringLiteral("Bulk upload task"));
    QCOMPARE(w->tvTask->topLevelItem(1)->child(2)->text(0), QStringLiteral("Dustbin "));
    QCOMPARE(w->sgTaskList->horizontalHeaderItem(3)->text(), QStringLiteral("File number"));

    // The progress the window showed while the task ran, looked at right after the window has
    // handled each report (connected after it) and each repaint: the files, the bytes, the grid's
    // cells and the list agree every time.
    QStringList filesShown;
    QStringList counts;
    QStringList totals; // the byte total the details show
    QStringList disagreements;
    const auto look = [&] {
        const int row = w->RowOf(w->TaskIdAt(0));
        if (w->CurrentList() != 1 || row < 0 || !w->Controller().worker(w->TaskIdAt(0)) ||
            w->lbNumInfo->text().isEmpty())
            return;
        const QString num = w->lbNumInfo->text();
        const int done = num.section(QLatin1Char('/'), 0, 0).toInt();
        const int all = num.section(QLatin1Char('/'), 1, 1).toInt();
        const int cell = w->sgTaskList->item(row, TBatchFileDealMainFrm::ColScale)->data(Qt::UserRole + 1).toInt();
        const QString what = QStringLiteral("%1 %2 bar %3/%4 cell %5%: ")
                                 .arg(num, w->lbSizeInfo->text())
                                 .arg(w->pbSize->value())
                                 .arg(w->pbSize->maximum())
                                 .arg(cell);
        if (w->sgTaskList->item(row, TBatchFileDealMainFrm::ColCount)->text() !=
            QStringLiteral(" total %1, Completed %2").arg(all).arg(done))
            disagreements << what + w->sgTaskList->item(row, TBatchFileDealMainFrm::ColCount)->text();
        if (w->pbCount->value() != done || w->pbCount->maximum() != std::max(1, all))
            disagreements << what + QStringLiteral("file bar %1").arg(w->pbCount->value());
        if (cell != w->pbSize->value() / 10)
            disagreements << what + QStringLiteral("byte bar and cell");
        if (all > 0 && done == all && (cell != 100 || w->pbSize->value() != 1000))
            disagreements << what + QStringLiteral("all files done, not all bytes");
        if (all > 0 && done < all && cell == 100)
            disagreements << what + QStringLiteral("whole before the files");
        counts << num;
        totals << w->lbSizeInfo->text().section(QLatin1Char('/'), 1);
    };
    connect(
        &w->Controller(), &BatchController::fileStarted, w.get(),
        [&] { filesShown << QFileInfo(w->edtFileName->text()).fileName() + QLatin1Char(':') + w->lbSt->text(); },
        Qt::DirectConnection);
    connect(&w->Controller(), &BatchController::filesDone, w.get(), look, Qt::DirectConnection);
    connect(&w->Controller(), &BatchController::transferProgress, w.get(), look, Qt::DirectConnection);
    connect(w.get(), &TBatchFileDealMainFrm::repainted, w.get(), look, Qt::DirectConnection);
    QSignalSpy appended(w.get(), &TBatchFileDealMainFrm::taskAppended);

    w->AppendTask(uploadTask(site, local.path()));
    QPointer<TTaskAddFrm> editor = w->Editor();
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->lbKind->text(), QStringLiteral("Bulk upload"));
    QCOMPARE(editor->lbSource->text(), QStringLiteral("Source folder:"));
    QVERIFY(editor->edtDest->isReadOnly());
    QCOMPARE(editor->edtDest->toolTip(), QStringLiteral("%1-%2").arg(site.alice).arg(site.docs));
    QVERIFY(!editor->cbIncludeRoot->isChecked());
    editor->btnSave->click();
    QVERIFY(desk.prompts.shown.empty());
    QCOMPARE(appended.size(), 1);
    const std::int32_t id = appended.first().first().toInt();

    // At once in the uploading list, selected, with its details; then it runs to completion.
    QCOMPARE(w->CurrentList(), 1);
    QCOMPARE(gridIds(*w), QList<std::int32_t>{id});
    QCOMPARE(w->sgTaskList->selectedRanges().size(), 1);
    QCOMPARE(w->pcDetail->currentIndex(), int(TBatchFileDealMainFrm::TabDetails));
    QVERIFY(!w->lbSt->text().isEmpty());
    QTRY_VERIFY(editor.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(idsOf(w->Controller(), BatchController::UploadDone).contains(id), kWait);
    QCOMPARE(site.docsFiles(),
             (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.bin"), QStringLiteral("c.txt")}));
    filesShown.sort();
    QCOMPARE(filesShown, (QStringList{QStringLiteral("a.txt:Bulk upload"), QStringLiteral("b.bin:Bulk upload"),
                                      QStringLiteral("c.txt:Bulk upload")}));
    QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QLatin1Char('\n'))));
    QVERIFY2(!counts.isEmpty() && counts.last() == QStringLiteral("3/3"), qPrintable(counts.join(' ')));
    // The run's bytes: all three files, whatever went at once.
    const QString total = QString::number((100 + 3 * 1024 * 1024 + 5000) / 1024 + 1) + QLatin1Char('K');
    QCOMPARE(totals.last(), total);

    // Done: at once out of the uploading list into the completed one, whole in its cell and its
    // details, with its end time and its log.
    QVERIFY(gridIds(*w).isEmpty());
    w->tvTask->setCurrentItem(w->tvTask->topLevelItem(0)->child(1));
    QCOMPARE(w->CurrentList(), 2);
    QCOMPARE(gridIds(*w), QList<std::int32_t>{id});
    QCOMPARE(w->sgTaskList->item(0, TBatchFileDealMainFrm::ColScale)->data(Qt::UserRole + 1).toInt(), 100);
    QVERIFY(!w->sgTaskList->item(0, TBatchFileDealMainFrm::ColEnd)->text().isEmpty());
    w->SelectRow(0);
    QCOMPARE(w->lbSt->text(), QStringLiteral("Task completed"));
    QCOMPARE(w->pbSize->value(), w->pbSize->maximum());
    QCOMPARE(w->pbCount->value(), w->pbCount->maximum());
    QVERIFY(!w->pm_Pause->isEnabled());
    QVERIFY(!w->sbPause->isEnabled());
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabConditions);
    QVERIFY(w->moTaskInfo->toPlainText().startsWith(QStringLiteral("-------- Bulk upload of folder files--------")));
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabLog);
    QVERIFY2(w->moLog->toPlainText().contains(QStringLiteral("b.bin")), qPrintable(w->moLog->toPlainText()));

    // Run again from the start: the same files, the same byte total, the same agreement.
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabDetails);
    counts.clear();
    totals.clear();
    w->actRestart();
    w->ShowList(1);
    QCOMPARE(gridIds(*w), QList<std::int32_t>{id});
    w->SelectRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(idsOf(w->Controller(), BatchController::UploadDone).contains(id), kWait);
    QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QLatin1Char('\n'))));
    QVERIFY2(!counts.isEmpty() && counts.last() == QStringLiteral("3/3"), qPrintable(counts.join(' ')));
    QCOMPARE(totals.last(), total);
}

void BatchWindowTest::logMemoFollowsTheSelectedWorker()
{
    Site site;
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    ClientConfig().SetIsIncludeRoot(false);
    QTemporaryDir local;
    writeFile(local.filePath(QStringLiteral("a.txt")), 100);
    writeFile(local.filePath(QStringLiteral("b.txt")), 200);
    Desk desk;
    auto w = openWindow(desk);
    TBatchTransport task = uploadTask(site, local.path());
    task.TaskCyc = 1; // periodic: after its run the worker waits, quiet, for the next one
    QSignalSpy over(&w->Controller(), &BatchController::runOver);
    const std::int32_t id = w->Controller().appendTask(task);
    QVERIFY(id > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!over.isEmpty(), kWait);
    TCustomBathFileDeal *worker = w->Controller().worker(id);
    QVERIFY(worker);
    w->ShowList(BatchController::UploadList);
    QVERIFY(w->RowOf(id) >= 0);
    w->SelectRow(w->RowOf(id));

    // Chosen, the log tab shows the worker's log.
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabLog);
    const QString shown = w->moLog->toPlainText();
    QCOMPARE(shown, worker->LogText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY2(shown.contains(QStringLiteral("b.txt")), qPrintable(shown));

    // A line that comes while another tab is open joins the memo, which is not read again: the
    // line (sent here, not in the log file) is there once, after the rest.
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabDetails);
    Q_EMIT w->Controller().logLine(id, QStringLiteral("a line while hidden"));
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabLog);
    QCOMPARE(w->moLog->toPlainText(), shown + QStringLiteral("\na line while hidden"));
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabConditions);
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabLog);
    QCOMPARE(w->moLog->toPlainText(), shown + QStringLiteral("\na line while hidden"));

    // A line the memo missed (the row was not the chosen one) has the log read again.
    w->sgTaskList->clearSelection();
    Q_EMIT w->Controller().logLine(id, QStringLiteral("a line not shown"));
    w->SelectRow(w->RowOf(id));
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabDetails);
    w->pcDetail->setCurrentIndex(TBatchFileDealMainFrm::TabLog);
    QCOMPARE(w->moLog->toPlainText(), shown);
}

void BatchWindowTest::pauseRestartAndDeleteMoveTasksBetweenLists()
{
    Site site;
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    ClientConfig().SetIsIncludeRoot(false);
    QTemporaryDir local;
    writeFile(local.filePath(QStringLiteral("one.txt")), 2000);

    // Stored before the window starts: a paused task, a finished one, and a periodic one that
    // waits for its next run.
    {
        TBatchTranConfig store;
        TBatchTransport paused = uploadTask(site, local.path() + QLatin1Char('/'));
        paused.Id = 101;
        paused.St = taskstate::Paused;
        TBatchTransport done = paused;
        done.Id = 102;
        done.St = taskstate::Finished;
        TBatchTransport waiting = paused;
        waiting.Id = 103;
        waiting.St = taskstate::Waiting;
        waiting.TaskCyc = 48;
        waiting.RunEndTime = DateTime::now();
        waiting.TaskStartTime = DateTime::now();
        // In the dustbin: one that ran once, one that runs periodically.
        TBatchTransport binned = paused;
        binned.Id = 104;
        binned.St = taskstate::Deleted;
        TBatchTransport binnedPeriodic = waiting;
        binnedPeriodic.Id = 105;
        binnedPeriodic.St = taskstate::Removed;
        TBatchTransport failed = paused;
        failed.Id = 106;
        failed.St = taskstate::Failed;
        for (const TBatchTransport &t : {paused, done, waiting, binned, binnedPeriodic, failed})
            store.AddTask(t);
        store.Save();
    }
    Desk desk;
    auto w = openWindow(desk);
    BatchController &c = w->Controller();
    QCOMPARE(gridIds(*w), (QList<std::int32_t>{101, 103, 106}));
    // A task with a worker shows the worker's counts and speed; one without, its start time.
    const int waitingRow = w->RowOf(103);
    QVERIFY2(w->sgTaskList->item(waitingRow, TBatchFileDealMainFrm::ColCount)->text().startsWith(" total "),
             qPrintable(w->sgTaskList->item(waitingRow, TBatchFileDealMainFrm::ColCount)->text()));
    QVERIFY(w->sgTaskList->item(waitingRow, TBatchFileDealMainFrm::ColSpeed)->text().startsWith("Per second "));
    QVERIFY(w->sgTaskList->item(waitingRow, TBatchFileDealMainFrm::ColEnd)->text().isEmpty());
    // A stopped task says why, in its colour.
    w->SelectRow(w->RowOf(106));
    QCOMPARE(w->lbSt->text(), QStringLiteral("Task error,unable to continue"));
    QVERIFY(
        w->lbLog->text().endsWith(QStringLiteral(" Click transmission log to view the detailed error information")));
    QVERIFY(w->lbLog->styleSheet().contains(QStringLiteral("#FA6400")));
    // The server refused a bulk download.
    QCoreApplication::postEvent(&w->Controller(), new BatchMessageEvent(UMRobotProhibitsBulkDownload, 0));
    QTRY_COMPARE(desk.prompts.lastText(), QStringLiteral("System prohibits bulk download!"));
    // A second start of all tasks makes no second set of workers.
    TCustomBathFileDeal *first = c.worker(101);
    QVERIFY(first);
    QVERIFY(!c.worker(102)); // done once: no worker
    PostClientMessage(w.get(), UM_BatchShow);
    QCoreApplication::processEvents();
    QCOMPARE(c.worker(101), first);
    QCOMPARE(c.workers().size(), 3);

    // The paused task: Start on, Pause and Restart off.
    w->SelectRow(w->RowOf(101));
    QVERIFY(w->pm_Start->isEnabled());
    QVERIFY(!w->pm_Pause->isEnabled());
    QVERIFY(!w->pm_Restart->isEnabled());
    // Pause the waiting one: it stays in the list, paused.
    w->SelectRow(w->RowOf(103));
    QVERIFY(w->pm_Pause->isEnabled());
    w->actPause();
    QCOMPARE(c.store().GetTask(103).St, std::uint8_t(taskstate::Paused));
    QCOMPARE(gridIds(*w), (QList<std::int32_t>{101, 103, 106}));
    QVERIFY(w->pm_Start->isEnabled());
    QVERIFY(!w->pm_Pause->isEnabled());

    // Modify settings: the stored task in the editor; the change reaches the store and its worker.
    w->actResetTaskInfo();
    QPointer<TTaskAddFrm> editor = w->Editor();
    QVERIFY(editor);
    QVERIFY(editor->rbCycle->isChecked());
    QCOMPARE(editor->cbCycle->currentText(), QStringLiteral("48.00"));
    QVERIFY(!editor->btnSelectFiles->isEnabled()); // its worker holds the index
    editor->cbCycle->setCurrentText(QStringLiteral("12"));
    editor->btnSave->click();
    QCOMPARE(c.store().GetTask(103).TaskCyc, 12.0);
    QCOMPARE(c.store().GetTask(103).St, std::uint8_t(taskstate::Paused));
    QCOMPARE(c.worker(103)->TaskInfo().TaskCyc, 12.0);
    QTRY_VERIFY(editor.isNull());

    // Without a selection the actions say so.
    w->sgTaskList->clearSelection();
    w->actStart();
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("First select a task!"));

    // The completed list: Start, Pause, Start all and Stop all are off; Restart sends the task
    // back to the uploading list, where it runs and comes back.
    w->ShowList(2);
    QCOMPARE(gridIds(*w), QList<std::int32_t>{102});
    QVERIFY(w->sgTaskList->item(0, TBatchFileDealMainFrm::ColCount)->text().isEmpty());
    QCOMPARE(w->sgTaskList->item(0, TBatchFileDealMainFrm::ColStart)->text().size(), 8); // HH:mm:ss
    for (QToolButton *b : {w->sbStart, w->sbPause, w->sbStartAll, w->sbStopAll})
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    w->SelectRow(0);
    QVERIFY(w->pm_Restart->isEnabled());
    w->actRestart();
    QVERIFY(idsOf(c, BatchController::UploadList).contains(102));
    QVERIFY(!idsOf(c, BatchController::UploadDone).contains(102));
    QTRY_VERIFY_WITH_TIMEOUT(idsOf(c, BatchController::UploadDone).contains(102), kWait);
    QCOMPARE(site.docsFiles(), QStringList{QStringLiteral("one.txt")});

    // Delete: the task leaves the uploading list and the store, with its index.
    w->ShowList(1);
    w->SelectRow(w->RowOf(101));
    w->actDel();
    QVERIFY(!gridIds(*w).contains(101));
    QVERIFY(w->lbSt->text().isEmpty());
    QVERIFY(!c.store().HasTask(101));
    QVERIFY(!c.worker(101));

    // Stop all pauses every task of the list.
    w->SelectRow(w->RowOf(103));
    w->actStart();
    QCOMPARE(c.store().GetTask(103).St, std::uint8_t(taskstate::Running));
    w->actPauseAll();
    QCOMPARE(c.store().GetTask(103).St, std::uint8_t(taskstate::Paused));

    // Delete all on the dustbin only marks the tasks: those without a period leave the store.
    w->ShowList(3);
    QCOMPARE(gridIds(*w), (QList<std::int32_t>{104, 105}));
    w->actDelAll();
    QVERIFY(!c.store().HasTask(104));
    QVERIFY(c.store().HasTask(105));
    QCOMPARE(gridIds(*w), QList<std::int32_t>{105});
    // Delete all on the uploading list deletes every listed task.
    w->ShowList(1);
    QCOMPARE(gridIds(*w), (QList<std::int32_t>{103, 106}));
    w->actDelAll();
    QVERIFY(gridIds(*w).isEmpty());
    QVERIFY(!c.store().HasTask(103));
    QVERIFY(!c.worker(103));
    // The completed task stayed where it was; deleted, its index goes with it.
    w->ShowList(2);
    QCOMPARE(gridIds(*w), QList<std::int32_t>{102});
    // (A run-once task drops its index when it completes: as if one were left.)
    for (const char *ext : {".fln", ".std", ".log"})
        QVERIFY(SaveAnsiTextFile(TBatchTranConfig::IndexFileName(102, ext), QByteArrayLiteral("x")));
    w->SelectRow(0);
    w->actDel();
    QVERIFY(gridIds(*w).isEmpty());
    QVERIFY(!c.store().HasTask(102));
    QVERIFY(!QFile::exists(TBatchTranConfig::IndexFileName(102, ".fln")));
}

void BatchWindowTest::clipboardTaskHandOver()
{
    Site site;
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    ClientConfig().SetIsIncludeRoot(false);
    QTemporaryDir local;
    writeFile(local.filePath(QStringLiteral("web.txt")), 10);
    Desk desk;
    auto w = openWindow(desk);

    // Refused hand-overs open no editor.
    w->AppendTask(QStringLiteral("[TranStyle]1[/TranStyle][FF]2[/FF][OwnerId]0[/OwnerId][SourceId]5[/SourceId]"));
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Incorrect task data!"));
    QVERIFY(!w->Editor());
    w->AppendTask(
        QStringLiteral("[TranStyle]1[/TranStyle][OwnerId]%1[/OwnerId][SourceId]0[/SourceId]").arg(site.alice));
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Select the target folder, and then upload! "));
    QVERIFY(!w->Editor());

    const QString text = QStringLiteral("[TranStyle]1[/TranStyle][FF]2[/FF][OwnerId]%1[/OwnerId][SourceId]%2[/"
                                        "SourceId][SourceName]Docs[/SourceName]")
                             .arg(site.alice)
                             .arg(site.docs);
    QSignalSpy appended(w.get(), &TBatchFileDealMainFrm::taskAppended);
    w->AppendTask(text);
    QPointer<TTaskAddFrm> editor = w->Editor();
    QVERIFY(editor);
    QCOMPARE(editor->edtDest->text(), QStringLiteral("Docs"));
    // Saved without a source: the editor says so and stays open.
    const size_t before = desk.prompts.shown.size();
    editor->btnSave->click();
    QCOMPARE(desk.prompts.shown.size(), before + 1);
    QCOMPARE(desk.prompts.lastText(), BatchTasks::ErrorText(TaskEditError::NoSourceFolder, HSL_ENG));
    QVERIFY(editor->isVisible());
    QVERIFY(appended.isEmpty());

    editor->edtSource->setText(local.path());
    editor->btnSave->click();
    QCOMPARE(appended.size(), 1);
    const std::int32_t id = appended.first().first().toInt();
    const TBatchTransport stored = w->Controller().store().GetTask(id);
    QCOMPARE(stored.DestOwnerId, site.alice);
    QCOMPARE(stored.DestFolderId, site.docs);
    QCOMPARE(stored.SourceFolderName, IncludeTrailingSeparator(local.path()));
    // The source is remembered as the last upload folder.
    QCOMPARE(ClientConfig().LastUploadPath(), local.path());
    QTRY_VERIFY_WITH_TIMEOUT(idsOf(w->Controller(), BatchController::UploadDone).contains(id), kWait);
    QCOMPARE(site.docsFiles(), QStringList{QStringLiteral("web.txt")});
}

void BatchWindowTest::downloadThroughTheEditor()
{
    QTemporaryDir seedDir;
    const QString seeded = seedDir.filePath(QStringLiteral("plan.txt"));
    writeFile(seeded, 4321);
    Site site({QStringLiteral("--add-file"), QStringLiteral("alice:Docs:") + seeded});
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    ClientConfig().SetIsIncludeRoot(false);
    ClientConfig().SetWorkRoot(QString());
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("new/below"));
    Desk desk;
    auto w = openWindow(desk);

    const QString text = QStringLiteral("[TranStyle]2[/TranStyle][FF]2[/FF][OwnerId]%1[/OwnerId][SourceId]%2[/"
                                        "SourceId][SourceName]Docs[/SourceName]")
                             .arg(site.alice)
                             .arg(site.docs);
    QSignalSpy appended(w.get(), &TBatchFileDealMainFrm::taskAppended);
    w->AppendTask(text);
    QPointer<TTaskAddFrm> editor = w->Editor();
    QVERIFY(editor);
    QCOMPARE(editor->lbKind->text(), QStringLiteral("Bulk download"));
    QCOMPARE(editor->edtSource->text(), QStringLiteral("Docs"));
    QVERIFY(!editor->edtDest->isReadOnly());
    // Without a work folder chosen the target starts in the default one.
    QCOMPARE(editor->edtDest->text(), ClientConfig().WorkRoot());
    QVERIFY(!editor->cbSC->isEnabled());
    QVERIFY(editor->cbKeepNew->isVisibleTo(editor));

    // A missing target folder is asked for: refused, the editor stays; agreed, it is made.
    editor->edtDest->setText(target);
    desk.prompts.answer = false;
    editor->btnSave->click();
    QCOMPARE(desk.prompts.shown.back().text, BatchTasks::ErrorText(TaskEditError::LocalFolderRefused, HSL_ENG));
    QVERIFY(desk.prompts.shown.at(desk.prompts.shown.size() - 2).text.contains(target));
    QVERIFY(appended.isEmpty());
    QVERIFY(!QFileInfo::exists(target));
    desk.prompts.answer = true;
    editor->btnSave->click();
    // The task is checked again once the folder is made, after the answer.
    QTRY_COMPARE(appended.size(), 1);
    QVERIFY(QFileInfo(target).isDir());
    const std::int32_t id = appended.first().first().toInt();
    QCOMPARE(w->CurrentList(), 4);
    QCOMPARE(gridIds(*w), QList<std::int32_t>{id});
    // The first download target becomes the work folder.
    QCOMPARE(ClientConfig().WorkRoot(), IncludeTrailingSeparator(target));

    QTRY_VERIFY_WITH_TIMEOUT(idsOf(w->Controller(), BatchController::DownloadDone).contains(id), kWait);
    QCOMPARE(QFileInfo(target + QStringLiteral("/plan.txt")).size(), 4321);
}

void BatchWindowTest::wholeOwnerDownloadThroughTheEditor()
{
    QTemporaryDir seedDir;
    const QString plan = seedDir.filePath(QStringLiteral("plan.txt"));
    const QString deep = seedDir.filePath(QStringLiteral("deep.bin"));
    writeFile(plan, 4321);
    writeFile(deep, 70000);
    Site site({QStringLiteral("--add-file"), QStringLiteral("alice:Docs:") + plan, QStringLiteral("--add-file"),
               QStringLiteral("alice:Projects/Sub:") + deep, QStringLiteral("--add-folder"),
               QStringLiteral("alice:Empty"), QStringLiteral("--add-user"), QStringLiteral("bob:secret:Team"),
               QStringLiteral("--add-file"), QStringLiteral("bob:Other:") + plan});
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    QTemporaryDir local;
    Desk desk;
    auto w = openWindow(desk);

    // As the file window's "Bulk download" makes it with only an owner chosen.
    TBatchTransport task = TBatchTranConfig::NewTaskRecord();
    task.TranStyle = TS_Download;
    task.FF = taskform::Folder;
    task.SourceOwnerId = site.alice;
    QSignalSpy appended(w.get(), &TBatchFileDealMainFrm::taskAppended);
    w->AppendTask(task);
    QPointer<TTaskAddFrm> editor = w->Editor();
    QVERIFY(editor);
    QVERIFY(editor->edtSource->text().isEmpty());
    QCOMPARE(editor->edtSource->placeholderText(), BatchTasks::WholeOwnerText(HSL_ENG));
    QVERIFY(editor->cbIncludeRoot->isChecked());
    editor->edtDest->setText(local.path());
    editor->btnSave->click();
    QVERIFY2(desk.prompts.shown.empty(), qPrintable(desk.prompts.lastText()));
    QCOMPARE(appended.size(), 1);
    const std::int32_t id = appended.first().first().toInt();
    const TBatchTransport stored = w->Controller().store().GetTask(id);
    QCOMPARE(stored.SourceOwnerId, site.alice);
    QCOMPARE(stored.SourceFolderId, qint64(0));
    QCOMPARE(stored.SourceFolderName, QString());
    QCOMPARE(w->CurrentList(), 4);
    QCOMPARE(w->sgTaskList->item(0, TBatchFileDealMainFrm::ColSource)->text(), BatchTasks::WholeOwnerText(HSL_ENG));

    // Every top folder of the owner, each under its own name, the empty one too; nobody else's.
    QTRY_VERIFY_WITH_TIMEOUT(idsOf(w->Controller(), BatchController::DownloadDone).contains(id), kWait);
    QCOMPARE(QFileInfo(local.filePath(QStringLiteral("Docs/plan.txt"))).size(), 4321);
    QCOMPARE(QFileInfo(local.filePath(QStringLiteral("Projects/Sub/deep.bin"))).size(), 70000);
    QVERIFY(QFileInfo(local.filePath(QStringLiteral("Empty"))).isDir());
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("Other"))));
    QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("Docs"), QStringLiteral("Empty"), QStringLiteral("Projects")}));
}

void BatchWindowTest::mainWindowButtonAndHandOver()
{
    Site site;
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    ClientConfig().SetIsIncludeRoot(false);
    QTemporaryDir local;
    writeFile(local.filePath(QStringLiteral("handed.txt")), 10);
    Desk desk;
    auto main = std::make_unique<TORVAClientFrm>(ClientConfig(), desk.services);
    // As the program joins them.
    auto *batch = new TBatchFileDealMainFrm(desk.services, main->WorkArea());
    batch->Controller().setEndOfRunPause(0);
    main->SetBatchWindow(batch, [batch] { return batch->UnOverTaskNum() > 0; });
    main->SetBatchHandoverReceiver([batch](const QString &request) { batch->AppendTask(request); });
    main->show();
    QTRY_VERIFY_WITH_TIMEOUT(main->IsLogin(), kWait);

    // The "Bulk upload/download" button shows the batch window in the work area.
    batch->hide();
    auto *button = main->findChild<QWidget *>(QStringLiteral("imgUpload"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(batch->isVisible());
    QCOMPARE(batch->parentWidget(), main->WorkArea());

    // The web application's task on the clipboard: taken, and through the editor into the list.
    QSignalSpy appended(batch, &TBatchFileDealMainFrm::taskAppended);
    desk.clipboard.content = QStringLiteral("[TranStyle]1[/TranStyle][FF]2[/FF][OwnerId]%1[/OwnerId][SourceId]%2[/"
                                            "SourceId][SourceName]Docs[/SourceName]")
                                 .arg(site.alice)
                                 .arg(site.docs);
    QTRY_VERIFY_WITH_TIMEOUT(batch->Editor(), kWait);
    QVERIFY(!desk.clipboard.content.contains(QLatin1String("TranStyle")));
    TTaskAddFrm *editor = batch->Editor();
    editor->edtSource->setText(local.path());
    editor->btnSave->click();
    QCOMPARE(appended.size(), 1);
    const std::int32_t id = appended.first().first().toInt();
    QTRY_VERIFY_WITH_TIMEOUT(idsOf(batch->Controller(), BatchController::UploadDone).contains(id), kWait);
    QCOMPARE(site.docsFiles(), QStringList{QStringLiteral("handed.txt")});
    main.reset();
}

void BatchWindowTest::chineseTexts()
{
    ClientConfig().SetSysLanguage(HSL_CN);
    Desk desk;
    {
        TBatchFileDealMainFrm w(desk.services);
        QCOMPARE(w.tvTask->topLevelItem(0)->text(0), QStringLiteral("批量上传任务"));
        QCOMPARE(w.tvTask->topLevelItem(1)->child(0)->text(0), QStringLiteral("下载任务"));
        QCOMPARE(w.sgTaskList->horizontalHeaderItem(1)->text(), QStringLiteral("源目录/文件"));
        QCOMPARE(w.sbStopAll->text(), QStringLiteral("停止全部"));
        QCOMPARE(w.pm_Start->text(), QStringLiteral("开始/续传"));
        QCOMPARE(w.pcDetail->tabText(TBatchFileDealMainFrm::TabErrors), QStringLiteral(" 错误信息 "));
        w.AppendTask(QStringLiteral("[TranStyle]2[/TranStyle][FF]2[/FF][OwnerId]0[/OwnerId]"));
        QCOMPARE(desk.prompts.shown.back().caption, QStringLiteral("提示"));
        QCOMPARE(desk.prompts.shown.back().text, QStringLiteral("错误的任务数据！"));
    }
    TTaskAddFrm editor(desk.services);
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    t.FF = taskform::File;
    editor.SetTaskInfo(t);
    QCOMPARE(editor.lbKind->text(), QStringLiteral("文件上传"));
    QCOMPARE(editor.lbSource->text(), QStringLiteral("源文件："));
    QVERIFY(!editor.btnSelectFiles->isEnabled());
    QCOMPARE(editor.btnSave->text(), QStringLiteral("保存设置，开始任务"));
    ClientConfig().SetSysLanguage(HSL_ENG);
}

void BatchWindowTest::serverChoosers()
{
    QTemporaryDir seedDir;
    const QString seeded = seedDir.filePath(QStringLiteral("design.doc"));
    writeFile(seeded, 5000);
    Site site({QStringLiteral("--add-folder"), QStringLiteral("alice:Docs/Sub"), QStringLiteral("--add-file"),
               QStringLiteral("alice:Docs:") + seeded});
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    const qint64 sub = site.server->idOf(QStringLiteral("folder"), QStringLiteral("Docs/Sub"));
    QVERIFY(sub > 0);
    Desk desk;

    // Folders: the top level first, a sub-folder when its node is chosen; a folder must be chosen
    // when the chooser insists.
    TSelectFolderFrm folders(HSL_ENG, desk.services);
    QCOMPARE(folders.windowTitle(), QStringLiteral("Select group or directory"));
    folders.SetIsForceFolder(true);
    folders.show();
    QSignalSpy loaded(&folders, &TSelectFolderFrm::loaded);
    folders.GetFrame(site.alice);
    QVERIFY(loaded.wait(kWait));
    QVERIFY(desk.prompts.shown.empty());
    QCOMPARE(folders.tvFolder->topLevelItemCount(), 1);
    QTreeWidgetItem *docs = folders.tvFolder->topLevelItem(0);
    QCOMPARE(docs->text(0), QStringLiteral("Docs"));
    folders.btnNext->click();
    QVERIFY(desk.prompts.lastText().startsWith(QStringLiteral("You must choose a folder from")));
    QVERIFY(folders.isVisible());
    folders.tvFolder->setCurrentItem(docs);
    QCOMPARE(folders.FolderId(), site.docs);
    QCOMPARE(folders.FolderName(), QStringLiteral("Docs\\"));
    QVERIFY(loaded.wait(kWait));
    QCOMPARE(docs->childCount(), 1);
    folders.tvFolder->setCurrentItem(docs->child(0));
    QCOMPARE(folders.FolderId(), sub);
    QCOMPARE(folders.FolderName(), QStringLiteral("Docs\\Sub\\"));
    folders.btnNext->click();
    QCOMPARE(folders.result(), int(QDialog::Accepted));
    QCOMPARE(folders.FolderId(), sub);

    // Files of a folder: one to pick.
    TServerFolderFileView files(HSL_ENG, desk.services);
    QSignalSpy listed(&files, &TServerFolderFileView::loaded);
    files.show();
    files.LoadFile(site.alice, site.docs);
    QVERIFY(listed.wait(kWait));
    QCOMPARE(files.lvFiles->topLevelItemCount(), 1);
    QCOMPARE(files.lbInfo->text(), QStringLiteral("Total files:1"));
    QCOMPARE(files.lvFiles->topLevelItem(0)->text(TFileViewFrm::ColSize), QStringLiteral("5"));
    files.btnOk->click();
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Select file!"));
    QCOMPARE(files.FileId(), -1);
    files.lvFiles->setCurrentItem(files.lvFiles->topLevelItem(0));
    files.btnOk->click();
    QCOMPARE(files.result(), int(QDialog::Accepted));
    QCOMPARE(files.FileId(), site.server->idOf(QStringLiteral("file"), QStringLiteral("design.doc")));
    QCOMPARE(files.FileName(), QStringLiteral("design.doc"));

    // A folder that is not the owner's: the server's refusal is shown.
    TServerFolderFileView refused(HSL_ENG, desk.services);
    QSignalSpy refusedListed(&refused, &TServerFolderFileView::loaded);
    const size_t before = desk.prompts.shown.size();
    refused.LoadFile(site.alice, 999999);
    QVERIFY(refusedListed.wait(kWait));
    QCOMPARE(refused.lvFiles->topLevelItemCount(), 0);
    QCOMPARE(desk.prompts.shown.size(), before + 1);
    QVERIFY(!refused.lbInfo->text().isEmpty());
}

void BatchWindowTest::editorChecksAndFileSelection()
{
    Site site;
    QVERIFY2(site.start(), qPrintable(site.server->error()));
    ClientConfig().SetIsIncludeRoot(false);
    QTemporaryDir local;
    for (const char *name : {"keep1.txt", "keep2.doc", "skip.txt"})
        writeFile(local.filePath(QLatin1String(name)), 300);
    Desk desk;

    TBatchTransport task = uploadTask(site, local.path());
    auto *editor = new TTaskAddFrm(desk.services);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TTaskAddFrm> guard(editor);
    editor->SetTaskInfo(task);
    editor->show();

    // A size range that is not two whole numbers, then a bad date range.
    editor->cbSize->setChecked(true);
    editor->edtMinSize->setText(QStringLiteral("x"));
    TBatchTransport out;
    QVERIFY(!editor->Validate(out));
    QCOMPARE(desk.prompts.lastText(), BatchTasks::ErrorText(TaskEditError::BadSizeRange, HSL_ENG));
    editor->cbSize->setChecked(false);
    editor->cbDate->setChecked(true);
    editor->dtpStart->setDateTime(QDateTime::currentDateTime());
    editor->dtpEnd->setDateTime(QDateTime::currentDateTime().addDays(-1));
    QVERIFY(!editor->Validate(out));
    QCOMPARE(desk.prompts.lastText(), BatchTasks::ErrorText(TaskEditError::BadDateRange, HSL_ENG));
    editor->cbDate->setChecked(false);

    // Types and a period are taken from the boxes.
    editor->edtTypes->setText(QStringLiteral("*.txt, doc"));
    editor->rbCycle->setChecked(true);
    editor->cbCycle->setCurrentText(QStringLiteral("6"));
    QVERIFY(editor->Validate(out));
    QCOMPARE(out.Types, (TFileTypeArray{FileTypeCode(QStringLiteral("txt")), FileTypeCode(QStringLiteral("doc"))}));
    QCOMPARE(out.TaskCyc, 6.0);
    editor->rbOnce->setChecked(true);

    // Choosing files builds the index; the unchecked file is left out of the task.
    QSignalSpy listed(editor, &TTaskAddFrm::filesListed);
    editor->btnSelectFiles->click();
    QVERIFY(listed.wait(kWait));
    TSelectFileView *view = editor->FileSelection();
    QVERIFY(view);
    QCOMPARE(view->lvFiles->topLevelItemCount(), 3);
    QCOMPARE(view->lbInfo->text(), QStringLiteral("Total files 3"));
    std::int64_t skipKey = 0;
    for (int i = 0; i < view->lvFiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = view->lvFiles->topLevelItem(i);
        QCOMPARE(item->checkState(0), Qt::Checked);
        if (item->text(0) == QLatin1String("skip.txt")) {
            item->setCheckState(0, Qt::Unchecked);
            skipKey = item->data(0, Qt::UserRole + 1).toLongLong();
        }
    }
    // A search unchecks everything first, then checks the matches.
    view->edtSearch->setText(QStringLiteral("KEEP"));
    view->Search();
    int checked = 0;
    for (int i = 0; i < view->lvFiles->topLevelItemCount(); ++i)
        checked += view->lvFiles->topLevelItem(i)->checkState(0) == Qt::Checked;
    QCOMPARE(checked, 2);
    QCOMPARE(view->GetUnSelectedKeys(), QList<std::int64_t>{skipKey});
    view->btnOk->click();
    QVERIFY(BatchTasks::ExcludedFiles(task.Id).contains(skipKey));
    QVERIFY(QFile::exists(TBatchTranConfig::IndexFileName(task.Id, ".fln")));

    // Closed with the close box: nothing accepted, the index built for the choice is gone.
    editor->close();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(!QFile::exists(TBatchTranConfig::IndexFileName(task.Id, ".fln")));
    QVERIFY(!QFile::exists(TBatchTranConfig::IndexFileName(task.Id, ".ivd")));

    // No one logged in: the editor says so and closes.
    ClientConfig().SetEncryptUserID(QString());
    auto *none = new TTaskAddFrm(desk.services);
    none->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TTaskAddFrm> noneGuard(none);
    none->SetTaskInfo(task);
    none->show();
    QTRY_VERIFY(noneGuard.isNull());
    QCOMPARE(desk.prompts.lastText(), QStringLiteral("Please log in first!"));
}

void BatchWindowTest::fileTypeChooser()
{
    TSetFileTypeFrm dlg(HSL_CN);
    QListWidget *list = dlg.lvTypes;
    QCOMPARE(list->count(), 1 + int(TSetFileTypeFrm::Extensions().size()));
    QCOMPARE(list->item(0)->text(), QStringLiteral("全部文件 (*.*)"));
    QCOMPARE(list->item(2)->text(), QStringLiteral("Word File (*.doc)"));
    // Nothing, or a first code 42: all files.
    dlg.SetFileTypes({});
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    dlg.SetFileTypes({kAllTypesCode, FileTypeCode(QStringLiteral("doc"))});
    QVERIFY(dlg.GetFileTypes().isEmpty());
    // Another item unchecks "all"; "all" unchecks the others.
    dlg.SetFileTypes({FileTypeCode(QStringLiteral("pdf"))});
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
    list->item(2)->setCheckState(Qt::Checked);
    QCOMPARE(dlg.GetFileTypes(),
             (TFileTypeArray{FileTypeCode(QStringLiteral("doc")), FileTypeCode(QStringLiteral("pdf"))}));
    list->item(0)->setCheckState(Qt::Checked);
    QVERIFY(dlg.GetFileTypes().isEmpty());
    for (int i = 1; i < list->count(); ++i)
        QCOMPARE(list->item(i)->checkState(), Qt::Unchecked);
    list->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
    // Every type has its picture; unknown ones share "NONE".
    QCOMPARE(FileTypeIconName(QStringLiteral("vb")), QStringLiteral("IDR_IC_BAS"));
    QCOMPARE(FileTypeIconName(QStringLiteral("shtm")), QStringLiteral("IDR_IC_HTM"));
    QCOMPARE(FileTypeIconName(QStringLiteral("exe")), QStringLiteral("IDR_IC_NONE"));
}
