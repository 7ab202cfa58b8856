/*
 * Keeps the batch task records in a store and one worker thread per active task, and turns state
 * changes and worker messages into store writes, worker calls and signals. Every state change goes
 * to the store first and then to the worker through applyToWorker. A worker's callbacks arrive on
 * its own thread and are merged and handed to the owner's thread before they become signals.
 * Worker messages arrive as BatchMessageEvent and drive onRobotOver and onRobotError. m_lock
 * guards m_workers and m_threads, and m_shutDown, once set, stops new workers and drops late
 * messages.
 */
#include "batch/BatchController.h"

#include "batch/BatchMessages.h"
#include "batch/BatchTasks.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "platform/HandOff.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QLoggingCategory>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace ov {

// The category of the warnings about workers that outlast a stop.
Q_DECLARE_LOGGING_CATEGORY(lcBatch)

namespace {

// How long a stop may take before the worker is left to end by itself; a stop ends every wait of
// a worker at once, so only a call that cannot be interrupted takes longer.
constexpr int kStopWaitMs = 5000;

// Sorts a record into one of the six window lists by direction and state: New, Running, Paused,
// Waiting and Failed are active, Finished is done, and Removed and Deleted are the dustbin. For
// example, a paused download is in DownloadList; a state outside these sets is in no list.
bool inList(BatchController::TaskList list, const TBatchTransport &t)
{
    const bool active = t.St == taskstate::New || t.St == taskstate::Running || t.St == taskstate::Paused ||
                        t.St == taskstate::Waiting || t.St == taskstate::Failed;
    const bool done = t.St == taskstate::Finished;
    const bool dustbin = t.St == taskstate::Removed || t.St == taskstate::Deleted;
    switch (list) {
    case BatchController::UploadList:
        return t.TranStyle == TS_Upload && active;
    case BatchController::UploadDone:
        return t.TranStyle == TS_Upload && done;
    case BatchController::UploadDustbin:
        return t.TranStyle == TS_Upload && dustbin;
    case BatchController::DownloadList:
        return t.TranStyle == TS_Download && active;
    case BatchController::DownloadDone:
        return t.TranStyle == TS_Download && done;
    case BatchController::DownloadDustbin:
        return t.TranStyle == TS_Download && dustbin;
    }
    // Reached only for a list value outside the six enumerators.
    return false;
}

} // namespace

BatchController::BatchController(QObject *parent) : BatchController(std::make_unique<TBatchTranConfig>(), parent) {}

BatchController::BatchController(std::unique_ptr<TBatchTranConfig> store, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_language(ClientConfig().SysLanguage())
{
}

BatchController::~BatchController()
{
    // pause is false, so each worker's record is stored with the state it has rather than as
    // paused.
    shutdown(false, m_waitOnDestruction);
}

void BatchController::save()
{
    // A failed write becomes a storeError signal instead of leaving the caller through an
    // exception.
    try {
        m_store->Save();
    } catch (const FileError &e) {
        Q_EMIT storeError(e.text());
    }
}

bool BatchController::putTask(const TBatchTransport &task)
{
    try {
        m_store->SetTask(task);
        return true;
    } catch (const FileError &e) {
        Q_EMIT storeError(e.text());
        return false;
    }
}

namespace {

// Workers let go while still ending: the program waits for them once its windows are gone.
QMutex g_endingLock;
QList<QPointer<TCustomBathFileDeal>> g_ending;

} // namespace

// Both lists are taken and emptied under the lock. After that, worker() finds nothing and the
// finished handlers' removals are no-ops. Only active workers have their records stored; m_threads
// also holds dropped workers that are still stopping.
void BatchController::shutdown(bool pause, bool wait)
{
    QList<QPointer<TCustomBathFileDeal>> active, all;
    {
        QMutexLocker lock(&m_lock);
        active = m_workers;
        all = m_threads;
        m_workers.clear();
        m_threads.clear();
    }
    bool changed = false;
    for (const auto &w : active) {
        if (!w)
            continue;
        TBatchTransport task = w->TaskInfo();
        if (pause)
            task.St = taskstate::Paused;
        // Keeps the worker's own record in step with the stored state.
        w->SetTaskState(task.St);
        putTask(task);
        changed = true;
    }
    // Every worker is told to stop before any is joined, so they end side by side. Each Join gets
    // its own five-second deadline, so the wait can take up to five seconds per stuck worker.
    for (const auto &w : all)
        if (w)
            w->StopEx();
    // The records are stored before waiting, so an interruption of the wait loses nothing.
    if (changed)
        save();
    for (const auto &w : all) {
        if (!w)
            continue;
        // Without wait the deadline is zero: only workers whose thread has already ended are
        // deleted here.
        if (!w->Join(QDeadlineTimer(wait ? kStopWaitMs : 0))) {
            // Still ending (or stuck in a call that does not see the stop, a hung file system):
            // cut off from this controller, it goes when it ends rather than holding the caller.
            if (wait)
                qCWarning(lcBatch) << "task" << w->TaskId() << "did not end in time; it is left to end by itself";
            w->Detach();
            connect(w.data(), &QThread::finished, w.data(), &QObject::deleteLater);
            QMutexLocker lock(&g_endingLock);
            // Drops entries of workers that have already deleted themselves, so the list does not
            // grow over repeated shutdowns.
            g_ending.removeAll(nullptr);
            g_ending << w;
            continue;
        }
        // Join succeeded, so the thread has ended and the object can be deleted directly.
        delete w.data();
    }
    // From here on, createWorker creates nothing and event() ignores worker messages.
    m_shutDown = true;
}

// The list is swapped out under the lock, so the joins run without holding it. Every Join shares
// the one deadline; an entry already null counts as ended.
bool BatchController::waitForEndingWorkers(QDeadlineTimer deadline)
{
    QList<QPointer<TCustomBathFileDeal>> ending;
    {
        QMutexLocker lock(&g_endingLock);
        ending.swap(g_ending);
    }
    bool all = true;
    for (const auto &w : ending)
        if (w && !w->Join(deadline)) {
            qCWarning(lcBatch) << "task" << w->TaskId() << "did not end before the program did";
            all = false;
        }
    return all;
}

// Runs once per controller. A Tidy failure is reported, but workers are still created from
// whatever the store then holds, and createWorker skips tasks that need none.
void BatchController::startAll()
{
    if (!m_isAutoRun) {
        m_isAutoRun = true;
        try {
            m_store->Tidy();
        } catch (const FileError &e) {
            Q_EMIT storeError(e.text());
        }
        for (const TBatchTransport &t : m_store->GetAllTask())
            createWorker(t);
    }
}

namespace {
// A worker's events waiting for one hand-over to the owner's thread.
struct MergedEvents {
    std::mutex lock;
    // True while a hand-over is queued; events arriving meanwhile only add to the fields below.
    bool posted = false;
    QStringList lines, files;
    // Only the latest pair is kept, so intermediate progress values are dropped.
    std::optional<std::pair<std::int64_t, std::int64_t>> progress, done;
};
} // namespace

TCustomBathFileDeal *BatchController::createWorker(const TBatchTransport &task)
{
    if (!BatchTasks::HasWorker(task) || m_shutDown)
        return nullptr;
    auto *w = new TCustomBathFileDeal();
    const std::int32_t id = task.Id;
    w->SetCenterFrmHandle(this);
    w->SetIsLog(m_workerLog);
    w->SetEndOfRunPause(m_endOfRunPauseMs);
    // Zero leaves the worker's own number of simultaneous transfers.
    if (m_transfers > 0)
        w->SetTransfers(m_transfers);
    w->SetTaskInfo(task);
    // The events come on the worker's thread; the signals are emitted on the owner's. Events
    // that come while one hand-over is pending ride with it: every log line and started file,
    // and the latest bytes and count, so that many small files do not wake the owner for each.
    auto merged = std::make_shared<MergedEvents>();
    // The first event after a delivery queues one hand-over, and later events ride along until it
    // runs. For example, three log lines and two progress reports before the owner's thread gets
    // to it give one Post, three logLine signals and one transferProgress with the second report.
    auto post = [this, id, merged](const std::function<void(MergedEvents &)> &add) {
        {
            std::lock_guard lock(merged->lock);
            add(*merged);
            if (merged->posted)
                return;
            merged->posted = true;
        }
        HandOff::Post(this, [this, id, merged] {
            // The pending data is moved out and posted is cleared in one locked step, so an event
            // arriving after the swap queues a new hand-over and nothing is lost. The signals are
            // emitted after the lock is released, so slots never block the worker.
            MergedEvents now;
            {
                std::lock_guard lock(merged->lock);
                now.lines.swap(merged->lines);
                now.files.swap(merged->files);
                now.progress = merged->progress;
                now.done = merged->done;
                merged->progress.reset();
                merged->done.reset();
                merged->posted = false;
            }
            // Emission order is lines, then files, then progress, then counts, not the order in
            // which the events arrived.
            for (const QString &line : std::as_const(now.lines))
                Q_EMIT logLine(id, line);
            for (const QString &path : std::as_const(now.files))
                Q_EMIT fileStarted(id, path);
            if (now.progress)
                Q_EMIT transferProgress(id, now.progress->first, now.progress->second);
            if (now.done)
                Q_EMIT filesDone(id, now.done->first, now.done->second);
        });
    };
    // Each callback holds its own copy of post, which keeps the shared MergedEvents alive as long
    // as a callback or a queued hand-over needs it.
    w->OnShowLogInfo = [post](TCustomBathFileDeal *, const QString &line) {
        // add runs inside post before the callback returns, so capturing line by reference is
        // enough.
        post([&](MergedEvents &m) { m.lines.append(line); });
    };
    w->OnStartDealFile = [post](TCustomBathFileDeal *, const QString &path) {
        post([&](MergedEvents &m) { m.files.append(path); });
    };
    w->OnTcpWork = [post](TCustomBathFileDeal *, std::int64_t done, std::int64_t size) {
        post([&](MergedEvents &m) { m.progress = std::make_pair(done, size); });
    };
    w->OnTaskPlan = [post](TCustomBathFileDeal *, std::int64_t done, std::int64_t all) {
        post([&](MergedEvents &m) { m.done = std::make_pair(done, all); });
    };
    // The guard becomes null if shutdown has already deleted the worker, and the handler below
    // checks it before touching it.
    const QPointer<TCustomBathFileDeal> guard(w);
    // Connected with this as context, so it runs on the controller's thread. workerFinished is
    // emitted even when the worker was already deleted.
    connect(w, &QThread::finished, this, [this, id, guard] {
        if (guard) {
            QMutexLocker lock(&m_lock);
            m_threads.removeAll(guard);
            m_workers.removeAll(guard);
            guard->deleteLater();
        }
        Q_EMIT workerFinished(id);
    });
    {
        // The worker goes into both lists; m_threads keeps it after dropWorker removes it from
        // m_workers, until its thread ends.
        QMutexLocker lock(&m_lock);
        m_workers.append(w);
        m_threads.append(w);
    }
    // A task that does not start with the others gets an idle worker, which a later StartEx from
    // applyToWorker starts.
    if (BatchTasks::StartsWithTheOthers(task))
        w->StartEx();
    return w;
}

// Searches only the active list, so a dropped worker that is still ending is not returned.
TCustomBathFileDeal *BatchController::worker(std::int32_t id) const
{
    QMutexLocker lock(&m_lock);
    for (const auto &w : m_workers)
        if (w && w->TaskId() == id)
            return w.data();
    return nullptr;
}

QList<TCustomBathFileDeal *> BatchController::workers() const
{
    QMutexLocker lock(&m_lock);
    QList<TCustomBathFileDeal *> out;
    for (const auto &w : m_workers)
        if (w)
            out.append(w.data());
    return out;
}

// Counts from each worker's record, not the store; paused and failed tasks are not counted.
int BatchController::unOverTaskNum() const
{
    int n = 0;
    for (TCustomBathFileDeal *w : workers()) {
        const std::uint8_t st = w->TaskInfo().St;
        if (st == taskstate::New || st == taskstate::Running || st == taskstate::Waiting)
            ++n;
    }
    return n;
}

// The worker stays in m_threads until its finished handler runs, so a shutdown in between still
// stops and joins it.
void BatchController::dropWorker(std::int32_t id)
{
    TCustomBathFileDeal *w = worker(id);
    if (!w)
        return;
    {
        QMutexLocker lock(&m_lock);
        m_workers.removeAll(QPointer<TCustomBathFileDeal>(w));
    }
    w->StopEx();
}

// On a store error this reports storeError and returns true, so setTaskState still goes on to
// apply the state to the worker.
bool BatchController::storeTaskState(std::int32_t id, std::uint8_t st)
{
    try {
        return BatchTasks(*m_store).SetState(id, st);
    } catch (const FileError &e) {
        Q_EMIT storeError(e.text());
        return true;
    }
}

bool BatchController::setTaskState(std::int32_t id, std::uint8_t st)
{
    // Zero is never a task's id; appendTask returns it for failure.
    if (id == 0)
        return false;
    TBatchTransport task = m_store->GetTask(id);
    // A worker's record is the newer one (the times of its run): that is what is stored.
    if (TCustomBathFileDeal *w = worker(id); w && task.Id == id) {
        task = w->TaskInfo();
        if (!putTask(task))
            return true;
    }
    if (!storeTaskState(id, st))
        return false;
    task.St = st;
    applyToWorker(task);
    return true;
}

// New, Running and Waiting start the worker; Paused and Failed pause it but keep it; Finished and
// Deleted stop and drop it. Any other state leaves the worker as it is. Without a worker, an
// active state creates one. taskStateChanged is emitted in every case.
void BatchController::applyToWorker(const TBatchTransport &task)
{
    const std::int32_t id = task.Id;
    const std::uint8_t st = task.St;
    if (TCustomBathFileDeal *w = worker(id)) {
        switch (st) {
        case taskstate::New:
        case taskstate::Running:
        case taskstate::Waiting:
            w->StartEx();
            break;
        case taskstate::Paused:
        case taskstate::Failed:
            w->PauseEx();
            w->SetTaskState(st);
            break;
        case taskstate::Finished:
        case taskstate::Deleted:
            dropWorker(id);
            break;
        default:
            break;
        }
    } else if (st == taskstate::New || st == taskstate::Running || st == taskstate::Paused ||
               st == taskstate::Waiting || st == taskstate::Failed) {
        createWorker(task);
    }
    Q_EMIT taskStateChanged(id, st);
}

// The record is read before the store's Restart, and its state is set to New locally. A store
// error is reported, but the worker is still created.
bool BatchController::restart(std::int32_t id)
{
    if (worker(id))
        return false;
    TBatchTransport task = m_store->GetTask(id);
    try {
        if (!BatchTasks(*m_store).Restart(id))
            return false;
    } catch (const FileError &e) {
        Q_EMIT storeError(e.text());
    }
    task.St = taskstate::New;
    applyToWorker(task);
    return true;
}

QList<std::int32_t> BatchController::idsOf(TaskList list) const
{
    QList<std::int32_t> ids;
    for (const TBatchTransport &t : tasksOf(list))
        ids.append(t.Id);
    return ids;
}

// Each id goes through setTaskState: Removed in a dustbin, Deleted elsewhere.
void BatchController::deleteAll(TaskList list)
{
    const bool dustbin = list == UploadDustbin || list == DownloadDustbin;
    for (std::int32_t id : idsOf(list))
        setTaskState(id, dustbin ? taskstate::Removed : taskstate::Deleted);
}

// Only the two active lists are started; a done or dustbin task is left alone.
void BatchController::startAllOf(TaskList list)
{
    if (list != UploadList && list != DownloadList)
        return;
    for (std::int32_t id : idsOf(list))
        setTaskState(id, taskstate::Running);
}

// Applies to any list; a done or dustbin task set to Paused then counts as active in inList.
void BatchController::pauseAllOf(TaskList list)
{
    for (std::int32_t id : idsOf(list))
        setTaskState(id, taskstate::Paused);
}

// The store's Add chooses the id, so the worker is created with the record as stored.
std::int32_t BatchController::appendTask(TBatchTransport task)
{
    try {
        task.Id = BatchTasks(*m_store).Add(task);
    } catch (const FileError &e) {
        Q_EMIT storeError(e.text());
        return 0;
    }
    createWorker(task);
    Q_EMIT taskStateChanged(task.Id, task.St);
    return task.Id;
}

// A refused record is neither saved nor given to the worker.
void BatchController::modifyTask(const TBatchTransport &task)
{
    if (!putTask(task))
        return;
    save();
    if (TCustomBathFileDeal *w = worker(task.Id))
        w->SetTaskInfo(task);
}

// Reads every record from the store on each call and keeps the store's order.
QList<TBatchTransport> BatchController::tasksOf(TaskList list) const
{
    QList<TBatchTransport> out;
    for (const TBatchTransport &t : m_store->GetAllTask())
        if (inList(list, t))
            out.append(t);
    return out;
}

bool BatchController::event(QEvent *e)
{
    if (e->type() != BatchMessageEvent::eventType())
        return QObject::event(e);
    // A message a worker sent while it was being stopped is stale: its task's record is stored.
    if (m_shutDown)
        return true;
    const auto *m = static_cast<BatchMessageEvent *>(e);
    switch (m->message()) {
    case UMRobotOver:
        // The message's wParam carries the task id.
        onRobotOver(std::int32_t(m->wParam()));
        break;
    case UMRobotError:
        onRobotError(std::int32_t(m->wParam()));
        break;
    case UMRobotProhibitsBulkDownload:
        Q_EMIT bulkDownloadProhibited();
        break;
    case UMRobotStartAll:
        startAll();
        break;
    default:
        break;
    }
    return true;
}

// A worker already dropped has no record to update, so the message is ignored. runOver is emitted
// before the state changes.
void BatchController::onRobotOver(std::int32_t id)
{
    TCustomBathFileDeal *w = worker(id);
    if (!w)
        return;
    Q_EMIT runOver(id, w->ErrorLog());
    TBatchTransport task = w->TaskInfo();
    // A cyclic task keeps its worker and is stored as Waiting; a one-off is stored as Finished and
    // its worker is dropped.
    if (task.TaskCyc > 0) {
        // Stored as waiting for its next run; the worker itself waits as a started one does.
        task.St = taskstate::Waiting;
        putTask(task);
        save();
        w->StartEx();
    } else {
        task.St = taskstate::Finished;
        w->SetTaskState(taskstate::Finished);
        putTask(task);
        save();
        dropWorker(id);
    }
    Q_EMIT taskStateChanged(id, task.St);
}

void BatchController::onRobotError(std::int32_t id)
{
    TCustomBathFileDeal *w = worker(id);
    if (!w)
        return;
    const std::uint8_t code = w->LastST();
    // Only these three codes are retried, and only while the worker's crash count is below 3. Any
    // other error, or the fourth failure, pauses the worker and stores it as Failed.
    if ((code == rc::TimedOut || code == rc::ServerError || code == rc::OtherError) && w->CrashErrorNum() < 3) {
        w->AppendLog(Tr({"自动重新链接服务器....", "Automatically re-link to the server ...."}, m_language));
        w->StartEx();
        Q_EMIT reconnecting(id);
        return;
    }
    w->PauseEx();
    w->SetTaskState(taskstate::Failed);
    TBatchTransport task = w->TaskInfo();
    putTask(task);
    save();
    Q_EMIT taskStateChanged(id, taskstate::Failed);
}

QString BatchController::TaskConditionText(const TBatchTransport &task, THS_Language l)
{
    QStringList lines;
    const bool upload = task.TranStyle == TS_Upload;
    if (task.FF == taskform::File)
        lines << (upload ? Tr({"-------------文件上传-------------", "------------- File upload -------------"}, l)
                         : Tr({"-------------文件下载-------------", "------------- File download -------------"}, l));
    else
        lines << (upload ? Tr({"--------文件夹文件批量上传--------", "-------- Bulk upload of folder files--------"}, l)
                         : Tr({"--------文件夹文件批量下载--------", "-------- Bulk download of folder files--------"},
                              l));
    lines << QString();
    lines << (task.FF == taskform::File ? Tr({"源 文 件: ", "Source file:"}, l)
                                        : Tr({"源文件夹: ", "Source folder:"}, l)) +
                 (BatchTasks::IsWholeOwner(task) ? BatchTasks::WholeOwnerText(l) : task.SourceFolderName);
    lines << Tr({"目标文件: ", "Target file:"}, l) + task.DestFolderName;
    if (task.HasDateRange())
        lines << Tr({"文件时间: ", "File time:"}, l) + DateTimeToText(task.FileStartDate) + QStringLiteral(" - ") +
                     DateTimeToText(task.FileEndDate);
    else
        lines << Tr({"文件时间: 无设置", "File time:No"}, l);
    // Sizes are shown in whole K by integer division: 1536 bytes shows as 1K.
    if (task.HasSizeRange())
        lines << Tr({"文件大小: ", "File size:"}, l) + QString::number(task.MinSize / 1024) + QStringLiteral("K - ") +
                     QString::number(task.MaxSize / 1024) + QLatin1Char('K');
    else
        lines << Tr({"文件大小: 无设置", "File size:No"}, l);
    QStringList types;
    for (std::uint32_t code : task.Types)
        types << QStringLiteral("*.") + FileTypeExt(code);
    lines << Tr({"文件类型: ", "File type:"}, l) + types.join(QStringLiteral(", "));
    if (task.TaskCyc > 0) {
        const QTime start = task.TaskStartTime.toQDateTime().time();
        lines << QString();
        // TaskCyc is multiplied by 60 and rounded to minutes: 0.5 gives "every 30 minute(m)".
        lines << Tr({"运行时间: ", "Run time:"}, l) + QLocale::system().toString(start, QLocale::ShortFormat) +
                     Tr({"，每", ", every "}, l) + QString::number(std::llround(task.TaskCyc * 60)) +
                     Tr({"分钟处理一次任务 ", " minute(m) to operate task "}, l);
        // Shows none when BatchTasks gives no end for the last run.
        const std::optional<DateTime> end = BatchTasks::LastRunEnd(task);
        lines << Tr({"完成时间：", "Finish time:"}, l) + (end ? DateTimeToText(*end) : Tr({"无", "none"}, l));
    } else {
        lines << Tr({"运行时间: 无设置", "Run time:No"}, l);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ov
