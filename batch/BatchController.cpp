#include "batch/BatchController.h"

#include "batch/BatchMessages.h"
#include "batch/BatchTasks.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"

#include <QLocale>
#include <cmath>

namespace ov {

namespace {

QString tr2(THS_Language l, const char *cn, const char *en)
{
    return QString::fromUtf8(l == HSL_CN ? cn : en);
}

bool inList(BatchController::TaskList list, const TBatchTransport &t)
{
    const bool active = t.St == 1 || t.St == 2 || t.St == 3 || t.St == 5 || t.St == 6;
    const bool done = t.St == 4;
    const bool dustbin = t.St == 0 || t.St == 9;
    switch (list) {
    case BatchController::UploadList: return t.TranStyle == TS_Upload && active;
    case BatchController::UploadDone: return t.TranStyle == TS_Upload && done;
    case BatchController::UploadDustbin: return t.TranStyle == TS_Upload && dustbin;
    case BatchController::DownloadList: return t.TranStyle == TS_Download && active;
    case BatchController::DownloadDone: return t.TranStyle == TS_Download && done;
    case BatchController::DownloadDustbin: return t.TranStyle == TS_Download && dustbin;
    }
    return false;
}

} // namespace

BatchController::BatchController(QObject *parent)
    : BatchController(std::make_unique<TBatchTranConfig>(), parent)
{
}

BatchController::BatchController(std::unique_ptr<TBatchTranConfig> store, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_language(ClientConfig().SysLanguage())
{
}

BatchController::~BatchController()
{
    shutdown(false);
}

void BatchController::save()
{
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

void BatchController::shutdown(bool pause)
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
            task.St = 3;
        w->SetTaskState(task.St);
        putTask(task);
        changed = true;
    }
    for (const auto &w : all)
        if (w)
            w->StopEx();
    // The records are stored before waiting, so an interruption of the wait loses nothing.
    if (changed)
        save();
    for (const auto &w : all) {
        if (!w)
            continue;
        w->wait();
        delete w.data();
    }
    m_shutDown = true;
}

void BatchController::startAll()
{
    if (!m_isAutoRun) {
        m_isAutoRun = true;
        const QList<TBatchTransport> tasks = m_store->GetAllTask();
        try {
            m_store->Optimize(tasks);
        } catch (const FileError &e) {
            Q_EMIT storeError(e.text());
        }
        for (const TBatchTransport &t : tasks)
            createWorker(t);
    }
}

TCustomBathFileDeal *BatchController::createWorker(const TBatchTransport &task)
{
    if (!BatchTasks::HasWorker(task) || m_shutDown)
        return nullptr;
    auto *w = new TCustomBathFileDeal();
    const std::int32_t id = task.Id;
    w->SetCenterFrmHandle(this);
    w->SetIsLog(m_workerLog);
    w->SetEndOfRunPause(m_endOfRunPauseMs);
    w->SetTaskInfo(task);
    // The events come on the worker's thread; the signals reach the owner's thread queued.
    w->OnShowLogInfo = [this, id](TCustomBathFileDeal *, const QString &line) { Q_EMIT logLine(id, line); };
    w->OnStartDealFile = [this, id](TCustomBathFileDeal *, const QString &path) { Q_EMIT fileStarted(id, path); };
    w->OnTcpWork = [this, id](TCustomBathFileDeal *, std::int64_t done, std::int64_t size) {
        Q_EMIT transferProgress(id, done, size);
    };
    w->OnTaskPlan = [this, id](TCustomBathFileDeal *, std::int64_t done, std::int64_t all) {
        Q_EMIT filesDone(id, done, all);
    };
    const QPointer<TCustomBathFileDeal> guard(w);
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
        QMutexLocker lock(&m_lock);
        m_workers.append(w);
        m_threads.append(w);
    }
    if (BatchTasks::StartsWithTheOthers(task))
        w->StartEx();
    return w;
}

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

int BatchController::unOverTaskNum() const
{
    int n = 0;
    for (TCustomBathFileDeal *w : workers()) {
        const std::uint8_t st = w->TaskInfo().St;
        if (st == 1 || st == 2 || st == 5)
            ++n;
    }
    return n;
}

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
    if (id == 0)
        return false;
    TBatchTransport task = m_store->GetTask(id);
    if (!storeTaskState(id, st))
        return false;
    task.St = st;
    applyToWorker(task);
    return true;
}

void BatchController::applyToWorker(const TBatchTransport &task)
{
    const std::int32_t id = task.Id;
    const std::uint8_t st = task.St;
    if (TCustomBathFileDeal *w = worker(id)) {
        switch (st) {
        case 1:
        case 2:
        case 5: w->StartEx(); break;
        case 3:
        case 6:
            w->PauseEx();
            w->SetTaskState(st);
            break;
        case 4:
        case 9: dropWorker(id); break;
        default: break;
        }
    } else if (st == 1 || st == 2 || st == 3 || st == 5 || st == 6) {
        createWorker(task);
    }
    Q_EMIT taskStateChanged(id, st);
}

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
    task.St = 1;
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

void BatchController::deleteAll(TaskList list)
{
    const bool dustbin = list == UploadDustbin || list == DownloadDustbin;
    for (std::int32_t id : idsOf(list))
        setTaskState(id, dustbin ? 0 : 9);
}

void BatchController::startAllOf(TaskList list)
{
    if (list != UploadList && list != DownloadList)
        return;
    for (std::int32_t id : idsOf(list))
        setTaskState(id, 2);
}

void BatchController::pauseAllOf(TaskList list)
{
    for (std::int32_t id : idsOf(list))
        setTaskState(id, 3);
}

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

void BatchController::modifyTask(const TBatchTransport &task)
{
    if (!putTask(task))
        return;
    save();
    if (TCustomBathFileDeal *w = worker(task.Id))
        w->SetTaskInfo(task);
}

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
    const auto *m = static_cast<BatchMessageEvent *>(e);
    switch (m->message()) {
    case UMRobotOver: onRobotOver(std::int32_t(m->wParam())); break;
    case UMRobotError: onRobotError(std::int32_t(m->wParam())); break;
    case UMRobotProhibitsBulkDownload: Q_EMIT bulkDownloadProhibited(); break;
    case UMRobotStartAll: startAll(); break;
    default: break;
    }
    return true;
}

void BatchController::onRobotOver(std::int32_t id)
{
    TCustomBathFileDeal *w = worker(id);
    if (!w)
        return;
    Q_EMIT runOver(id, w->ErrorLog());
    TBatchTransport task = w->TaskInfo();
    if (task.TaskCyc > 0) {
        task.St = 2;
        putTask(task);
        save();
        w->StartEx();
    } else {
        task.St = 4;
        w->SetTaskState(4);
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
    if ((code == 2 || code == 101 || code == 127) && w->CrashErrorNum() < 3) {
        w->AppendLog(tr2(m_language, "自动重新链接服务器....", "Automatically re-link to the server ...."));
        w->StartEx();
        Q_EMIT reconnecting(id);
        return;
    }
    w->PauseEx();
    w->SetTaskState(6);
    TBatchTransport task = w->TaskInfo();
    putTask(task);
    save();
    Q_EMIT taskStateChanged(id, 6);
}

QString BatchController::TaskConditionText(const TBatchTransport &task, THS_Language l)
{
    QStringList lines;
    const bool upload = task.TranStyle == TS_Upload;
    if (task.FF == 1)
        lines << (upload ? tr2(l, "-------------文件上传-------------", "------------- File upload -------------")
                         : tr2(l, "-------------文件下载-------------", "------------- File download -------------"));
    else
        lines << (upload ? tr2(l, "--------文件夹文件批量上传--------", "-------- Bulk upload of folder files--------")
                         : tr2(l, "--------文件夹文件批量下载--------", "-------- Bulk download of folder files--------"));
    lines << QString();
    lines << (task.FF == 1 ? tr2(l, "源 文 件: ", "Source file:") : tr2(l, "源文件夹: ", "Source folder:"))
                 + task.SourceFolderName;
    lines << tr2(l, "目标文件: ", "Target file:") + task.DestFolderName;
    if (task.HasDateRange())
        lines << tr2(l, "文件时间: ", "File time:") + DateTimeToText(task.FileStartDate) + QStringLiteral(" - ")
                     + DateTimeToText(task.FileEndDate);
    else
        lines << tr2(l, "文件时间: 无设置", "File time:No");
    if (task.HasSizeRange())
        lines << tr2(l, "文件大小: ", "File size:") + QString::number(task.MinSize / 1024) + QStringLiteral("K - ")
                     + QString::number(task.MaxSize / 1024) + QLatin1Char('K');
    else
        lines << tr2(l, "文件大小: 无设置", "File size:No");
    QStringList types;
    for (std::uint32_t code : task.Types)
        types << QStringLiteral("*.") + FileTypeExt(code);
    lines << tr2(l, "文件类型: ", "File type:") + types.join(QStringLiteral(", "));
    if (task.TaskCyc > 0) {
        const QTime start = task.TaskStartTime.toQDateTime().time();
        lines << QString();
        lines << tr2(l, "运行时间: ", "Run time:") + QLocale::system().toString(start, QLocale::ShortFormat)
                     + tr2(l, "，每", ", every ") + QString::number(std::llround(task.TaskCyc * 60))
                     + tr2(l, "分钟处理一次任务 ", " minute(m) to operate task ");
        lines << tr2(l, "完成时间：", "Finish time:") + DateTimeToText(task.RunEndTime);
    } else {
        lines << tr2(l, "运行时间: 无设置", "Run time:No");
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ov
