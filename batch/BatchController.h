#pragma once
// Owns the task store and one worker per active task, and takes the decisions on the workers'
// messages. The batch window shows it; the command line drives it.
#include "batch/BatchFileDeal.h"
#include "batch/BatchTranConfig.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <memory>

namespace ov {

class BatchController : public QObject {
    Q_OBJECT
public:
    // Task lists of the window: 1 uploading, 2 uploads completed, 3 upload dustbin, 4 downloading,
    // 5 downloads completed, 6 download dustbin.
    enum TaskList { UploadList = 1, UploadDone, UploadDustbin, DownloadList, DownloadDone, DownloadDustbin };

    // Reads the store of the configuration folder.
    explicit BatchController(QObject *parent = nullptr);
    BatchController(std::unique_ptr<TBatchTranConfig> store, QObject *parent = nullptr);
    // Stores every worker's record, stops the workers (as shutdown) and saves.
    ~BatchController() override;

    TBatchTranConfig &store() { return *m_store; }

    // The first call only: keeps the valid tasks in the store and creates their workers.
    void startAll();
    bool hasStartedAll() const { return m_isAutoRun; }

    // Sets a task's state with everything that goes with it (store, worker); false when the
    // store has no such task.
    bool setTaskState(std::int32_t id, std::uint8_t st);
    bool start(std::int32_t id) { return setTaskState(id, 2); }
    bool pause(std::int32_t id) { return setTaskState(id, 3); }
    bool remove(std::int32_t id) { return setTaskState(id, 9); }
    // Forgets what the task transferred and starts it anew; refused while it has a worker.
    // The store's rules of these are BatchTasks'; this adds the workers.
    bool restart(std::int32_t id);
    // Only the store's part of setting a state (for changes made while no worker runs).
    bool storeTaskState(std::int32_t id, std::uint8_t st);
    // Stops a task's worker and lets it go; the store is not changed.
    void stopWorker(std::int32_t id) { dropWorker(id); }
    // "Delete all" of a list: 0 on the dustbins, else 9.
    void deleteAll(TaskList list);
    void startAllOf(TaskList list);
    void pauseAllOf(TaskList list);

    // A new task (already checked by BatchTasks::CheckTask): stored under a free id and started.
    // The id it got; 0 (and storeError) when the task cannot be stored.
    std::int32_t appendTask(TBatchTransport task);
    // A changed task: stored and given to its running worker.
    void modifyTask(const TBatchTransport &task);

    QList<TBatchTransport> tasksOf(TaskList list) const;
    TCustomBathFileDeal *worker(std::int32_t id) const;
    QList<TCustomBathFileDeal *> workers() const;
    // Workers whose task is new, running or waiting.
    int unOverTaskNum() const;

    // Stops every worker, first storing its record (with state 3 when pause is set), then
    // (wait) waits until their threads have ended; a worker that has not ended within a few
    // seconds, or at once without wait, is detached and deletes itself when it ends.
    void shutdown(bool pause, bool wait = true);
    // Whether the destructor waits for the workers (as shutdown); a window's controller does not.
    void setWaitOnDestruction(bool wait) { m_waitOnDestruction = wait; }
    // Waits for the workers that shutdowns let go while they were still ending; false when one
    // outlasts the deadline. For the program's end, once its windows are gone.
    static bool waitForEndingWorkers(QDeadlineTimer deadline);

    void setEndOfRunPause(int ms) { m_endOfRunPauseMs = ms; }
    void setWorkerLog(bool on) { m_workerLog = on; }
    // Files each worker transfers at once; 0 leaves the configuration's number.
    void setTransfers(int n) { m_transfers = n; }
    THS_Language language() const { return m_language; }

    // The "transfer conditions" text of a task.
    static QString TaskConditionText(const TBatchTransport &task, THS_Language language);

Q_SIGNALS:
    void logLine(int id, const QString &line);
    void fileStarted(int id, const QString &path);
    void transferProgress(int id, qint64 done, qint64 size);
    void filesDone(int id, qint64 done, qint64 all);
    // A worker finished a run; errors holds its error lines.
    void runOver(int id, const QString &errors);
    void taskStateChanged(int id, int st);
    void reconnecting(int id);
    // A worker's thread has ended.
    void workerFinished(int id);
    void bulkDownloadProhibited();
    void storeError(const QString &text);

protected:
    bool event(QEvent *e) override;

private:
    TCustomBathFileDeal *createWorker(const TBatchTransport &task);
    void dropWorker(std::int32_t id);
    // The worker's part of a state just stored.
    void applyToWorker(const TBatchTransport &task);
    void save();
    // SetTask that reports a refused record as a store error instead of raising.
    bool putTask(const TBatchTransport &task);
    void onRobotOver(std::int32_t id);
    void onRobotError(std::int32_t id);
    QList<std::int32_t> idsOf(TaskList list) const;

    std::unique_ptr<TBatchTranConfig> m_store;
    mutable QMutex m_lock;
    QList<QPointer<TCustomBathFileDeal>> m_workers; // the active workers, one per task
    QList<QPointer<TCustomBathFileDeal>> m_threads; // every worker whose thread may still run
    bool m_isAutoRun = false;
    bool m_workerLog = true;
    bool m_shutDown = false;
    bool m_waitOnDestruction = true;
    int m_endOfRunPauseMs = 30000;
    int m_transfers = 0;
    THS_Language m_language = HSL_ENG;
};

} // namespace ov
